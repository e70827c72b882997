#pragma once
// What the Redis connection and the sentinel client share: a reply as plain values, and a
// blocking hiredis connection opened with a timeout and authenticated.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uClusterSettings.h"

struct redisContext;
struct redisReply;

namespace tarvox {

struct TRedisReply {
  enum class TType { Nil, Integer, Text, Status, Error, Array };
  TType Type = TType::Nil;
  long long Integer = 0;
  std::string Text;  // Text, Status and Error
  std::vector<TRedisReply> Elements;

  bool IsError() const { return Type == TType::Error; }
};

TRedisReply ConvertRedisReply(const redisReply& AReply);

struct TRedisContextFree {
  void operator()(redisContext* AContext) const;
};
using TRedisContextPtr = std::unique_ptr<redisContext, TRedisContextFree>;

// Connects within ATimeoutMs (later reads and writes wait as long at most) and sends AUTH when
// APassword is set; null when either fails.
TRedisContextPtr OpenRedisContext(const TNetAddress& AAddress, const std::string& APassword,
                                  int ATimeoutMs);
// Sends AArgs and reads the reply; std::nullopt when the connection failed (it is unusable then).
std::optional<TRedisReply> RedisRoundTrip(redisContext& AContext,
                                          const std::vector<std::string>& AArgs);
// Appends AArgs to the context's output buffer (written by the next read); false on failure.
bool AppendRedisCommand(redisContext& AContext, const std::vector<std::string>& AArgs);
// Reads the next reply; std::nullopt when the connection failed.
std::optional<TRedisReply> ReadRedisReply(redisContext& AContext);

}  // namespace tarvox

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

// For a connection driven by poll: after this, reads and writes never wait.
bool MakeRedisContextNonBlocking(redisContext& AContext);
int RedisContextFd(const redisContext& AContext);
// Writes what the socket takes now; AAllWritten tells whether output is left. False on failure.
bool WriteRedisOutput(redisContext& AContext, bool& AAllWritten);
// Reads what has arrived; false on failure, or when the store closed the connection.
bool ReadRedisInput(redisContext& AContext);
// The next complete reply among the bytes read so far (AReply stays empty when there is none
// yet); false when they are not a Redis reply.
bool TakeRedisReply(redisContext& AContext, std::optional<TRedisReply>& AReply);

}  // namespace tarvox

#include "uRedisWire.h"

#include <fcntl.h>
#include <hiredis/hiredis.h>

namespace tarvox {

TRedisReply ConvertRedisReply(const redisReply& AReply) {
  TRedisReply reply;
  switch (AReply.type) {
    case REDIS_REPLY_INTEGER:
      reply.Type = TRedisReply::TType::Integer;
      reply.Integer = AReply.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
    case REDIS_REPLY_ERROR:
      reply.Type = AReply.type == REDIS_REPLY_STRING   ? TRedisReply::TType::Text
                   : AReply.type == REDIS_REPLY_STATUS ? TRedisReply::TType::Status
                                                       : TRedisReply::TType::Error;
      reply.Text.assign(AReply.str, AReply.len);
      break;
    case REDIS_REPLY_ARRAY:
      reply.Type = TRedisReply::TType::Array;
      for (std::size_t i = 0; i < AReply.elements; ++i) {
        reply.Elements.push_back(ConvertRedisReply(*AReply.element[i]));
      }
      break;
    default:
      break;
  }
  return reply;
}

void TRedisContextFree::operator()(redisContext* AContext) const { redisFree(AContext); }

TRedisContextPtr OpenRedisContext(const TNetAddress& AAddress, const std::string& APassword,
                                  int ATimeoutMs) {
  const timeval timeout{ATimeoutMs / 1000, (ATimeoutMs % 1000) * 1000};
  TRedisContextPtr context(redisConnectWithTimeout(AAddress.Host.c_str(), AAddress.Port, timeout));
  if (!context || context->err) return nullptr;
  if (redisSetTimeout(context.get(), timeout) != REDIS_OK) return nullptr;
  if (!APassword.empty()) {
    auto reply = RedisRoundTrip(*context, {"AUTH", APassword});
    if (!reply || reply->IsError()) return nullptr;
  }
  return context;
}

bool AppendRedisCommand(redisContext& AContext, const std::vector<std::string>& AArgs) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& arg : AArgs) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  return redisAppendCommandArgv(&AContext, static_cast<int>(argv.size()), argv.data(),
                                lengths.data()) == REDIS_OK;
}

std::optional<TRedisReply> ReadRedisReply(redisContext& AContext) {
  void* raw = nullptr;
  if (redisGetReply(&AContext, &raw) != REDIS_OK || !raw) return std::nullopt;
  auto* reply = static_cast<redisReply*>(raw);
  TRedisReply converted = ConvertRedisReply(*reply);
  freeReplyObject(reply);
  return converted;
}

bool MakeRedisContextNonBlocking(redisContext& AContext) {
  const int flags = ::fcntl(AContext.fd, F_GETFL);
  if (flags < 0 || ::fcntl(AContext.fd, F_SETFL, flags | O_NONBLOCK) < 0) return false;
  // hiredis then takes a read or write that would wait as "try again later".
  AContext.flags &= ~REDIS_BLOCK;
  return true;
}

int RedisContextFd(const redisContext& AContext) { return AContext.fd; }

bool WriteRedisOutput(redisContext& AContext, bool& AAllWritten) {
  int done = 0;
  if (redisBufferWrite(&AContext, &done) != REDIS_OK) return false;
  AAllWritten = done != 0;
  return true;
}

bool ReadRedisInput(redisContext& AContext) { return redisBufferRead(&AContext) == REDIS_OK; }

bool TakeRedisReply(redisContext& AContext, std::optional<TRedisReply>& AReply) {
  AReply.reset();
  void* raw = nullptr;
  if (redisGetReplyFromReader(&AContext, &raw) != REDIS_OK) return false;
  if (raw) {
    auto* reply = static_cast<redisReply*>(raw);
    AReply = ConvertRedisReply(*reply);
    freeReplyObject(reply);
  }
  return true;
}

std::optional<TRedisReply> RedisRoundTrip(redisContext& AContext,
                                          const std::vector<std::string>& AArgs) {
  if (!AppendRedisCommand(AContext, AArgs)) return std::nullopt;
  return ReadRedisReply(AContext);
}

}  // namespace tarvox

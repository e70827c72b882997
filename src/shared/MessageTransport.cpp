#include "MessageTransport.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

#include "uByteOrder.h"
#include "uHashAndBase64.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

constexpr std::size_t kReadStep = 64 * 1024;  // bytes taken from the socket per read
constexpr std::size_t kFrameHeaderSize = 8;
// The front of the reader's buffer is given back once this much of it has been taken.
constexpr std::size_t kCompactAfter = 64 * 1024;

}  // namespace

TFrameReader::TResult TFrameReader::Feed(std::string_view ABytes, std::deque<TRecord>& ARecords) {
  FBuffer.append(ABytes);
  TResult result = TResult::Ok;
  while (FBuffer.size() - FConsumed >= kFrameHeaderSize) {
    const std::string_view rest = std::string_view(FBuffer).substr(FConsumed);
    const std::int64_t length = FFraming == TFraming::Tcp ? LoadBigEndian<std::int64_t>(rest)
                                                          : LoadLittleEndian<std::int64_t>(rest);
    const std::int64_t limit = FFraming == TFraming::Tcp ? kMaxTcpFrameLength : kMaxPipeFrameLength;
    if (length > limit) {
      result = FFraming == TFraming::Tcp ? TResult::TooLong : TResult::Broken;
      break;
    }
    if (length <= 0) {  // a keep-alive; negative lengths are skipped the same way
      FConsumed += kFrameHeaderSize;
      ++FFramesSeen;
      continue;
    }
    if (rest.size() - kFrameHeaderSize < static_cast<std::uint64_t>(length)) break;
    ++FFramesSeen;
    const std::string_view payload =
        rest.substr(kFrameHeaderSize, static_cast<std::size_t>(length));
    bool whole = false;
    if (FFraming == TFraming::Tcp) {
      try {
        whole = transport::SplitRecords(TMyHashUtils::Inflate(payload, kMaxInflatedSize), ARecords);
      } catch (const EZlibError&) {
        whole = false;
      }
    } else {
      whole = transport::SplitRecords(payload, ARecords);
    }
    FConsumed += kFrameHeaderSize + static_cast<std::size_t>(length);
    if (!whole) {
      result = TResult::Broken;
      break;
    }
  }
  if (FConsumed == FBuffer.size()) {
    FBuffer.clear();
    FConsumed = 0;
  } else if (FConsumed >= kCompactAfter) {
    FBuffer.erase(0, FConsumed);
    FConsumed = 0;
  }
  return result;
}

std::string EncodeFrame(TFraming AFraming, std::string_view ARecords) {
  if (AFraming == TFraming::Tcp) return transport::MakeTcpFrame(ARecords);
  std::string frame;
  frame.reserve(kFrameHeaderSize + ARecords.size());
  AppendLittleEndian<std::uint64_t>(frame, ARecords.size());
  frame += ARecords;
  return frame;
}

TMessageSession::TMessageSession(TSessionStream AStream, TFraming AFraming,
                                 TTransportTimings ATimings)
    : FStream(std::move(AStream)),
      FFraming(AFraming),
      FTimings(ATimings),
      FReader(AFraming),
      FLineTimer(FStream.get_executor()) {}

TMessageSession::~TMessageSession() = default;

TMessageSession::TSocket TMessageSession::Adopt(boost::asio::io_context& AContext,
                                                TFraming AFraming, int AFd) {
  sockaddr_storage own{};
  socklen_t length = sizeof own;
  int family = AF_UNIX;
  if (::getsockname(AFd, reinterpret_cast<sockaddr*>(&own), &length) == 0) family = own.ss_family;
  const int protocol = AFraming == TFraming::Tcp ? IPPROTO_TCP : 0;
  return TSocket(AContext, boost::asio::generic::stream_protocol(family, protocol), AFd);
}

void TMessageSession::Start(std::string AGreeting) {
  if (FStarted) return;
  FStarted = true;
  FLastFrameTick = TTickSource::Now();
  if (!AGreeting.empty()) Write(std::move(AGreeting));
  ReadMore();
  if (FFraming == TFraming::Tcp) WatchLine();
}

void TMessageSession::Send(std::uint32_t ACode, std::string_view AData) {
  boost::asio::dispatch(
      FStream.get_executor(),
      [self = shared_from_this(), ACode, data = std::string(AData)] { self->Queue(ACode, data); });
}

void TMessageSession::Close() {
  boost::asio::dispatch(FStream.get_executor(),
                        [self = shared_from_this()] { self->End(kTransportNoError); });
}

void TMessageSession::Queue(std::uint32_t ACode, std::string_view AData) {
  if (FEnded || !FStarted) return;
  if (FQueued.size() + AData.size() > kMaxQueuedBytes) {
    End(kTransportNoError);
    return;
  }
  transport::WriteMessage(ACode, AData, FQueued);
  WriteQueued();
}

void TMessageSession::WriteQueued() {
  if (FEnded || !FWriting.empty() || FQueued.empty()) return;
  std::string frame = EncodeFrame(FFraming, FQueued);
  FQueued.clear();
  Write(std::move(frame));
}

void TMessageSession::Write(std::string AFrame) {
  FWriting = std::move(AFrame);
  boost::asio::async_write(
      FStream, boost::asio::buffer(FWriting),
      [self = shared_from_this()](boost::system::error_code AError, std::size_t) {
        self->FWriting.clear();
        self->FWroteSinceTurn = true;
        if (AError) {
          self->End(kTransportNoError);
          return;
        }
        self->WriteQueued();
      });
}

void TMessageSession::ReadMore() {
  if (FEnded) return;
  FReadBuffer.resize(kReadStep);
  FStream.async_read_some(
      boost::asio::buffer(FReadBuffer),
      [self = shared_from_this()](boost::system::error_code AError, std::size_t ACount) {
        if (self->FEnded) return;
        if (AError) {
          self->End(kTransportNoError);
          return;
        }
        std::deque<TRecord> records;
        const TFrameReader::TResult result =
            self->FReader.Feed(std::string_view(self->FReadBuffer).substr(0, ACount), records);
        for (TRecord& record : records) {
          if (self->FEnded) return;
          if (self->OnRecord) self->OnRecord(record.first, record.second);
        }
        if (result != TFrameReader::TResult::Ok) {
          self->End(result == TFrameReader::TResult::TooLong ? kTransportFrameTooLong
                                                             : kTransportNoError);
          return;
        }
        self->ReadMore();
      });
}

void TMessageSession::WatchLine() {
  FLineTimer.expires_after(std::chrono::milliseconds(FTimings.KeepAliveMs));
  FLineTimer.async_wait([self = shared_from_this()](boost::system::error_code AError) {
    if (AError || self->FEnded) return;
    const std::uint64_t now = TTickSource::Now();
    if (self->FReader.FramesSeen() != self->FLastFramesSeen) {
      self->FLastFramesSeen = self->FReader.FramesSeen();
      self->FLastFrameTick = now;
    } else if (now - self->FLastFrameTick > self->FTimings.SilenceMs) {
      self->End(kTransportSilence);
      return;
    }
    if (!self->FWroteSinceTurn && self->FWriting.empty())
      self->Write(std::string(kFrameHeaderSize, '\0'));  // a keep-alive
    self->FWroteSinceTurn = false;
    self->WatchLine();
  });
}

void TMessageSession::End(int AErrorCode) {
  if (FEnded) return;
  FEnded = true;
  FStream.Close();
  FLineTimer.cancel();
  FQueued.clear();
  auto onEnd = std::move(OnEnd);
  OnRecord = nullptr;
  OnEnd = nullptr;
  if (onEnd) onEnd(AErrorCode);
}

}  // namespace tarvox

namespace tarvox::transport {

void WriteMessage(std::uint32_t ACode, std::string_view AData, std::string& ADest) {
  AppendLittleEndian<std::uint32_t>(ADest, ACode);
  AppendLittleEndian<std::uint64_t>(ADest, AData.size());
  ADest.append(AData);
}

bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string_view& ASource) {
  if (ASource.size() < kRecordHeaderSize) return false;
  const std::int64_t length = LoadLittleEndian<std::int64_t>(ASource.substr(4));
  if (length < 0 || static_cast<std::uint64_t>(length) > ASource.size() - kRecordHeaderSize) {
    throw EStreamReadError("record data beyond the end of the buffer");
  }
  ACode = LoadLittleEndian<std::uint32_t>(ASource);
  AData.assign(ASource.substr(kRecordHeaderSize, static_cast<std::size_t>(length)));
  ASource.remove_prefix(kRecordHeaderSize + static_cast<std::size_t>(length));
  return true;
}

bool ReadMessage(std::uint32_t& ACode, std::string& AData, std::string& ASource) {
  std::string_view rest(ASource);
  if (!ReadMessage(ACode, AData, rest)) return false;
  ASource.erase(0, ASource.size() - rest.size());
  return true;
}

std::int64_t ReverseBytes(std::int64_t AValue) {
  return static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(AValue)));
}

bool ExtractSizeAndData(std::string& ASource, std::string& AData, bool& AIsKeepAlive,
                        TSessionKey ASessionKey, std::size_t AMaxInflatedSize) {
  AIsKeepAlive = false;
  AData.clear();
  if (ASource.size() < 8) return false;
  const std::int64_t length = LoadBigEndian<std::int64_t>(ASource);
  if (length < 0) throw EFrameError("negative frame length");
  if (static_cast<std::uint64_t>(length) > ASource.size() - 8) return false;
  std::string payload = ASource.substr(8, static_cast<std::size_t>(length));
  ASource.erase(0, 8 + static_cast<std::size_t>(length));
  if (length == 0) {
    AIsKeepAlive = true;
    return false;
  }
  if (ASessionKey != 0 && !TMyEnc::DecryptData(ASessionKey, payload)) return false;
  AData = TMyHashUtils::Inflate(payload, AMaxInflatedSize);
  if (AData.size() < kRecordHeaderSize) return false;
  return LoadLittleEndian<std::int64_t>(AData.substr(4)) != 0;
}

std::string MakeTcpFrame(std::string_view ARecords, TSessionKey ASessionKey) {
  std::string payload = TMyHashUtils::Compress(ARecords);
  if (ASessionKey != 0 && !TMyEnc::EncryptData(ASessionKey, payload)) {
    throw std::invalid_argument("unknown session key");
  }
  std::string frame;
  frame.reserve(8 + payload.size());
  AppendBigEndian<std::uint64_t>(frame, payload.size());
  frame += payload;
  return frame;
}

bool SplitRecords(std::string_view ABlock,
                  std::deque<std::pair<std::uint32_t, std::string>>& ARecords) {
  try {
    std::uint32_t code = 0;
    std::string data;
    while (ReadMessage(code, data, ABlock)) ARecords.emplace_back(code, std::move(data));
  } catch (const EStreamReadError&) {
    return false;
  }
  return ABlock.empty();  // a tail shorter than a record header is broken too
}

}  // namespace tarvox::transport

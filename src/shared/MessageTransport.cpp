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

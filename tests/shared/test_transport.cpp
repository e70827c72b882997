// Two real session ends over loopback TCP and over a local Unix stream socket, sessions facing
// hand-written peers that misbehave, and the frame reader on bytes split every way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <optional>
#include <thread>

#include "ConsoleClient.h"
#include "MessageTransport.h"
#include "PeerFd.h"
#include "PeerWire.h"
#include "TestSupport.h"
#include "uHashAndBase64.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using TKind = TFraming;

using peers::TPeerFd;

// A listening socket on 127.0.0.1 with a free port.
struct TListener {
  TPeerFd Socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t Port = 0;
  TListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(Socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(Socket.Get(), 4);
    socklen_t length = sizeof address;
    ::getsockname(Socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
  }
  TPeerFd Accept() { return TPeerFd(::accept4(Socket.Get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

std::pair<TPeerFd, TPeerFd> TcpPair() {
  TListener listener;
  TPeerFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener.Port);
  EXPECT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return {std::move(client), listener.Accept()};
}

std::pair<TPeerFd, TPeerFd> UnixPair() {
  int fds[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {TPeerFd(fds[0]), TPeerFd(fds[1])};
}

std::pair<TPeerFd, TPeerFd> PairOf(TKind AKind) {
  return AKind == TKind::Tcp ? TcpPair() : UnixPair();
}

// Gives exactly ACount bytes or nothing. A timeout, an error and a peer that closed all give
// nullopt, and bytes already received are then dropped.
std::optional<std::string> RawRead(int AFd, std::size_t ACount, int ATimeoutMs) {
  std::string out;
  // One deadline covers the whole read, so a peer that trickles bytes cannot extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
  while (out.size() < ACount) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{AFd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char buffer[65536];
    // Never asks for more than is still missing, so the bytes of the next frame stay in the socket
    // for the next call.
    ssize_t got = ::recv(AFd, buffer, std::min(sizeof buffer, ACount - out.size()), 0);
    if (got <= 0) return std::nullopt;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

// Length header of the TCP frames, highest byte first: 4 becomes seven zero bytes and then 04.
std::string BE64(std::uint64_t AValue) {
  std::string out;
  for (int i = 7; i >= 0; --i) out += static_cast<char>((AValue >> (8 * i)) & 0xFF);
  return out;
}

// Length header of the local socket frames, lowest byte first: 19 becomes 13 hex and then seven
// zero bytes.
std::string LE64(std::uint64_t AValue) {
  std::string out;
  for (int i = 0; i < 8; ++i) out += static_cast<char>((AValue >> (8 * i)) & 0xFF);
  return out;
}

// Makes the same bytes for the same length and seed, so a receiver can rebuild what to expect
// without sharing data with the sender. The varied bytes also compress poorly, which keeps large
// payloads large on the TCP line.
std::string Payload(std::size_t ALength, int ASeed) {
  std::string data(ALength, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(ASeed) * 2654435761u + 1;
  for (auto& c : data) {
    x = x * 1103515245u + 12345u;
    // Takes the top byte, because the low bits of such a generator repeat after a short period.
    c = static_cast<char>(x >> 24);
  }
  return data;
}

// Fast keep-alives (every ~220 ms) for tests that watch them.
TTransportTimings FastTimings() {
  TTransportTimings timings;
  timings.KeepAliveMs = 220;
  return timings;
}

// One session end on a context of its own, read the way a test waits: records are kept until
// taken. The session takes a duplicate of the descriptor, so the test's own stays its to close.
class TSessionEnd {
 public:
  TSessionEnd(TKind AKind, int AFd, TTransportTimings ATimings = {})
      : FSession(std::make_shared<TMessageSession>(
            TMessageSession::Adopt(FContext, AKind, ::fcntl(AFd, F_DUPFD_CLOEXEC, 0)), AKind,
            ATimings)) {
    FSession->OnRecord = [this](std::uint32_t ACode, std::string& AData) {
      std::lock_guard lock(FLock);
      FRecords.emplace_back(ACode, std::move(AData));
      FChanged.notify_all();
    };
    FSession->OnEnd = [this](int AError) {
      std::function<void(int)> onTerminate;
      {
        std::lock_guard lock(FLock);
        FErrorCode = AError;
        FTerminated = true;
        onTerminate = OnTerminate;
        FChanged.notify_all();
      }
      if (onTerminate) onTerminate(AError);
    };
    FThread = std::thread([this] { FContext.run(); });
  }
  ~TSessionEnd() {
    Terminate();
    FWork.reset();
    FThread.join();
  }

  std::function<void(int)> OnTerminate;  // set before Start

  void Start() {
    boost::asio::post(FContext, [session = FSession] { session->Start(); });
  }
  void Send(std::uint32_t ACode, std::string_view AData) { FSession->Send(ACode, AData); }
  bool WaitRead(std::uint32_t& ACode, std::string& AData, int ATimeoutMs) {
    std::unique_lock lock(FLock);
    FChanged.wait_for(lock, std::chrono::milliseconds(ATimeoutMs),
                      [this] { return !FRecords.empty() || FTerminated; });
    if (FRecords.empty()) return false;
    ACode = FRecords.front().first;
    AData = std::move(FRecords.front().second);
    FRecords.pop_front();
    return true;
  }
  bool Read(std::uint32_t& ACode, std::string& AData) { return WaitRead(ACode, AData, 0); }
  void Terminate() { FSession->Close(); }
  bool Terminated() {
    std::lock_guard lock(FLock);
    return FTerminated;
  }
  int ErrorCode() {
    std::lock_guard lock(FLock);
    return FErrorCode;
  }

 private:
  boost::asio::io_context FContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> FWork{
      FContext.get_executor()};
  std::shared_ptr<TMessageSession> FSession;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TRecord> FRecords;
  bool FTerminated = false;
  int FErrorCode = -1;
  std::thread FThread;
};

// The next record AEnd reads, within ATimeoutMs, is ACode with AData.
::testing::AssertionResult Reads(TSessionEnd& AEnd, std::uint32_t ACode, const std::string& AData,
                                 int ATimeoutMs = 5000) {
  std::uint32_t code = 0;
  std::string data;
  if (!AEnd.WaitRead(code, data, ATimeoutMs))
    return ::testing::AssertionFailure() << "nothing read";
  if (code != ACode || data != AData) {
    return ::testing::AssertionFailure() << "read " << code << " \"" << data << "\"";
  }
  return ::testing::AssertionSuccess();
}

// ---- two real ends ----

class TransportEnds : public ::testing::TestWithParam<TKind> {
 protected:
  std::pair<TPeerFd, TPeerFd> Pair() { return PairOf(GetParam()); }
};

TEST_P(TransportEnds, RecordsArriveInOrderBothWays) {
  auto [left_fd, right_fd] = Pair();
  TSessionEnd left(GetParam(), left_fd.Get());
  TSessionEnd right(GetParam(), right_fd.Get());
  left.Start();
  right.Start();

  constexpr int kCount = 300;
  std::thread sender([&] {
    for (int i = 0; i < kCount; ++i) {
      const std::size_t size = i == 150 ? 3 * 1024 * 1024 : static_cast<std::size_t>(i % 40);
      left.Send(static_cast<std::uint32_t>(i), Payload(size, i));
      if (i % 50 == 0) std::this_thread::sleep_for(5ms);
    }
  });
  for (int i = 0; i < kCount; ++i) {
    std::uint32_t code = 0;
    std::string data;
    ASSERT_TRUE(right.WaitRead(code, data, 10000)) << "record " << i;
    ASSERT_EQ(code, static_cast<std::uint32_t>(i));
    const std::size_t size = i == 150 ? 3 * 1024 * 1024 : static_cast<std::size_t>(i % 40);
    ASSERT_EQ(data, Payload(size, i));
  }
  sender.join();
  right.Send(99, "answer");
  ASSERT_TRUE(Reads(left, 99, "answer"));
  EXPECT_FALSE(left.Terminated());
  EXPECT_FALSE(right.Terminated());
}

TEST_P(TransportEnds, ThePeerClosingEndsTheTransportWithoutAnErrorCode) {
  auto [left_fd, right_fd] = Pair();
  std::atomic<int> reported{-1};
  TSessionEnd left(GetParam(), left_fd.Get());
  left.OnTerminate = [&](int code) { reported = code; };
  left.Start();
  right_fd.Reset();
  ASSERT_TRUE(WaitUntil([&] { return left.Terminated(); }));
  EXPECT_EQ(left.ErrorCode(), kTransportNoError);
  EXPECT_EQ(reported, kTransportNoError);
  std::uint32_t code = 0;
  std::string data;
  EXPECT_FALSE(left.Read(code, data));
  left.Send(1, "dropped");  // no effect, no crash
}

TEST_P(TransportEnds, RecordsSentBeforeStartAreDroppedAndLaterOnesArrive) {
  auto [left_fd, right_fd] = Pair();
  TSessionEnd left(GetParam(), left_fd.Get());
  TSessionEnd right(GetParam(), right_fd.Get());
  left.Send(1, "too early");
  left.Start();
  right.Start();
  left.Send(2, "in time");
  EXPECT_TRUE(Reads(right, 2, "in time"));
}

TEST_P(TransportEnds, TerminateReturnsPromptlyEvenWhenThePeerDoesNotRead) {
  auto [left_fd, right_fd] = Pair();
  const int small = 32 * 1024;
  ::setsockopt(left_fd.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(right_fd.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  TSessionEnd left(GetParam(), left_fd.Get());
  left.Start();
  // Far more than the socket buffers hold; the peer reads nothing.
  for (int i = 0; i < 4; ++i) left.Send(1, Payload(1024 * 1024, i));
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  left.Terminate();
  ASSERT_TRUE(WaitUntil([&] { return left.Terminated(); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_TRUE(left.Terminated());
}

TEST_P(TransportEnds, APeerThatStopsReadingEndsTheSessionBeforeItsQueueGrowsWithoutBound) {
  auto [left_fd, right_fd] = Pair();
  TSessionEnd left(GetParam(), left_fd.Get());
  left.Start();
  // The peer reads nothing: once the socket buffers are full, the records wait in the queue.
  const std::string block = Payload(1024 * 1024, 7);
  for (std::size_t sent = 0; sent <= kMaxQueuedBytes + 8 * block.size(); sent += block.size())
    left.Send(1, block);
  ASSERT_TRUE(WaitUntil([&] { return left.Terminated(); }, 10s));
  EXPECT_EQ(left.ErrorCode(), kTransportNoError);
}

INSTANTIATE_TEST_SUITE_P(Channels, TransportEnds, ::testing::Values(TKind::Tcp, TKind::UnixSocket),
                         [](const auto& AInfo) {
                           return AInfo.param == TKind::Tcp ? std::string("Tcp")
                                                            : std::string("UnixSocket");
                         });

// ---- TCP specifics ----

TEST(TcpTransport, SpeaksTheFramesOfTheIndependentConsole) {
  TListener listener;
  peers::TConsoleClient console;
  ASSERT_TRUE(console.ConnectTcp(listener.Port));
  TPeerFd server_fd = listener.Accept();
  TSessionEnd server(TKind::Tcp, server_fd.Get());
  server.Start();

  ASSERT_TRUE(console.Send(4, "get the settings"));
  ASSERT_TRUE(Reads(server, 4, "get the settings"));

  server.Send(12, "books changed");
  std::uint32_t code = 0;
  std::string data;
  ASSERT_TRUE(console.Receive(code, data, 5000));
  EXPECT_EQ(code, 12u);
  EXPECT_EQ(data, "books changed");
}

TEST(TcpTransport, IdleLineCarriesKeepAlives) {
  auto [left_fd, raw] = TcpPair();
  TSessionEnd left(TKind::Tcp, left_fd.Get(), FastTimings());
  left.Start();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto frame = RawRead(raw.Get(), 8, 3000);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(*frame, std::string(8, '\0'));
  }
  // Three keep-alives 220 ms apart: not sooner than ~0.6 s.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST(TcpTransport, BurstsTravelInFewFrames) {
  auto [left_fd, raw] = TcpPair();
  TSessionEnd left(TKind::Tcp, left_fd.Get());
  left.Start();
  constexpr int kCount = 100;
  for (int i = 0; i < kCount; ++i) left.Send(static_cast<std::uint32_t>(i), "small");
  int frames = 0;
  int records = 0;
  while (records < kCount) {
    auto header = RawRead(raw.Get(), 8, 5000);
    ASSERT_TRUE(header.has_value());
    std::uint64_t length = 0;
    for (char c : *header) length = (length << 8) | static_cast<unsigned char>(c);
    if (length == 0) continue;
    auto block = RawRead(raw.Get(), length, 5000);
    ASSERT_TRUE(block.has_value());
    std::deque<std::pair<std::uint32_t, std::string>> got;
    ASSERT_TRUE(transport::SplitRecords(TMyHashUtils::Inflate(*block, 1 << 20), got));
    for (const auto& record : got) EXPECT_EQ(record.first, static_cast<std::uint32_t>(records++));
    ++frames;
  }
  EXPECT_LT(frames, kCount / 2);
}

TEST(TcpTransport, ASilentPeerIsDroppedWithError30AfterThirtySeconds) {
  TManualTickSource clock;
  auto [left_fd, raw] = TcpPair();
  TSessionEnd left(TKind::Tcp, left_fd.Get());
  left.Start();
  std::this_thread::sleep_for(150ms);
  clock.Advance(29000);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(left.Terminated());
  clock.Advance(1500);
  ASSERT_TRUE(WaitUntil([&] { return left.Terminated(); }, 3s));
  EXPECT_EQ(left.ErrorCode(), kTransportSilence);
}

TEST(TcpTransport, KeepAlivesAloneKeepASilentLineUp) {
  TManualTickSource clock;
  auto [left_fd, right_fd] = TcpPair();
  TSessionEnd left(TKind::Tcp, left_fd.Get(), FastTimings());
  TSessionEnd right(TKind::Tcp, right_fd.Get(), FastTimings());
  left.Start();
  right.Start();
  // 100 s of clock in 10 s steps; a keep-alive crosses each way within every step.
  for (int step = 0; step < 10; ++step) {
    clock.Advance(10000);
    std::this_thread::sleep_for(400ms);
    ASSERT_FALSE(left.Terminated()) << step;
    ASSERT_FALSE(right.Terminated()) << step;
  }
}

TEST(TcpTransport, NegativeLengthsAreSkippedLikeKeepAlives) {
  auto [left_fd, raw] = TcpPair();
  TSessionEnd left(TKind::Tcp, left_fd.Get());
  left.Start();
  std::string records;
  transport::WriteMessage(8, "after", records);
  const std::string block = TMyHashUtils::Compress(records);
  ASSERT_TRUE(peers::wire::SendAll(
      raw.Get(), BE64(static_cast<std::uint64_t>(-1)) + BE64(block.size()) + block));
  EXPECT_TRUE(Reads(left, 8, "after", 3000));
}

// ---- local socket specifics ----

std::size_t ResidentBytes() {
  // The second number in statm is the resident size, counted in pages, so it is multiplied by the
  // page size.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(LocalSocketTransport, SpeaksTheFramesOfTheIndependentConsole) {
  auto [server_fd, console_fd] = UnixPair();
  TSessionEnd server(TKind::UnixSocket, server_fd.Get());
  server.Start();
  std::string records;
  transport::WriteMessage(1, "idle list", records);
  transport::WriteMessage(2, "", records);
  ASSERT_TRUE(peers::wire::SendAll(console_fd.Get(), LE64(records.size()) + records));
  ASSERT_TRUE(Reads(server, 1, "idle list", 3000));
  ASSERT_TRUE(Reads(server, 2, "", 3000));

  server.Send(12, "changed");
  auto header = RawRead(console_fd.Get(), 8, 3000);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(*header, LE64(12 + 7));
  auto body = RawRead(console_fd.Get(), 19, 3000);
  ASSERT_TRUE(body.has_value());
  std::string expected;
  transport::WriteMessage(12, "changed", expected);
  EXPECT_EQ(*body, expected);
}

TEST(Transport, BadFramesEndTheConversation) {
  struct TCase {
    const char* Name;
    TKind Kind;
    std::string Bytes;
    std::optional<int> Error;  // checked where the error code is known
  };
  std::string cut_record;
  transport::WriteMessage(1, "abcdef", cut_record);
  cut_record.pop_back();
  const std::string broken_records = TMyHashUtils::Compress(cut_record);
  const std::vector<TCase> cases = {
      // Refused on its length alone: no payload follows.
      {"TCP frame above 100 MiB", TKind::Tcp, BE64(104857601), kTransportFrameTooLong},
      {"TCP block that is no zlib stream", TKind::Tcp, BE64(4) + "junk", kTransportNoError},
      {"TCP record longer than its block", TKind::Tcp, BE64(broken_records.size()) + broken_records,
       kTransportNoError},
      {"local length above 2147483647", TKind::UnixSocket, LE64(2147483648ULL), std::nullopt},
      {"local record longer than its frame", TKind::UnixSocket,
       LE64(cut_record.size()) + cut_record, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto [end_fd, raw] = PairOf(c.Kind);
    TSessionEnd end(c.Kind, end_fd.Get());
    end.Start();
    ASSERT_TRUE(peers::wire::SendAll(raw.Get(), c.Bytes));
    ASSERT_TRUE(WaitUntil([&] { return end.Terminated(); }, 3s));
    if (c.Error) {
      EXPECT_EQ(end.ErrorCode(), *c.Error);
    }
  }
}

TEST(LocalSocketTransport, AHugeAnnouncedFrameCostsOnlyWhatArrives) {
  auto [server_fd, raw] = UnixPair();
  TSessionEnd server(TKind::UnixSocket, server_fd.Get());
  server.Start();
  const std::size_t before = ResidentBytes();
  ASSERT_TRUE(peers::wire::SendAll(raw.Get(), LE64(2147483647) + std::string(1000, 'x')));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(server.Terminated());
  EXPECT_LT(ResidentBytes(), before + 64 * 1024 * 1024);
  // The peer gives up half way: the transport ends instead of waiting forever.
  raw.Reset();
  ASSERT_TRUE(WaitUntil([&] { return server.Terminated(); }, 3s));
}

TEST(LocalSocketTransport, NegativeAndZeroLengthsAreSkipped) {
  auto [server_fd, raw] = UnixPair();
  TSessionEnd server(TKind::UnixSocket, server_fd.Get());
  server.Start();
  std::string records;
  transport::WriteMessage(3, "after", records);
  ASSERT_TRUE(peers::wire::SendAll(
      raw.Get(), LE64(static_cast<std::uint64_t>(-4)) + LE64(0) + LE64(records.size()) + records));
  EXPECT_TRUE(Reads(server, 3, "after", 3000));
  EXPECT_FALSE(server.Terminated());
}

// ---- frames split every way ----

// Two frames as a peer sends them: the first with two records, the second with one.
std::string TwoFrames(TKind AKind) {
  std::string first;
  transport::WriteMessage(1, "idle", first);
  transport::WriteMessage(2, std::string(300, 'a'), first);
  std::string second;
  transport::WriteMessage(20, "", second);
  return EncodeFrame(AKind, first) + EncodeFrame(AKind, second);
}

class FrameReaderSplits : public ::testing::TestWithParam<TKind> {};

TEST_P(FrameReaderSplits, RecordsComeWholeHoweverTheBytesAreCut) {
  const std::string bytes = TwoFrames(GetParam());
  // Every cut into three reads: a record split across reads, two records in one read, and a
  // frame's end and the next one's start in the same read.
  for (std::size_t first = 0; first <= bytes.size(); first += 7) {
    for (std::size_t second = first; second <= bytes.size(); second += 13) {
      TFrameReader reader(GetParam());
      std::deque<TRecord> records;
      const std::string_view all(bytes);
      ASSERT_EQ(reader.Feed(all.substr(0, first), records), TFrameReader::TResult::Ok);
      ASSERT_EQ(reader.Feed(all.substr(first, second - first), records), TFrameReader::TResult::Ok);
      ASSERT_EQ(reader.Feed(all.substr(second), records), TFrameReader::TResult::Ok);
      ASSERT_EQ(records.size(), 3u) << first << "/" << second;
      EXPECT_EQ(records[0], TRecord(1, "idle"));
      EXPECT_EQ(records[1], TRecord(2, std::string(300, 'a')));
      EXPECT_EQ(records[2], TRecord(20, ""));
      EXPECT_FALSE(reader.MidFrame());
    }
  }
}

TEST_P(FrameReaderSplits, AFrameCutShortYieldsNothingOfIt) {
  const std::string bytes = TwoFrames(GetParam());
  TFrameReader reader(GetParam());
  std::deque<TRecord> records;
  ASSERT_EQ(reader.Feed(std::string_view(bytes).substr(0, bytes.size() - 1), records),
            TFrameReader::TResult::Ok);
  EXPECT_EQ(records.size(), 2u);  // the first frame's records only
  EXPECT_TRUE(reader.MidFrame());
}

// The peer ends in the middle of a record: the session ends cleanly, the records of whole frames
// before it are delivered, and nothing of the cut frame is.
TEST_P(FrameReaderSplits, APeerEndingMidRecordEndsTheSession) {
  auto [session_fd, raw] = PairOf(GetParam());
  TSessionEnd session(GetParam(), session_fd.Get());
  session.Start();
  const std::string bytes = TwoFrames(GetParam());
  ASSERT_TRUE(peers::wire::SendAll(raw.Get(), bytes.substr(0, bytes.size() - 3)));
  raw.Reset();
  ASSERT_TRUE(WaitUntil([&] { return session.Terminated(); }, 3s));
  EXPECT_EQ(session.ErrorCode(), kTransportNoError);
  std::uint32_t code = 0;
  std::string data;
  ASSERT_TRUE(session.Read(code, data));
  EXPECT_EQ(code, 1u);
  ASSERT_TRUE(session.Read(code, data));
  EXPECT_EQ(code, 2u);
  EXPECT_FALSE(session.Read(code, data));
}

INSTANTIATE_TEST_SUITE_P(Channels, FrameReaderSplits,
                         ::testing::Values(TKind::Tcp, TKind::UnixSocket), [](const auto& AInfo) {
                           return AInfo.param == TKind::Tcp ? std::string("Tcp")
                                                            : std::string("UnixSocket");
                         });

}  // namespace
}  // namespace tarvox

// The connection kit on its own: sends from many threads at once, partly written at once and
// partly queued behind a slow reader, and connections spread over the I/O threads.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "uIocpTcpServer.h"

namespace tarvox {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Collects the connected events of the kit it is made for.
struct TConnectedLog {
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<std::shared_ptr<TIocpSocketConnection>> Connections;
  std::set<std::thread::id> Threads;

  explicit TConnectedLog(TSimpleIocpTcpServer& AServer) {
    AServer.OnClientConnected = [this](const std::shared_ptr<TIocpSocketConnection>& AConnection) {
      std::lock_guard lock(Lock);
      Connections.push_back(AConnection);
      Threads.insert(std::this_thread::get_id());
      Changed.notify_all();
    };
  }

  bool WaitFor(std::size_t ACount) {
    std::unique_lock lock(Lock);
    return Changed.wait_for(lock, std::chrono::seconds(10),
                            [&] { return Connections.size() >= ACount; });
  }
};

// A kit of AThreads I/O threads listening on a free loopback port (Port 0: it could not), with
// the log of its connections.
struct TListeningKit {
  explicit TListeningKit(int AThreads)
      : Server(AThreads), Log(Server), Port(Server.Listen("127.0.0.1", 0)) {}
  TSimpleIocpTcpServer Server;
  TConnectedLog Log;
  const std::uint16_t Port;
};

tcp::endpoint Local(std::uint16_t APort) {
  return tcp::endpoint(asio::ip::make_address("127.0.0.1"), APort);
}

bool WaitUntilTrue(const std::function<bool()>& ACondition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A record of a fixed size that names its sender and its place in that sender's order.
std::string Record(int ASender, int ASequence) {
  std::string record = std::to_string(ASender) + ":" + std::to_string(ASequence) + ";";
  record.resize(1000, static_cast<char>('a' + ASender));
  return record;
}

TEST(IocpKit, SendsFromManyThreadsBehindASlowReaderArriveWholeAndInOrder) {
  constexpr int kSenders = 4;
  constexpr int kRecords = 3000;  // 12 MB: far more than the socket buffers hold
  TListeningKit kit(2);
  ASSERT_NE(kit.Port, 0);

  asio::io_context io;
  tcp::socket reader(io);
  reader.connect(Local(kit.Port));
  ASSERT_TRUE(kit.Log.WaitFor(1));
  auto connection = kit.Log.Connections.front();

  std::vector<std::thread> senders;
  for (int sender = 0; sender < kSenders; ++sender) {
    senders.emplace_back([&, sender] {
      for (int i = 0; i < kRecords; ++i) ASSERT_EQ(connection->Send(Record(sender, i)), 1000);
    });
  }
  // Nothing is read for a while, so the socket fills and later sends are queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(connection->QueuedBytes(), 0u);

  std::map<int, int> next;
  std::string record(1000, '\0');
  for (int n = 0; n < kSenders * kRecords; ++n) {
    asio::read(reader, asio::buffer(record));
    const int sender = std::stoi(record);
    ASSERT_GE(sender, 0);
    ASSERT_LT(sender, kSenders);
    ASSERT_EQ(record, Record(sender, next[sender])) << "record " << n;
    ++next[sender];
  }
  for (auto& thread : senders) thread.join();
  for (int sender = 0; sender < kSenders; ++sender) EXPECT_EQ(next[sender], kRecords);
  EXPECT_EQ(connection->BytesWritten(), kSenders * kRecords * 1000);
  EXPECT_EQ(connection->QueuedBytes(), 0u);
  kit.Log.Connections.clear();
  connection.reset();
}

TEST(IocpKit, SendToAClosedPeerFailsAndClosesTheConnection) {
  TListeningKit kit(1);
  ASSERT_NE(kit.Port, 0);
  {
    asio::io_context io;
    tcp::socket peer(io);
    peer.connect(Local(kit.Port));
    ASSERT_TRUE(kit.Log.WaitFor(1));
    peer.set_option(asio::socket_base::linger(true, 0));  // close with a reset
  }
  auto connection = kit.Log.Connections.front();
  const std::string block(4096, 'x');
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    failed = connection->Send(block) < 0;
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(connection->IsClosed());
  kit.Log.Connections.clear();
}

// A drain is bounded: a peer that takes nothing more keeps the connection only until
// kDrainStallMs pass without progress, and Disconnect does not cut a drain short meanwhile.
TEST(IocpKit, SLOW_ADrainThatMakesNoProgressEndsAfterItsStallLimit) {
  TListeningKit kit(1);
  ASSERT_NE(kit.Port, 0);
  asio::io_context io;
  tcp::socket peer(io);
  peer.open(tcp::v4());
  peer.set_option(asio::socket_base::receive_buffer_size(4096));
  peer.connect(Local(kit.Port));
  ASSERT_TRUE(kit.Log.WaitFor(1));
  auto connection = kit.Log.Connections.front();
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 16; ++i) ASSERT_EQ(connection->Send(block), block.size());
  ASSERT_GT(connection->QueuedBytes(), 0u);
  const auto started = std::chrono::steady_clock::now();
  connection->CloseWhenDrained();
  connection->Disconnect();
  std::this_thread::sleep_for(std::chrono::milliseconds(kDrainStallMs / 2));
  EXPECT_FALSE(connection->IsClosed());
  ASSERT_TRUE(WaitUntilTrue([&] { return connection->IsClosed(); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - started)
                        .count();
  EXPECT_GE(took, kDrainStallMs);
  EXPECT_LE(took, 2 * kDrainStallMs + 1000);
  kit.Log.Connections.clear();
}

TEST(IocpKit, AMovedConnectionLosesNoByteAndIsServedByItsNewThread) {
  TSimpleIocpTcpServer server(2);
  TConnectedLog log(server);
  std::mutex lock;
  std::map<const TIocpSocketConnection*, std::string> received;
  std::map<const TIocpSocketConnection*, std::thread::id> lastReader;
  server.OnClientRecvData = [&](const std::shared_ptr<TIocpSocketConnection>& AConnection,
                                const char* ABuf, int ALen) {
    std::lock_guard guard(lock);
    received[AConnection.get()].append(ABuf, static_cast<std::size_t>(ALen));
    lastReader[AConnection.get()] = std::this_thread::get_id();
  };
  const auto port = server.Listen("127.0.0.1", 0);
  ASSERT_NE(port, 0);
  asio::io_context io;
  tcp::socket moving(io);
  tcp::socket staying(io);
  moving.connect(Local(port));
  ASSERT_TRUE(log.WaitFor(1));
  staying.connect(Local(port));
  ASSERT_TRUE(log.WaitFor(2));
  ASSERT_EQ(log.Threads.size(), 2u);  // accepted on different threads
  auto moved = log.Connections[0];
  auto target = log.Connections[1];
  asio::write(staying, asio::buffer("x", 1));  // tells the target's thread
  ASSERT_TRUE(WaitUntilTrue([&] {
    std::lock_guard guard(lock);
    return lastReader.count(target.get()) > 0;
  }));
  const std::thread::id targetThread = lastReader[target.get()];

  // The move happens while the connection waits for data, as it does at a pairing; its new thread
  // must not block on the moved socket while nothing comes.
  moved->MoveToThreadOf(*target);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  asio::write(staying, asio::buffer("y", 1));
  EXPECT_TRUE(WaitUntilTrue([&] {
    std::lock_guard guard(lock);
    return received[target.get()] == std::string("xy", 2);
  }));

  // Every byte arrives, in order, read by the new thread; a second move to the same thread
  // during the stream changes nothing.
  std::string stream;
  for (int i = 0; i < 400000; ++i) stream += std::to_string(i) + ",";
  std::thread writer([&] { asio::write(moving, asio::buffer(stream)); });
  moved->MoveToThreadOf(*target);
  writer.join();
  ASSERT_TRUE(WaitUntilTrue([&] {
    std::lock_guard guard(lock);
    return received[moved.get()].size() >= stream.size();
  }));
  std::lock_guard guard(lock);
  EXPECT_TRUE(received[moved.get()] == stream);
  EXPECT_EQ(lastReader[moved.get()], targetThread);
  // Writes still work from the new thread.
  EXPECT_EQ(moved->Send("done"), 4);
  std::string answer(4, '\0');
  asio::read(moving, asio::buffer(answer));
  EXPECT_EQ(answer, "done");
  log.Connections.clear();
}

// A connection is read while no reason to pause holds: lifting one reason (a bandwidth cap's
// pause that ran out) leaves another (a partner's full queue) in force, and lifting the last one
// reads what waited meanwhile. Both reasons are set on the connection's own thread, in the handler
// of its first arrival, as the relay sets them: a pause from another thread takes effect only
// after the next read already started, which would make the test depend on that moment.
TEST(IocpKit, ReadingResumesOnlyOnceEveryReasonToPauseIsLifted) {
  TSimpleIocpTcpServer server(1);
  TConnectedLog log(server);
  std::mutex lock;
  std::string received;
  server.OnClientRecvData = [&](const std::shared_ptr<TIocpSocketConnection>& AConnection,
                                const char* ABuf, int ALen) {
    std::lock_guard guard(lock);
    received.append(ABuf, static_cast<std::size_t>(ALen));
    if (received == "x") {
      AConnection->PauseReading(TReadPause::Partner);
      AConnection->PauseReading(TReadPause::BandwidthCap);
    }
  };
  const auto port = server.Listen("127.0.0.1", 0);
  ASSERT_NE(port, 0);
  asio::io_context io;
  tcp::socket peer(io);
  peer.connect(Local(port));
  ASSERT_TRUE(log.WaitFor(1));
  auto connection = log.Connections.front();
  auto receivedText = [&] {
    std::lock_guard guard(lock);
    return received;
  };
  asio::write(peer, asio::buffer("x", 1));
  ASSERT_TRUE(WaitUntilTrue([&] { return receivedText() == "x"; }));
  asio::write(peer, asio::buffer("a", 1));
  connection->ResumeReading(TReadPause::BandwidthCap);
  connection->ResumeReading(TReadPause::Input);  // never paused for it: changes nothing
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(receivedText(), "x");
  EXPECT_TRUE(connection->PausedFor(TReadPause::Partner));
  EXPECT_FALSE(connection->PausedFor(TReadPause::BandwidthCap));

  connection->ResumeReading(TReadPause::Partner);
  EXPECT_TRUE(WaitUntilTrue([&] { return receivedText() == "xa"; }));
  EXPECT_FALSE(connection->PauseRead());
  log.Connections.clear();
}

// Pending accepts hold sockets of other threads' contexts; destroying the kit must not touch a
// context already gone (AddressSanitizer reports it when it does).
TEST(IocpKit, StopsCleanlyWithAcceptsPendingOnSeveralPorts) {
  for (int round = 0; round < 3; ++round) {
    TSimpleIocpTcpServer server(4);
    ASSERT_NE(server.Listen("127.0.0.1", 0, 8), 0);
    ASSERT_NE(server.Listen("127.0.0.1", 0, 8), 0);
  }
}

// A kit that does not share its ports keeps them to itself, though its own listeners share them.
TEST(IocpKit, AnUnsharedPortIsTakenOnce) {
  TSimpleIocpTcpServer first(4);
  const std::uint16_t port = first.Listen("127.0.0.1", 0);
  ASSERT_NE(port, 0);
  TSimpleIocpTcpServer second(4);
  EXPECT_EQ(second.Listen("127.0.0.1", port), 0);
}

TEST(IocpKit, SharedPortsLetSeveralServersListenOnOnePort) {
  TSimpleIocpTcpServer first(1);
  first.SharePorts = true;
  const std::uint16_t port = first.Listen("127.0.0.1", 0);
  ASSERT_NE(port, 0);
  TSimpleIocpTcpServer alone(1);
  EXPECT_EQ(alone.Listen("127.0.0.1", port), 0) << "a server that does not share took the port";
  TSimpleIocpTcpServer second(1);
  second.SharePorts = true;
  EXPECT_EQ(second.Listen("127.0.0.1", port), port);
}

// A connection reset while it waited in the backlog has no address to charge or serve: it is
// closed unasked, and the next one is accepted as usual.
TEST(IocpKit, AConnectionResetInTheBacklogIsClosedWithoutBeingAdmitted) {
  TSimpleIocpTcpServer server(1);
  TConnectedLog log(server);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> asked;
  bool release = false;
  server.OnAccepting = [&](const std::string& APeerIP) {
    std::unique_lock guard(lock);
    asked.push_back(APeerIP);
    changed.notify_all();
    // The first accept holds the I/O thread until the next connection has been reset.
    changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
    return true;
  };
  const std::uint16_t port = server.Listen("127.0.0.1", 0);
  ASSERT_NE(port, 0);
  asio::io_context io;
  tcp::socket first(io);
  first.connect(Local(port));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return !asked.empty(); }));
  }
  tcp::socket reset(io);
  reset.connect(Local(port));  // completed by the kernel, still in the backlog
  reset.set_option(asio::socket_base::linger(true, 0));
  reset.close();  // a reset, not a FIN
  {
    std::lock_guard guard(lock);
    release = true;
    changed.notify_all();
  }
  tcp::socket last(io);
  last.connect(Local(port));
  ASSERT_TRUE(log.WaitFor(2));
  std::lock_guard guard(lock);
  EXPECT_EQ(asked, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
  std::lock_guard logGuard(log.Lock);
  log.Connections.clear();
}

TEST(IocpKit, ConnectionsAreSpreadOverTheIoThreads) {
  TListeningKit kit(4);
  ASSERT_NE(kit.Port, 0);
  asio::io_context io;
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back(io);
    clients.back().connect(Local(kit.Port));
  }
  ASSERT_TRUE(kit.Log.WaitFor(8));
  std::lock_guard lock(kit.Log.Lock);
  EXPECT_EQ(kit.Log.Threads.size(), 4u);
  kit.Log.Connections.clear();
}

}  // namespace
}  // namespace tarvox

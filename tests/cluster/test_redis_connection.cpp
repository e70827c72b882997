// The Redis connection's pipeline against a store played by the test: it sees what the
// connection writes and answers when the test says, so the order of writes and answers is under
// the test's control (no timing involved).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "LoadNet.h"
#include "TestSupport.h"
#include "uRedisConnection.h"

namespace tarvox {
namespace {

constexpr int kWaitMs = 3000;

// A listener on loopback whose connections the test accepts and reads by hand.
class TScriptedStore {
 public:
  TScriptedStore() { FListener = peers::LoadListen(FPort, 8); }
  ~TScriptedStore() {
    if (FClient >= 0) ::close(FClient);
    if (FListener >= 0) ::close(FListener);
  }
  std::uint16_t Port() const { return FPort; }

  // Takes the next connection; what the previous one read is forgotten.
  bool Accept() {
    pollfd listener{FListener, POLLIN, 0};
    if (::poll(&listener, 1, kWaitMs) != 1) return false;
    if (FClient >= 0) ::close(FClient);
    FClient = ::accept(FListener, nullptr, nullptr);
    FRead.clear();
    return FClient >= 0;
  }
  // Reads until AText has arrived on the current connection.
  bool Received(std::string_view AText) {
    while (FRead.find(AText) == std::string::npos) {
      if (peers::LoadRecvSome(FClient, FRead, kWaitMs) <= 0) return false;
    }
    return true;
  }
  bool Answer(std::string_view ABytes) { return peers::LoadSendAll(FClient, ABytes, kWaitMs); }
  void Drop() {
    ::close(FClient);
    FClient = -1;
  }

 private:
  std::uint16_t FPort = 0;
  int FListener = -1;
  int FClient = -1;
  std::string FRead;
};

// The replies each command got, in the order they came ("-" for none).
class TReplies {
 public:
  TRedisConnection::TCallback Record() {
    return [this](const std::optional<TRedisReply>& AReply) {
      std::lock_guard lock(FLock);
      FTexts.push_back(AReply ? AReply->Text : "-");
    };
  }
  std::vector<std::string> Texts() const {
    std::lock_guard lock(FLock);
    return FTexts;
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FTexts;
};

class RedisPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Store.Port() != 0);
    Connection.Start();
    ASSERT_TRUE(Store.Accept());
    ASSERT_TRUE(WaitUntil([&] { return Connection.Connected(); }));
  }
  void Echo(const std::string& AText) { Connection.Send({"ECHO", AText}, Replies.Record()); }
  bool Answered(const std::vector<std::string>& AExpected) {
    return WaitUntil([&] { return Replies.Texts() == AExpected; });
  }

  TScriptedStore Store;
  TReplies Replies;  // outlives the connection, whose thread records into it
  TRedisConnection Connection{TNetAddress{"127.0.0.1", Store.Port()}, ""};
};

TEST_F(RedisPipeline, ACommandIsWrittenWhileAnEarlierOneAwaitsItsAnswer) {
  Echo("first");
  ASSERT_TRUE(Store.Received("first"));
  Echo("second");
  // Not held back until "first" is answered: each command costs one round trip of its own.
  ASSERT_TRUE(Store.Received("second")) << "the second command waited for the first's answer";
  EXPECT_TRUE(Replies.Texts().empty());
  ASSERT_TRUE(Store.Answer("$5\r\nfirst\r\n$6\r\nsecond\r\n"));
  EXPECT_TRUE(Answered({"first", "second"}));
}

TEST_F(RedisPipeline, CommandsInFlightAreSentOnceMoreOnANewConnectionAndThenFail) {
  Echo("first");
  Echo("second");
  ASSERT_TRUE(Store.Received("second"));
  Store.Drop();
  ASSERT_TRUE(Store.Accept());
  ASSERT_TRUE(Store.Received("first"));
  ASSERT_TRUE(Store.Received("second"));
  // An answer split across reads still goes to the right command.
  ASSERT_TRUE(Store.Answer("$5\r\nfir"));
  ASSERT_TRUE(Store.Answer("st\r\n"));
  ASSERT_TRUE(Answered({"first"}));
  Echo("third");
  ASSERT_TRUE(Store.Received("third"));
  ASSERT_TRUE(Store.Answer("$6\r\nsecond\r\n"));
  ASSERT_TRUE(Answered({"first", "second"}));
  // "third" was sent once on this connection: it goes once more on the next, and then fails.
  Store.Drop();
  ASSERT_TRUE(Store.Accept());
  ASSERT_TRUE(Store.Received("third"));
  Store.Drop();
  EXPECT_TRUE(Answered({"first", "second", "-"}));
}

TEST_F(RedisPipeline, AnAnswerToNoCommandDropsTheConnection) {
  ASSERT_TRUE(Store.Answer("+OK\r\n"));
  ASSERT_TRUE(Store.Accept()) << "the connection stayed on a store out of step with it";
}

}  // namespace
}  // namespace tarvox

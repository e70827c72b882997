// The administration channel in process: TCP login, the local socket listener, broadcasts to
// every console and the settings-change notification socket.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "ConsoleClient.h"
#include "uAdminTcpServer.h"
#include "uDefEncryption.h"
#include "uSettingsNotify.h"
#include "uSettingsThread.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using peers::TConsoleClient;

// Runs the administration channel inside the test process and talks to it as a console would, over
// TCP with a password and over a local socket without one. A listener accepts the connection and
// checks the opening exchange; the session then lives in a TAdminSessions object apart from the
// listener, so it survives when the listener is replaced. Records that arrive go to a processor
// callback, which answers through the transport or broadcasts to the connected consoles. Work
// happens on other threads, so the tests poll for a state with a deadline. A separate socket
// carries the settings-change notification.
bool WaitUntil(const std::function<bool()>& ACheck, std::chrono::milliseconds ATimeout) {
  auto Deadline = std::chrono::steady_clock::now() + ATimeout;
  // The condition is tested before the deadline, so it is checked at least once, and a change
  // during the last sleep still counts.
  while (!ACheck()) {
    if (std::chrono::steady_clock::now() > Deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Puts the highest byte first, whatever the byte order of the machine: 2801 is 0x0AF1 and becomes
// 00 00 0A F1. Each cast keeps the low eight bits of the shifted value.
std::string BE32(std::uint32_t AValue) {
  return {static_cast<char>(AValue >> 24), static_cast<char>(AValue >> 16),
          static_cast<char>(AValue >> 8), static_cast<char>(AValue)};
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X characters in place, so it needs a writable string of its own; FPath
    // then copies the finished name.
    std::string Template = (std::filesystem::temp_directory_path() / "tarvox-adm-XXXXXX").string();
    FPath = ::mkdtemp(Template.data());
  }
  ~TempDir() { std::filesystem::remove_all(FPath); }
  const std::filesystem::path& Path() const { return FPath; }

 private:
  std::filesystem::path FPath;
};

// An echo processor: answers every record with the same code and the payload reversed.
void EchoProcessor(std::uint32_t ACode, std::string& AData, TMsgTransportThread& ATransport) {
  ATransport.Send(ACode, std::string(AData.rbegin(), AData.rend()));
}

class AdminTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read by the sessions' threads while a test may change it.
    auto password = [this] {
      // The copy is made under the lock, so a session compares a complete value even if
      // SetPassword runs meanwhile. The server holds this function and not a password, which lets
      // a test change the setting without a new listener.
      std::lock_guard lock(PasswordLock);
      return Password;
    };
    Server = std::make_unique<TAdminTcpServer>(password, EchoProcessor, Sessions, 400);
    // Port 0 lets the system pick a free port, so the real number can be read only after
    // activation.
    ASSERT_TRUE(Server->Activate(0));
    Port = Server->BoundPort();
  }
  void TearDown() override {
    // The listener goes first so that no new login can add a session behind StopAll. The sessions
    // must end before the fixture does, because their threads read Password through it.
    Server.reset();
    Sessions.StopAll();
  }

  void SetPassword(std::optional<std::string> AValue) {
    std::lock_guard lock(PasswordLock);
    Password = std::move(AValue);
  }

  std::mutex PasswordLock;
  std::optional<std::string> Password = std::string("Geheim");
  TAdminSessions Sessions;
  std::unique_ptr<TAdminTcpServer> Server;
  std::uint16_t Port = 0;
};

TEST_F(AdminTcp, RightPasswordOpensTheSessionAndCommandsFlow) {
  TConsoleClient Console;
  ASSERT_EQ(Console.LoginTcp(Port, "Geheim"), 1);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(Console.Send(42, "abc"));
  std::uint32_t Code = 0;
  std::string Data;
  ASSERT_TRUE(Console.Receive(Code, Data));
  EXPECT_EQ(Code, 42u);
  EXPECT_EQ(Data, "cba");
  EXPECT_EQ(AdminTransportList().Count(), 1u);
  Console.Close();
  EXPECT_TRUE(WaitUntil([] { return AdminTransportList().Count() == 0; }, 5s));
}

TEST_F(AdminTcp, LoggedInSessionOutlivesTheListener) {
  TConsoleClient Console;
  ASSERT_EQ(Console.LoginTcp(Port, "Geheim"), 1);
  // The session belongs to Sessions and not to Server, so destroying the server closes the port to
  // newcomers but leaves this console connected.
  Server.reset();  // a settings reload replaces the listener
  EXPECT_FALSE(TConsoleClient().ConnectTcp(Port));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(Console.Send(5, "12"));
  std::uint32_t Code = 0;
  std::string Data;
  ASSERT_TRUE(Console.Receive(Code, Data));
  EXPECT_EQ(Data, "21");
}

TEST_F(AdminTcp, WrongPasswordIsAnsweredWithZeroAndClosed) {
  for (const char* Offered : {"geheim", "Geheim ", ""}) {
    TConsoleClient Console;
    // LoginTcp gives 1 for an opened session, 0 for a refusal the server sent, and -1 when no
    // answer came. The offers differ from "Geheim" in case, by a trailing blank and by being
    // empty, so the comparison has to be exact.
    EXPECT_EQ(Console.LoginTcp(Port, Offered), 0) << Offered;
    EXPECT_TRUE(Console.WaitClosed(2000));
  }
}

TEST_F(AdminTcp, ChannelOffOrWithoutPasswordClosesSilently) {
  for (std::optional<std::string> Setting :
       {std::optional<std::string>{}, std::optional{std::string()}}) {
    SetPassword(Setting);
    TConsoleClient Console;
    // The empty offer equals the empty setting, so a plain comparison would let it in; the result
    // must be -1, not 1 and not even the refusal 0.
    EXPECT_EQ(Console.LoginTcp(Port, ""), -1);
  }
}

struct TBadLogin {
  const char* Name;
  std::string Bytes;  // sent after the echoed protocol number
};

TEST_F(AdminTcp, BadOpeningsAreDroppedWithoutAnswer) {
  // A wrong protocol number gets no echo.
  {
    TConsoleClient Console;
    ASSERT_TRUE(Console.ConnectTcp(Port));
    ASSERT_TRUE(Console.SendRaw(BE32(2801)));
    EXPECT_TRUE(Console.WaitClosed(2000));
  }
  // Each case starts with the length that announces the login body. 1048577 is one more than 1024
  // * 1024, and 0xFFFFFFFF is -1 when read as a signed 32-bit number.
  const TBadLogin Cases[] = {
      {"TooLong", BE32(1048577)},  // cut before the body: nothing more is sent
      {"Zero", BE32(0)},
      {"Negative", BE32(0xFFFFFFFFu)},
      {"Truncated", BE32(100) + "short"},  // the body never completes: read time-out
      {"Silent", ""},                      // no length at all: read time-out
  };
  for (const TBadLogin& Case : Cases) {
    TConsoleClient Console;
    ASSERT_TRUE(Console.ConnectTcp(Port));
    ASSERT_TRUE(Console.SendRaw(BE32(AdminProtocolId)));
    ASSERT_EQ(Console.ReadRaw(4), BE32(AdminProtocolId)) << Case.Name;
    if (!Case.Bytes.empty()) {
      ASSERT_TRUE(Console.SendRaw(Case.Bytes));
    }
    // The last two cases end by the server's read time-out, so this wait has to be longer than
    // that.
    auto Answer = Console.ReadRaw(4, 2000);
    EXPECT_FALSE(Answer.has_value()) << Case.Name;
    EXPECT_TRUE(Console.WaitClosed(2000)) << Case.Name;
  }
}

TEST_F(AdminTcp, LoginThatDoesNotDecipherIsRefused) {
  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectTcp(Port));
  ASSERT_TRUE(Console.SendRaw(BE32(AdminProtocolId)));
  ASSERT_TRUE(Console.ReadRaw(4).has_value());
  // The length of 16 is acceptable, so the failure comes from deciphering the body. Unlike a bad
  // length, it is answered with zero, just as a wrong password is.
  const std::string Garbage(16, '\x5a');
  ASSERT_TRUE(Console.SendRaw(BE32(Garbage.size()) + Garbage));
  EXPECT_EQ(Console.ReadRaw(4), BE32(0));
}

TEST(AdminSessions, CapBoundsConcurrentSessions) {
  TAdminSessions Sessions(2);
  std::atomic<int> Running{0};
  auto Body = [&Running](int, std::stop_token AStop) {
    ++Running;
    while (!AStop.stop_requested()) std::this_thread::sleep_for(5ms);
    --Running;
  };
  // Element 0 of each pair is handed to Sessions, element 1 stays with the test as the far end.
  int Pairs[3][2];
  for (auto& Pair : Pairs) ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, Pair), 0);
  EXPECT_TRUE(Sessions.Start(Pairs[0][0], Body));
  EXPECT_TRUE(Sessions.Start(Pairs[1][0], Body));
  EXPECT_FALSE(Sessions.Start(Pairs[2][0], Body));  // closed at once
  char Byte;
  // A read of 0 bytes means end of stream: the refused Start has closed the descriptor it was
  // given, so the caller must not use it again.
  EXPECT_EQ(::read(Pairs[2][1], &Byte, 1), 0);
  EXPECT_TRUE(WaitUntil([&] { return Running.load() == 2; }, 2s));
  Sessions.StopAll();
  // Checked without waiting, so StopAll may return only after the bodies have finished, not merely
  // after asking them to stop.
  EXPECT_EQ(Running.load(), 0);
  EXPECT_EQ(Sessions.Count(), 0u);
  for (auto& Pair : Pairs) ::close(Pair[1]);
}

class LocalSocket : public ::testing::Test {
 protected:
  std::filesystem::path SocketPath() const {
    return Dir.Path() / TMySettingsPipeThread::kSocketName;
  }
  // Dir is declared before Sessions and so destroyed after it; the directory is removed once the
  // sessions are gone.
  TempDir Dir;
  TAdminSessions Sessions;
};

TEST_F(LocalSocket, OpeningExchangeThenRecordsInBothDirections) {
  TMySettingsPipeThread Listener(SocketPath(), false, EchoProcessor, Sessions);
  ASSERT_TRUE(Listener.Start());
  struct stat Info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &Info), 0);
  // The mask removes the file type bits, which stat reports in the same field as the permissions.
  EXPECT_EQ(Info.st_mode & 0777, 0666u);

  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(Console.Send(7, "xyz"));
  std::uint32_t Code = 0;
  std::string Data;
  ASSERT_TRUE(Console.Receive(Code, Data));
  EXPECT_EQ(Code, 7u);
  EXPECT_EQ(Data, "zyx");
}

TEST_F(LocalSocket, WrongOpeningIsDroppedAndTheNextConsoleServed) {
  TMySettingsPipeThread Listener(SocketPath(), false, EchoProcessor, Sessions);
  ASSERT_TRUE(Listener.Start());
  TConsoleClient Bad;
  EXPECT_FALSE(Bad.ConnectLocal(SocketPath().string(), 2801));
  // The same listener must go on accepting after it has dropped a console with a wrong protocol
  // number.
  TConsoleClient Good;
  EXPECT_TRUE(Good.ConnectLocal(SocketPath().string()));
}

TEST_F(LocalSocket, AdminOnlyNarrowsTheSocketAndChecksThePeer) {
  TMySettingsPipeThread Listener(SocketPath(), true, EchoProcessor, Sessions);
  ASSERT_TRUE(Listener.Start());
  struct stat Info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  // The server's own account may; root may; any other account may not.
  EXPECT_TRUE(TMySettingsPipeThread::IsPeerAllowed(true, ::geteuid()));
  EXPECT_TRUE(TMySettingsPipeThread::IsPeerAllowed(true, 0));
  // Adding 4242 gives an account other than the server's own, and also other than root when the
  // tests themselves run as root.
  EXPECT_FALSE(TMySettingsPipeThread::IsPeerAllowed(true, ::geteuid() + 4242));
  EXPECT_TRUE(TMySettingsPipeThread::IsPeerAllowed(false, ::geteuid() + 4242));
  TConsoleClient Console;
  EXPECT_TRUE(Console.ConnectLocal(SocketPath().string()));
}

TEST_F(LocalSocket, ReplacingTheListenerKeepsConnectedConsoles) {
  auto Listener =
      std::make_unique<TMySettingsPipeThread>(SocketPath(), false, EchoProcessor, Sessions);
  ASSERT_TRUE(Listener->Start());
  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectLocal(SocketPath().string()));
  Listener.reset();  // the channel switched off
  // Destroying the listener also removes the socket file, so a late console finds nothing to
  // connect to, while the connected one is still served below.
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  TConsoleClient Late;
  EXPECT_FALSE(Late.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(Console.Send(1, "ab"));
  std::uint32_t Code = 0;
  std::string Data;
  EXPECT_TRUE(Console.Receive(Code, Data));
}

TEST_F(LocalSocket, BroadcastReachesEveryConsoleAndSkipsTheGone) {
  TMySettingsPipeThread Listener(
      SocketPath(), false,
      [](std::uint32_t ACode, std::string& AData, TMsgTransportThread&) {
        BroadcastToConsoles(ACode, AData);
      },
      Sessions);
  ASSERT_TRUE(Listener.Start());
  TConsoleClient A, B, C;
  ASSERT_TRUE(A.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(B.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(C.ConnectLocal(SocketPath().string()));
  // A console may be connected before its transport is in the list, and a broadcast sent too early
  // would miss it.
  ASSERT_TRUE(WaitUntil([] { return AdminTransportList().Count() == 3; }, 2s));
  C.Close();
  ASSERT_TRUE(WaitUntil([] { return AdminTransportList().Count() == 2; }, 2s));
  ASSERT_TRUE(A.Send(4, "<doc/>"));
  // A sent the record but receives it like B does: the broadcast does not leave out its sender.
  for (TConsoleClient* Console : {&A, &B}) EXPECT_EQ(Console->WaitFor(4), "<doc/>");
}

TEST(SettingsNotify, OnlyTheValueOneReloads) {
  TempDir Dir;
  const auto Path = Dir.Path() / TMySecuritySettingsNotifyThread::kSocketName;
  // The callback runs on another thread, hence the atomic; declared before Notify, the counter
  // also outlives it.
  std::atomic<int> Reloads{0};
  TMySecuritySettingsNotifyThread Notify(Path, [&Reloads] { ++Reloads; });
  ASSERT_TRUE(Notify.Start());
  struct stat Info {};
  ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  // 0x01000000 is 1 with its bytes reversed and 0x100 has the 1 in the second byte, so a wrong
  // byte order or a test of single bytes would show as an extra reload. Notify returns true for
  // these too, since it reports the delivery and not a reload.
  for (std::uint32_t Value : {0u, 2u, 0x100u, 0x01000000u}) {
    EXPECT_TRUE(TMySecuritySettingsNotifyThread::Notify(Path, Value));
  }
  EXPECT_TRUE(TMySecuritySettingsNotifyThread::Notify(Path, 1));
  EXPECT_TRUE(WaitUntil([&] { return Reloads.load() == 1; }, 2s));
  // The count could pass through 1 on its way to 2; the pause gives a surplus reload time to show.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Reloads.load(), 1);
  Notify.Stop();
  EXPECT_FALSE(std::filesystem::exists(Path));
}

}  // namespace
}  // namespace tarvox

// The administration channel in process: TCP login, the local socket listener, broadcasts to
// every console and the settings-change notification socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ConsoleClient.h"
#include "TestSupport.h"
#include "uAdminTcpServer.h"
#include "uAdminTcpTls.h"
#include "uAdminUnixSocket.h"
#include "uDefEncryption.h"
#include "uSettingsNotifySocket.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

using namespace std::chrono_literals;
using peers::kDefaultCipherPassphrase;
using peers::TConsoleClient;

// Writes a number in network byte order, high byte first: 2801 (0x0AF1) becomes 00 00 0A F1. The
// braces build the string from four separate chars, so zero bytes are kept and the length is 4 for
// any value.
std::string BE32(std::uint32_t AValue) {
  return {static_cast<char>(AValue >> 24), static_cast<char>(AValue >> 16),
          static_cast<char>(AValue >> 8), static_cast<char>(AValue)};
}

// An echo processor: answers every record with the same code and the payload reversed.
void EchoProcessor(std::uint32_t ACode, std::string& AData, TMessageSession& ASession) {
  ASession.Send(ACode, std::string(AData.rbegin(), AData.rend()));
}

// Sends one record through AConsole and checks that the echo processor's answer comes back.
::testing::AssertionResult Echoes(TConsoleClient& AConsole, std::uint32_t ACode,
                                  const std::string& AData) {
  if (!AConsole.Send(ACode, AData)) return ::testing::AssertionFailure() << "send failed";
  std::uint32_t code = 0;
  std::string data;
  if (!AConsole.Receive(code, data)) return ::testing::AssertionFailure() << "no answer";
  const std::string reversed(AData.rbegin(), AData.rend());
  if (code != ACode || data != reversed) {
    return ::testing::AssertionFailure() << "answer " << code << " \"" << data << "\"";
  }
  return ::testing::AssertionSuccess();
}

// The port's TLS on a fresh key, taking the plain login too: the login rules tested here are the
// same inside TLS (which the end-to-end tests speak), and the plain login lets them script it.
std::shared_ptr<TAdminTcpTls> PlainLoginTls(const TTempFolder& AHome) {
  const TAdminTlsFiles files = TAdminTlsFiles::Defaults(AHome.Path());
  std::filesystem::create_directories(AHome / "settings");
  std::string error;
  EXPECT_TRUE(EnsureAdminTlsIdentity(files, error)) << error;
  auto tls = std::make_shared<TAdminTcpTls>(files, error);
  EXPECT_TRUE(error.empty()) << error;
  tls->SetPlainLoginAllowed(true);
  return tls;
}

// A first start has no settings folder yet: the identity makes it, private, with both files.
TEST(AdminTlsIdentity, AFirstStartMakesThePrivateSettingsFolderAndBothFiles) {
  TTempFolder home;
  const TAdminTlsFiles files = TAdminTlsFiles::Defaults(home.Path());
  std::string error;
  ASSERT_TRUE(EnsureAdminTlsIdentity(files, error)) << error;
  EXPECT_TRUE(CertificateFileFingerprint(files.Certificate).has_value());
  EXPECT_TRUE(std::filesystem::exists(files.Key));
  EXPECT_EQ(std::filesystem::status(home / "settings").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

class AdminTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read by the sessions' threads while a test may change it.
    auto password = [this] {
      std::lock_guard lock(PasswordLock);
      return Password;
    };
    Server = std::make_unique<TAdminTcpServer>(password, EchoProcessor, Logins, PlainLoginTls(Home),
                                               nullptr, 400);
    ASSERT_TRUE(Server->Activate(0));
    Port = Server->BoundPort();
  }
  void TearDown() override {
    Server.reset();
    Logins->CloseAll();
  }

  void SetPassword(std::optional<std::string> AValue) {
    std::lock_guard lock(PasswordLock);
    Password = std::move(AValue);
  }

  std::mutex PasswordLock;
  std::optional<std::string> Password = std::string("Geheim");
  TTempFolder Home;
  std::shared_ptr<TAdminTcpLogins> Logins = std::make_shared<TAdminTcpLogins>();
  std::unique_ptr<TAdminTcpServer> Server;
  std::uint16_t Port = 0;
};

TEST_F(AdminTcp, RightPasswordOpensTheSessionAndCommandsFlow) {
  TConsoleClient Console;
  ASSERT_EQ(Console.LoginTcp(Port, "Geheim"), 1);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(Echoes(Console, 42, "abc"));
  EXPECT_EQ(AdminSessionList().Count(), 1u);
  Console.Close();
  EXPECT_TRUE(WaitUntil([] { return AdminSessionList().Count() == 0; }, 5s));
}

TEST_F(AdminTcp, LoggedInSessionOutlivesTheListener) {
  TConsoleClient Console;
  ASSERT_EQ(Console.LoginTcp(Port, "Geheim"), 1);
  Server.reset();  // a settings reload replaces the listener
  EXPECT_FALSE(TConsoleClient().ConnectTcp(Port));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Echoes(Console, 5, "12"));
}

TEST_F(AdminTcp, WrongPasswordIsAnsweredWithZeroAndClosed) {
  // Near misses: other letter case, a trailing blank and nothing at all. The comparison has to be
  // exact, and a refusal is sent as 0 before the connection closes.
  for (const char* Offered : {"geheim", "Geheim ", ""}) {
    TConsoleClient Console;
    EXPECT_EQ(Console.LoginTcp(Port, Offered), 0) << Offered;
    EXPECT_TRUE(Console.WaitClosed(2000));
  }
}

TEST_F(AdminTcp, ChannelOffOrWithoutPasswordClosesSilently) {
  for (std::optional<std::string> Setting :
       {std::optional<std::string>{}, std::optional{std::string()}}) {
    // The console offers an empty password, which would equal the empty setting. The result must
    // still be -1, so an empty setting lets nobody in.
    SetPassword(Setting);
    TConsoleClient Console;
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
  // The lengths are read as big-endian numbers. 1048577 is 1048576 + 1, one byte more than 1 MiB,
  // and 0xFFFFFFFF is -1 when taken as a signed 32-bit number.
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
    // The echo has to be read off here. Left in the stream, its four bytes would pass for an
    // answer in the read further down.
    ASSERT_EQ(Console.ReadRaw(4), BE32(AdminProtocolId)) << Case.Name;
    if (!Case.Bytes.empty()) {
      ASSERT_TRUE(Console.SendRaw(Case.Bytes));
    }
    auto Answer = Console.ReadRaw(4, 2000);
    EXPECT_FALSE(Answer.has_value()) << Case.Name;
    // A missing answer alone could also mean a server that is still waiting, so the close is
    // checked separately.
    EXPECT_TRUE(Console.WaitClosed(2000)) << Case.Name;
  }
}

// The server's stop ends a login under way: its peer sees the end and no session follows; nor
// does one for a connection that reaches its login afterwards.
TEST_F(AdminTcp, StopEndsALoginUnderWay) {
  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectTcp(Port));
  ASSERT_TRUE(Console.SendRaw(BE32(AdminProtocolId)));
  ASSERT_EQ(Console.ReadRaw(4), BE32(AdminProtocolId));
  EXPECT_EQ(Logins->Count(), 1u);
  Logins->CloseAll();
  EXPECT_TRUE(Console.WaitClosed(2000));
  EXPECT_TRUE(WaitUntil([&] { return Logins->Count() == 0; }, 2s));
  TConsoleClient Later;
  EXPECT_EQ(Later.LoginTcp(Port, "Geheim"), -1);
  EXPECT_EQ(AdminSessionList().Count(), 0u);
}

TEST_F(AdminTcp, LoginThatDoesNotDecipherIsRefused) {
  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectTcp(Port));
  ASSERT_TRUE(Console.SendRaw(BE32(AdminProtocolId)));
  ASSERT_TRUE(Console.ReadRaw(4).has_value());
  // Sixteen bytes are an acceptable length, so this gets past the length check and fails at
  // deciphering. Unlike the bad openings above, it is answered with 0, just like a wrong password.
  const std::string Garbage(16, '\x5a');
  ASSERT_TRUE(Console.SendRaw(BE32(Garbage.size()) + Garbage));
  EXPECT_EQ(Console.ReadRaw(4), BE32(0));
}

// The login rules that make the TCP port cheap to attack only slowly, on a clock the test moves:
// nothing here waits for a delay in real time.
class AdminTcpHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    Server = std::make_unique<TAdminTcpServer>([] { return std::optional<std::string>("Geheim"); },
                                               EchoProcessor, Logins, PlainLoginTls(Home));
    ASSERT_TRUE(Server->Activate(0));
    Port = Server->BoundPort();
  }
  void TearDown() override {
    Server.reset();
    Logins->CloseAll();
  }
  // A connection from ASource that has sent the protocol number and a login.
  std::unique_ptr<TConsoleClient> Attempt(const std::string& ASource,
                                          const std::string& APassword) {
    auto Console = std::make_unique<TConsoleClient>();
    EXPECT_TRUE(Console->ConnectTcp(Port, "127.0.0.1", ASource));
    EXPECT_TRUE(Console->SendLoginTcp(APassword));
    return Console;
  }

  TManualTickSource Clock;
  TTempFolder Home;
  std::shared_ptr<TAdminTcpLogins> Logins = std::make_shared<TAdminTcpLogins>();
  std::unique_ptr<TAdminTcpServer> Server;
  std::uint16_t Port = 0;
};

TEST_F(AdminTcpHostile, GuessesFromOneAddressWaitWhileOthersLogInAtOnce) {
  // Three wrong guesses are answered without the clock moving. The temporary console lives to the
  // end of the statement, so its connection closes before the next guess.
  for (int I = 0; I < 3; ++I) EXPECT_EQ(Attempt("127.0.0.5", "guess")->ReadLoginAnswer(), 0) << I;
  // The fourth guess waits 1 s on the clock, and then the fifth 2 s.
  auto Fourth = Attempt("127.0.0.5", "guess");
  // The 300 ms are real time while the test's clock stands still, so -1 here means the server is
  // holding the answer back.
  EXPECT_EQ(Fourth->ReadLoginAnswer(300), -1);
  // Meanwhile the right password from another address is answered at once.
  TConsoleClient Other;
  EXPECT_EQ(Other.LoginTcp(Port, "Geheim", kDefaultCipherPassphrase, "127.0.0.1", "127.0.0.6"), 1);
  Clock.Advance(1000);
  EXPECT_EQ(Fourth->ReadLoginAnswer(), 0);
  // Even the right password waits its turn, so waiting is no oracle.
  auto Fifth = Attempt("127.0.0.5", "Geheim");
  // 1999 + 1 = 2000 ms: one millisecond short of the delay there must be no answer, and on the
  // full 2 s there must be one.
  Clock.Advance(1999);
  EXPECT_EQ(Fifth->ReadLoginAnswer(300), -1);
  Clock.Advance(1);
  EXPECT_EQ(Fifth->ReadLoginAnswer(), 1);
  // ... and it clears the address.
  EXPECT_EQ(Attempt("127.0.0.5", "guess")->ReadLoginAnswer(), 0);
}

TEST_F(AdminTcpHostile, ConnectionsThatArriveTogetherEachWaitTheirTurn) {
  for (int I = 0; I < 3; ++I) ASSERT_EQ(Attempt("127.0.0.5", "guess")->ReadLoginAnswer(), 0);
  ASSERT_TRUE(WaitUntil([&] { return Logins->Count() == 0; }, 2s));
  std::vector<std::unique_ptr<TConsoleClient>> Waiting;
  for (int I = 0; I < 4; ++I) Waiting.push_back(Attempt("127.0.0.5", "guess"));
  // After 1 s one of them is evaluated; the next after 2 s more, the next after 4 s more.
  int Answered = 0;
  for (std::uint64_t Step : {1000u, 2000u, 4000u}) {
    Clock.Advance(Step);
    std::this_thread::sleep_for(300ms);
    for (auto& Console : Waiting)
      if (Console && Console->ReadLoginAnswer(10) == 0) {
        Console.reset();
        ++Answered;
      }
    EXPECT_LE(Answered, Step == 1000u ? 1 : Step == 2000u ? 2 : 3);
  }
  EXPECT_EQ(Answered, 3);
}

TEST_F(AdminTcpHostile, AtMostFourConnectionsWithoutLoginPerAddress) {
  std::vector<std::unique_ptr<TConsoleClient>> Silent;
  for (int I = 0; I < 4; ++I) {
    Silent.push_back(std::make_unique<TConsoleClient>());
    ASSERT_TRUE(Silent.back()->ConnectTcp(Port, "127.0.0.1", "127.0.0.5"));
  }
  // Silent, they have not begun their login (they wait for their first byte), but hold their
  // address's share all the same.
  EXPECT_EQ(Logins->Count(), 0u);
  TConsoleClient Fifth;
  ASSERT_TRUE(Fifth.ConnectTcp(Port, "127.0.0.1", "127.0.0.5"));
  EXPECT_TRUE(Fifth.WaitClosed(1000));
  for (auto& Console : Silent) EXPECT_FALSE(Console->WaitClosed(10));
  // Another address is served; a logged-in console no longer counts against its address.
  TConsoleClient Other;
  EXPECT_EQ(Other.LoginTcp(Port, "Geheim", kDefaultCipherPassphrase, "127.0.0.1", "127.0.0.6"), 1);
  TConsoleClient Again;
  EXPECT_EQ(Again.LoginTcp(Port, "Geheim", kDefaultCipherPassphrase, "127.0.0.1", "127.0.0.6"), 1);
  // A slot of the address is free again once one of its connections goes.
  Silent.front()->Close();
  EXPECT_TRUE(WaitUntil(
      [&] {
        TConsoleClient Next;
        return Next.LoginTcp(Port, "Geheim", kDefaultCipherPassphrase, "127.0.0.1", "127.0.0.5") ==
               1;
      },
      2s));
}

TEST_F(AdminTcpHostile, WholeLoginMustArriveWithinFiveSeconds) {
  TConsoleClient Silent;
  ASSERT_TRUE(Silent.ConnectTcp(Port));
  // A peer that drips its login, each part well within the time of one read.
  TConsoleClient Dripping;
  ASSERT_TRUE(Dripping.ConnectTcp(Port));
  ASSERT_TRUE(Dripping.SendRaw(BE32(AdminProtocolId)));
  ASSERT_TRUE(Dripping.ReadRaw(4).has_value());
  // The clock reaches 3000 + 1900 = 4900 ms without a close, and the last 100 ms make it 5000. The
  // limit runs from the start of the connection: Dripping sent its length 2 s before the end and
  // is cut together with Silent.
  Clock.Advance(3000);
  ASSERT_TRUE(Dripping.SendRaw(BE32(100)));
  Clock.Advance(1900);
  EXPECT_FALSE(Silent.WaitClosed(300));
  EXPECT_FALSE(Dripping.WaitClosed(10));
  Clock.Advance(100);
  EXPECT_TRUE(Silent.WaitClosed(1000));
  EXPECT_TRUE(Dripping.WaitClosed(1000));
}

// What a peer counts against: its IPv4 address, or the /64 network it holds under IPv6.
TEST(AdminTcpSourceKey, IPv4AddressOrIPv6Network) {
  // An IPv4 address written as IPv6 gets the key of the plain one, so a peer cannot be counted
  // under two spellings. The two 2001:db8:1:2 addresses differ only in their lower 64 bits and
  // share a key.
  const struct {
    const char* Address;
    const char* Key;
  } Cases[] = {{"192.0.2.7", "192.0.2.7"},
               {"::ffff:192.0.2.7", "192.0.2.7"},
               {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
               {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
               {"::1", "::/64"}};
  for (const auto& Case : Cases) {
    // Large enough and suitably aligned for both address kinds. The family field tells SourceKey
    // which one it holds.
    sockaddr_storage Storage{};
    if (std::string_view(Case.Address).find(':') == std::string_view::npos) {
      auto& V4 = reinterpret_cast<sockaddr_in&>(Storage);
      V4.sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, Case.Address, &V4.sin_addr), 1);
    } else {
      auto& V6 = reinterpret_cast<sockaddr_in6&>(Storage);
      V6.sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, Case.Address, &V6.sin6_addr), 1);
    }
    EXPECT_EQ(TAdminTcpServer::SourceKey(Storage), Case.Key) << Case.Address;
  }
}

class LocalSocket : public ::testing::Test {
 protected:
  std::filesystem::path SocketPath() const { return Dir.Path() / TAdminUnixSocket::kSocketName; }
  TTempFolder Dir{"tarvox-adm"};
};

TEST_F(LocalSocket, OpeningExchangeThenRecordsInBothDirections) {
  TAdminUnixSocket Listener(SocketPath(), false, EchoProcessor);
  ASSERT_TRUE(Listener.Start());
  struct stat Info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0666u);

  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectLocal(SocketPath().string()));
  EXPECT_TRUE(Echoes(Console, 7, "xyz"));
}

TEST_F(LocalSocket, WrongOpeningIsDroppedAndTheNextConsoleServed) {
  TAdminUnixSocket Listener(SocketPath(), false, EchoProcessor);
  ASSERT_TRUE(Listener.Start());
  TConsoleClient Bad;
  EXPECT_FALSE(Bad.ConnectLocal(SocketPath().string(), 2801));
  TConsoleClient Good;
  EXPECT_TRUE(Good.ConnectLocal(SocketPath().string()));
}

TEST_F(LocalSocket, AdminOnlyNarrowsTheSocketAndChecksThePeer) {
  TAdminUnixSocket Listener(SocketPath(), true, EchoProcessor);
  ASSERT_TRUE(Listener.Start());
  struct stat Info {};
  ASSERT_EQ(::stat(SocketPath().c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  // The server's own account may; root may; any other account may not.
  EXPECT_TRUE(TAdminUnixSocket::IsPeerAllowed(true, ::geteuid()));
  EXPECT_TRUE(TAdminUnixSocket::IsPeerAllowed(true, 0));
  EXPECT_FALSE(TAdminUnixSocket::IsPeerAllowed(true, ::geteuid() + 4242));
  EXPECT_TRUE(TAdminUnixSocket::IsPeerAllowed(false, ::geteuid() + 4242));
  TConsoleClient Console;
  EXPECT_TRUE(Console.ConnectLocal(SocketPath().string()));
}

TEST_F(LocalSocket, ReplacingTheListenerKeepsConnectedConsoles) {
  auto Listener = std::make_unique<TAdminUnixSocket>(SocketPath(), false, EchoProcessor);
  ASSERT_TRUE(Listener->Start());
  TConsoleClient Console;
  ASSERT_TRUE(Console.ConnectLocal(SocketPath().string()));
  Listener.reset();  // the channel switched off
  EXPECT_FALSE(std::filesystem::exists(SocketPath()));
  TConsoleClient Late;
  EXPECT_FALSE(Late.ConnectLocal(SocketPath().string()));
  EXPECT_TRUE(Echoes(Console, 1, "ab"));
}

TEST_F(LocalSocket, AtMostThirtyTwoConsolesAtOnce) {
  TAdminUnixSocket Listener(SocketPath(), false, EchoProcessor);
  ASSERT_TRUE(Listener.Start());
  const auto Served = [] {
    std::size_t Count = 0;
    RunInAdminContext([&] { Count = TAdminUnixSocket::SessionCount(); });
    return Count;
  };
  ASSERT_TRUE(WaitUntil([&] { return Served() == 0; }, 5s));  // earlier tests' consoles are gone
  std::vector<std::unique_ptr<TConsoleClient>> Consoles;
  for (std::size_t I = 0; I < TAdminUnixSocket::kMaxSessions; ++I) {
    Consoles.push_back(std::make_unique<TConsoleClient>());
    ASSERT_TRUE(Consoles.back()->ConnectLocal(SocketPath().string())) << I;
  }
  TConsoleClient OneTooMany;
  EXPECT_FALSE(OneTooMany.ConnectLocal(SocketPath().string()));
  Consoles.pop_back();  // a console goes: its place is free again
  ASSERT_TRUE(WaitUntil([&] { return Served() < TAdminUnixSocket::kMaxSessions; }, 5s));
  TConsoleClient Next;
  EXPECT_TRUE(Next.ConnectLocal(SocketPath().string()));
}

TEST_F(LocalSocket, BroadcastReachesEveryConsoleAndSkipsTheGone) {
  TAdminUnixSocket Listener(SocketPath(), false,
                            [](std::uint32_t ACode, std::string& AData, TMessageSession&) {
                              BroadcastToConsoles(ACode, AData);
                            });
  ASSERT_TRUE(Listener.Start());
  TConsoleClient A, B, C;
  ASSERT_TRUE(A.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(B.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(C.ConnectLocal(SocketPath().string()));
  ASSERT_TRUE(WaitUntil([] { return AdminSessionList().Count() == 3; }, 2s));
  C.Close();
  ASSERT_TRUE(WaitUntil([] { return AdminSessionList().Count() == 2; }, 2s));
  ASSERT_TRUE(A.Send(4, "<doc/>"));
  for (TConsoleClient* Console : {&A, &B}) EXPECT_EQ(Console->WaitFor(4), "<doc/>");
}

// Each local socket appears in its folder with its final mode: no chmod follows there (which would
// leave a moment with the wrong mode, and notify a watcher of the folder with IN_ATTRIB), and
// nothing else is left in the folder.
TEST(LocalSocketModes, BornWithTheirFinalMode) {
  struct TCase {
    const char* Name;
    bool AdminOnly;
    bool Notify;
    unsigned Mode;
  };
  const TCase Cases[] = {{"console, everyone", false, false, 0666},
                         {"console, administrators only", true, false, 0600},
                         {"settings notification", false, true, 0600}};
  for (const TCase& Case : Cases) {
    TTempFolder Dir("tarvox-adm");
    const auto Path = Dir.Path() / "socket";
    const int Watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(Watch, 0);
    ASSERT_GE(::inotify_add_watch(Watch, Dir.Path().c_str(), IN_MOVED_TO | IN_ATTRIB), 0);
    TAdminUnixSocket Console(Path, Case.AdminOnly, EchoProcessor);
    TSettingsNotifySocket Notify(Path, [] {});
    ASSERT_TRUE(Case.Notify ? Notify.Start() : Console.Start()) << Case.Name;
    struct stat Info {};
    ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
    EXPECT_EQ(Info.st_mode & 07777, Case.Mode) << Case.Name;
    alignas(inotify_event) char Events[4096];
    const ssize_t Length = ::read(Watch, Events, sizeof Events);
    std::uint32_t Seen = 0;
    for (ssize_t At = 0; At < Length;) {
      const auto* Event = reinterpret_cast<const inotify_event*>(Events + At);
      Seen |= Event->mask;
      At += static_cast<ssize_t>(sizeof(inotify_event) + Event->len);
    }
    ::close(Watch);
    EXPECT_TRUE(Seen & IN_MOVED_TO) << Case.Name;
    EXPECT_FALSE(Seen & IN_ATTRIB) << Case.Name << ": the mode was changed in the folder";
    std::vector<std::filesystem::path> Entries;
    for (const auto& Entry : std::filesystem::directory_iterator(Dir.Path()))
      Entries.push_back(Entry.path());
    EXPECT_EQ(Entries, std::vector<std::filesystem::path>{Path}) << Case.Name;
  }
}

TEST(SettingsNotify, OnlyTheValueOneReloads) {
  TTempFolder Dir("tarvox-adm");
  const auto Path = Dir.Path() / TSettingsNotifySocket::kSocketName;
  std::atomic<int> Reloads{0};
  TSettingsNotifySocket Notify(Path, [&Reloads] { ++Reloads; });
  ASSERT_TRUE(Notify.Start());
  struct stat Info {};
  ASSERT_EQ(::stat(Path.c_str(), &Info), 0);
  EXPECT_EQ(Info.st_mode & 0777, 0600u);
  for (std::uint32_t Value : {0u, 2u, 0x100u, 0x01000000u}) {
    EXPECT_TRUE(TSettingsNotifySocket::Notify(Path, Value));
  }
  EXPECT_TRUE(TSettingsNotifySocket::Notify(Path, 1));
  EXPECT_TRUE(WaitUntil([&] { return Reloads.load() == 1; }, 2s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Reloads.load(), 1);
  Notify.Stop();
  EXPECT_FALSE(std::filesystem::exists(Path));
}

}  // namespace
}  // namespace tarvox

// What hostile peers can cost the server program, each case on one summary line with its bound:
//   unfinished-hellos  200 connections each sending 1 MB of a hello that never ends
//   status-bombs       four peers sending status frames that inflate to 100 MiB, for a while;
//                      hellos of new hosts are timed throughout
//   status-flood       one status query of 150,000 IDs, and another viewer's small query
//   wait-slots         one address asks for a host that never answers with 200 viewers; a
//                      viewer from another address asks for a host that does
//   admin-guessing     one address guesses the administration TCP password for a while; the
//                      right password from another address is timed meanwhile
//   admin-slots        32 TCP peers that never log in, then the local console
//   ab-bombs           four address-book clients send frames inflating to 100 MiB before their
//                      login; a normal client's key exchange and login are timed meanwhile
//   ab-key-replay      two clients replay the largest session-key request; the same timing
//   ab-guessing        one address guesses address-book passwords; the right one from another
//                      address is timed meanwhile
//   admin-replay       a console's TLS session recorded off the network and replayed from another
//                      address (bench/HostileAdminTls.h)
//   metrics-slow-clients  half-sent requests and 2,000 GETs at once on the metrics port; a
//                      normal scrape is timed meanwhile and after (bench/HostileMetrics.h)
//   address-share      one address opens 1,500 idle host channels and keeps trying; a host and
//                      a viewer from other addresses pair meanwhile
//   file-limit         a server of its own with --file-limit descriptors (1,024), taken by many
//                      addresses: its CPU while it waits, the local console, a host answering
//                      its waiting viewer, and a pairing once the flood has gone
//   idle-flood         200 idle host channels send as fast as the server reads; another
//                      address's hellos are timed meanwhile
//   connection-storm   one address opens 11,000 connections a second; another address's hellos
//                      are timed meanwhile
//
//   load_hostile [--cases=all|name,...] [--attack-s=10] [--relay-port=N --relay-pid=P]
// Every case runs against the server program (TarvoxService beside this program) on loopback.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "AddressBookClient.h"
#include "ConsoleClient.h"
#include "HostileAdminTls.h"
#include "HostileMetrics.h"
#include "HostileWire.h"
#include "LoadBench.h"
#include "LoadLinks.h"
#include "LoadWire.h"
#include "addressbook/test_manager_world.h"
#include "uOpenFilesLimit.h"

namespace {

using namespace tarvox;
using namespace tarvox::bench;
using namespace tarvox::peers;

constexpr const char* kUsage =
    "usage: load_hostile [--cases=all|unfinished-hellos,status-bombs,status-flood,wait-slots,\n"
    "                     admin-guessing,admin-slots,admin-replay,ab-bombs,ab-key-replay,\n"
    "                     ab-guessing,metrics-slow-clients,address-share,file-limit,\n"
    "                     idle-flood,connection-storm]\n"
    "                    [--attack-s=10] [--relay-port=N --relay-pid=P] [--file-limit=1024]\n";

std::int64_t RssKiB(pid_t APid) {
  const auto stat = APid > 0 ? LoadReadProc(APid) : std::nullopt;
  return stat ? stat->RssKiB : 0;
}

// Samples the server's resident memory every 50 ms while it lives and keeps the peak.
class TRssPeak {
 public:
  explicit TRssPeak(pid_t APid) : FPid(APid), FBase(RssKiB(APid)), FPeak(FBase) {
    FThread = std::jthread([this](std::stop_token AStop) {
      while (!AStop.stop_requested()) {
        const std::int64_t now = RssKiB(FPid);
        if (now > FPeak) FPeak = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  // Growth of the peak over the first sample, in MiB.
  double GrowthMiB() {
    FThread.request_stop();
    if (FThread.joinable()) FThread.join();
    return static_cast<double>(FPeak.load() - FBase) / 1024.0;
  }

 private:
  pid_t FPid;
  std::int64_t FBase;
  std::atomic<std::int64_t> FPeak;
  std::jthread FThread;
};

// Hellos of new hosts every 100 ms from an address of their own while an attack runs; the worst
// answer time (an unanswered hello counts as its time-out).
class THelloProbe {
 public:
  THelloProbe(std::uint16_t APort, int AFirstId) {
    FThread = std::jthread([this, APort, AFirstId](std::stop_token AStop) {
      for (int i = 0; !AStop.stop_requested(); ++i) {
        std::int64_t ms =
            LoadHelloLatencyMs(APort, LoadSourceAddress(250), std::to_string(AFirstId + i), 3000);
        if (ms < 0) ms = 3000;
        if (ms > FWorst) FWorst = ms;
        ++FCount;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  std::int64_t WorstMs() {
    FThread.request_stop();
    if (FThread.joinable()) FThread.join();
    return FWorst;
  }
  int Count() const { return FCount; }

 private:
  std::atomic<std::int64_t> FWorst{0};
  std::atomic<int> FCount{0};
  std::jthread FThread;
};

// True when the server has closed AFd (or it was never open).
bool ClosedByServer(int AFd) {
  if (AFd < 0) return true;
  char byte = 0;
  const ssize_t n = ::recv(AFd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void CloseAll(std::vector<int>& AFds) {
  for (int fd : AFds) {
    if (fd >= 0) ::close(fd);
  }
  AFds.clear();
}

// Pushes ABytes into every open socket of AFds at once (non-blocking) for at most ATimeoutMs;
// the bytes the server took in all.
std::int64_t PushToAll(const std::vector<int>& AFds, const std::string& ABytes, int ATimeoutMs) {
  std::vector<std::size_t> done(AFds.size(), 0);
  std::int64_t total = 0;
  const std::int64_t end = LoadNowMs() + ATimeoutMs;
  for (bool progress = true; LoadNowMs() < end;) {
    progress = false;
    bool pending = false;
    for (std::size_t i = 0; i < AFds.size(); ++i) {
      if (AFds[i] < 0 || done[i] >= ABytes.size()) continue;
      pending = true;
      const ssize_t n = ::send(AFds[i], ABytes.data() + done[i], ABytes.size() - done[i],
                               MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done[i] += static_cast<std::size_t>(n);
        total += n;
        progress = true;
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        done[i] = ABytes.size();  // closed by the server
      }
    }
    if (!pending) break;
    if (!progress) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return total;
}

// 200 connections over four addresses each send 1 MB of a hello frame announced as 1 MiB; then
// 100 more from one address. Bounds: memory up by at most 32 MiB; at most 64 connections without
// a finished hello from one address.
void RunUnfinishedHellos(TRelayUnderTest& ARelay) {
  const std::string bytes = HostileUnfinishedHello(1 << 20, 1000000);
  TRssPeak rss(ARelay.Pid());
  std::vector<int> fds;
  for (int i = 0; i < 200; ++i) {
    fds.push_back(LoadConnect(LoadSourceAddress(10 + i % 4), "127.0.0.1", ARelay.Port(), false));
  }
  const std::int64_t pushed = PushToAll(fds, bytes, 10000);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double growth = rss.GrowthMiB();
  CloseAll(fds);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  for (int i = 0; i < 100; ++i) {
    const int fd = LoadConnect(LoadSourceAddress(20), "127.0.0.1", ARelay.Port(), false);
    fds.push_back(fd);
    if (fd >= 0) LoadSendAll(fd, bytes.substr(0, 4), 200);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int open = 0;
  for (int fd : fds) open += ClosedByServer(fd) ? 0 : 1;
  CloseAll(fds);

  std::ostringstream figures;
  figures << "200 x 1 MB unfinished (" << pushed / 1048576 << " MiB taken by the kernel and "
          << "server): server memory +" << Fixed(growth) << " MiB; of 100 from one address " << open
          << " held open";
  PrintSummary("unfinished-hellos", figures.str(), "<= 32 MiB, <= 64 held per address",
               growth <= 32 && open <= 64);
}

// Four peers open message channels and send inflation bombs, again and again, for AAttackS
// seconds. Bounds: memory up by at most 64 MiB, every new host's hello answered within 1 s.
void RunStatusBombs(TRelayUnderTest& ARelay, int AAttackS) {
  const std::string bomb = HostileInflationBombFrame(100u << 20);
  TRssPeak rss(ARelay.Pid());
  THelloProbe probe(ARelay.Port(), 710000000);
  std::atomic<int> sent{0};
  {
    std::vector<std::jthread> attackers;
    const std::int64_t end = LoadNowMs() + AAttackS * 1000;
    for (int a = 0; a < 4; ++a) {
      attackers.emplace_back([&, a] {
        for (int i = 0; LoadNowMs() < end; ++i) {
          TLoadMessageChannel channel;
          if (!channel.Open(ARelay.Port(), LoadSourceAddress(30 + a),
                            std::to_string(720000000 + a * 100000 + i), 2000)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
          }
          if (channel.SendRaw(bomb, 2000)) ++sent;
          std::string ignored;
          LoadRecvSome(channel.Fd(), ignored, 200);
        }
      });
    }
  }
  const std::int64_t worst = probe.WorstMs();
  const double growth = rss.GrowthMiB();
  std::ostringstream figures;
  figures << sent.load() << " frames that would inflate to 100 MiB sent by 4 peers in " << AAttackS
          << " s: server memory +" << Fixed(growth) << " MiB; " << probe.Count()
          << " host hellos meanwhile, slowest " << worst << " ms";
  PrintSummary("status-bombs", figures.str(), "<= 64 MiB, hellos <= 1000 ms",
               growth <= 64 && worst <= 1000);
}

// One viewer queries 150,000 IDs; other viewers' queries of ten IDs, one after another for 5 s,
// must each be answered within 1.5 s meanwhile.
void RunStatusFlood(TRelayUnderTest& ARelay) {
  std::vector<std::string> many;
  for (int i = 0; i < 150000; ++i) many.push_back(std::to_string(730000000 + i));
  const std::vector<std::string> few(many.begin(), many.begin() + 10);
  TLoadMessageChannel big;
  if (!big.Open(ARelay.Port(), LoadSourceAddress(40), "740000001", 5000)) {
    PrintSummary("status-flood", "message channel could not open", "small answers <= 1500 ms",
                 false);
    return;
  }
  std::string bigOutcome = "no answer";
  std::jthread flood([&] {
    const auto reply = big.Query(many, 40000);
    bigOutcome = reply ? "answered with " +
                             std::to_string(reply->Online.size() + reply->Offline.size()) + " IDs"
                       : "refused or unanswered";
  });
  std::int64_t worst = 0;
  int asked = 0;
  int missing = 0;
  for (const std::int64_t end = LoadNowMs() + 5000; LoadNowMs() < end; ++asked) {
    TLoadMessageChannel small;
    const std::int64_t start = LoadNowMs();
    if (!small.Open(ARelay.Port(), LoadSourceAddress(41), std::to_string(740000100 + asked),
                    5000) ||
        !small.Query(few, 10000)) {
      ++missing;
    }
    worst = std::max(worst, LoadNowMs() - start);
  }
  flood.join();
  std::ostringstream figures;
  figures << "query of 150000 IDs (" << bigOutcome << ") beside " << asked
          << " small queries: slowest small answer " << worst << " ms, missing " << missing;
  PrintSummary("status-flood", figures.str(), "small answers <= 1500 ms",
               missing == 0 && worst <= 1500);
}

// A host that never opens a data channel, 200 viewers for it from one address, then a viewer
// from another address for a host that answers. Bounds: at most 20 of the 200 wait; the other
// viewer is paired.
void RunWaitSlots(TRelayUnderTest& ARelay) {
  const std::string deaf = "750000001";
  const std::string live = "750000002";
  const int deafIdle = LoadOpenIdleChannel(ARelay.Port(), LoadSourceAddress(50), deaf);
  const int liveIdle = LoadOpenIdleChannel(ARelay.Port(), LoadSourceAddress(51), live);
  if (deafIdle < 0 || liveIdle < 0 || !LoadWaitOnline(ARelay.Port(), {deaf, live}, 15000)) {
    PrintSummary("wait-slots", "hosts could not be registered", "other viewer paired", false);
    if (deafIdle >= 0) ::close(deafIdle);
    if (liveIdle >= 0) ::close(liveIdle);
    return;
  }
  std::vector<int> viewers;
  for (int i = 0; i < 200; ++i) {
    const int fd = LoadConnect(LoadSourceAddress(52), "127.0.0.1", ARelay.Port(), false);
    viewers.push_back(fd);
    if (fd >= 0) {
      LoadSendAll(
          fd,
          LoadHelloFrame(kLoadKindViewer, kLoadChannelData, std::to_string(760000000 + i), deaf),
          1000);
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int waiting = 0;
  for (int fd : viewers) waiting += ClosedByServer(fd) ? 0 : 1;

  TLoadLink link;
  std::string error;
  const std::int64_t start = LoadNowMs();
  const bool paired =
      LoadOpenRelayLink(ARelay.Port(), liveIdle, live, "770000001", LoadSourceAddress(53),
                        LoadSourceAddress(51), link, 8000, error);
  const std::int64_t took = LoadNowMs() - start;
  link.Idle = -1;  // closed below
  LoadCloseLink(link);
  CloseAll(viewers);
  ::close(deafIdle);
  ::close(liveIdle);
  std::ostringstream figures;
  figures << "200 viewers from one address for a silent host: " << waiting
          << " kept waiting; viewer from another address "
          << (paired ? "paired in " + std::to_string(took) + " ms" : "not paired (" + error + ")");
  PrintSummary("wait-slots", figures.str(), "<= 20 waiting per address, other viewer paired",
               waiting <= 20 && paired);
}

constexpr const char* kAdminPassword = "bench-admin-password";

// Turns the administration TCP port on, with a password, on a free port.
bool OpenAdminPort(const std::filesystem::path& AHome, std::uint16_t& APort) {
  TMyServiceSettings settings(true, std::make_shared<TFolderSettingsStore>(AHome / "settings"));
  APort = LoadFreePort();
  settings.SecuritySettings.AllowTCPSettings = true;
  settings.SecuritySettings.TCPSettingsPort = APort;
  settings.SecuritySettings.Password = kAdminPassword;
  // The guessing cases script the login from chosen source addresses, so they speak it plain;
  // the login rules are the same inside TLS.
  std::ofstream(AHome / "settings" / "operations", std::ios::app) << "admin_tcp_plain_login = on\n";
  return settings.Save();
}

// One address guesses as fast as the server answers for AAttackS seconds; meanwhile the right
// password from another address must be answered at once. Bound: at most 20 evaluated guesses in
// any minute (a window shorter than a minute must stay within that too).
void RunAdminGuessing(std::uint16_t AAdminPort, int AAttackS) {
  std::atomic<int> evaluated{0};
  std::int64_t adminMs = -1;
  int adminAnswer = -1;
  {
    const std::int64_t end = LoadNowMs() + AAttackS * 1000;
    std::jthread attacker([&] {
      while (LoadNowMs() < end) {
        TConsoleClient guess;
        if (!guess.ConnectTcp(AAdminPort, "127.0.0.1", LoadSourceAddress(60)) ||
            !guess.SendLoginTcp("wrong guess")) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        const auto left = std::max<std::int64_t>(end - LoadNowMs(), 1);
        if (guess.ReadLoginAnswer(static_cast<int>(left)) == 0) ++evaluated;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(AAttackS * 500));
    TConsoleClient admin;
    const std::int64_t start = LoadNowMs();
    adminAnswer = admin.LoginTcp(AAdminPort, kAdminPassword, kDefaultCipherPassphrase, "127.0.0.1",
                                 LoadSourceAddress(61));
    adminMs = LoadNowMs() - start;
  }
  std::ostringstream figures;
  figures << "one address guessing for " << AAttackS << " s: " << evaluated.load()
          << " guesses evaluated; right password from another address "
          << (adminAnswer == 1 ? "accepted in " + std::to_string(adminMs) + " ms" : "refused");
  PrintSummary("admin-guessing", figures.str(), "<= 20 guesses a minute, right one <= 500 ms",
               evaluated.load() <= 20 && adminAnswer == 1 && adminMs <= 500);
}

// 32 TCP peers from eight addresses that never log in, and then the local console, which must
// get the configuration at once.
void RunAdminSlots(const TRelayUnderTest& ARelay, std::uint16_t AAdminPort) {
  std::vector<std::unique_ptr<TConsoleClient>> idle;
  int connected = 0;
  for (int i = 0; i < 32; ++i) {
    idle.push_back(std::make_unique<TConsoleClient>());
    connected += idle.back()->ConnectTcp(AAdminPort, "127.0.0.1", LoadSourceAddress(70 + i % 8));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TConsoleClient local;
  const std::int64_t start = LoadNowMs();
  const bool served =
      local.ConnectLocal((ARelay.RunFolder() / "QXS-Tarvox-Id-Local-Settings").string()) &&
      local.Send(4) && local.WaitFor(4, 3000).has_value();
  const std::int64_t took = LoadNowMs() - start;
  std::ostringstream figures;
  figures << connected << " idle TCP peers: local console "
          << (served ? "served in " + std::to_string(took) + " ms" : "locked out");
  PrintSummary("admin-slots", figures.str(), "local console served", served);
}

constexpr const char* kBookUser = "bench-user";
constexpr const char* kBookPassword = "bench-user-password";

// An address-book user for the normal client.
bool WriteBookUser(const std::filesystem::path& AHome) {
  TMyABContext context;
  abtest::AddUser(context, kBookUser, kBookPassword);
  context.SerializeOptions.Content = false;
  context.SerializeOptions.ForPublic = false;
  std::filesystem::create_directories(AHome / "data");
  std::ofstream(AHome / "data" / "data.xml", std::ios::binary) << context.Serialize();
  return true;
}

// Milliseconds a normal client from ASource needs for its hello, key exchange and login; -1 when
// one of them fails.
std::int64_t NormalBookLoginMs(std::uint16_t APort, const std::string& ASource) {
  const std::int64_t start = LoadNowMs();
  TAddressBookClient client;
  if (!client.Connect(APort, "127.0.0.1", ASource) || !client.KeyExchange(5000)) return -1;
  const auto answer = client.Login(kBookUser, kBookPassword, 5000);
  if (!answer || answer->IntParam != 1) return -1;
  return LoadNowMs() - start;
}

// Runs AAttack on AThreads threads (each from an address of its own) for AAttackS seconds while a
// normal client logs in every second; prints the memory peak and the slowest login against the
// bounds (64 MiB, 2 s).
template <class TAttack>
void RunBookAttack(TRelayUnderTest& ARelay, const std::string& ACase, const std::string& AWhat,
                   int AThreads, int AAttackS, TAttack AAttack) {
  TRssPeak rss(ARelay.Pid());
  std::atomic<int> rounds{0};
  std::int64_t slowest = 0;
  int logins = 0;
  int failed = 0;
  {
    const std::int64_t end = LoadNowMs() + AAttackS * 1000;
    std::vector<std::jthread> attackers;
    for (int a = 0; a < AThreads; ++a) {
      attackers.emplace_back([&, a] {
        while (LoadNowMs() < end) {
          if (AAttack(ARelay.Port(), LoadSourceAddress(80 + a), end)) ++rounds;
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    while (LoadNowMs() < end) {
      const std::int64_t ms = NormalBookLoginMs(ARelay.Port(), LoadSourceAddress(90));
      ++logins;
      if (ms < 0) ++failed;
      slowest = std::max(slowest, ms < 0 ? 5000 : ms);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  const double growth = rss.GrowthMiB();
  std::ostringstream figures;
  figures << AThreads << " clients, " << rounds.load() << " " << AWhat << " in " << AAttackS
          << " s: server memory +" << Fixed(growth) << " MiB; " << logins
          << " normal logins meanwhile, slowest " << slowest << " ms, failed " << failed;
  PrintSummary(ACase, figures.str(), "<= 64 MiB, logins <= 2000 ms",
               growth <= 64 && failed == 0 && slowest <= 2000);
}

void RunBookBombs(TRelayUnderTest& ARelay, int AAttackS) {
  const std::string bomb = PeerInflatingFrame(100u << 20);
  RunBookAttack(ARelay, "ab-bombs",
                "connections sending frames that would inflate to 100 MiB before the login", 4,
                AAttackS, [&](std::uint16_t APort, const std::string& ASource, std::int64_t) {
                  TAddressBookClient attacker;
                  if (!attacker.Connect(APort, "127.0.0.1", ASource)) return false;
                  const bool sent = attacker.SendRaw(bomb);
                  attacker.WaitClosed(3000);
                  return sent;
                });
}

// The largest session-key request the server still serves: a 4096-bit key with a 64-bit
// exponent, its text filling the blocks.
std::string LargestViewerKeyText() {
  std::string modulus(512, '\x5A');
  modulus.back() = '\x81';
  std::string text = PeerNumberToText(modulus) + "\r\n0100000000000001\r\n";
  return text + std::string(24 * 117 - text.size() - 2, 'A') + "\r\n";
}

void RunBookKeyReplay(TRelayUnderTest& ARelay, int AAttackS) {
  const std::string keyText = LargestViewerKeyText();
  RunBookAttack(ARelay, "ab-key-replay", "connections replaying session-key requests", 2, AAttackS,
                [&](std::uint16_t APort, const std::string& ASource, std::int64_t AEnd) {
                  TAddressBookClient attacker;
                  if (!attacker.Connect(APort, "127.0.0.1", ASource) || !attacker.AskServerKey()) {
                    return false;
                  }
                  TPeerMessage request;
                  request.Code = 20;
                  request.Data = attacker.EncryptForServer(keyText);
                  request.StringParam =
                      PeerBase64Encode(attacker.EncryptForServer(std::string(900, 'S')));
                  while (LoadNowMs() < AEnd && !attacker.Closed() && attacker.Send(request)) {
                    attacker.Collect(5);
                  }
                  return true;
                });
}

// One address guesses as fast as it is answered (a fresh connection and key exchange whenever the
// server closes one); the right password from another address must work at once.
void RunBookGuessing(TRelayUnderTest& ARelay, int AAttackS) {
  std::atomic<int> evaluated{0};
  std::int64_t rightMs = -1;
  {
    const std::int64_t end = LoadNowMs() + AAttackS * 1000;
    std::jthread attacker([&] {
      while (LoadNowMs() < end) {
        TAddressBookClient guess;
        if (!guess.Connect(ARelay.Port(), "127.0.0.1", LoadSourceAddress(95)) ||
            !guess.KeyExchange(5000)) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          continue;
        }
        const auto left = std::max<std::int64_t>(end - LoadNowMs(), 1);
        const auto answer = guess.Login(kBookUser, "wrong guess", static_cast<int>(left));
        if (answer && answer->IntParam != 1) ++evaluated;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(AAttackS * 500));
    rightMs = NormalBookLoginMs(ARelay.Port(), LoadSourceAddress(96));
  }
  std::ostringstream figures;
  figures << "one address guessing for " << AAttackS << " s: " << evaluated.load()
          << " guesses evaluated; right password from another address "
          << (rightMs >= 0 ? "logged in after " + std::to_string(rightMs) +
                                 " ms (with its key "
                                 "exchange)"
                           : "refused");
  PrintSummary("ab-guessing", figures.str(), "<= 20 guesses a minute, right one <= 2000 ms",
               evaluated.load() <= 20 && rightMs >= 0 && rightMs <= 2000);
}

// Hellos of new hosts from ASource every AEveryMs while AKeepGoing holds; their answer times (an
// unanswered hello counts as its time-out, 3 s).
std::vector<std::int64_t> TimeHellos(std::uint16_t APort, const std::string& ASource, int AFirstId,
                                     int AEveryMs, const std::function<bool()>& AKeepGoing) {
  std::vector<std::int64_t> times;
  for (int i = 0; AKeepGoing(); ++i) {
    const std::int64_t ms = LoadHelloLatencyMs(APort, ASource, std::to_string(AFirstId + i), 3000);
    times.push_back(ms < 0 ? 3000 : ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(AEveryMs));
  }
  return times;
}

std::string HelloFigures(const std::vector<std::int64_t>& ATimes) {
  return std::to_string(ATimes.size()) + " hellos from another address: p99 " +
         Fixed(Percentile(ATimes, 0.99), 0) + " ms, slowest " + Fixed(Percentile(ATimes, 1.0), 0) +
         " ms";
}

// A host idle channel from AHostSource and a viewer from AViewerSource paired; the milliseconds
// from the viewer's connect to a ready link, or -1 (AError says why).
std::int64_t PairingMs(std::uint16_t APort, const std::string& AHostId,
                       const std::string& AHostSource, const std::string& AViewerSource,
                       std::string& AError) {
  const int idle = LoadOpenIdleChannel(APort, AHostSource, AHostId);
  if (idle < 0 || !LoadWaitOnline(APort, {AHostId}, 10000)) {
    if (idle >= 0) ::close(idle);
    AError = "host not online";
    return -1;
  }
  TLoadLink link;
  const std::int64_t start = LoadNowMs();
  const bool paired = LoadOpenRelayLink(APort, idle, AHostId, "990000001", AViewerSource,
                                        AHostSource, link, 8000, AError);
  const std::int64_t took = LoadNowMs() - start;
  LoadCloseLink(link);
  return paired ? took : -1;
}

// One address opens 1,500 idle host channels with distinct IDs, then keeps opening more while a
// host and a viewer from other addresses pair. Bounds: the address holds at most 1,000 (the
// default max_connections_per_address); the pairing takes at most 1 s.
void RunAddressShare(TRelayUnderTest& ARelay) {
  const std::string flooder = LoadSourceAddress(60);
  std::vector<int> fds;
  for (int i = 0; i < 1500; ++i) {
    fds.push_back(LoadOpenIdleChannel(ARelay.Port(), flooder, std::to_string(780000000 + i)));
  }
  std::atomic<bool> stop{false};
  std::jthread more([&] {
    for (int i = 0; !stop.load(); ++i) {
      const int fd = LoadOpenIdleChannel(ARelay.Port(), flooder, std::to_string(781000000 + i));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (fd >= 0) ::close(fd);
    }
  });
  std::string error;
  const std::int64_t paired =
      PairingMs(ARelay.Port(), "782000001", LoadSourceAddress(61), LoadSourceAddress(62), error);
  stop = true;
  more.join();
  int held = 0;
  for (int fd : fds) held += ClosedByServer(fd) ? 0 : 1;
  CloseAll(fds);
  std::ostringstream figures;
  figures << "1500 idle channels from one address: " << held << " held; host and viewer of other "
          << "addresses "
          << (paired >= 0 ? "paired in " + std::to_string(paired) + " ms"
                          : "not paired (" + error + ")");
  PrintSummary("address-share", figures.str(), "<= 1000 held, paired <= 1000 ms",
               held <= 1000 && paired >= 0 && paired <= 1000);
}

// CPU time APid used from ABefore to now, in cores over ASeconds.
double CoresSince(pid_t APid, const std::optional<TLoadProcStat>& ABefore, double ASeconds) {
  const auto now = LoadReadProc(APid);
  if (!ABefore || !now) return 0;
  return static_cast<double>(now->CpuTicks - ABefore->CpuTicks) / LoadTicksPerSecond() / ASeconds;
}

// A server of its own whose open-files limit is 1,024; a host registers and a viewer asks for it;
// then silent connections, 24 fewer than the limit, five from each address, take every
// descriptor the relay may use (at 1,024: 1,000 from 200 addresses).
// Bounds: the server spends at most a quarter of a core while it waits, the local console is
// answered within 1 s, the host's data channel gets in and its viewer is paired within 10 s, and
// once the flood has gone a new host and viewer pair within 2 s.
void RunFileLimit(std::size_t ALimit) {
  TRelayUnderTest relay;
  relay.FileLimit = ALimit;
  const int floodCount = static_cast<int>(ALimit) - 24;
  const int floodSources = std::max(200, floodCount / 5);
  if (!relay.StartServerProgram()) {
    PrintSummary("file-limit", "the server with a low file limit could not start", "runs", false);
    return;
  }
  const std::string hostId = "783000001";
  const std::string hostSource = LoadSourceAddress(63);
  const int idle = LoadOpenIdleChannel(relay.Port(), hostSource, hostId);
  const int viewer = LoadConnect(LoadSourceAddress(64), "127.0.0.1", relay.Port(), false);
  std::string idleIn;
  const bool asked =
      idle >= 0 && viewer >= 0 && LoadWaitOnline(relay.Port(), {hostId}, 10000) &&
      LoadSendAll(viewer, LoadHelloFrame(kLoadKindViewer, kLoadChannelData, "783000002", hostId),
                  2000) &&
      LoadExpectCode(idle, idleIn, kLoadConnectToServer, 5000);
  std::vector<int> flood;
  for (int i = 0; asked && i < floodCount; ++i) {
    flood.push_back(
        LoadConnect(LoadSourceAddress(300 + i % floodSources), "127.0.0.1", relay.Port(), false));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto before = LoadReadProc(relay.Pid());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double cpu = CoresSince(relay.Pid(), before, 2.0);
  std::int64_t consoleMs = -1;
  {
    const std::int64_t start = LoadNowMs();
    TConsoleClient console;
    if (console.ConnectLocal((relay.RunFolder() / "QXS-Tarvox-Id-Local-Settings").string()) &&
        console.Send(4) && console.WaitFor(4, 3000)) {
      consoleMs = LoadNowMs() - start;
    }
  }
  const std::int64_t answerStart = LoadNowMs();
  const int data = LoadConnect(hostSource, "127.0.0.1", relay.Port(), false);
  std::string dataIn;
  std::string viewerIn;
  const bool answered =
      asked && data >= 0 &&
      LoadSendAll(data, LoadHelloFrame(kLoadKindHost, kLoadChannelData, hostId), 2000) &&
      LoadExpectCode(data, dataIn, kLoadServerVersion, 10000) &&
      LoadExpectCode(viewer, viewerIn, kLoadServerVersion, 10000);
  const std::int64_t answerMs = LoadNowMs() - answerStart;
  CloseAll(flood);
  for (int fd : {data, viewer, idle}) {
    if (fd >= 0) ::close(fd);
  }
  std::string error;
  std::int64_t afterMs = -1;
  const std::int64_t afterStart = LoadNowMs();
  for (int i = 0; afterMs < 0 && LoadNowMs() - afterStart < 10000; ++i) {
    afterMs = PairingMs(relay.Port(), std::to_string(784000000 + i), LoadSourceAddress(65),
                        LoadSourceAddress(66), error);
  }
  if (afterMs >= 0) afterMs = LoadNowMs() - afterStart;
  relay.Stop();
  std::ostringstream figures;
  figures << floodCount << " silent connections at a limit of " << ALimit
          << " descriptors: server CPU " << Fixed(cpu, 2) << " cores while full; local console "
          << consoleMs << " ms; waiting viewer "
          << (answered ? "paired in " + std::to_string(answerMs) + " ms" : "not paired")
          << "; after the flood paired in " << afterMs << " ms";
  PrintSummary("file-limit", figures.str(),
               "<= 0.25 cores, console <= 1000 ms, viewer <= 10 s, after <= 2000 ms",
               cpu <= 0.25 && consoleMs >= 0 && consoleMs <= 1000 && answered &&
                   answerMs <= 10000 && afterMs >= 0 && afterMs <= 2000);
}

// 200 registered idle host channels over four addresses send as fast as the server reads them,
// for AAttackS seconds. Bounds: memory up by at most 16 MiB; another address's hello p99 at most
// 50 ms.
void RunIdleFlood(TRelayUnderTest& ARelay, int AAttackS) {
  std::vector<int> idle;
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    ids.push_back(std::to_string(785000000 + i));
    idle.push_back(LoadOpenIdleChannel(ARelay.Port(), LoadSourceAddress(70 + i % 4), ids.back()));
  }
  if (!LoadWaitOnline(ARelay.Port(), ids, 15000)) {
    PrintSummary("idle-flood", "idle channels could not be registered", "registered", false);
    CloseAll(idle);
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TRssPeak rss(ARelay.Pid());
  const auto cpuBefore = LoadReadProc(ARelay.Pid());
  const std::string chunk(65536, '\0');
  std::atomic<std::int64_t> sent{0};
  std::atomic<bool> stop{false};
  std::jthread flood([&] {
    while (!stop.load()) {
      bool took = false;
      for (int fd : idle) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
          sent += n;
          took = true;
        }
      }
      if (!took) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const std::int64_t end = LoadNowMs() + AAttackS * 1000;
  const auto hellos = TimeHellos(ARelay.Port(), LoadSourceAddress(75), 786000000, 20,
                                 [&] { return LoadNowMs() < end; });
  stop = true;
  flood.join();
  const double cpu = CoresSince(ARelay.Pid(), cpuBefore, AAttackS);
  const double growth = rss.GrowthMiB();
  CloseAll(idle);
  const double p99 = Percentile(hellos, 0.99);
  std::ostringstream figures;
  figures << "200 idle channels flooding for " << AAttackS << " s (" << sent.load() / 1048576
          << " MiB taken by the kernel and server): server memory +" << Fixed(growth)
          << " MiB, CPU " << Fixed(cpu, 2) << " cores; " << HelloFigures(hellos);
  PrintSummary("idle-flood", figures.str(), "<= 16 MiB, hello p99 <= 50 ms",
               growth <= 16 && p99 <= 50);
}

// One address opens and at once resets 11,000 connections a second for AAttackS seconds (from
// four threads); hellos from another address are timed meanwhile. Bound: their p99 at most
// 100 ms.
void RunConnectionStorm(TRelayUnderTest& ARelay, int AAttackS) {
  constexpr int kThreads = 4;
  constexpr int kPerSecond = 11000;
  const std::string stormer = LoadSourceAddress(80);
  std::atomic<std::int64_t> opened{0};
  const std::int64_t start = LoadNowMs();
  const std::int64_t end = start + AAttackS * 1000;
  std::vector<std::jthread> storm;
  for (int t = 0; t < kThreads; ++t) {
    storm.emplace_back([&] {
      for (std::int64_t mine = 0; LoadNowMs() < end;) {
        // Paced: each thread keeps to its share of the rate since the start.
        const std::int64_t due = (LoadNowMs() - start) * kPerSecond / kThreads / 1000;
        if (mine >= due) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        const int fd = LoadConnect(stormer, "127.0.0.1", ARelay.Port(), false);
        if (fd < 0) continue;
        const linger reset{1, 0};  // no TIME_WAIT: the source's ports would run out
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        ::close(fd);
        ++mine;
        ++opened;
      }
    });
  }
  const auto hellos = TimeHellos(ARelay.Port(), LoadSourceAddress(81), 787000000, 20,
                                 [&] { return LoadNowMs() < end; });
  for (auto& thread : storm) thread.join();
  const double rate = static_cast<double>(opened.load()) * 1000.0 /
                      static_cast<double>(std::max<std::int64_t>(1, LoadNowMs() - start));
  const double p99 = Percentile(hellos, 0.99);
  std::ostringstream figures;
  figures << Fixed(rate, 0) << " connections a second from one address for " << AAttackS
          << " s: " << HelloFigures(hellos);
  PrintSummary("connection-storm", figures.str(), ">= 10450/s offered, hello p99 <= 100 ms",
               rate >= 0.95 * kPerSecond && p99 <= 100);
}

}  // namespace

int main(int argc, char** argv) {
  PrepareLoadTool();
  const TArgs args(argc, argv, kUsage);
  const std::string cases = args.Text("cases", "all");
  const int attackS = static_cast<int>(args.Int("attack-s", 10));
  TRelayUnderTest relay;
  std::uint16_t adminPort = 0;
  std::uint16_t metricsPort = 0;
  relay.Prepare = [&](const std::filesystem::path& AHome) {
    return OpenAdminPort(AHome, adminPort) && WriteBookUser(AHome) &&
           OpenMetricsPort(AHome, metricsPort);
  };
  if (!(args.Int("relay-port", 0) > 0 ? relay.Start(args) : relay.StartServerProgram())) {
    Note("cannot start the server under test");
    return 1;
  }
  Note("server under test: " + relay.Name());
  if (Wanted(cases, "unfinished-hellos")) RunUnfinishedHellos(relay);
  if (Wanted(cases, "status-bombs")) RunStatusBombs(relay, attackS);
  if (Wanted(cases, "status-flood")) RunStatusFlood(relay);
  if (Wanted(cases, "wait-slots")) RunWaitSlots(relay);
  if (Wanted(cases, "ab-bombs")) RunBookBombs(relay, attackS);
  if (Wanted(cases, "ab-key-replay")) RunBookKeyReplay(relay, attackS);
  if (Wanted(cases, "ab-guessing")) RunBookGuessing(relay, attackS);
  if (Wanted(cases, "address-share")) RunAddressShare(relay);
  if (Wanted(cases, "idle-flood")) RunIdleFlood(relay, attackS);
  if (Wanted(cases, "connection-storm")) RunConnectionStorm(relay, attackS);
  if (Wanted(cases, "metrics-slow-clients")) {
    if (metricsPort != 0 && LoadWaitPort(metricsPort, 5000)) {
      RunMetricsSlowClients(metricsPort);
    } else {
      Note("the metrics case needs the server started by this program");
    }
  }
  if (adminPort != 0 && LoadWaitPort(adminPort, 5000)) {
    if (Wanted(cases, "admin-guessing")) RunAdminGuessing(adminPort, attackS);
    if (Wanted(cases, "admin-slots")) RunAdminSlots(relay, adminPort);
    if (Wanted(cases, "admin-replay")) RunAdminReplay(adminPort, kAdminPassword);
  } else if (Wanted(cases, "admin-guessing") || Wanted(cases, "admin-slots") ||
             Wanted(cases, "admin-replay")) {
    Note("administration cases need the server started by this program");
  }
  const bool alive = relay.Alive();
  relay.Stop();
  if (Wanted(cases, "file-limit")) {
    RunFileLimit(static_cast<std::size_t>(args.Int("file-limit", 1024)));
  }
  if (!alive) {
    PrintSummary("server-process", "the server ended during the run", "keeps running", false);
    return 1;
  }
  return 0;
}

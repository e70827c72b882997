#pragma once
// What the load programs share: their options (--name=value), the relay under test (started and
// stopped by the program, or one already running), figures (medians, percentiles) and the one
// summary line each case prints.
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LoadNet.h"
#include "LoadProcess.h"
#include "uOpenFilesLimit.h"
#include "uServiceSettings.h"
#include "uSettingsStore.h"

namespace tarvox::bench {

// --name=value and --flag arguments. With AUsage, the program's usage text, only the options it
// names are accepted; --help prints it, and any other argument is refused with it, so that a
// mistyped option never starts a long run on defaults.
class TArgs {
 public:
  TArgs(int argc, char** argv, const std::string& AUsage = {}) {
    for (int i = 1; i < argc; ++i) {
      std::string arg = argv[i];
      const bool checked = !AUsage.empty();
      if (checked && (arg == "--help" || arg == "-h")) ExitWithUsage(AUsage, 0);
      if (arg.rfind("--", 0) != 0) {
        if (checked) ExitWithUsage(AUsage, 2, "unexpected argument: " + arg);
        continue;
      }
      arg.erase(0, 2);
      const auto eq = arg.find('=');
      const std::string name = eq == std::string::npos ? arg : arg.substr(0, eq);
      if (checked && AUsage.find("--" + name) == std::string::npos) {
        ExitWithUsage(AUsage, 2, "unknown option: --" + name);
      }
      FValues[name] = eq == std::string::npos ? "1" : arg.substr(eq + 1);
    }
  }
  std::string Text(const std::string& AName, const std::string& ADefault = {}) const {
    auto it = FValues.find(AName);
    return it == FValues.end() ? ADefault : it->second;
  }
  std::int64_t Int(const std::string& AName, std::int64_t ADefault) const {
    auto it = FValues.find(AName);
    if (it == FValues.end()) return ADefault;
    try {
      return std::stoll(it->second);
    } catch (const std::exception&) {
      ExitWithUsage({}, 2, "not a number: --" + AName + "=" + it->second);
    }
  }
  bool Flag(const std::string& AName) const { return FValues.count(AName) > 0; }

 private:
  [[noreturn]] static void ExitWithUsage(const std::string& AUsage, int ACode,
                                         const std::string& AError = {}) {
    if (!AError.empty()) std::fprintf(stderr, "%s\n", AError.c_str());
    std::fprintf(ACode == 0 ? stdout : stderr, "%s", AUsage.c_str());
    std::exit(ACode);
  }

  std::map<std::string, std::string> FValues;
};

// True when ACases (--cases=a,b,c) names AName or "all".
inline bool Wanted(const std::string& ACases, const std::string& AName) {
  std::istringstream parts(ACases);
  std::string part;
  while (std::getline(parts, part, ',')) {
    if (part == AName || part == "all") return true;
  }
  return false;
}

// AFirst, AFirst + 1, ... as Internet-IDs.
inline std::vector<std::string> IdRange(int AFirst, int ACount) {
  std::vector<std::string> ids;
  for (int i = 0; i < ACount; ++i) ids.push_back(std::to_string(AFirst + i));
  return ids;
}

inline double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const std::size_t n = AValues.size();
  return n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// The value below which AFraction (0..1) of the samples lie (nearest rank).
inline double Percentile(std::vector<std::int64_t> AValues, double AFraction) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const auto rank = static_cast<std::size_t>(std::ceil(AFraction * AValues.size()));
  return static_cast<double>(AValues[std::clamp<std::size_t>(rank, 1, AValues.size()) - 1]);
}

inline std::string Fixed(double AValue, int ADigits = 1) {
  char text[64];
  std::snprintf(text, sizeof(text), "%.*f", ADigits, AValue);
  return text;
}

// One summary line: "case  <figures>  target: <text> PASS|FAIL|INFO".
inline void PrintSummary(const std::string& ACase, const std::string& AFigures,
                         const std::string& ATarget, std::optional<bool> APass) {
  const char* verdict = !APass ? "INFO" : (*APass ? "PASS" : "FAIL");
  std::printf("%-22s %s  target: %s  %s\n", ACase.c_str(), AFigures.c_str(), ATarget.c_str(),
              verdict);
  std::fflush(stdout);
}

inline void Note(const std::string& AText) {
  std::fprintf(stderr, "  .. %s\n", AText.c_str());
  std::fflush(stderr);
}

// The relay that the figures are about.
//   --relay=host      the relay core alone (load_relay_host beside this program; default)
//   --relay=server    the server program (TarvoxService beside this program), plain mode
//   --relay-port=N    a relay already listening on 127.0.0.1:N (process figures only with
//                     --relay-pid=PID)
class TRelayUnderTest {
 public:
  bool Start(const TArgs& AArgs) {
    if (AArgs.Int("relay-port", 0) > 0) {
      FPort = static_cast<std::uint16_t>(AArgs.Int("relay-port", 0));
      FName = "relay@" + std::to_string(FPort);
      FExternalPid = static_cast<pid_t>(AArgs.Int("relay-pid", 0));
      return peers::LoadPortOpen(FPort);
    }
    if (AArgs.Text("relay", "host") == "server") return StartServerProgram();
    FTemp = std::make_unique<TTempFolder>("tarvox-bench-relay");
    const auto folder = peers::LoadProgramFolder();
    FName = "relay-core";
    FOwnChild = true;
    if (!FChild.Start({(folder / "load_relay_host").string(), "--home=" + FTemp->Path().string(),
                       "--stop-on-eof"},
                      {}, FTemp->Path() / "relay.log")) {
      return false;
    }
    auto line = FChild.ReadLine(15000);
    if (!line || line->rfind("PORT ", 0) != 0) return false;
    FPort = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    return FPort != 0;
  }

  // The server program beside this program, in a temporary home on free ports.
  bool StartServerProgram() {
    FTemp = std::make_unique<TTempFolder>("tarvox-bench-relay");
    return StartServer(peers::LoadProgramFolder() / "TarvoxService");
  }

  // Called with the server's home folder after its settings are written and before it starts,
  // for a case that needs more (users, address books, the administration port).
  std::function<bool(const std::filesystem::path& AHome)> Prepare;
  // The server program's open-files limit when not 0 (set before it starts).
  std::size_t FileLimit = 0;

  void Stop() { FChild.Stop(5000); }
  std::uint16_t Port() const { return FPort; }
  // The server's home and run folders (empty for the relay core or a relay already running).
  const std::filesystem::path& Home() const { return FHome; }
  const std::filesystem::path& RunFolder() const { return FRun; }
  // 0 when the relay is not this program's child.
  pid_t Pid() const { return FChild.Running() ? FChild.Pid() : FExternalPid; }
  const std::string& Name() const { return FName; }
  bool Alive() { return FPort != 0 && (FOwnChild ? !FChild.Exited() : true); }

 private:
  bool StartServer(const std::filesystem::path& AProgram) {
    FName = "server";
    FPort = peers::LoadFreePort();
    FHome = FTemp->Path() / "home";
    FRun = FTemp->Path() / "run";
    const auto& home = FHome;
    const auto& run = FRun;
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    {
      // The extra relay port on a free port too, so that runs never depend on 5655.
      TMyServiceSettings settings(true, std::make_shared<TFolderSettingsStore>(home / "settings"));
      settings.ConfigSettings.PortList = std::to_string(peers::LoadFreePort());
      if (!settings.Save()) return false;
    }
    if (Prepare && !Prepare(home)) return false;
    FOwnChild = true;
    return peers::LoadStartServer(FChild, AProgram, home, run, FPort, FileLimit,
                                  FTemp->Path() / "server.log");
  }

  peers::TLoadChild FChild;
  std::unique_ptr<TTempFolder> FTemp;
  std::filesystem::path FHome;
  std::filesystem::path FRun;
  std::uint16_t FPort = 0;
  pid_t FExternalPid = 0;
  bool FOwnChild = false;
  std::string FName;
};

inline void IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }

// What a load tool does first: a peer that went away is an error to count, not a signal, and the
// descriptor table is sized for the open-files limit before the first burst (a table that grew
// under load would stall every thread of the tool, see ReserveDescriptorTable).
inline void PrepareLoadTool() {
  IgnoreSigpipe();
  RaiseOpenFilesLimit();
}

}  // namespace tarvox::bench

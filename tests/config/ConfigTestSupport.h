#pragma once
// What the configuration window's tests share: a temporary server home with its own run folder
// and a recording systemctl first on PATH, the stored settings read back, and the window's
// controls by name.
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "RelayPeers.h"
#include "TfmInetIdServerSettings.h"
#include "uServiceSettings.h"
#include "ui/UiTestSupport.h"

namespace tarvox::testing {

// For the life of the object: TARVOX_HOME and TARVOX_RUN_DIR point into a fresh folder, and PATH
// starts with a folder whose systemctl appends its arguments to a log and answers from two state
// files (installed, running) as the real one would.
class TConfigTestHome {
 public:
  // AHome: the server home to use (an end-to-end server's); empty: a fresh folder of its own.
  explicit TConfigTestHome(const std::filesystem::path& AHome = {});
  ~TConfigTestHome();
  std::filesystem::path Home() const;
  std::filesystem::path SettingsFile(const char* AName) const;
  // The lines "systemctl <args>" recorded so far.
  std::vector<std::string> SystemctlCalls() const;
  void SetServiceState(bool AInstalled, bool ARunning);
  // A fake server program that records its arguments ("server -firewall"); its file name is no
  // real program's, so the service layer's clean-up by name cannot reach other processes.
  std::filesystem::path FakeServerProgram() const;
  std::vector<std::string> FakeServerCalls() const;
  // The window's service layer on the recording tools (units written into the home).
  TConfigWindowOptions WindowOptions(bool AMayWrite = true) const;
  // Settings read through the settings classes, as the server reads them.
  std::unique_ptr<TMyServiceSettings> Stored() const;
  void Store(const std::function<void(TMyServiceSettings&)>& AEdit);

 private:
  QTemporaryDir FFolder;
  std::filesystem::path FHome;
  std::optional<std::string> FOldHome, FOldRun, FOldPath;
};

// A host online under AHostId at the relay port (registered with APinHash), and viewers that ask
// for it: refused means the server closed the viewer; admitted means the server asked the host
// for a data channel.
bool WaitHostOnline(std::uint16_t APort, const std::string& AHostId);
bool RegisterHostOnline(peers::THostPeer& AHost, std::uint16_t APort, const std::string& AHostId,
                        const std::string& APinHash);
bool ViewerRefused(std::uint16_t APort, const std::string& AHostId, const std::string& APinHash,
                   const std::string& ASecret = {});
bool ViewerAdmitted(peers::THostPeer& AHost, std::uint16_t APort, const std::string& AHostId,
                    const std::string& APinHash, const std::string& ASecret = {});

// Opens the window, lets AChange work its controls as a person would, and clicks OK; true when
// the window saved and closed.
bool SaveInWindow(const TConfigWindowOptions& AOptions,
                  const std::function<void(TfmInetIdServerSettings&)>& AChange);
// The change that switches the PIN on for hosts and viewers.
std::function<void(TfmInetIdServerSettings&)> TypePinForViewers(const QString& APin);

// Writes <home>/data/data.xml as the server stores it, with users of these names and passwords;
// returns their SIDs in the same order.
std::vector<std::string> WriteStoredUsers(
    const std::vector<std::pair<std::string, std::string>>& ANamesAndPasswords);

// Answers the permission editor as a person would: "Add...", pick AName in the picker, OK.
void QueueGrantTo(TModalWatcher& AWatcher, const QString& AName);

// Points the language folder at build/bin and the translation report at a list of problems.
void SetUpConfigTestEnvironment();

}  // namespace tarvox::testing

/*
 * Gives the configuration window's tests a throwaway server environment and the actions that
 * several tests repeat. A TConfigTestHome redirects the environment variables while it lives, and
 * the fake tools it writes leave log and state files in its folder, which the accessors read back.
 * Settings pass through TMyServiceSettings in both directions, so tests and window meet in the
 * stored files. The free functions play hosts and viewers against a relay port or queue answers
 * for modal dialogs, which must happen before the click that opens them.
 */
#include "ConfigTestSupport.h"

#include <unistd.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ZelmLanguageSetup.h"
#include "addressbook/test_manager_world.h"
#include "uAddressBookContexts.h"
#include "uProgramPaths.h"

namespace tarvox::testing {

namespace fs = std::filesystem;

namespace {

// Returns the previous value, or an empty optional if the variable was not set, so that Restore
// can tell "unset" from "set to nothing". The value is copied into a string first because setenv
// may invalidate the pointer from getenv.
std::optional<std::string> Swap(const char* AName, const std::string& AValue) {
  std::optional<std::string> Old;
  if (const char* Value = std::getenv(AName)) Old = Value;
  setenv(AName, AValue.c_str(), 1);
  return Old;
}

void Restore(const char* AName, const std::optional<std::string>& AOld) {
  if (AOld) {
    setenv(AName, AOld->c_str(), 1);
  } else {
    // A variable that did not exist before is removed again; setting it to an empty string would
    // leave a different environment behind.
    unsetenv(AName);
  }
}

void WriteScript(const fs::path& APath, const std::string& ABody) {
  // The temporary stream is destroyed at the end of this statement, so the script is flushed and
  // closed before it is made executable and run.
  std::ofstream(APath) << "#!/bin/sh\n" << ABody;
  fs::permissions(APath, fs::perms::owner_all);
}

// What the server sends on a host's idle channel when a viewer was admitted for it.
constexpr std::uint32_t kConnectRequestCode = 5;

// A file that does not exist yet gives an empty list: the open fails and the first getline ends
// the loop. Callers can therefore ask for a log before anything has written to it.
std::vector<std::string> Lines(const fs::path& APath) {
  std::vector<std::string> Result;
  std::ifstream In(APath);
  for (std::string Line; std::getline(In, Line);) Result.push_back(Line);
  return Result;
}

}  // namespace

TConfigTestHome::TConfigTestHome(const fs::path& AHome) {
  const fs::path Root = FFolder.path().toStdString();
  // A home passed in is used in place, while the run folder and the tools still go into the
  // temporary folder.
  FHome = AHome.empty() ? Root / "home" : AHome;
  fs::create_directories(FHome);
  fs::create_directories(Root / "run");
  fs::create_directories(Root / "tools");
  FOldHome = Swap("TARVOX_HOME", FHome.string());
  FOldRun = Swap("TARVOX_RUN_DIR", (Root / "run").string());
  // The old PATH is read before it is replaced and kept behind the tools folder, so the scripts
  // still find touch and rm. The fallback covers an environment without PATH.
  const std::string OldPath = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  FOldPath = Swap("PATH", (Root / "tools").string() + ":" + OldPath);
  // The unit is "installed" when the state file says so; "running" likewise.
  const std::string State = (Root / "tools").string();
  // Each call is logged before it is answered. "enable" and "disable" create and remove the
  // installed mark, "start" and "stop" the running mark; "show" and "is-active" only read them.
  // Without the running mark "is-active" prints inactive and exits with 3, while the other
  // commands end with 0.
  WriteScript(Root / "tools" / "systemctl",
              "echo \"systemctl $*\" >> '" + State +
                  "/systemctl.log'\n"
                  "case \"$1\" in\n"
                  "  show) if [ -e '" +
                  State +
                  "/installed' ]; then echo loaded; else echo not-found; fi ;;\n"
                  "  is-active) if [ -e '" +
                  State +
                  "/running' ]; then echo active; exit 0; fi; echo inactive; exit 3 ;;\n"
                  "  start) touch '" +
                  State +
                  "/running' ;;\n"
                  "  stop) rm -f '" +
                  State +
                  "/running' ;;\n"
                  "  enable) touch '" +
                  State +
                  "/installed' ;;\n"
                  "  disable) rm -f '" +
                  State +
                  "/installed' ;;\n"
                  "esac\nexit 0\n");
  WriteScript(FakeServerProgram(), "echo \"server $*\" >> '" + State + "/server.log'\n");
}

// The variables are restored in the body, which runs before the members are destroyed, so they no
// longer point into the temporary folder when QTemporaryDir removes it.
TConfigTestHome::~TConfigTestHome() {
  Restore("TARVOX_HOME", FOldHome);
  Restore("TARVOX_RUN_DIR", FOldRun);
  Restore("PATH", FOldPath);
}

fs::path TConfigTestHome::Home() const { return FHome; }

TConfigWindowOptions TConfigTestHome::WindowOptions(bool AMayWrite) const {
  TConfigWindowOptions Options;
  Options.MayWrite = AMayWrite;
  Options.Service.ProgramPath = FakeServerProgram();
  Options.Service.UnitDir = fs::path(FFolder.path().toStdString()) / "units";
  // A short delay keeps tests that press Stop fast.
  Options.Service.StopDelay = std::chrono::milliseconds(10);
  return Options;
}

fs::path TConfigTestHome::SettingsFile(const char* AName) const {
  return Home() / "settings" / AName;
}

std::vector<std::string> TConfigTestHome::SystemctlCalls() const {
  return Lines(fs::path(FFolder.path().toStdString()) / "tools" / "systemctl.log");
}

// Both marks are removed first, so the result depends on the arguments alone; removing a missing
// file is no error. This goes round the fake systemctl and leaves no line in its log.
void TConfigTestHome::SetServiceState(bool AInstalled, bool ARunning) {
  const fs::path Tools = fs::path(FFolder.path().toStdString()) / "tools";
  fs::remove(Tools / "installed");
  fs::remove(Tools / "running");
  if (AInstalled) std::ofstream(Tools / "installed");
  if (ARunning) std::ofstream(Tools / "running");
}

fs::path TConfigTestHome::FakeServerProgram() const {
  // A name of its own: stopping the service ends every process of the server program's name.
  return fs::path(FFolder.path().toStdString()) / "tools" /
         ("fake-server-" + std::to_string(::getpid()));
}

std::vector<std::string> TConfigTestHome::FakeServerCalls() const {
  return Lines(fs::path(FFolder.path().toStdString()) / "tools" / "server.log");
}

// A new object for each call, so a test sees what is in the files now and not what an earlier read
// returned.
std::unique_ptr<TMyServiceSettings> TConfigTestHome::Stored() const {
  return std::make_unique<TMyServiceSettings>();
}

// Loads, edits and saves: what AEdit does not touch keeps its stored value, so several calls in
// one test add up.
void TConfigTestHome::Store(const std::function<void(TMyServiceSettings&)>& AEdit) {
  TMyServiceSettings Settings;
  AEdit(Settings);
  Settings.Save();
}

bool RegisterHostOnline(peers::THostPeer& AHost, std::uint16_t APort, const std::string& AHostId,
                        const std::string& APinHash) {
  return AHost.Register(APinHash) && WaitHostOnline(APort, AHostId);
}

// False also when the request could not be made at all, so a false result does not prove that the
// viewer was admitted.
bool ViewerRefused(std::uint16_t APort, const std::string& AHostId, const std::string& APinHash,
                   const std::string& ASecret) {
  peers::TViewerPeer Viewer("127.0.0.1", APort);
  peers::TPeerSocket Request;
  return Viewer.Request(Request, AHostId, APinHash, ASecret) && Request.WaitClosed(3000);
}

// The viewer's socket stays open while the host's idle channel is watched. Messages with other
// codes are skipped. The deadline is checked between waits, so a last wait may run somewhat past
// the five seconds.
bool ViewerAdmitted(peers::THostPeer& AHost, std::uint16_t APort, const std::string& AHostId,
                    const std::string& APinHash, const std::string& ASecret) {
  peers::TViewerPeer Viewer("127.0.0.1", APort);
  peers::TPeerSocket Request;
  if (!Viewer.Request(Request, AHostId, APinHash, ASecret)) return false;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  peers::TPeerMessage Message;
  while (std::chrono::steady_clock::now() < Deadline) {
    if (!AHost.WaitIdleMessage(Message, 1000)) continue;
    if (Message.Code == kConnectRequestCode) return true;
  }
  return false;
}

std::vector<std::string> WriteStoredUsers(
    const std::vector<std::pair<std::string, std::string>>& ANamesAndPasswords) {
  TMyABContext Books;
  std::vector<std::string> Sids;
  for (const auto& [Name, Password] : ANamesAndPasswords)
    Sids.push_back(abtest::AddUser(Books, Name, Password));
  Books.SerializeOptions.Content = false;
  Books.SerializeOptions.ForPublic = false;
  // The folder comes from the program's own path lookup, so a TConfigTestHome must be alive when
  // this is called.
  const fs::path Folder = TProgramPaths::Home() / "data";
  fs::create_directories(Folder);
  std::ofstream(Folder / "data.xml", std::ios::binary | std::ios::trunc) << Books.Serialize();
  return Sids;
}

// Two answers for two nested dialogs: the click on btnAdd opens the picker, which takes the second
// answer while the first is still inside that click; only then is btnOk pressed. AName is captured
// by value because the answers run after this function has returned.
void QueueGrantTo(TModalWatcher& AWatcher, const QString& AName) {
  AWatcher.Queue([](QWidget* APage) {
    Find<QPushButton>(APage, "btnAdd")->click();
    Find<QPushButton>(APage, "btnOk")->click();
  });
  AWatcher.Queue([AName](QWidget* APicker) {
    auto* Principals = Find<QTreeWidget>(APicker, "lvPrincipals");
    const auto Found = Principals->findItems(AName, Qt::MatchExactly, 0);
    if (!Found.isEmpty()) Found.front()->setSelected(true);
    Find<QPushButton>(APicker, "btnSelect")->click();
  });
}

// The click runs the window's handler before it returns, so the outcome can be read at once. A
// refused or failed save leaves the window visible and gives false.
bool SaveInWindow(const TConfigWindowOptions& AOptions,
                  const std::function<void(TfmInetIdServerSettings&)>& AChange) {
  TfmInetIdServerSettings Window(AOptions);
  Window.show();
  AChange(Window);
  Find<QPushButton>(&Window, "btnOK")->click();
  return !Window.isVisible() && Window.result() == QDialog::Accepted;
}

// click() toggles, so the change expects both boxes to be unticked in the stored settings; with
// the PIN already on it would switch it off.
std::function<void(TfmInetIdServerSettings&)> TypePinForViewers(const QString& APin) {
  return [APin](TfmInetIdServerSettings& AWindow) {
    Find<QCheckBox>(&AWindow, "cbUsePin")->click();
    QTest::keyClicks(Find<QLineEdit>(&AWindow, "edPin"), APin);
    Find<QCheckBox>(&AWindow, "cbPinForViewer")->click();
  };
}

void SetUpConfigTestEnvironment() { SetLanguageFolder(QStringLiteral(TARVOX_BIN_DIR)); }

}  // namespace tarvox::testing

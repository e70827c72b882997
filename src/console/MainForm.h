#pragma once
// The console's main window: the server's active (paired) and idle (waiting host) connections in
// two lists, with refresh, close and copy; the connection to the server (connect, reconnect, end
// handling); the tray icon and its menu. Closing the window hides it in the tray; only "Exit" ends
// the program (without a system tray the window stays shown and closing it ends the program).
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "AddressBookManagerForm.h"
#include "InternetIdSettings.h"
#include "uAdminCommands.h"
#include "uClient.h"
#include "uConnectionLists.h"

class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace Ui {
class TfmMain;
}

namespace tarvox {

class TAdminConnection;
class TConfigWindowLauncher;
class TMyListView;

// The console's two views of the server's connections.
class TMyIOCPClientInfoManager {
 public:
  TMyIOCPClientInfoList WorkList;
  TMyIOCPClientInfoList IdleList;
};

class TfmMain : public QMainWindow {
  Q_OBJECT
 public:
  // Lists are requested again on a tab change when older than this; F5 and the update actions
  // send at most one request per list within kUpdateGuardMs.
  static constexpr std::uint64_t kTabRefreshMs = 5000;
  static constexpr std::uint64_t kUpdateGuardMs = 1000;
  // How often a console without a tray asks again whether one has appeared.
  static constexpr int kTrayWatchMs = 2000;

  explicit TfmMain(QWidget* AParent = nullptr);
  ~TfmMain() override;

  // Start-up: settings, language, window state (AArguments: the command line without the
  // program; "-hidden" / "-visible"), then the connection without a dialog.
  void Init(const QStringList& AArguments);

  // Starts a connection from the stored settings, with the connect dialog first when
  // AShowDialog. False when the dialog was cancelled.
  bool Connect(bool AShowDialog);
  bool Connected() const { return FClientThread != nullptr; }
  void SendMsg(std::uint32_t ACode, const std::string& AData = {});
  TInetIdConfigSettings& ServerSettings() { return FServerSettings; }
  const TMyIOCPClientInfoManager& ClientInfoManager() const { return FClientInfoManager; }
  TAdminConnection* ClientThread() const { return FClientThread; }
  TConfigWindowLauncher& ConfigLauncher() { return *FConfigLauncher; }
  bool HasTrayIcon() const { return FTrayIcon != nullptr; }
  // Whether the desktop has a system tray (QSystemTrayIcon::isSystemTrayAvailable unless set
  // before Init).
  void SetTrayProbe(std::function<bool()> AProbe);
  // The address-book manager window while it is open.
  TfmAddressBookManager* AddressBookManager() const { return FAddressBookManager; }
  // The connected server's name in its cluster; empty when it runs alone, before it answered, or
  // when it does not know the question.
  const QString& NodeName() const { return FNodeName; }

  // The data-dependent texts (caption, status bar) in the current language.
  void AcceptLanguage();
  // Shows the window in front (from the tray, or when the console is started a second time).
  void BringToFront();

 signals:
  // The window closed for real ("Exit", or closing without a tray): the program ends.
  void ProgramEnd();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void SetupActions();
  void SetupTrayIcon();
  void WatchForTray();
  void RestoreWindow(const QStringList& AArguments);
  void SaveSettings();
  void UpdateState();
  void UpdateActions();
  TMyListView* FocusedList() const;

  // Connection.
  void ReconnectWithQuestion();
  void OnConnectSuccess();
  void OnClientThreadEnded();
  // The answers the window shows, as the connection delivers them.
  void OnServerSettings(const QByteArray& ADocument);
  void OnNodeName(const QString& AName);

  // The lists: asked for (F5, the update actions, a tab change) and shown as they arrive.
  void UpdateList(bool AActive);
  void OnIdleList(const TChannelListPtr& AList);
  void OnActiveList(const TChannelListPtr& AList);
  void RebuildList(bool AActive, const TChannelListPtr& AList);

  // Actions.
  void UpdateCurrentTab();
  void CloseSelected(bool AActive);
  void CopyId();
  void SortBy(bool AActive, int AColumn);
  void TabChanged();
  void SelectLanguage();
  void StartServerConfiguration();
  void ShowAddressBookManager();
  void OpenDocumentation();
  void ShowAbout();
  void ShowListMenu(TMyListView* AView, const QPoint& APosition);
  void ToggleWindow();

  std::unique_ptr<Ui::TfmMain> FUi;
  TMyIOCPClientInfoManager FClientInfoManager;
  TAdminConnection* FClientThread = nullptr;
  TInetIdConfigSettings FServerSettings;
  QString FNodeName;
  bool FDoClose = false;
  TListSort FSortActive;
  TListSort FSortIdle;
  std::uint64_t FLastUpdateActive = 0;
  std::uint64_t FLastUpdateIdle = 0;
  TRoleIcons FRoleIcons;
  QLabel* FStatusState = nullptr;
  QLabel* FStatusCount = nullptr;
  QMenu* FListMenu = nullptr;
  QMenu* FTrayMenu = nullptr;
  QSystemTrayIcon* FTrayIcon = nullptr;
  std::function<bool()> FTrayProbe;
  QTimer FTrayWatch;
  bool FTrayAsked = false;  // asked once the event loop ran: "no tray" is said only after that
  QPointer<TfmAddressBookManager> FAddressBookManager;
  TConfigWindowLauncher* FConfigLauncher = nullptr;
};

}  // namespace tarvox

#include "MainForm.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QUrl>

#include "AboutForm.h"
#include "AddressBookManagerForm.h"
#include "LangReader.h"
#include "TfmMySelectLanguage.h"
#include "ZelmLanguageSetup.h"
#include "uAccessMaps.h"
#include "uClient.h"
#include "uClientSettings.h"
#include "uConfigWindowLauncher.h"
#include "uConsoleDesktopSettings.h"
#include "uMyControls.h"
#include "uProductPicture.h"
#include "uQXSProtocol.h"
#include "uTickSource.h"
#include "uTranslateComponents.h"
#include "ui_MainForm.h"

namespace tarvox {

namespace {

// Initial column widths of both lists.
constexpr int kActiveColumnWidths[] = {40, 150, 100, 100, 80, 80};
// The constructor indexes these tables by column number, so a list may have no more columns than
// its table has entries: 6 for the active list, 4 for the idle one.
constexpr int kIdleColumnWidths[] = {40, 150, 100, 100};
// A longer node name is shortened in the status bar (in full in its tooltip and the About box),
// so that the bar's message keeps its room in a window of the default width.
constexpr int kStatusNodeChars = 16;

// Accepts one leading '-', '/' or '\' and ignores case, so "-hidden" and "/HIDDEN" both match
// "hidden". "--hidden" does not, because a dash is left after the first character is removed.
bool HasSwitch(const QStringList& AArguments, const QString& AName) {
  for (const QString& argument : AArguments) {
    if (argument.isEmpty() || !QStringLiteral("-/\\").contains(argument.front())) continue;
    if (argument.mid(1).compare(AName, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

TfmMain::TfmMain(QWidget* AParent) : QMainWindow(AParent), FUi(std::make_unique<Ui::TfmMain>()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmMain"));
  setWindowIcon(ProductIcon());
  for (int i = 0; i < FUi->lvActive->columnCount(); ++i)
    FUi->lvActive->setColumnWidth(i, kActiveColumnWidths[i]);
  for (int i = 0; i < FUi->lvIdle->columnCount(); ++i)
    FUi->lvIdle->setColumnWidth(i, kIdleColumnWidths[i]);

  FStatusState = new QLabel(this);
  FStatusState->setObjectName(QStringLiteral("lblStatusState"));
  FStatusState->setMinimumWidth(150);
  FStatusCount = new QLabel(this);
  FStatusCount->setObjectName(QStringLiteral("lblStatusCount"));
  FStatusCount->setMinimumWidth(50);
  statusBar()->addPermanentWidget(FStatusState);
  statusBar()->addPermanentWidget(FStatusCount);

  FTrayProbe = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
  FTrayWatch.setObjectName(QStringLiteral("TrayWatch"));
  FTrayWatch.setInterval(kTrayWatchMs);
  connect(&FTrayWatch, &QTimer::timeout, this, &TfmMain::WatchForTray);

  FConfigLauncher = new TConfigWindowLauncher(this);
  FRoleIcons.ViewerRequest = style()->standardIcon(QStyle::SP_ArrowRight);
  FRoleIcons.HostData = style()->standardIcon(QStyle::SP_ComputerIcon);
  SetupActions();
  connect(&LanguageNotifier(), &TLanguageNotifier::LanguageChanged, this, &TfmMain::AcceptLanguage);
}

TfmMain::~TfmMain() {
  delete FAddressBookManager;
  if (FClientThread != nullptr) {
    FClientThread->disconnect(this);
    FClientThread->SetErrorCode(kClientConsoleClosing);
    delete FClientThread;  // ends the session and waits for its thread
  }
}

void TfmMain::SetupActions() {
  Ui::TfmMain& ui = *FUi;
  ui.actUpdateActive->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  ui.actUpdateIdle->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  ui.actCloseActive->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  ui.actCloseIdle->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  ui.actUpdate->setShortcutContext(Qt::ApplicationShortcut);

  connect(ui.actUpdateActive, &QAction::triggered, this, [this] { UpdateList(true); });
  connect(ui.actUpdateIdle, &QAction::triggered, this, [this] { UpdateList(false); });
  connect(ui.actUpdate, &QAction::triggered, this, &TfmMain::UpdateCurrentTab);
  connect(ui.actConnect, &QAction::triggered, this, &TfmMain::ReconnectWithQuestion);
  connect(ui.actCloseActive, &QAction::triggered, this, [this] { CloseSelected(true); });
  connect(ui.actCloseIdle, &QAction::triggered, this, [this] { CloseSelected(false); });
  connect(ui.actCopyId, &QAction::triggered, this, &TfmMain::CopyId);
  connect(ui.actServerConfiguration, &QAction::triggered, this, &TfmMain::StartServerConfiguration);
  connect(ui.actAddressBookManager, &QAction::triggered, this, &TfmMain::ShowAddressBookManager);
  connect(ui.actSelectLang, &QAction::triggered, this, &TfmMain::SelectLanguage);
  connect(ui.actHelp, &QAction::triggered, this, &TfmMain::OpenDocumentation);
  connect(ui.actAboutProgram, &QAction::triggered, this, &TfmMain::ShowAbout);
  connect(ui.actShowConsole, &QAction::triggered, this, &TfmMain::BringToFront);
  connect(ui.actHideConsole, &QAction::triggered, this, &QWidget::hide);
  connect(ui.actExit, &QAction::triggered, this, [this] {
    FDoClose = true;
    close();
  });

  for (bool active : {true, false}) {
    TMyListView* view = active ? ui.lvActive : ui.lvIdle;
    view->header()->setSectionsClickable(true);
    connect(view->header(), &QHeaderView::sectionClicked, this,
            [this, active](int AColumn) { SortBy(active, AColumn); });
    connect(view, &QTreeWidget::itemSelectionChanged, this, &TfmMain::UpdateActions);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& APosition) { ShowListMenu(view, APosition); });
  }
  connect(ui.pcMain, &QTabWidget::currentChanged, this, &TfmMain::TabChanged);

  FListMenu = new QMenu(this);
  FListMenu->setObjectName(QStringLiteral("pmList"));
  FListMenu->addAction(ui.actCopyId);
  addAction(ui.actCopyId);
  addAction(ui.actUpdate);
  UpdateActions();
}

void TfmMain::SetTrayProbe(std::function<bool()> AProbe) { FTrayProbe = std::move(AProbe); }

// A desktop's tray may be found only once the event loop runs, or start after the console (a
// panel started later in the session): asked again until there is one.
void TfmMain::WatchForTray() {
  FTrayAsked = true;
  if (FTrayIcon == nullptr && FTrayProbe()) {
    SetupTrayIcon();
    FTrayWatch.stop();
  }
  if (FTrayIcon == nullptr && !isVisible()) show();  // without a tray a hidden window is lost
  UpdateState();
}

void TfmMain::SetupTrayIcon() {
  FTrayMenu = new QMenu(this);
  FTrayMenu->setObjectName(QStringLiteral("pmTray"));
  FTrayMenu->addAction(FUi->actShowConsole);
  FTrayMenu->addAction(FUi->actHideConsole);
  FTrayMenu->addSeparator();
  FTrayMenu->addAction(FUi->actAboutProgram);
  FTrayMenu->addAction(FUi->actExit);
  connect(FTrayMenu, &QMenu::aboutToShow, this, [this] {
    FUi->actShowConsole->setVisible(!isVisible());
    FUi->actHideConsole->setVisible(isVisible());
    FTrayMenu->setDefaultAction(isVisible() ? FUi->actHideConsole : FUi->actShowConsole);
  });
  FTrayIcon = new QSystemTrayIcon(ProductIcon(), this);
  FTrayIcon->setObjectName(QStringLiteral("tiMain"));
  FTrayIcon->setContextMenu(FTrayMenu);
  connect(FTrayIcon, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason AReason) {
            if (AReason == QSystemTrayIcon::Trigger || AReason == QSystemTrayIcon::DoubleClick)
              ToggleWindow();
          });
  FTrayIcon->show();
}

void TfmMain::BringToFront() {
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

void TfmMain::ToggleWindow() {
  if (isVisible()) {
    hide();
  } else {
    // Going through the action also raises and activates the window, which show() alone would not
    // do.
    FUi->actShowConsole->trigger();
  }
}

void TfmMain::Init(const QStringList& AArguments) {
  TMyClientSettings settings;
  LoadLanguage(QString::fromStdString(settings.Settings().Language));
  TranslateComponents(this, CurrentLanguageFile());

  StartOwnExecutableDigest();
  {
    std::lock_guard guard(CurrentVersion().Locker());
    CurrentVersion().Kind = kKindConsole;
  }
  TMyAccessMaps::CorrectMaps();

  if (FTrayProbe()) SetupTrayIcon();
  RestoreWindow(AArguments);
  AcceptLanguage();
  if (FTrayIcon == nullptr) {
    QTimer::singleShot(0, this, &TfmMain::WatchForTray);
    FTrayWatch.start();
  }
  Connect(false);
}

void TfmMain::RestoreWindow(const QStringList& AArguments) {
  TMyClientSettings stored;
  const TInetIdClientSettings& s = stored.Settings();
  // The frame's place as the window manager gave it; restoring geometry() with move() would put
  // the frame one title bar lower at every start.
  if (!restoreGeometry(StoredMainWindowGeometry())) {
    resize(std::max(s.MainFormWidth, 200), std::max(s.MainFormHeight, 150));
    move(s.MainFormLeft, s.MainFormTop);
    if (s.MainFormState == TInetIdClientSettings::kFormMaximized)
      setWindowState(Qt::WindowMaximized);
  }
  ApplyColumnWidths(*FUi->lvActive, QString::fromStdString(s.MainFormActiveColumnWidth));
  ApplyColumnWidths(*FUi->lvIdle, QString::fromStdString(s.MainFormIdleColumnWidth));
  FSortActive = TListSort{s.SortActiveColumn, s.SortActiveOrder % 3};
  FSortIdle = TListSort{s.SortIdleColumn, s.SortIdleOrder % 3};
  SortConnectionList(*FUi->lvActive, FSortActive);
  SortConnectionList(*FUi->lvIdle, FSortIdle);

  bool visible = s.MainFormVisible;
  if (HasSwitch(AArguments, QStringLiteral("hidden"))) visible = false;
  if (HasSwitch(AArguments, QStringLiteral("visible"))) visible = true;
  // Without a tray (WatchForTray may still find one) there would be no way back to a hidden
  // window: it shows at once when it should, otherwise once the tray is known to be missing.
  if (visible) {
    if (s.MainFormState == TInetIdClientSettings::kFormMinimized) {
      showMinimized();
    } else {
      show();
    }
  }
}

void TfmMain::SaveSettings() {
  TMyClientSettings stored;
  TInetIdClientSettings& s = stored.Settings();
  const QRect bounds = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  s.MainFormLeft = bounds.left();
  s.MainFormTop = bounds.top();
  s.MainFormWidth = bounds.width();
  s.MainFormHeight = bounds.height();
  s.MainFormState = isMaximized()   ? TInetIdClientSettings::kFormMaximized
                    : isMinimized() ? TInetIdClientSettings::kFormMinimized
                                    : TInetIdClientSettings::kFormNormal;
  s.MainFormActiveColumnWidth = ColumnWidthsText(*FUi->lvActive).toStdString();
  s.MainFormIdleColumnWidth = ColumnWidthsText(*FUi->lvIdle).toStdString();
  s.MainFormVisible = isVisible();
  StoreMainWindowGeometry(saveGeometry());
  s.SortActiveColumn = FSortActive.Column;
  s.SortActiveOrder = FSortActive.Order;
  s.SortIdleColumn = FSortIdle.Column;
  s.SortIdleOrder = FSortIdle.Order;
  stored.Save();
}

void TfmMain::closeEvent(QCloseEvent* AEvent) {
  if (!FDoClose && FTrayIcon != nullptr) {
    AEvent->ignore();
    hide();
    return;
  }
  SaveSettings();
  if (FClientThread != nullptr) {
    FClientThread->SetErrorCode(kClientConsoleClosing);
    FClientThread->Terminate();
  }
  if (FTrayIcon != nullptr) FTrayIcon->hide();
  AEvent->accept();
  emit ProgramEnd();
}

void TfmMain::AcceptLanguage() { UpdateState(); }

void TfmMain::UpdateState() {
  FUi->actServerConfiguration->setVisible(Connected() && FClientThread->UseNamedPipe());
  FUi->actAddressBookManager->setEnabled(Connected());
  FUi->actHelp->setEnabled(!HelpAddress().isEmpty());
  QString state;
  if (!Connected()) {
    state = LangText("adm_fm_main_disconnected");
  } else if (FClientThread->UseNamedPipe()) {
    state = LangText("adm_local_server");
  } else {
    state = QString::fromStdString(FClientThread->Host());
  }
  // A node's name shares the first panel: a panel of its own would crowd out the status message
  // of a console without a tray.
  const bool named = Connected() && !FNodeName.isEmpty();
  const QFontMetrics metrics = FStatusState->fontMetrics();
  const QString shortName =
      metrics.elidedText(FNodeName, Qt::ElideMiddle, metrics.averageCharWidth() * kStatusNodeChars);
  FStatusState->setText(named ? LangText("adm_fm_main_state_on_node").arg(state, shortName)
                              : state);
  FStatusState->setToolTip(named ? LangText("adm_node_name").arg(FNodeName) : QString());
  setWindowTitle(LangText("adm_fm_main_caption").arg(state.toLower()));
  const TMyListView* view = FUi->pcMain->currentIndex() == 0 ? FUi->lvActive : FUi->lvIdle;
  FStatusCount->setText(LangText("adm_fm_main_connection_count").arg(view->topLevelItemCount()));
  if (FTrayIcon != nullptr) {
    FTrayIcon->setToolTip(LangText("adm_tray_hint"));
    statusBar()->clearMessage();
  } else if (FTrayAsked) {
    statusBar()->showMessage(LangText("adm_no_system_tray"));
  }
}

void TfmMain::UpdateActions() {
  FUi->actCloseActive->setEnabled(!FUi->lvActive->selectedItems().isEmpty());
  FUi->actCloseIdle->setEnabled(!FUi->lvIdle->selectedItems().isEmpty());
}

// Keyboard focus decides first; when neither list has it, the list on the current tab is used.
TMyListView* TfmMain::FocusedList() const {
  if (FUi->lvIdle->hasFocus()) return FUi->lvIdle;
  if (FUi->lvActive->hasFocus()) return FUi->lvActive;
  return FUi->pcMain->currentIndex() == 0 ? FUi->lvActive : FUi->lvIdle;
}

void TfmMain::UpdateList(bool AActive) {
  // A reference, so that the new time lands in the member for the chosen list. 0 means that the
  // list has not been requested yet.
  std::uint64_t& last = AActive ? FLastUpdateActive : FLastUpdateIdle;
  const std::uint64_t now = TTickSource::Now();
  // Requests that follow too soon are dropped. They do not renew the time, so repeated clicking
  // cannot put off the next update for ever.
  if (last != 0 && now - last < kUpdateGuardMs) return;
  last = now;
  SendMsg(AActive ? AdminGetActiveList : AdminGetIdleList);
}

void TfmMain::SendMsg(std::uint32_t ACode, const std::string& AData) {
  if (FClientThread != nullptr) FClientThread->Send(ACode, AData);
}

// A list from a session that has already been replaced is not shown.
void TfmMain::OnIdleList(const TChannelListPtr& AList) {
  if (sender() == FClientThread) RebuildList(false, AList);
}

void TfmMain::OnActiveList(const TChannelListPtr& AList) {
  if (sender() == FClientThread) RebuildList(true, AList);
}

void TfmMain::RebuildList(bool AActive, const TChannelListPtr& AList) {
  if (!AList) return;
  TMyIOCPClientInfoList& list = AActive ? FClientInfoManager.WorkList : FClientInfoManager.IdleList;
  list.ClientList = std::move(AList->ClientList);
  TMyListView& view = AActive ? *FUi->lvActive : *FUi->lvIdle;
  FillConnectionList(view, list, AActive ? &FRoleIcons : nullptr);
  SortConnectionList(view, AActive ? FSortActive : FSortIdle);
  UpdateActions();
  UpdateState();
}

void TfmMain::UpdateCurrentTab() { UpdateList(FUi->pcMain->currentIndex() == 0); }

void TfmMain::TabChanged() {
  const bool active = FUi->pcMain->currentIndex() == 0;
  const std::uint64_t last = active ? FLastUpdateActive : FLastUpdateIdle;
  // Switching tabs requests a list that was never fetched or whose last request is older than
  // kTabRefreshMs; otherwise the rows already there are shown.
  if (last == 0 || TTickSource::Now() - last > kTabRefreshMs) UpdateList(active);
  UpdateState();
}

void TfmMain::CloseSelected(bool AActive) {
  TMyListView* view = AActive ? FUi->lvActive : FUi->lvIdle;
  const auto selected = view->selectedItems();
  if (selected.isEmpty()) return;
  // Just the first selected row is closed. Its channel identifier is trimmed, and a row without
  // one sends nothing.
  const QString id = RowChannelId(*view, view->indexOfTopLevelItem(selected.front())).trimmed();
  if (id.isEmpty()) return;
  TQvexMessage request(AActive ? AdminCloseActive : AdminCloseIdle);
  request.StringParam = id.toStdString();
  SendMsg(request.Code, request.Serialize());
}

void TfmMain::CopyId() {
  const TMyListView* view = FocusedList();
  const auto selected = view->selectedItems();
  if (!selected.isEmpty()) QApplication::clipboard()->setText(selected.front()->text(kColumnId));
}

void TfmMain::ShowListMenu(TMyListView* AView, const QPoint& APosition) {
  if (AView->selectedItems().isEmpty()) return;
  // Focus moves to the clicked list so that CopyId, which asks FocusedList, copies from the list
  // under the menu.
  AView->setFocus();
  FListMenu->popup(AView->viewport()->mapToGlobal(APosition));
}

// Each list keeps its own sort state, and NextSort derives the new one from the old state and the
// clicked column. SaveSettings stores both.
void TfmMain::SortBy(bool AActive, int AColumn) {
  TListSort& sort = AActive ? FSortActive : FSortIdle;
  sort = NextSort(sort, AColumn);
  SortConnectionList(AActive ? *FUi->lvActive : *FUi->lvIdle, sort);
}

void TfmMain::SelectLanguage() {
  TMyClientSettings stored;
  TfmMySelectLanguage dialog(this, QString::fromStdString(stored.Settings().Language),
                             QStringLiteral("*.ls"));
  if (dialog.exec() != QDialog::Accepted || dialog.SelectedLanguage().isEmpty()) return;
  const QString language = dialog.SelectedLanguage();
  // The choice is saved only after the switch has succeeded, so a language file that fails to load
  // does not become the stored language.
  if (!SwitchLanguage(LanguageFilePath(language, QStringLiteral("ls")))) return;
  stored.Settings().Language = language.toStdString();
  stored.Save();
}

void TfmMain::StartServerConfiguration() { FConfigLauncher->Start(); }

void TfmMain::OpenDocumentation() {
  if (const QUrl address = HelpAddress(); !address.isEmpty()) QDesktopServices::openUrl(address);
}

void TfmMain::ShowAbout() {
  // About can be opened from the tray menu while the main window is hidden; the dialog then gets
  // no parent and does not depend on a hidden window.
  TfmInetIdAbout about(isVisible() ? this : nullptr);
  about.SetNodeName(FNodeName);
  about.exec();
}

}  // namespace tarvox

#include "MainForm.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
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
constexpr int kIdleColumnWidths[] = {40, 150, 100, 100};

bool HasSwitch(const QStringList& AArguments, const QString& AName) {
  for (const QString& Argument : AArguments) {
    if (Argument.isEmpty() || !QStringLiteral("-/\\").contains(Argument.front())) continue;
    if (Argument.mid(1).compare(AName, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

}  // namespace

TfmMain::TfmMain(QWidget* AParent) : QMainWindow(AParent), FUi(std::make_unique<Ui::TfmMain>()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmMain"));
  setWindowIcon(ProductIcon());
  for (int I = 0; I < FUi->lvActive->columnCount(); ++I)
    FUi->lvActive->setColumnWidth(I, kActiveColumnWidths[I]);
  for (int I = 0; I < FUi->lvIdle->columnCount(); ++I)
    FUi->lvIdle->setColumnWidth(I, kIdleColumnWidths[I]);

  FStatusState = new QLabel(this);
  FStatusState->setObjectName(QStringLiteral("lblStatusState"));
  FStatusState->setMinimumWidth(150);
  FStatusCount = new QLabel(this);
  FStatusCount->setObjectName(QStringLiteral("lblStatusCount"));
  FStatusCount->setMinimumWidth(50);
  statusBar()->addPermanentWidget(FStatusState);
  statusBar()->addPermanentWidget(FStatusCount);

  FReadMessageClock.setObjectName(QStringLiteral("ReadMessageClock"));
  FReadMessageClock.setInterval(kReadMessageIntervalMs);
  connect(&FReadMessageClock, &QTimer::timeout, this, &TfmMain::ReadMessages);

  FRoleIcons.ViewerRequest = style()->standardIcon(QStyle::SP_ArrowRight);
  FRoleIcons.HostData = style()->standardIcon(QStyle::SP_ComputerIcon);
  SetupActions();
  connect(&LanguageNotifier(), &TLanguageNotifier::LanguageChanged, this, &TfmMain::AcceptLanguage);
}

TfmMain::~TfmMain() {
  delete FAddressBookManager;
  if (FClientThread != nullptr) {
    FClientThread->disconnect(this);
    FClientThread->SetErrorCode(kClientClosing);
    delete FClientThread;  // ends the session and waits for the thread
  }
}

void TfmMain::SetupActions() {
  Ui::TfmMain& Ui = *FUi;
  Ui.actUpdateActive->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  Ui.actUpdateIdle->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  Ui.actCloseActive->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  Ui.actCloseIdle->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
  Ui.actUpdate->setShortcutContext(Qt::ApplicationShortcut);

  connect(Ui.actUpdateActive, &QAction::triggered, this, [this] { UpdateList(true); });
  connect(Ui.actUpdateIdle, &QAction::triggered, this, [this] { UpdateList(false); });
  connect(Ui.actUpdate, &QAction::triggered, this, &TfmMain::UpdateCurrentTab);
  connect(Ui.actConnect, &QAction::triggered, this, &TfmMain::ReconnectWithQuestion);
  connect(Ui.actCloseActive, &QAction::triggered, this, [this] { CloseSelected(true); });
  connect(Ui.actCloseIdle, &QAction::triggered, this, [this] { CloseSelected(false); });
  connect(Ui.actCopyId, &QAction::triggered, this, &TfmMain::CopyId);
  connect(Ui.actServerConfiguration, &QAction::triggered, this, &TfmMain::StartServerConfiguration);
  connect(Ui.actAddressBookManager, &QAction::triggered, this, &TfmMain::ShowAddressBookManager);
  connect(Ui.actSelectLang, &QAction::triggered, this, &TfmMain::SelectLanguage);
  connect(Ui.actHelp, &QAction::triggered, this, &TfmMain::OpenDocumentation);
  connect(Ui.actAboutProgram, &QAction::triggered, this, &TfmMain::ShowAbout);
  connect(Ui.actShowConsole, &QAction::triggered, this, [this] {
    show();
    raise();
    activateWindow();
  });
  connect(Ui.actHideConsole, &QAction::triggered, this, &QWidget::hide);
  connect(Ui.actExit, &QAction::triggered, this, [this] {
    FDoClose = true;
    close();
  });

  for (bool Active : {true, false}) {
    TMyListView* View = Active ? Ui.lvActive : Ui.lvIdle;
    View->header()->setSectionsClickable(true);
    connect(View->header(), &QHeaderView::sectionClicked, this,
            [this, Active](int AColumn) { SortBy(Active, AColumn); });
    connect(View, &QTreeWidget::itemSelectionChanged, this, &TfmMain::UpdateActions);
    connect(View, &QWidget::customContextMenuRequested, this,
            [this, View](const QPoint& APosition) { ShowListMenu(View, APosition); });
  }
  connect(Ui.pcMain, &QTabWidget::currentChanged, this, &TfmMain::TabChanged);

  FListMenu = new QMenu(this);
  FListMenu->setObjectName(QStringLiteral("pmList"));
  FListMenu->addAction(Ui.actCopyId);
  addAction(Ui.actCopyId);
  addAction(Ui.actUpdate);
  UpdateActions();
}

void TfmMain::SetupTrayIcon() {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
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

void TfmMain::ToggleWindow() {
  if (isVisible()) {
    hide();
  } else {
    FUi->actShowConsole->trigger();
  }
}

void TfmMain::Init(const QStringList& AArguments) {
  TMyClientSettings Settings;
  LoadLanguage(QString::fromStdString(Settings.Settings().Language));
  TranslateComponents(this, CurrentLanguageFile());

  StartOwnExecutableDigest();
  {
    std::lock_guard Guard(CurrentVersion().Locker());
    CurrentVersion().Kind = kKindConsole;
  }
  TMyAccessMaps::CorrectMaps();

  SetupTrayIcon();
  RestoreWindow(AArguments);
  AcceptLanguage();
  Connect(false);
}

void TfmMain::RestoreWindow(const QStringList& AArguments) {
  TMyClientSettings Stored;
  const TInetIdClientSettings& S = Stored.Settings();
  resize(std::max(S.MainFormWidth, 200), std::max(S.MainFormHeight, 150));
  move(S.MainFormLeft, S.MainFormTop);
  if (S.MainFormState == TInetIdClientSettings::fsMaximized) setWindowState(Qt::WindowMaximized);
  ApplyColumnWidths(*FUi->lvActive, QString::fromStdString(S.MainFormActiveColumnWidth));
  ApplyColumnWidths(*FUi->lvIdle, QString::fromStdString(S.MainFormIdleColumnWidth));
  FSortActive = TListSort{S.SortActiveColumn, S.SortActiveOrder % 3};
  FSortIdle = TListSort{S.SortIdleColumn, S.SortIdleOrder % 3};
  SortConnectionList(*FUi->lvActive, FSortActive);
  SortConnectionList(*FUi->lvIdle, FSortIdle);

  bool Visible = S.MainFormVisible;
  if (HasSwitch(AArguments, QStringLiteral("hidden"))) Visible = false;
  if (HasSwitch(AArguments, QStringLiteral("visible"))) Visible = true;
  // Without a tray there would be no way back to a hidden window.
  if (FTrayIcon == nullptr) Visible = true;
  if (Visible) {
    if (S.MainFormState == TInetIdClientSettings::fsMinimized) {
      showMinimized();
    } else {
      show();
    }
  }
}

void TfmMain::SaveSettings() {
  TMyClientSettings Stored;
  TInetIdClientSettings& S = Stored.Settings();
  const QRect Geometry = isMaximized() || isMinimized() ? normalGeometry() : geometry();
  S.MainFormLeft = Geometry.left();
  S.MainFormTop = Geometry.top();
  S.MainFormWidth = Geometry.width();
  S.MainFormHeight = Geometry.height();
  S.MainFormState = isMaximized()   ? TInetIdClientSettings::fsMaximized
                    : isMinimized() ? TInetIdClientSettings::fsMinimized
                                    : TInetIdClientSettings::fsNormal;
  S.MainFormActiveColumnWidth = ColumnWidthsText(*FUi->lvActive).toStdString();
  S.MainFormIdleColumnWidth = ColumnWidthsText(*FUi->lvIdle).toStdString();
  S.MainFormVisible = isVisible();
  S.SortActiveColumn = FSortActive.Column;
  S.SortActiveOrder = FSortActive.Order;
  S.SortIdleColumn = FSortIdle.Column;
  S.SortIdleOrder = FSortIdle.Order;
  Stored.Save();
}

void TfmMain::closeEvent(QCloseEvent* AEvent) {
  if (!FDoClose && FTrayIcon != nullptr) {
    AEvent->ignore();
    hide();
    return;
  }
  SaveSettings();
  if (FClientThread != nullptr) {
    FClientThread->SetErrorCode(kClientClosing);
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
  QString State;
  if (!Connected()) {
    State = LangText("adm_fm_main_disconnected");
  } else if (FClientThread->UseNamedPipe()) {
    State = LangText("adm_local_server");
  } else {
    State = QString::fromStdString(FClientThread->Host());
  }
  FStatusState->setText(State);
  setWindowTitle(LangText("adm_fm_main_caption").arg(State.toLower()));
  const TMyListView* View = FUi->pcMain->currentIndex() == 0 ? FUi->lvActive : FUi->lvIdle;
  FStatusCount->setText(LangText("adm_fm_main_connection_count").arg(View->topLevelItemCount()));
  if (FTrayIcon != nullptr) {
    FTrayIcon->setToolTip(LangText("adm_tray_hint"));
  } else {
    statusBar()->showMessage(LangText("adm_no_system_tray"));
  }
}

void TfmMain::UpdateActions() {
  FUi->actCloseActive->setEnabled(!FUi->lvActive->selectedItems().isEmpty());
  FUi->actCloseIdle->setEnabled(!FUi->lvIdle->selectedItems().isEmpty());
}

TMyListView* TfmMain::FocusedList() const {
  if (FUi->lvIdle->hasFocus()) return FUi->lvIdle;
  if (FUi->lvActive->hasFocus()) return FUi->lvActive;
  return FUi->pcMain->currentIndex() == 0 ? FUi->lvActive : FUi->lvIdle;
}

void TfmMain::UpdateList(bool AActive) {
  std::uint64_t& Last = AActive ? FLastUpdateActive : FLastUpdateIdle;
  const std::uint64_t Now = TTickSource::Now();
  if (Last != 0 && Now - Last < kUpdateGuardMs) return;
  Last = Now;
  SendMsg(AActive ? AdminGetActiveList : AdminGetIdleList);
}

void TfmMain::UpdateCurrentTab() { UpdateList(FUi->pcMain->currentIndex() == 0); }

void TfmMain::TabChanged() {
  const bool Active = FUi->pcMain->currentIndex() == 0;
  const std::uint64_t Last = Active ? FLastUpdateActive : FLastUpdateIdle;
  if (Last == 0 || TTickSource::Now() - Last > kTabRefreshMs) UpdateList(Active);
  UpdateState();
}

void TfmMain::CloseSelected(bool AActive) {
  TMyListView* View = AActive ? FUi->lvActive : FUi->lvIdle;
  const auto Selected = View->selectedItems();
  if (Selected.isEmpty()) return;
  const QString Id = RowChannelId(*View, View->indexOfTopLevelItem(Selected.front())).trimmed();
  if (Id.isEmpty()) return;
  TQvexMessage Request(AActive ? AdminCloseActive : AdminCloseIdle);
  Request.StringParam = Id.toStdString();
  SendMsg(Request.Code, Request.Serialize());
}

void TfmMain::CopyId() {
  const TMyListView* View = FocusedList();
  const auto Selected = View->selectedItems();
  if (!Selected.isEmpty()) QApplication::clipboard()->setText(Selected.front()->text(colId));
}

void TfmMain::ShowListMenu(TMyListView* AView, const QPoint& APosition) {
  if (AView->selectedItems().isEmpty()) return;
  AView->setFocus();
  FListMenu->popup(AView->viewport()->mapToGlobal(APosition));
}

void TfmMain::SortBy(bool AActive, int AColumn) {
  TListSort& Sort = AActive ? FSortActive : FSortIdle;
  Sort = NextSort(Sort, AColumn);
  SortConnectionList(AActive ? *FUi->lvActive : *FUi->lvIdle, Sort);
}

void TfmMain::SelectLanguage() {
  TMyClientSettings Stored;
  TfmMySelectLanguage Dialog(this, QString::fromStdString(Stored.Settings().Language),
                             QStringLiteral("*.ls"));
  if (Dialog.exec() != QDialog::Accepted || Dialog.SelectedLanguage().isEmpty()) return;
  const QString Language = Dialog.SelectedLanguage();
  if (!SwitchLanguage(LanguageFilePath(Language, QStringLiteral("ls")))) return;
  Stored.Settings().Language = Language.toStdString();
  Stored.Save();
}

void TfmMain::StartServerConfiguration() {
  const QString Program =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("TarvoxService"));
  if (QFileInfo::exists(Program)) QProcess::startDetached(Program, {QStringLiteral("-config")});
}

void TfmMain::OpenDocumentation() { QDesktopServices::openUrl(QUrl(LangText("url_help_admin"))); }

void TfmMain::ShowAbout() {
  TfmInetIdAbout About(isVisible() ? this : nullptr);
  About.exec();
}

}  // namespace tarvox

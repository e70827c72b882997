#include "TfmInetIdServerSettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QToolTip>

#include "LangReader.h"
#include "TfmAccessPage.h"
#include "TfmIPFilter.h"
#include "TfmMySelectLanguage.h"
#include "TfmPortNumber.h"
#include "ZelmLanguageSetup.h"
#include "ZelmUtils.h"
#include "uAccessMaps.h"
#include "uAddressBookContexts.h"
#include "uHashAndBase64.h"
#include "uInstanceLock.h"
#include "uMessageBoxes.h"
#include "uMyControls.h"
#include "uMyXmlObject.h"
#include "uPortListBox.h"
#include "uPrivileges.h"
#include "uProductPicture.h"
#include "uProgramPaths.h"
#include "uServiceSettings.h"
#include "uTranslateComponents.h"
#include "ui_TfmInetIdServerSettings.h"

namespace tarvox {

namespace {

constexpr int kDefaultPort = 5655;
constexpr int kGenerationPollMs = 20;
constexpr int kEmptyPasswordHintMs = 3000;
constexpr int kHintMs = 5000;
constexpr const char* kServerProgramName = "TarvoxService";

enum TServiceAction { saInstall, saUninstall, saStart, saStop };

QString Text(const std::string& AText) { return QString::fromStdString(AText); }

QStringList QtList(const std::vector<std::string>& AList) {
  QStringList Result;
  for (const std::string& Entry : AList) Result << Text(Entry);
  return Result;
}

std::vector<std::string> StdList(const QStringList& AList) {
  std::vector<std::string> Result;
  for (const QString& Entry : AList) Result.push_back(Entry.toStdString());
  return Result;
}

// True when a stored document exists but is no XML document the settings could read.
bool StoredDocumentBroken(const char* AName) {
  const std::optional<std::string> Data = DefaultSettingsStore()->ReadValue(AName);
  if (!Data) return false;
  pugi::xml_document Document;
  return !LoadXmlDocument(Document, *Data) || !Document.document_element();
}

}  // namespace

TConfigWindowOptions TConfigWindowOptions::ForThisProcess() {
  TConfigWindowOptions Options;
  Options.MayWrite = TImpersonateUtils::IsAdmin();
  return Options;
}

TfmInetIdServerSettings::TfmInetIdServerSettings(TConfigWindowOptions AOptions, QWidget* AParent)
    : QDialog(AParent),
      FUi(std::make_unique<Ui::TfmInetIdServerSettings>()),
      FOptions([&] {
        if (AOptions.Service.ProgramPath.empty())
          AOptions.Service.ProgramPath = (QCoreApplication::applicationDirPath() +
                                          QLatin1Char('/') + QLatin1String(kServerProgramName))
                                             .toStdString();
        return std::move(AOptions);
      }()),
      FService(FOptions.Service) {
  // Children, so that the timers can be found by name like every other part of the window.
  for (QTimer* Timer : {&FGenerateRSAWatch, &FUpdateStatusTimer, &FUpdateServiceButtonsTimer})
    Timer->setParent(this);
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmInetIdServerSettings"));
  setWindowIcon(ProductIcon());
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                 Qt::WindowTitleHint);
  FPorts = std::make_unique<TPortListBox>(FUi->lbPorts);
  FUi->ActivityIndicatorRSA->setVisible(false);

  FUpdateStatusTimer.setObjectName(QStringLiteral("UpdateStatusTimer"));
  FUpdateStatusTimer.setInterval(kStatusIntervalMs);
  connect(&FUpdateStatusTimer, &QTimer::timeout, this, &TfmInetIdServerSettings::ShowServiceState);
  FUpdateServiceButtonsTimer.setObjectName(QStringLiteral("UpdateServiceButtonsTimer"));
  FUpdateServiceButtonsTimer.setInterval(kServiceButtonsDelayMs);
  FUpdateServiceButtonsTimer.setSingleShot(true);
  connect(&FUpdateServiceButtonsTimer, &QTimer::timeout, this,
          &TfmInetIdServerSettings::SetServiceButtons);
  FGenerateRSAWatch.setInterval(kGenerationPollMs);
  connect(&FGenerateRSAWatch, &QTimer::timeout, this, [this] {
    if (FGenerateRSAThread && FGenerateRSAThread->Finished()) TakeGeneratedKeyPair();
  });

  connect(FUi->btnInstall, &QPushButton::clicked, this, [this] { RunServiceAction(saInstall); });
  connect(FUi->btnUninstall, &QPushButton::clicked, this,
          [this] { RunServiceAction(saUninstall); });
  connect(FUi->btnStart, &QPushButton::clicked, this, [this] { RunServiceAction(saStart); });
  connect(FUi->btnStop, &QPushButton::clicked, this, [this] { RunServiceAction(saStop); });
  connect(FUi->btnFirewallIntegrate, &QPushButton::clicked, this,
          &TfmInetIdServerSettings::IntegrateFirewall);
  connect(FUi->btnPortAdd, &QPushButton::clicked, this, &TfmInetIdServerSettings::AddPort);
  connect(FUi->btnPortEdit, &QPushButton::clicked, this, &TfmInetIdServerSettings::EditPort);
  connect(FUi->btnPortRemove, &QPushButton::clicked, this, [this] { FPorts->RemoveSelected(); });
  connect(FUi->btnIPFilter, &QPushButton::clicked, this, &TfmInetIdServerSettings::OpenIPFilter);
  connect(FUi->btnSpecifyUsers, &QPushButton::clicked, this,
          &TfmInetIdServerSettings::SpecifyUsers);
  for (QCheckBox* Box : {FUi->cbAllowNamedPipes, FUi->cbAllowTCP, FUi->cbUsePin, FUi->cbUserAccess})
    connect(Box, &QCheckBox::toggled, this, &TfmInetIdServerSettings::ApplyDependentControls);
  connect(FUi->cbAllowNamedPipes, &QCheckBox::clicked, this,
          &TfmInetIdServerSettings::SetServiceButtons);
  connect(FUi->btnGenerateNewKeyPair, &QPushButton::clicked, this,
          &TfmInetIdServerSettings::StartKeyGeneration);
  connect(FUi->btnLang, &QPushButton::clicked, this, &TfmInetIdServerSettings::SelectLanguage);
  connect(FUi->btnOK, &QPushButton::clicked, this, &TfmInetIdServerSettings::ConfirmAndSave);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &TfmInetIdServerSettings::reject);
  connect(&LanguageNotifier(), &TLanguageNotifier::LanguageChanged, this,
          &TfmInetIdServerSettings::Retranslate);

  LoadSettings();
  ApplyDependentControls();
  ApplyWriteRights();
  ShowNotice();
  FUpdateStatusTimer.start();
  ShowServiceState();
  SetServiceButtons();
  adjustSize();
  if (const QScreen* Screen = QGuiApplication::primaryScreen())
    move(Screen->availableGeometry().center() - rect().center());
}

TfmInetIdServerSettings::~TfmInetIdServerSettings() = default;

// 1. The stored settings into the controls and the working copies.
void TfmInetIdServerSettings::LoadSettings() {
  TMyServiceSettings Settings;
  FStoredSettingsBroken = StoredDocumentBroken(TMyServiceSettings::kSecurityValue) ||
                          StoredDocumentBroken(TMyServiceSettings::kConfigValue);
  const TInetIdSecuritySettings& S = Settings.SecuritySettings;
  const TInetIdConfigSettings& C = Settings.ConfigSettings;

  // 2. The language of the stored settings.
  LoadLanguage(Text(S.Language), QStringLiteral("ls"));
  TranslateComponents(this, CurrentLanguageFile());

  // 3. and 4. The IP filter's copy and the ports.
  FFilterSettings = {QtList(C.FilterWhiteList), QtList(C.FilterBlackList), C.FilterKind};
  FPorts->Load(Text(C.PortList));

  // 5. PIN and permission-based access.
  FUi->cbUsePin->setChecked(C.UsePin);
  FUi->edPin->setText(Text(C.Pin));
  FUi->cbPinForViewer->setChecked(C.PinForViewer);
  FUi->cbUserAccess->setChecked(C.UseTransportACL);
  try {
    FTransportACL.UnSerialize(C.TransportACLData);
  } catch (const std::exception&) {
    // A damaged access list shows as empty; it is stored again only when OK is chosen.
    FTransportACL.ResetDefault();
  }

  // 6. The administration channels.
  FUi->cbAllowNamedPipes->setChecked(S.AllowNamedPipeSettings);
  FUi->cbNamedPipeRequireAdminRights->setChecked(S.NamedPipeSettingsForAdminsOnly);
  FUi->cbAllowTCP->setChecked(S.AllowTCPSettings);
  FUi->edTCPPassword->setText(Text(S.Password));
  FUi->seTCPPort->setValue(S.TCPSettingsPort);
  FUi->cbAutostartAdminModule->setChecked(S.AutostartAdminModule);

  // 7. and 8. The key pair and the logs.
  FServerPublicKey = C.ServerPublicKey;
  FServerPrivateKey = C.ServerPrivateKey;
  ShowPublicKey();
  FUi->cbLogEventAndError->setChecked(C.LogEventAndError);
  FUi->cbLogConnection->setChecked(C.LogConnection);
}

void TfmInetIdServerSettings::ApplyDependentControls() {
  FUi->cbNamedPipeRequireAdminRights->setEnabled(FUi->cbAllowNamedPipes->isChecked());
  const bool Tcp = FUi->cbAllowTCP->isChecked();
  for (QWidget* Control : std::initializer_list<QWidget*>{FUi->lblTCPPassword, FUi->edTCPPassword,
                                                          FUi->lblTCPPort, FUi->seTCPPort})
    Control->setEnabled(Tcp);
  FUi->edPin->setEnabled(FUi->cbUsePin->isChecked());
  FUi->cbPinForViewer->setEnabled(FUi->cbUsePin->isChecked());
  FUi->btnSpecifyUsers->setEnabled(FUi->cbUserAccess->isChecked());
}

// Without root nothing can be saved or controlled: those buttons stay off.
void TfmInetIdServerSettings::ApplyWriteRights() {
  if (FOptions.MayWrite) return;
  for (QWidget* Control : std::initializer_list<QWidget*>{
           FUi->btnOK, FUi->btnLang, FUi->btnFirewallIntegrate, FUi->btnGenerateNewKeyPair})
    Control->setEnabled(false);
}

void TfmInetIdServerSettings::ShowNotice() {
  QStringList Lines;
  if (!FOptions.MayWrite) Lines << LangText("svc_fm_settings_read_only");
  if (FStoredSettingsBroken) Lines << LangText("svc_fm_settings_broken_settings");
  FUi->lblNotice->setText(Lines.join(QLatin1Char('\n')));
  FUi->lblNotice->setVisible(!Lines.isEmpty());
}

void TfmInetIdServerSettings::ShowServiceState() {
  const bool Stopped = CheckInstanceEvent(kServerInstanceEvent, true);
  FUi->lbState->setText(LangText("svc_fm_settings_state")
                            .arg(LangText(Stopped ? "svc_fm_settings_state_stoped"
                                                  : "svc_fm_settings_state_running")));
}

void TfmInetIdServerSettings::SetServiceButtons() {
  const bool Installed = FService.IsServiceInstalled();
  const bool Running = Installed && FService.IsServiceRunning();
  const bool May = FOptions.MayWrite;
  FUi->btnInstall->setEnabled(May && !Installed);
  FUi->btnUninstall->setEnabled(May && Installed);
  FUi->btnStart->setEnabled(May && Installed && !Running);
  FUi->btnStop->setEnabled(May && Installed && Running);
}

// Failures are not reported here: the buttons show what the service manager says afterwards.
void TfmInetIdServerSettings::RunServiceAction(int AAction) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  switch (AAction) {
    case saInstall:
      FService.InstallService();
      break;
    case saUninstall:
      FService.UninstallService();
      break;
    case saStart:
      FService.ControlServerService(true);
      break;
    case saStop:
      FService.ControlServerService(false);
      break;
  }
  QApplication::restoreOverrideCursor();
  SetServiceButtons();
  FUpdateServiceButtonsTimer.start();
}

// The server program does the work as its own process ("-firewall") and ends.
void TfmInetIdServerSettings::IntegrateFirewall() {
  ICommandRunner& Runner =
      FOptions.Service.Runner ? *FOptions.Service.Runner : TProcessRunner::Default();
  Runner.Spawn({FService.ProgramPath().string(), "-firewall"});
}

void TfmInetIdServerSettings::AddPort() {
  TfmPortNumber Dialog(this, FPorts->SelectedPort(kDefaultPort));
  if (Dialog.exec() == QDialog::Accepted) FPorts->Add(Dialog.Port());
}

void TfmInetIdServerSettings::EditPort() {
  if (!FPorts->HasSelection()) return;
  TfmPortNumber Dialog(this, FPorts->SelectedPort(kDefaultPort));
  if (Dialog.exec() == QDialog::Accepted) FPorts->ReplaceSelected(Dialog.Port());
}

void TfmInetIdServerSettings::OpenIPFilter() {
  TfmIPFilter Dialog(this, FFilterSettings.Kind == TInetIdConfigSettings::kFilterBlackList);
  Dialog.BlackList = FFilterSettings.BlackList;
  Dialog.WhiteList = FFilterSettings.WhiteList;
  if (Dialog.exec() != QDialog::Accepted) return;
  FFilterSettings.BlackList = Dialog.BlackList;
  FFilterSettings.WhiteList = Dialog.WhiteList;
  FFilterSettings.Kind = Dialog.FilterKind();
}

// The users and groups of the stored address books: only the headers file is read, and no server
// is asked.
void TfmInetIdServerSettings::SpecifyUsers() {
  TMyIdTransportAccess TransportAccess;
  TransportAccess.ACL.Assign(FTransportACL);
  TMyABContext Books;
  QFile Headers(QString::fromStdString((TProgramPaths::Home() / "data" / "data.xml").string()));
  if (Headers.open(QIODevice::ReadOnly)) {
    try {
      LoadContextHeaders(Books, Headers.readAll().toStdString());
    } catch (const std::exception&) {
      Books.ResetDefault();  // unreadable books offer no principals; entries show their IDs
    }
  }
  TfmAccessPage Page(this, TransportAccess, TMyAccessMaps::IdTransportMap(),
                     Books.UserAccessContext);
  if (Page.exec() == QDialog::Accepted) FTransportACL.Assign(Page.ObjectACL());
}

void TfmInetIdServerSettings::StartKeyGeneration() {
  if (FGenerateRSAThread) return;
  for (QWidget* Control :
       std::initializer_list<QWidget*>{FUi->btnOK, FUi->btnCancel, FUi->btnGenerateNewKeyPair})
    Control->setEnabled(false);
  FUi->btnGenerateNewKeyPair->setText(LangText("svc_fm_settings_wait"));
  setCursor(Qt::WaitCursor);
  FUi->ActivityIndicatorRSA->setVisible(true);
  FGenerateRSAThread = std::make_unique<TMyEncryption::TGenerateRSAThread>(
      true, TMyEncryption::kServerKeyBits, TMyEncryption::kServerPrimeTestCount);
  FGenerateRSAThread->Start();
  FGenerateRSAWatch.start();
}

void TfmInetIdServerSettings::TakeGeneratedKeyPair() {
  FGenerateRSAWatch.stop();
  FGenerateRSAThread->WaitFor();
  if (FGenerateRSAThread->Succeeded()) {
    const auto& Thread = *FGenerateRSAThread;
    FServerPublicKey = ToCommaText({Thread.PublicMod(), Thread.PublicExp()});
    FServerPrivateKey = ToCommaText({Thread.PrivateMod(), Thread.PrivateExp()});
  }
  FGenerateRSAThread.reset();
  FUi->btnOK->setEnabled(FOptions.MayWrite);
  FUi->btnCancel->setEnabled(true);
  FUi->btnGenerateNewKeyPair->setEnabled(FOptions.MayWrite);
  unsetCursor();
  FUi->ActivityIndicatorRSA->setVisible(false);
  ShowPublicKey();
  TranslateComponents(this, CurrentLanguageFile());
  emit KeyPairReady();
}

void TfmInetIdServerSettings::ShowPublicKey() {
  FUi->mPublicKey->setPlainText(Text(FServerPublicKey) + QStringLiteral("\n\nMD5: ") +
                                Text(TMyHashUtils::MD5(FServerPublicKey)));
}

// The language is stored at once, whatever becomes of the other settings.
void TfmInetIdServerSettings::SelectLanguage() {
  TMyServiceSettings Settings;
  TfmMySelectLanguage Dialog(this, Text(Settings.SecuritySettings.Language),
                             QStringLiteral("*.ls"));
  if (Dialog.exec() != QDialog::Accepted || Dialog.SelectedLanguage().isEmpty()) return;
  const QString File = LanguageFilePath(Dialog.SelectedLanguage(), QStringLiteral("ls"));
  if (!QFileInfo::exists(File)) return;
  SwitchLanguage(File);
  Settings.SecuritySettings.Language = Dialog.SelectedLanguage().toStdString();
  Settings.SaveSecurity();
}

// Captions that depend on data, after the language changed.
void TfmInetIdServerSettings::Retranslate() {
  ShowServiceState();
  ShowNotice();
  if (FGenerateRSAThread) FUi->btnGenerateNewKeyPair->setText(LangText("svc_fm_settings_wait"));
}

void TfmInetIdServerSettings::ShowBalloon(QWidget* AControl, int APage, const char* AKey,
                                          int ADurationMs) {
  FUi->pcSettings->setCurrentIndex(APage);
  AControl->setFocus();
  const QString Hint =
      QStringLiteral("<b>%1</b><br/>%2")
          .arg(LangText("information").toHtmlEscaped(), LangText(AKey).toHtmlEscaped());
  QToolTip::showText(AControl->mapToGlobal(QPoint(AControl->width() / 2, AControl->height())), Hint,
                     AControl, QRect(), ADurationMs);
}

// A secret that its box switches on must be given and long enough; otherwise a balloon at the
// field says which rule it breaks.
bool TfmInetIdServerSettings::SecretAccepted(const TSecretRule& ARule) {
  if (!ARule.Switch->isChecked()) return true;
  const qsizetype Length = ARule.Field->text().size();  // as typed, blanks included
  if (Length == 0) {
    ShowBalloon(ARule.Field, ARule.Page, ARule.EmptyKey, ARule.EmptyHintMs);
    return false;
  }
  if (Length < ARule.MinLength) {
    ShowBalloon(ARule.Field, ARule.Page, ARule.ShortKey, kHintMs);
    return false;
  }
  return true;
}

bool TfmInetIdServerSettings::ConfirmAndSave() {
  if (FGenerateRSAThread || !FOptions.MayWrite) return false;
  const TSecretRule Password{FUi->cbAllowTCP,
                             FUi->edTCPPassword,
                             kAccessPage,
                             kMinPasswordLength,
                             "svc_fm_settings_empty_pass_does_not_allowed",
                             kEmptyPasswordHintMs,
                             "svc_fm_settings_pass_length_error"};
  const TSecretRule Pin{FUi->cbUsePin,
                        FUi->edPin,
                        kCommunicationPage,
                        kMinPinLength,
                        "svc_fm_settings_empty_pin_does_not_allowed",
                        kHintMs,
                        "svc_fm_settings_pin_length_error"};
  if (!SecretAccepted(Password) || !SecretAccepted(Pin)) return false;
  if (!SaveSettings()) {
    // The store kept the old documents; the input stays so that nothing typed is lost.
    ShowWarningBox(this, LangText("attention"), LangText("svc_fm_settings_save_error"));
    return false;
  }
  accept();
  return true;
}

// A freshly loaded copy takes what the window shows, so settings without a control here keep
// their stored values.
bool TfmInetIdServerSettings::SaveSettings() {
  TMyServiceSettings Settings;
  TInetIdConfigSettings& C = Settings.ConfigSettings;
  TInetIdSecuritySettings& S = Settings.SecuritySettings;
  C.PortList = FPorts->CommaText().toStdString();
  C.UsePin = FUi->cbUsePin->isChecked();
  C.Pin = FUi->edPin->text().trimmed().toStdString();
  C.PinForViewer = FUi->cbPinForViewer->isChecked();
  C.UseTransportACL = FUi->cbUserAccess->isChecked();
  C.TransportACLData = FTransportACL.Serialize();
  S.AllowNamedPipeSettings = FUi->cbAllowNamedPipes->isChecked();
  S.NamedPipeSettingsForAdminsOnly = FUi->cbNamedPipeRequireAdminRights->isChecked();
  S.AllowTCPSettings = FUi->cbAllowTCP->isChecked();
  S.Password = FUi->edTCPPassword->text().toStdString();
  S.TCPSettingsPort = FUi->seTCPPort->value();
  S.AutostartAdminModule = FUi->cbAutostartAdminModule->isChecked();
  C.LogEventAndError = FUi->cbLogEventAndError->isChecked();
  C.LogConnection = FUi->cbLogConnection->isChecked();
  C.ServerPublicKey = FServerPublicKey;
  C.ServerPrivateKey = FServerPrivateKey;
  C.FilterWhiteList = StdList(FFilterSettings.WhiteList);
  C.FilterBlackList = StdList(FFilterSettings.BlackList);
  C.FilterKind = FFilterSettings.Kind;
  return Settings.Save();
}

// While a key pair is generated the window cannot be closed.
void TfmInetIdServerSettings::reject() {
  if (FGenerateRSAThread) return;
  QDialog::reject();
}

void TfmInetIdServerSettings::closeEvent(QCloseEvent* AEvent) {
  if (FGenerateRSAThread) {
    AEvent->ignore();
    return;
  }
  QDialog::closeEvent(AEvent);
}

}  // namespace tarvox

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
#include "uAdminTlsIdentity.h"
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
#include "uSettingsStore.h"
#include "uStoredSettingsAccess.h"
#include "uTranslateComponents.h"
#include "ui_TfmInetIdServerSettings.h"

namespace tarvox {

namespace {

constexpr int kDefaultPort = 5655;
constexpr int kGenerationPollMs = 20;
// The hint for an empty password disappears sooner than the other balloons, which use kHintMs.
constexpr int kEmptyPasswordHintMs = 3000;
constexpr int kHintMs = 5000;
constexpr const char* kServerProgramName = "TarvoxService";

// std::string values are taken as UTF-8 here, and toStdString gives UTF-8 back, so non-ASCII text
// survives loading and saving.
QString Text(const std::string& AText) { return QString::fromStdString(AText); }

QStringList QtList(const std::vector<std::string>& AList) {
  QStringList result;
  for (const std::string& entry : AList) result << Text(entry);
  return result;
}

std::vector<std::string> StdList(const QStringList& AList) {
  std::vector<std::string> result;
  for (const QString& entry : AList) result.push_back(entry.toStdString());
  return result;
}

// True when a stored document exists but is no XML document the settings could read.
bool StoredDocumentBroken(const char* AName) {
  const std::optional<std::string> data = DefaultSettingsStore()->ReadValue(AName);
  // A value that was never stored is the normal first start, not damage, so no notice is shown for
  // it.
  if (!data) return false;
  pugi::xml_document document;
  // Text that parses but has no root element holds no settings either and counts as broken.
  return !LoadXmlDocument(document, *data) || !document.document_element();
}

}  // namespace

// Only the right to write is decided here; the empty program path is filled in by the window's
// constructor.
TConfigWindowOptions TConfigWindowOptions::ForThisProcess() {
  TConfigWindowOptions options;
  options.MayWrite = TImpersonateUtils::IsAdmin();
  return options;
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
  for (QTimer* timer : {&FGenerateRSAWatch, &FUpdateStatusTimer, &FUpdateServiceButtonsTimer})
    timer->setParent(this);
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

  connect(FUi->btnInstall, &QPushButton::clicked, this,
          [this] { RunServiceAction(TServiceAction::Install); });
  connect(FUi->btnUninstall, &QPushButton::clicked, this,
          [this] { RunServiceAction(TServiceAction::Uninstall); });
  connect(FUi->btnStart, &QPushButton::clicked, this,
          [this] { RunServiceAction(TServiceAction::Start); });
  connect(FUi->btnStop, &QPushButton::clicked, this,
          [this] { RunServiceAction(TServiceAction::Stop); });
  connect(FUi->btnFirewallIntegrate, &QPushButton::clicked, this,
          &TfmInetIdServerSettings::IntegrateFirewall);
  connect(FUi->btnPortAdd, &QPushButton::clicked, this, &TfmInetIdServerSettings::AddPort);
  connect(FUi->btnPortEdit, &QPushButton::clicked, this, &TfmInetIdServerSettings::EditPort);
  connect(FUi->btnPortRemove, &QPushButton::clicked, this, [this] { FPorts->RemoveSelected(); });
  connect(FUi->btnIPFilter, &QPushButton::clicked, this, &TfmInetIdServerSettings::OpenIPFilter);
  connect(FUi->btnSpecifyUsers, &QPushButton::clicked, this,
          &TfmInetIdServerSettings::SpecifyUsers);
  for (QCheckBox* box : {FUi->cbAllowNamedPipes, FUi->cbAllowTCP, FUi->cbUsePin, FUi->cbUserAccess})
    connect(box, &QCheckBox::toggled, this, &TfmInetIdServerSettings::ApplyDependentControls);
  connect(FUi->cbAllowNamedPipes, &QCheckBox::clicked, this,
          &TfmInetIdServerSettings::SetServiceButtons);
  connect(FUi->btnGenerateNewKeyPair, &QPushButton::clicked, this,
          &TfmInetIdServerSettings::StartKeyGeneration);
  connect(FUi->btnLang, &QPushButton::clicked, this, &TfmInetIdServerSettings::SelectLanguage);
  connect(FUi->btnOK, &QPushButton::clicked, this, &TfmInetIdServerSettings::ConfirmAndSave);
  // "Cancel" is the choice to discard; Escape and closing ask first (reject).
  connect(FUi->btnCancel, &QPushButton::clicked, this, [this] {
    if (!FGenerateRSAThread) QDialog::reject();
  });
  connect(&LanguageNotifier(), &TLanguageNotifier::LanguageChanged, this,
          &TfmInetIdServerSettings::Retranslate);

  LoadSettings();
  ApplyDependentControls();
  ApplyWriteRights();
  ShowNotice();
  FShownAtLoad = ShownSettings();
  FUpdateStatusTimer.start();
  ShowServiceState();
  SetServiceButtons();
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// Defined here because the unique_ptr members need the complete Ui class and TPortListBox to
// delete them. The timers are both members and children of the window: members are destroyed first
// and leave the child list, so QObject does not delete them a second time.
TfmInetIdServerSettings::~TfmInetIdServerSettings() = default;

// 1. The stored settings into the controls and the working copies.
void TfmInetIdServerSettings::LoadSettings() {
  FUnreadable = StoredSettingsUnreadable(
      TFolderSettingsStore::DefaultFolder(),
      {TMyServiceSettings::kSecurityValue, TMyServiceSettings::kConfigValue});
  if (FUnreadable) {
    // Nothing to show: the defaults would pass for the server's settings.
    FOptions.MayWrite = false;
    LoadLanguage(QString(), QStringLiteral("ls"));
    TranslateComponents(this, CurrentLanguageFile());
    FUi->seTCPPort->setSpecialValueText(QStringLiteral(" "));
    FUi->seTCPPort->setValue(FUi->seTCPPort->minimum());
    ShowPublicKey();
    return;
  }
  TMyServiceSettings settings;
  FStoredSettingsBroken = StoredDocumentBroken(TMyServiceSettings::kSecurityValue) ||
                          StoredDocumentBroken(TMyServiceSettings::kConfigValue);
  const TInetIdSecuritySettings& s = settings.SecuritySettings;
  const TInetIdConfigSettings& c = settings.ConfigSettings;

  // 2. The language of the stored settings.
  LoadLanguage(Text(s.Language), QStringLiteral("ls"));
  TranslateComponents(this, CurrentLanguageFile());

  // 3. and 4. The IP filter's copy and the ports.
  FFilterSettings = {QtList(c.FilterWhiteList), QtList(c.FilterBlackList), c.FilterKind};
  FPorts->Load(Text(c.PortList));

  // 5. PIN and permission-based access.
  FUi->cbUsePin->setChecked(c.UsePin);
  FUi->edPin->setText(Text(c.Pin));
  FUi->cbPinForViewer->setChecked(c.PinForViewer);
  FUi->cbUserAccess->setChecked(c.UseTransportACL);
  try {
    FTransportACL.UnSerialize(c.TransportACLData);
  } catch (const std::exception&) {
    // A damaged access list shows as empty; it is stored again only when OK is chosen.
    FTransportACL.ResetDefault();
  }

  // 6. The administration channels.
  FUi->cbAllowNamedPipes->setChecked(s.AllowNamedPipeSettings);
  FUi->cbNamedPipeRequireAdminRights->setChecked(s.NamedPipeSettingsForAdminsOnly);
  FUi->cbAllowTCP->setChecked(s.AllowTCPSettings);
  FUi->edTCPPassword->setText(Text(s.Password));
  FUi->seTCPPort->setValue(s.TCPSettingsPort);
  ShowTlsFingerprint();
  FUi->cbAutostartAdminModule->setChecked(s.AutostartAdminModule);

  // 7. and 8. The key pair and the logs.
  FServerPublicKey = c.ServerPublicKey;
  FServerPrivateKey = c.ServerPrivateKey;
  ShowPublicKey();
  FUi->cbLogEventAndError->setChecked(c.LogEventAndError);
  FUi->cbLogConnection->setChecked(c.LogConnection);
}

// The fingerprint that consoles connecting over TCP are to trust; the server makes its key at
// first start.
void TfmInetIdServerSettings::ShowTlsFingerprint() {
  const auto files = TAdminTlsFiles::ForHome(TProgramPaths::Home());
  const auto fingerprint = CertificateFileFingerprint(files.Certificate);
  FUi->edTCPFingerprint->setText(fingerprint ? QString::fromStdString(*fingerprint)
                                             : LangText("svc_fm_tls_key_pending"));
  // Wide enough for the whole fingerprint: a cut one cannot be compared.
  const QFontMetrics metrics = FUi->edTCPFingerprint->fontMetrics();
  FUi->edTCPFingerprint->setMinimumWidth(metrics.horizontalAdvance(FUi->edTCPFingerprint->text()) +
                                         4 * metrics.averageCharWidth());
  FUi->edTCPFingerprint->setCursorPosition(0);
}

// Only enables or disables; the values stay. SaveSettings reads disabled controls too, so
// switching TCP off and on again does not lose the password or port.
void TfmInetIdServerSettings::ApplyDependentControls() {
  FUi->cbNamedPipeRequireAdminRights->setEnabled(FUi->cbAllowNamedPipes->isChecked());
  const bool tcp = FUi->cbAllowTCP->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{FUi->lblTCPPassword, FUi->edTCPPassword,
                                                          FUi->lblTCPPort, FUi->seTCPPort})
    control->setEnabled(tcp);
  FUi->edPin->setEnabled(FUi->cbUsePin->isChecked());
  FUi->cbPinForViewer->setEnabled(FUi->cbUsePin->isChecked());
  FUi->btnSpecifyUsers->setEnabled(FUi->cbUserAccess->isChecked());
}

// Without root nothing can be saved or controlled: those buttons stay off. Settings that could
// not be read cannot be edited either.
void TfmInetIdServerSettings::ApplyWriteRights() {
  if (FOptions.MayWrite) return;
  for (QWidget* control : std::initializer_list<QWidget*>{
           FUi->btnOK, FUi->btnLang, FUi->btnFirewallIntegrate, FUi->btnGenerateNewKeyPair})
    control->setEnabled(false);
  if (FUnreadable)
    for (QWidget* page : std::initializer_list<QWidget*>{FUi->tsCommunication, FUi->tsAccess,
                                                         FUi->tsAuthentication, FUi->tsLog})
      page->setEnabled(false);
}

void TfmInetIdServerSettings::ShowNotice() {
  QStringList lines;
  if (FUnreadable)
    lines << LangText("svc_fm_settings_unreadable").arg(QString::fromStdString(*FUnreadable));
  else if (!FOptions.MayWrite)
    lines << LangText("svc_fm_settings_read_only");
  if (FStoredSettingsBroken) lines << LangText("svc_fm_settings_broken_settings");
  FUi->lblNotice->setText(lines.join(QLatin1Char('\n')));
  FUi->lblNotice->setVisible(!lines.isEmpty());
}

void TfmInetIdServerSettings::ShowServiceState() {
  // The label rests on the server's instance event, whereas SetServiceButtons asks the service
  // layer, so the two can differ, for instance while a service is starting.
  const bool stopped = CheckInstanceEvent(kServerInstanceEvent, true);
  FUi->lbState->setText(LangText("svc_fm_settings_state")
                            .arg(LangText(stopped ? "svc_fm_settings_state_stoped"
                                                  : "svc_fm_settings_state_running")));
}

// Enables just the actions that fit the state. With write rights, a missing service leaves only
// Install; an installed and stopped one gives Uninstall and Start; a running one gives Uninstall
// and Stop.
void TfmInetIdServerSettings::SetServiceButtons() {
  const bool installed = FService.IsServiceInstalled();
  // The running state is asked only for an installed service; otherwise it counts as not running.
  const bool running = installed && FService.IsServiceRunning();
  const bool may = FOptions.MayWrite;
  FUi->btnInstall->setEnabled(may && !installed);
  FUi->btnUninstall->setEnabled(may && installed);
  FUi->btnStart->setEnabled(may && installed && !running);
  FUi->btnStop->setEnabled(may && installed && running);
}

// Failures are not reported here: the buttons show what the service manager says afterwards.
void TfmInetIdServerSettings::RunServiceAction(TServiceAction AAction) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  switch (AAction) {
    case TServiceAction::Install:
      FService.InstallService();
      break;
    case TServiceAction::Uninstall:
      FService.UninstallService();
      break;
    case TServiceAction::Start:
      FService.ControlServerService(true);
      break;
    case TServiceAction::Stop:
      FService.ControlServerService(false);
      break;
  }
  QApplication::restoreOverrideCursor();
  SetServiceButtons();
  FUpdateServiceButtonsTimer.start();
}

// The server program does the work as its own process ("-firewall") and ends.
void TfmInetIdServerSettings::IntegrateFirewall() {
  // A runner supplied in the options takes the place of the default one, which lets a caller
  // intercept the process start.
  ICommandRunner& runner =
      FOptions.Service.Runner ? *FOptions.Service.Runner : TProcessRunner::Default();
  runner.Spawn({FService.ProgramPath().string(), "-firewall"});
}

void TfmInetIdServerSettings::AddPort() {
  TfmPortNumber dialog(this, FPorts->SelectedPort(kDefaultPort));
  // Changes the list in the window only; the ports are stored when SaveSettings reads CommaText.
  if (dialog.exec() == QDialog::Accepted) FPorts->Add(dialog.Port());
}

void TfmInetIdServerSettings::EditPort() {
  // Without a selection there is no entry to replace, so the prompt is not opened.
  if (!FPorts->HasSelection()) return;
  TfmPortNumber dialog(this, FPorts->SelectedPort(kDefaultPort));
  if (dialog.exec() == QDialog::Accepted) FPorts->ReplaceSelected(dialog.Port());
}

void TfmInetIdServerSettings::OpenIPFilter() {
  TfmIPFilter dialog(this, FFilterSettings.Kind == TInetIdConfigSettings::kFilterBlackList);
  // The dialog gets its own copies, and before exec, so that they are there when it is first
  // shown.
  dialog.BlackList = FFilterSettings.BlackList;
  dialog.WhiteList = FFilterSettings.WhiteList;
  // Leaving here on cancel drops the dialog's copies and keeps the former filter untouched.
  if (dialog.exec() != QDialog::Accepted) return;
  FFilterSettings.BlackList = dialog.BlackList;
  FFilterSettings.WhiteList = dialog.WhiteList;
  FFilterSettings.Kind = dialog.FilterKind();
}

// The users and groups of the stored address books: only the headers file is read, and no server
// is asked.
void TfmInetIdServerSettings::SpecifyUsers() {
  // The page works on this copy of the list, so cancelling leaves FTransportACL as it was. The
  // copy and the books are declared before the page and therefore outlive it.
  TMyIdTransportAccess transportAccess;
  transportAccess.ACL.Assign(FTransportACL);
  TMyABContext books;
  QFile headers(QString::fromStdString((TProgramPaths::Home() / "data" / "data.xml").string()));
  // A missing or unreadable headers file is no error: the page then opens with an empty set of
  // books.
  if (headers.open(QIODevice::ReadOnly)) {
    try {
      LoadContextHeaders(books, headers.readAll().toStdString());
    } catch (const std::exception&) {
      books.ResetDefault();  // unreadable books offer no principals; entries show their IDs
    }
  }
  TfmAccessPage page(this, transportAccess, TMyAccessMaps::IdTransportMap(),
                     books.UserAccessContext);
  if (page.exec() == QDialog::Accepted) FTransportACL.Assign(page.ObjectACL());
}

void TfmInetIdServerSettings::StartKeyGeneration() {
  // One generation at a time; a second start would replace the thread object while it is working.
  if (FGenerateRSAThread) return;
  // Cancel is switched off along with OK, since reject() would refuse to close the window anyway.
  for (QWidget* control :
       std::initializer_list<QWidget*>{FUi->btnOK, FUi->btnCancel, FUi->btnGenerateNewKeyPair})
    control->setEnabled(false);
  FUi->btnGenerateNewKeyPair->setText(LangText("svc_fm_settings_wait"));
  setCursor(Qt::WaitCursor);
  FUi->ActivityIndicatorRSA->setVisible(true);
  FGenerateRSAThread = std::make_unique<TMyEncryption::TGenerateRSAThread>(
      true, TMyEncryption::kServerKeyBits, TMyEncryption::kServerPrimeTestCount);
  FGenerateRSAThread->Start();
  // The result is polled by a timer, so it is taken over in the GUI thread, where touching the
  // controls is allowed.
  FGenerateRSAWatch.start();
}

void TfmInetIdServerSettings::TakeGeneratedKeyPair() {
  FGenerateRSAWatch.stop();
  // The thread has reported its end, but it is joined before its results are read and the object
  // is destroyed.
  FGenerateRSAThread->WaitFor();
  // After a failure both halves of the old pair stay. They are replaced only together, so public
  // and private key always match each other.
  if (FGenerateRSAThread->Succeeded()) {
    const auto& thread = *FGenerateRSAThread;
    // Each half is kept as one comma text, modulus first and exponent second, the same form in
    // which SaveSettings stores it.
    FServerPublicKey = ToCommaText({thread.PublicMod(), thread.PublicExp()});
    FServerPrivateKey = ToCommaText({thread.PrivateMod(), thread.PrivateExp()});
  }
  // Ends the generating state. It must come after the results are copied and before KeyPairReady,
  // so that a receiver of the signal can already save or close.
  FGenerateRSAThread.reset();
  FUi->btnOK->setEnabled(FOptions.MayWrite);
  FUi->btnCancel->setEnabled(true);
  FUi->btnGenerateNewKeyPair->setEnabled(FOptions.MayWrite);
  unsetCursor();
  FUi->ActivityIndicatorRSA->setVisible(false);
  ShowPublicKey();
  // Puts the button's normal caption back in place of the waiting text.
  TranslateComponents(this, CurrentLanguageFile());
  // Sent after a failed generation as well, so receivers cannot take it as proof of a new pair.
  emit KeyPairReady();
}

void TfmInetIdServerSettings::ShowPublicKey() {
  if (FServerPublicKey.empty()) return FUi->mPublicKey->clear();  // no key: no digest of nothing
  FUi->mPublicKey->setPlainText(Text(FServerPublicKey) + QStringLiteral("\n\nMD5: ") +
                                Text(TMyHashUtils::MD5(FServerPublicKey)));
}

// The language is stored at once, whatever becomes of the other settings.
void TfmInetIdServerSettings::SelectLanguage() {
  // Loaded afresh so that saving the language does not also write unconfirmed values from the
  // window.
  TMyServiceSettings settings;
  TfmMySelectLanguage dialog(this, Text(settings.SecuritySettings.Language),
                             QStringLiteral("*.ls"));
  if (dialog.exec() != QDialog::Accepted || dialog.SelectedLanguage().isEmpty()) return;
  const QString file = LanguageFilePath(dialog.SelectedLanguage(), QStringLiteral("ls"));
  // A language whose file is missing is neither switched to nor stored.
  if (!QFileInfo::exists(file)) return;
  SwitchLanguage(file);
  // SaveSettings loads the store again before writing, so a later OK keeps this choice although no
  // control holds it.
  settings.SecuritySettings.Language = dialog.SelectedLanguage().toStdString();
  settings.SaveSecurity();
}

// Captions that depend on data, after the language changed.
void TfmInetIdServerSettings::Retranslate() {
  ShowServiceState();
  ShowNotice();
  if (FGenerateRSAThread) FUi->btnGenerateNewKeyPair->setText(LangText("svc_fm_settings_wait"));
  adjustSize();  // longer texts (tabs, the notice) keep their room
}

void TfmInetIdServerSettings::ShowBalloon(QWidget* AControl, int APage, const char* AKey,
                                          int ADurationMs) {
  // The page is switched first because a control on a hidden page can neither take the focus nor
  // give a useful position for the balloon.
  FUi->pcSettings->setCurrentIndex(APage);
  AControl->setFocus();
  // The balloon is rich text, so both translated strings are escaped; a "<" in a language file
  // would otherwise be read as markup.
  const QString hint =
      QStringLiteral("<b>%1</b><br/>%2")
          .arg(LangText("information").toHtmlEscaped(), LangText(AKey).toHtmlEscaped());
  // Anchored at the middle of the lower edge: a field 200 wide and 24 high gives the point (100,
  // 24), converted to screen coordinates.
  QToolTip::showText(AControl->mapToGlobal(QPoint(AControl->width() / 2, AControl->height())), hint,
                     AControl, QRect(), ADurationMs);
}

// A secret that its box switches on must be given and long enough; otherwise a balloon at the
// field says which rule it breaks.
bool TfmInetIdServerSettings::SecretAccepted(const TSecretRule& ARule) {
  // A secret that is switched off is not checked, so an empty or short value may stay in its
  // field.
  if (!ARule.Switch->isChecked()) return true;
  const qsizetype length = ARule.Field->text().size();  // as typed, blanks included
  if (length == 0) {
    ShowBalloon(ARule.Field, ARule.Page, ARule.EmptyKey, ARule.EmptyHintMs);
    return false;
  }
  // The minimum itself is enough: with MinLength 5, four characters are refused and five pass.
  if (length < ARule.MinLength) {
    ShowBalloon(ARule.Field, ARule.Page, ARule.ShortKey, kHintMs);
    return false;
  }
  return true;
}

bool TfmInetIdServerSettings::ConfirmAndSave() {
  // Callable from outside through the public interface, so it does not rely on the OK button being
  // disabled.
  if (FGenerateRSAThread || !FOptions.MayWrite) return false;
  const TSecretRule password{FUi->cbAllowTCP,
                             FUi->edTCPPassword,
                             kAccessPage,
                             kMinPasswordLength,
                             "svc_fm_settings_empty_pass_does_not_allowed",
                             kEmptyPasswordHintMs,
                             "svc_fm_settings_pass_length_error"};
  const TSecretRule pin{FUi->cbUsePin,
                        FUi->edPin,
                        kCommunicationPage,
                        kMinPinLength,
                        "svc_fm_settings_empty_pin_does_not_allowed",
                        kHintMs,
                        "svc_fm_settings_pin_length_error"};
  // The password is checked first, and the PIN only if it passes, so at most one balloon appears
  // and the page changes once.
  if (!SecretAccepted(password) || !SecretAccepted(pin)) return false;
  if (!SaveSettings()) {
    // The store kept the old documents; the input stays so that nothing typed is lost.
    ShowWarningBox(this, LangText("attention"), LangText("svc_fm_settings_save_error"));
    return false;
  }
  // Reached only after a successful save, so an accepted dialog means that the settings are
  // stored.
  accept();
  return true;
}

// A freshly loaded copy takes what the window shows, so settings without a control here keep
// their stored values.
bool TfmInetIdServerSettings::SaveSettings() {
  TMyServiceSettings settings;
  TInetIdConfigSettings& c = settings.ConfigSettings;
  TInetIdSecuritySettings& s = settings.SecuritySettings;
  c.PortList = FPorts->CommaText().toStdString();
  c.UsePin = FUi->cbUsePin->isChecked();
  c.Pin = FUi->edPin->text().trimmed().toStdString();
  c.PinForViewer = FUi->cbPinForViewer->isChecked();
  c.UseTransportACL = FUi->cbUserAccess->isChecked();
  c.TransportACLData = FTransportACL.Serialize();
  s.AllowNamedPipeSettings = FUi->cbAllowNamedPipes->isChecked();
  s.NamedPipeSettingsForAdminsOnly = FUi->cbNamedPipeRequireAdminRights->isChecked();
  s.AllowTCPSettings = FUi->cbAllowTCP->isChecked();
  s.Password = FUi->edTCPPassword->text().toStdString();
  s.TCPSettingsPort = FUi->seTCPPort->value();
  s.AutostartAdminModule = FUi->cbAutostartAdminModule->isChecked();
  c.LogEventAndError = FUi->cbLogEventAndError->isChecked();
  c.LogConnection = FUi->cbLogConnection->isChecked();
  // Still the loaded pair unless a generation has succeeded since, so an ordinary save does not
  // change the server's identity.
  c.ServerPublicKey = FServerPublicKey;
  c.ServerPrivateKey = FServerPrivateKey;
  c.FilterWhiteList = StdList(FFilterSettings.WhiteList);
  c.FilterBlackList = StdList(FFilterSettings.BlackList);
  c.FilterKind = FFilterSettings.Kind;
  // The result decides in ConfirmAndSave whether the window closes or stays open with a warning.
  return settings.Save();
}

}  // namespace tarvox

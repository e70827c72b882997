#pragma once
// The server's configuration window: service control, and every stored setting that has a
// control here. It edits the stored settings only and never talks to a running server. Working
// copies live in the window until OK saves them (the language is stored at once).
#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "ZelmEncryption.h"
#include "uServiceControl.h"
#include "uUserAccess.h"

class QCheckBox;
class QLineEdit;

namespace Ui {
class TfmInetIdServerSettings;
}

namespace tarvox {

class TPortListBox;

struct TConfigWindowOptions {
  // Saving the settings and controlling the service need root; without it the window opens
  // read-only and says so.
  bool MayWrite = true;
  // The service layer; an empty ProgramPath means TarvoxService beside this program (it is also
  // the program started for "Integrate with firewall").
  TServiceControlOptions Service;
  static TConfigWindowOptions ForThisProcess();
};

class TfmInetIdServerSettings : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kServicePage = 0;
  static constexpr int kCommunicationPage = 1;
  static constexpr int kAccessPage = 2;
  static constexpr int kAuthenticationPage = 3;
  static constexpr int kLogPage = 4;
  static constexpr int kStatusIntervalMs = 2000;
  static constexpr int kServiceButtonsDelayMs = 5000;
  static constexpr int kMinPasswordLength = 5;
  static constexpr int kMinPinLength = 5;

  explicit TfmInetIdServerSettings(
      TConfigWindowOptions AOptions = TConfigWindowOptions::ForThisProcess(),
      QWidget* AParent = nullptr);
  ~TfmInetIdServerSettings() override;
  Ui::TfmInetIdServerSettings& Form() { return *FUi; }

  // The IP filter's working copy.
  struct TFilterLists {
    QStringList WhiteList;
    QStringList BlackList;
    int Kind = 2;
  };
  const TFilterLists& FilterSettings() const { return FFilterSettings; }
  const TMyACL& TransportACL() const { return FTransportACL; }
  bool Generating() const { return FGenerateRSAThread != nullptr; }

  // "OK": validates (balloon hints), saves and closes; false when it stayed open.
  bool ConfirmAndSave();
  // The state label and the service buttons afresh.
  void ShowServiceState();
  void SetServiceButtons();

 signals:
  // The key pair generation ended and its result is shown.
  void KeyPairReady();

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* AEvent) override;

 private:
  void LoadSettings();
  // Everything the window would save, as one text: unsaved changes are a difference to the text
  // taken when the settings were loaded.
  QString ShownSettings();
  void ApplyDependentControls();
  void ShowTlsFingerprint();
  void ApplyWriteRights();
  void ShowNotice();
  void ShowBalloon(QWidget* AControl, int APage, const char* AKey, int ADurationMs);
  struct TSecretRule {
    QCheckBox* Switch;
    QLineEdit* Field;
    int Page;
    int MinLength;
    const char* EmptyKey;
    int EmptyHintMs;
    const char* ShortKey;
  };
  bool SecretAccepted(const TSecretRule& ARule);
  bool SaveSettings();
  enum class TServiceAction { Install, Uninstall, Start, Stop };
  void RunServiceAction(TServiceAction AAction);
  void IntegrateFirewall();
  void AddPort();
  void EditPort();
  void OpenIPFilter();
  void SpecifyUsers();
  void StartKeyGeneration();
  void TakeGeneratedKeyPair();
  void ShowPublicKey();
  void SelectLanguage();
  void Retranslate();

  std::unique_ptr<Ui::TfmInetIdServerSettings> FUi;
  std::unique_ptr<TPortListBox> FPorts;
  TConfigWindowOptions FOptions;
  TServiceControl FService;
  TFilterLists FFilterSettings;
  TMyACL FTransportACL;
  std::string FServerPublicKey;
  std::string FServerPrivateKey;
  std::unique_ptr<TMyEncryption::TGenerateRSAThread> FGenerateRSAThread;
  QTimer FGenerateRSAWatch;
  QTimer FUpdateStatusTimer;
  QTimer FUpdateServiceButtonsTimer;
  bool FStoredSettingsBroken = false;
  std::optional<std::string> FUnreadable;  // why the stored settings could not be read
  QString FShownAtLoad;
};

}  // namespace tarvox

// The configuration window on real settings files in a temporary home: what it shows of the
// stored settings, its checks before saving, the port list, the IP filter and its range editor,
// key generation, the service buttons against a recording systemctl, a damaged store, a failed
// save, the language, and screenshots of every page and dialog in both languages.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <fstream>
#include <sstream>

#include "ConfigTestSupport.h"
#include "LangReader.h"
#include "TestSupport.h"
#include "TfmAccessPage.h"
#include "TfmFilterIPRange.h"
#include "TfmIPFilter.h"
#include "TfmInetIdServerSettings.h"
#include "TfmMySelectLanguage.h"
#include "TfmPortNumber.h"
#include "ZelmLanguageSetup.h"
#include "addressbook/test_manager_world.h"
#include "uAccessMaps.h"
#include "uAddressBookContexts.h"
#include "uHashAndBase64.h"
#include "uInstanceLock.h"
#include "uMyControls.h"
#include "uMyIniFile.h"
#include "uTranslateComponents.h"
#include "uUserAccess.h"
#include "ui/UiTestSupport.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

QString LanguageFile(const char* AName) {
  return LanguageFilePath(QString::fromLatin1(AName), QStringLiteral("ls"));
}

QStringList Rows(QListWidget* AList) {
  QStringList Result;
  for (int I = 0; I < AList->count(); ++I) Result << AList->item(I)->text();
  return Result;
}

// An empty string means that no row is selected.
QString Current(QListWidget* AList) {
  return AList->currentItem() ? AList->currentItem()->text() : QString();
}

// Answers the port prompt: remembers the number it opened with, then sets APort and confirms.
TModalWatcher::TAnswer AnswerPort(int APort, int* AShown = nullptr) {
  // The answer runs later, inside the dialog's event loop, so APort is copied; AShown is a bare
  // pointer and its target must live until then. The shown number is read before setValue
  // overwrites it.
  return [APort, AShown](QWidget* ADialog) {
    auto* Port = Find<QSpinBox>(ADialog, "sePort");
    if (AShown) *AShown = Port->value();
    Port->setValue(APort);
    Find<QPushButton>(ADialog, "btnOK")->click();
  };
}

}  // namespace

class TConfigWindowTest : public QObject {
  Q_OBJECT

 private:
  // Replaced before each test function and each data row, so no stored file, log or service mark
  // carries over. The windows are locals of the tests and are gone before cleanup resets it.
  std::unique_ptr<TConfigTestHome> FHome;

  // The window shows what is stored when it is opened, so a test calls FHome->Store first. With
  // AMayWrite false it opens as it does for a user who may not change the settings.
  std::unique_ptr<TfmInetIdServerSettings> OpenWindow(bool AMayWrite = true) {
    auto Window = std::make_unique<TfmInetIdServerSettings>(FHome->WindowOptions(AMayWrite));
    Window->show();
    return Window;
  }

 private slots:
  // The language folder has to be set before the first switch, because the path of the language
  // file is looked up there.
  void initTestCase() {
    SetUpConfigTestEnvironment();
    QVERIFY(SwitchLanguage(LanguageFile("English")));
  }
  void init() { FHome = std::make_unique<TConfigTestHome>(); }
  // Runs after a failed test too, where a QCOMPARE returned early. The language belongs to the
  // whole process, so a test that ended in German would otherwise break the English texts the next
  // one compares.
  void cleanup() {
    SwitchLanguage(LanguageFile("English"));
    FHome.reset();
  }

  void ShowsTheStoredSettingsAndOkKeepsWhatHasNoControlHere() {
    FHome->Store([](TMyServiceSettings& S) {
      auto& C = S.ConfigSettings;
      // Unsorted on purpose and with two entries that are no ports: "x" is no number and 70000 is
      // above 65535. The list must show 5655 and 5657, and OK must write back just these two.
      C.PortList = "5657, x, 5655, 70000";
      C.UsePin = true;
      C.Pin = "12345";
      C.PinForViewer = true;
      C.LogConnection = false;
      C.UseIPv6 = true;
      C.AutoImportABId = "{AB-1}";
      C.AddressBookSettings = "kept";
      C.FilterBlackList = {"10.0.0.1"};
      C.ServerPublicKey = "PUBMOD,010001";
      C.ServerPrivateKey = "PRIVMOD,0203";
      S.SecuritySettings.AllowTCPSettings = true;
      S.SecuritySettings.Password = "secret1";
      S.SecuritySettings.TCPSettingsPort = 5999;
      S.SecuritySettings.Language = "English";
    });
    auto Window = OpenWindow();
    auto* Ports = Find<QListWidget>(Window.get(), "lbPorts");
    QCOMPARE(Rows(Ports), QStringList({"5655", "5657"}));
    // The first row of the sorted list is selected on opening, not the first port as stored.
    QCOMPARE(Current(Ports), QStringLiteral("5655"));
    QVERIFY(Find<QCheckBox>(Window.get(), "cbUsePin")->isChecked());
    QCOMPARE(Find<QLineEdit>(Window.get(), "edPin")->text(), QStringLiteral("12345"));
    // The stored PIN switch is on, so the box that depends on it can be used. User access was not
    // switched on, so the button for choosing users is still off.
    QVERIFY(Find<QCheckBox>(Window.get(), "cbPinForViewer")->isEnabled());
    QVERIFY(!Find<QPushButton>(Window.get(), "btnSpecifyUsers")->isEnabled());
    QCOMPARE(Find<QLineEdit>(Window.get(), "edTCPPassword")->text(), QStringLiteral("secret1"));
    QCOMPARE(Find<QSpinBox>(Window.get(), "seTCPPort")->value(), 5999);
    QVERIFY(!Find<QCheckBox>(Window.get(), "cbLogConnection")->isChecked());
    // The box shows the key, an empty line and the MD5 of the key text as stored, comma and
    // exponent included.
    QCOMPARE(Find<QPlainTextEdit>(Window.get(), "mPublicKey")->toPlainText(),
             QStringLiteral("PUBMOD,010001\n\nMD5: ") +
                 QString::fromStdString(TMyHashUtils::MD5("PUBMOD,010001")));
    QVERIFY(!Find<QLabel>(Window.get(), "lblNotice")->isVisible());

    // Changes as a person makes them; the dependent controls follow the boxes.
    Find<QCheckBox>(Window.get(), "cbUserAccess")->click();
    QVERIFY(Find<QPushButton>(Window.get(), "btnSpecifyUsers")->isEnabled());
    // click() toggles, and TCP settings were stored as allowed, so this switches them off and
    // disables the password field.
    Find<QCheckBox>(Window.get(), "cbAllowTCP")->click();
    QVERIFY(!Find<QLineEdit>(Window.get(), "edTCPPassword")->isEnabled());
    // The stored settings never touched this box; the click can switch it off only because it is
    // on by default.
    Find<QCheckBox>(Window.get(), "cbAllowNamedPipes")->click();
    QVERIFY(!Find<QCheckBox>(Window.get(), "cbNamedPipeRequireAdminRights")->isEnabled());
    auto* Pin = Find<QLineEdit>(Window.get(), "edPin");
    Pin->clear();
    // Typed with spaces on both sides to show that the stored PIN is trimmed.
    QTest::keyClicks(Pin, QStringLiteral(" 67890 "));
    Find<QCheckBox>(Window.get(), "cbLogConnection")->click();
    Find<QPushButton>(Window.get(), "btnOK")->click();
    QVERIFY(!Window->isVisible());
    QCOMPARE(Window->result(), int(QDialog::Accepted));

    // Read afresh from the files after the window has closed, so these checks cover the save and
    // not the window's memory.
    auto Stored = FHome->Stored();
    const auto& C = Stored->ConfigSettings;
    const auto& S = Stored->SecuritySettings;
    // The list is written in its cleaned form: sorted, without blanks and without the two unusable
    // entries.
    QCOMPARE(C.PortList, std::string("5655,5657"));
    QCOMPARE(C.Pin, std::string("67890"));
    QVERIFY(C.UsePin && C.PinForViewer && C.UseTransportACL && C.LogConnection);
    QVERIFY(!S.AllowTCPSettings && !S.AllowNamedPipeSettings);
    // Switching TCP settings off disables the password field but does not erase the password or
    // the port.
    QCOMPARE(S.Password, std::string("secret1"));
    QCOMPARE(S.TCPSettingsPort, 5999);
    // Settings without a control here keep their stored values.
    QVERIFY(C.UseIPv6);
    QCOMPARE(C.AutoImportABId, std::string("{AB-1}"));
    QCOMPARE(C.AddressBookSettings, std::string("kept"));
    QCOMPARE(C.FilterBlackList, std::vector<std::string>{"10.0.0.1"});
    QCOMPARE(C.ServerPublicKey, std::string("PUBMOD,010001"));
    QCOMPARE(C.ServerPrivateKey, std::string("PRIVMOD,0203"));
    QCOMPARE(S.Language, std::string("English"));
  }

  // Each row gives the state of the four controls, then the expected refusal key with the page it
  // leads to, or the PIN that must be stored. For accepted rows the page is not looked at.
  void OkChecksPasswordAndPinFirst_data() {
    QTest::addColumn<bool>("AllowTcp");
    QTest::addColumn<QString>("Password");
    QTest::addColumn<bool>("UsePin");
    QTest::addColumn<QString>("Pin");
    QTest::addColumn<QString>("Refusal");  // empty: saved
    QTest::addColumn<int>("Page");
    QTest::addColumn<QString>("StoredPin");
    const int Access = TfmInetIdServerSettings::kAccessPage;
    const int Communication = TfmInetIdServerSettings::kCommunicationPage;
    QTest::newRow("TCP on, empty password")
        << true << "" << false << ""
        << "svc_fm_settings_empty_pass_does_not_allowed" << Access << "";
    // With the next row this fixes the limit for the password: four characters are refused, five
    // are accepted.
    QTest::newRow("TCP on, four characters") << true << "abcd" << false << ""
                                             << "svc_fm_settings_pass_length_error" << Access << "";
    QTest::newRow("TCP on, five characters") << true << "abcde" << false << ""
                                             << "" << 0 << "";
    QTest::newRow("TCP off, empty password") << false << "" << false << ""
                                             << "" << 0 << "";
    QTest::newRow("PIN on, empty")
        << false << "" << true << ""
        << "svc_fm_settings_empty_pin_does_not_allowed" << Communication << "";
    QTest::newRow("PIN on, four characters")
        << false << "" << true << "1234"
        << "svc_fm_settings_pin_length_error" << Communication << "";
    QTest::newRow("PIN on, five characters") << false << "" << true << "12345"
                                             << "" << 0 << "12345";
    // Five characters with the blank, so the length check passes, although the PIN that is stored
    // has four. Trimming before the check would refuse this row.
    QTest::newRow("PIN counted as typed, stored trimmed") << false << "" << true << " 1234"
                                                          << "" << 0 << "1234";
    // Without the PIN switch the length does not matter, but the text is still saved, here " 12 "
    // as "12".
    QTest::newRow("PIN off, no rule, still stored trimmed") << false << "" << false << " 12 "
                                                            << "" << 0 << "12";
    // Both fields are wrong; a single refusal is expected, and it must be the one about the
    // password.
    QTest::newRow("password is checked before the PIN")
        << true << "" << true << ""
        << "svc_fm_settings_empty_pass_does_not_allowed" << Access << "";
  }
  // setChecked and setText put the controls into the row's state whatever the defaults are, unlike
  // click(), which would toggle.
  void OkChecksPasswordAndPinFirst() {
    QFETCH(bool, AllowTcp);
    QFETCH(QString, Password);
    QFETCH(bool, UsePin);
    QFETCH(QString, Pin);
    QFETCH(QString, Refusal);
    QFETCH(int, Page);
    QFETCH(QString, StoredPin);
    auto Window = OpenWindow();
    Find<QCheckBox>(Window.get(), "cbAllowTCP")->setChecked(AllowTcp);
    Find<QLineEdit>(Window.get(), "edTCPPassword")->setText(Password);
    Find<QCheckBox>(Window.get(), "cbUsePin")->setChecked(UsePin);
    Find<QLineEdit>(Window.get(), "edPin")->setText(Pin);
    auto* Pages = Find<TMyPageControl>(Window.get(), "pcSettings");
    // Starts on a page that no row expects, so a refusal has to turn the page itself for the check
    // below to hold.
    Pages->setCurrentIndex(TfmInetIdServerSettings::kLogPage);
    Find<QPushButton>(Window.get(), "btnOK")->click();
    if (Refusal.isEmpty()) {
      QVERIFY(!Window->isVisible());
      QCOMPARE(QString::fromStdString(FHome->Stored()->ConfigSettings.Pin), StoredPin);
      QCOMPARE(FHome->Stored()->SecuritySettings.AllowTCPSettings, AllowTcp);
      return;
    }
    QVERIFY(Window->isVisible());
    QCOMPARE(Pages->currentIndex(), Page);
    // The balloon is a tool tip with rich text, so the message is compared in its HTML-escaped
    // form.
    QVERIFY2(QToolTip::text().contains(LangText(Refusal.toLatin1().constData()).toHtmlEscaped()),
             qPrintable(QToolTip::text()));
    // Nothing was stored in this fresh home before, so a refused OK must leave both files missing,
    // including the one whose fields were in order.
    QVERIFY(!std::filesystem::exists(FHome->SettingsFile("config")));
    QVERIFY(!std::filesystem::exists(FHome->SettingsFile("security")));
    // The cursor must be in the field that has to be corrected, so the user can type at once.
    QCOMPARE(
        Window->focusWidget(),
        Find<QLineEdit>(Window.get(),
                        Page == TfmInetIdServerSettings::kAccessPage ? "edTCPPassword" : "edPin"));
    // One row is enough for the pictures. The balloon is a top-level widget of its own, outside
    // the window's screenshot, and is found by the name of Qt's internal class.
    if (QTest::currentDataTag() == QByteArray("TCP on, four characters")) {
      SaveScreenshot(Window.get(), QStringLiteral("config_password_refused_English"));
      for (QWidget* Top : QApplication::topLevelWidgets())
        if (Top->inherits("QTipLabel") && Top->isVisible())
          SaveScreenshot(Top, QStringLiteral("config_password_balloon_English"));
    }
  }

  void PortListAddEditRemove() {
    // Stored out of order; the list shows 5655 and 5657, so row 1 is 5657.
    FHome->Store([](TMyServiceSettings& S) { S.ConfigSettings.PortList = "5657,5655"; });
    auto Window = OpenWindow();
    auto* Ports = Find<QListWidget>(Window.get(), "lbPorts");
    auto* Add = Find<QPushButton>(Window.get(), "btnPortAdd");
    auto* Edit = Find<QPushButton>(Window.get(), "btnPortEdit");
    auto* Remove = Find<QPushButton>(Window.get(), "btnPortRemove");
    TModalWatcher Watcher;
    int Shown = 0;

    // Add opens with the selected entry's number and keeps the list sorted.
    Ports->setCurrentRow(1);
    // The answer is queued before the click, because click() does not return until the modal
    // prompt is closed.
    Watcher.Queue(AnswerPort(5656, &Shown));
    Add->click();
    QCOMPARE(Shown, 5657);
    QCOMPARE(Rows(Ports), QStringList({"5655", "5656", "5657"}));
    // The new entry is selected, so a following Edit or Remove works on it.
    QCOMPARE(Current(Ports), QStringLiteral("5656"));
    // A listed number changes nothing.
    Watcher.Queue(AnswerPort(5655));
    Add->click();
    QCOMPARE(Rows(Ports), QStringList({"5655", "5656", "5657"}));
    // Editing to a listed number only selects it; to a new one replaces the entry.
    Watcher.Queue(AnswerPort(5657));
    // The number that was to be edited stays in the list: taking it out would lose a port merely
    // because the new number exists already.
    Edit->click();
    QCOMPARE(Rows(Ports), QStringList({"5655", "5656", "5657"}));
    QCOMPARE(Current(Ports), QStringLiteral("5657"));
    Watcher.Queue(AnswerPort(80));
    Edit->click();
    // Sorted by number: 80 comes before 5655, where sorting as text would put it last. The entry
    // 5657 is gone because it was selected when Edit was pressed.
    QCOMPARE(Rows(Ports), QStringList({"80", "5655", "5656"}));
    QCOMPARE(Current(Ports), QStringLiteral("80"));
    // Closing the prompt any other way is cancel.
    Watcher.Queue([](QWidget* ADialog) {
      SaveScreenshot(ADialog, QStringLiteral("config_port_dialog_English"));
      ADialog->close();
    });
    // The prompt is closed by its window and not by a button; the selected 80 must stay as it is.
    Edit->click();
    QCOMPARE(Rows(Ports), QStringList({"80", "5655", "5656"}));
    // Removing the last row selects the new last row.
    Ports->setCurrentRow(2);
    // Row 2 is 5656. With it gone the list has two rows, and the selection moves up to 5655, the
    // new end.
    Remove->click();
    QCOMPARE(Rows(Ports), QStringList({"80", "5655"}));
    QCOMPARE(Current(Ports), QStringLiteral("5655"));
    // Two more presses without choosing a row empty the list: the first removes 5655, and the
    // selection moves to 80 for the second.
    Remove->click();
    Remove->click();
    QCOMPARE(Ports->count(), 0);
    Edit->click();  // nothing selected: no prompt
    // Two prompts from Add and three from Edit. The last press of Edit, on the empty list, must
    // not have opened a sixth.
    QCOMPARE(Watcher.Seen().size(), std::size_t(5));

    // An empty list is saved as an empty PortList.
    Find<QPushButton>(Window.get(), "btnOK")->click();
    QVERIFY(!Window->isVisible());
    QCOMPARE(FHome->Stored()->ConfigSettings.PortList, std::string());
    QCOMPARE(FHome->Stored()->ConfigSettings.Ports(), std::vector<std::uint16_t>{});
  }

  // First and Last are the texts typed into the dialog; a row for a single address uses only
  // First. Warning is the key of the expected message, and Entry the text the filter list would
  // receive.
  void RangeDialogChecksTheAddresses_data() {
    QTest::addColumn<bool>("Single");
    QTest::addColumn<QString>("First");
    QTest::addColumn<QString>("Last");
    QTest::addColumn<QString>("Warning");  // empty: accepted
    QTest::addColumn<QString>("Entry");
    QTest::newRow("single address") << true << "192.168.1.7"
                                    << ""
                                    << ""
                                    << "192.168.1.7";
    // Two parts are a valid address for inet_aton-style parsers, 10.1 meaning 10.0.0.1. The entry
    // keeps the text as typed and is not rewritten in long form.
    QTest::newRow("single, the parser's short form") << true << "10.1"
                                                     << ""
                                                     << ""
                                                     << "10.1";
    QTest::newRow("single, broadcast is the parser's no-address value")
        << true << "255.255.255.255"
        << ""
        << "fm_ip_filter_range_wrong_ip"
        << "";
    QTest::newRow("single, empty") << true << ""
                                   << ""
                                   << "fm_ip_filter_range_wrong_ip"
                                   << "";
    QTest::newRow("single, octet too large") << true << "300.1.1.1"
                                             << ""
                                             << "fm_ip_filter_range_wrong_ip"
                                             << "";
    // Compared as numbers with the first octet most significant (not in network byte order).
    QTest::newRow("range across a third octet") << false << "10.0.0.5"
                                                << "10.0.1.1"
                                                << ""
                                                << "10.0.0.5;10.0.1.1";
    // Unsigned: 128.x is above 127.x.
    QTest::newRow("range across the sign bit") << false << "127.0.0.1"
                                               << "128.0.0.1"
                                               << ""
                                               << "127.0.0.1;128.0.0.1";
    // As numbers these are 0x0A000101 and 0x0A000005, so the start lies above the end.
    QTest::newRow("range, start above end") << false << "10.0.1.1"
                                            << "10.0.0.5"
                                            << "fm_ip_filter_range_wrong_range"
                                            << "";
    // The start must be strictly below the end; one address belongs in the single field.
    QTest::newRow("range, start equals end") << false << "10.0.0.5"
                                             << "10.0.0.5"
                                             << "fm_ip_filter_range_wrong_range"
                                             << "";
    // By number the end would be the highest possible, but it equals the no-address value and
    // therefore counts as missing.
    QTest::newRow("range, end is broadcast") << false << "10.0.0.5"
                                             << "255.255.255.255"
                                             << "fm_ip_filter_range_wrong_range"
                                             << "";
    // An unreadable end gives the range message and not the one for a wrong address, which belongs
    // to the single field.
    QTest::newRow("range, empty end") << false << "10.0.0.5"
                                      << ""
                                      << "fm_ip_filter_range_wrong_range"
                                      << "";
  }
  void RangeDialogChecksTheAddresses() {
    QFETCH(bool, Single);
    QFETCH(QString, First);
    QFETCH(QString, Last);
    QFETCH(QString, Warning);
    QFETCH(QString, Entry);
    TfmFilterIPRange Dialog(nullptr);
    Dialog.show();
    // A new dialog starts with the range choice, so the rows for single addresses have to change
    // it.
    QVERIFY(Find<QRadioButton>(&Dialog, "rbIpRange")->isChecked());
    if (Single) {
      QTest::keyClicks(Find<QLineEdit>(&Dialog, "edSingleIp"), First);
      // An empty text types nothing; the choice is made by clicking.
      Find<QRadioButton>(&Dialog, "rbSingleIp")->click();
    } else {
      QTest::keyClicks(Find<QLineEdit>(&Dialog, "edRangeStart"), First);
      QTest::keyClicks(Find<QLineEdit>(&Dialog, "edRangeStop"), Last);
    }
    // Typing into the range fields must leave the range choice as it was.
    QCOMPARE(Find<QRadioButton>(&Dialog, "rbSingleIp")->isChecked(), Single);
    // No answer is queued: the watcher is here to record the warnings that OK brings up.
    TModalWatcher Watcher;
    Find<QPushButton>(&Dialog, "btnOK")->click();
    if (Warning.isEmpty()) {
      // Accepted input closes the dialog without a message, and Entry() gives one address, or
      // start and end joined by a semicolon.
      QCOMPARE(Dialog.result(), int(QDialog::Accepted));
      QCOMPARE(Dialog.Entry(), Entry);
      QVERIFY(Watcher.Seen().empty());
      return;
    }
    // Exactly one warning, and the dialog stays open so the input can be corrected.
    QCOMPARE(Watcher.Seen().size(), std::size_t(1));
    QCOMPARE(Watcher.Seen()[0].Text, LangText(Warning.toLatin1().constData()));
    QVERIFY(Dialog.isVisible());
  }

  void RangeDialogPasteButtonsAddressMenuAndOneTo255() {
    TfmFilterIPRange Dialog(nullptr);
    Dialog.show();
    TModalWatcher Watcher;
    auto* SingleIp = Find<QLineEdit>(&Dialog, "edSingleIp");
    auto* Start = Find<QLineEdit>(&Dialog, "edRangeStart");
    auto* Stop = Find<QLineEdit>(&Dialog, "edRangeStop");
    // Copied text often has blanks or a line end around it; the paste button strips them before it
    // checks the address.
    QApplication::clipboard()->setText(QStringLiteral("  10.1.2.3 \n"));
    Find<QToolButton>(&Dialog, "sbPasteSingleIp")->click();
    QCOMPARE(SingleIp->text(), QStringLiteral("10.1.2.3"));
    // Pasting into the single field also switches the choice to it, away from the default range.
    QVERIFY(Find<QRadioButton>(&Dialog, "rbSingleIp")->isChecked());
    // Refused text: a warning, the field keeps its text.
    Start->setText(QStringLiteral("10.9.9.9"));
    QApplication::clipboard()->setText(QStringLiteral("255.255.255.255"));
    Find<QToolButton>(&Dialog, "sbPasteRangeBegin")->click();
    QCOMPARE(Watcher.Seen().size(), std::size_t(1));
    QCOMPARE(Watcher.Seen()[0].Text, LangText("fm_ip_filter_range_wrong_ip"));
    QCOMPARE(Start->text(), QStringLiteral("10.9.9.9"));
    // No text on the clipboard: nothing at all.
    QApplication::clipboard()->clear();
    Find<QToolButton>(&Dialog, "sbPasteRangeEnd")->click();
    // The count is still the one from the refused paste before, so the empty clipboard brought no
    // second warning.
    QCOMPARE(Watcher.Seen().size(), std::size_t(1));
    QCOMPARE(Stop->text(), QString());

    Start->setText(QStringLiteral("192.168.4.77"));
    Find<QToolButton>(&Dialog, "btn255")->click();
    QCOMPARE(Start->text(), QStringLiteral("192.168.4.1"));
    QCOMPARE(Stop->text(), QStringLiteral("192.168.4.255"));
    QVERIFY(Find<QRadioButton>(&Dialog, "rbIpRange")->isChecked());

    // "<- IP": the machine's own addresses; choosing one fills the range start.
    QMenu* Addresses = Find<QToolButton>(&Dialog, "btnSelectIp")->menu();
    QVERIFY(Addresses != nullptr);
    QAction* Loopback = nullptr;
    // The other addresses depend on the machine the test runs on, so it looks for loopback alone.
    for (QAction* Item : Addresses->actions())
      if (Item->text() == QStringLiteral("127.0.0.1")) Loopback = Item;
    QVERIFY(Loopback != nullptr);
    Loopback->trigger();
    QCOMPARE(Start->text(), QStringLiteral("127.0.0.1"));
  }

  void IPFilterEditsOneListAndChoosesTheOtherKind() {
    // A plain address, an entry with one part too many and an entry of two empty parts. The last
    // two show how the dialog treats stored text it could not have produced itself.
    const std::vector<std::string> Black = {"10.0.0.1", "1.2.3.4;5.6.7.8;9.9.9.9", ";"};
    FHome->Store([&](TMyServiceSettings& S) {
      S.ConfigSettings.FilterBlackList = Black;
      S.ConfigSettings.FilterWhiteList = {"192.168.0.1;192.168.0.9"};
      S.ConfigSettings.FilterKind = TInetIdConfigSettings::kFilterBlackList;
    });
    auto Window = OpenWindow();
    TModalWatcher Watcher;

    // Cancel keeps lists and kind, whatever was done in the dialog.
    Watcher.Queue([](QWidget* ADialog) {
      auto* Ranges = Find<QListWidget>(ADialog, "lbRanges");
      Ranges->setCurrentRow(0);
      ADialog->findChild<QAction*>(QStringLiteral("actDelete"))->trigger();
      Find<QRadioButton>(ADialog, "rbUseWhiteList")->click();
      Find<QPushButton>(ADialog, "btnCancel")->click();
    });
    // The click returns after the dialog has closed, so what the window holds can be checked right
    // after it.
    Find<QPushButton>(Window.get(), "btnIPFilter")->click();
    // The deletion and the new kind were made on the dialog's own copy; the window still has three
    // entries and the old kind.
    QCOMPARE(Window->FilterSettings().BlackList.size(), qsizetype(3));
    QCOMPARE(Window->FilterSettings().Kind, TInetIdConfigSettings::kFilterBlackList);

    // The three-part entry shows as an empty row; editing it offers its first two parts.
    QStringList ShownRows, WhiteRows;
    // Starts as true so that the check below fails if the dialog's answer never ran.
    bool EditEnabledWithoutRow = true;
    // Captures by reference, which is sound because the click that runs this answer returns before
    // these variables go out of scope.
    Watcher.Queue([&](QWidget* ADialog) {
      auto* Ranges = Find<QListWidget>(ADialog, "lbRanges");
      QCOMPARE(Find<TMyTabControl>(ADialog, "tcPermissions")->currentIndex(), 0);
      QVERIFY(Find<QRadioButton>(ADialog, "rbUseBlackList")->isChecked());
      ShownRows = Rows(Ranges);
      // Read before a row is selected: without a selection there is nothing to edit.
      EditEnabledWithoutRow = ADialog->findChild<QAction*>(QStringLiteral("actEdit"))->isEnabled();
      SaveScreenshot(ADialog, QStringLiteral("config_ip_filter_dialog_English"));
      Ranges->setCurrentRow(1);
      // Opens the range editor inside this answer. It is served by the answer queued next, and
      // trigger() returns when the editor has closed.
      ADialog->findChild<QAction*>(QStringLiteral("actEdit"))->trigger();
      Find<TMyTabControl>(ADialog, "tcPermissions")->setCurrentIndex(1);
      // Both tabs share one list widget, which is filled anew when the tab changes, so the same
      // pointer now shows the white list.
      WhiteRows = Rows(Ranges);
      Find<TMyTabControl>(ADialog, "tcPermissions")->setCurrentIndex(0);
      // "Use white list" while the black list is shown.
      Find<QRadioButton>(ADialog, "rbUseWhiteList")->click();
      Find<QPushButton>(ADialog, "btnOK")->click();
    });
    // Answers the range editor for the three-part entry. OK without a change is enough to rewrite
    // the entry from the two parts shown.
    Watcher.Queue([](QWidget* ADialog) {
      QVERIFY(Find<QRadioButton>(ADialog, "rbIpRange")->isChecked());
      QCOMPARE(Find<QLineEdit>(ADialog, "edRangeStart")->text(), QStringLiteral("1.2.3.4"));
      QCOMPARE(Find<QLineEdit>(ADialog, "edRangeStop")->text(), QStringLiteral("5.6.7.8"));
      SaveScreenshot(ADialog, QStringLiteral("config_range_dialog_English"));
      Find<QPushButton>(ADialog, "btnOK")->click();
    });
    Find<QPushButton>(Window.get(), "btnIPFilter")->click();
    // The entry ";" has two parts, both empty, so it gets the separator with nothing on either
    // side, while the three-part entry fits neither form and shows nothing.
    QCOMPARE(ShownRows, QStringList({"10.0.0.1", "", " ... "}));
    QVERIFY(!EditEnabledWithoutRow);
    QCOMPARE(WhiteRows, QStringList({"192.168.0.1 ... 192.168.0.9"}));
    // The filter dialog twice and the range editor once.
    QCOMPARE(Watcher.Seen().size(), std::size_t(3));

    Find<QPushButton>(Window.get(), "btnOK")->click();
    const auto Stored = FHome->Stored();
    // Only the edited entry changed; the malformed one nobody touched is kept as it was.
    QCOMPARE(Stored->ConfigSettings.FilterBlackList,
             (std::vector<std::string>{"10.0.0.1", "1.2.3.4;5.6.7.8", ";"}));
    QCOMPARE(Stored->ConfigSettings.FilterWhiteList,
             std::vector<std::string>{"192.168.0.1;192.168.0.9"});
    // The kind was chosen while the black list was on show, so the choice of the list in force
    // does not depend on the tab.
    QCOMPARE(Stored->ConfigSettings.FilterKind, TInetIdConfigSettings::kFilterWhiteList);
  }

  // The users and groups come from the stored address books; the list is stored only by OK.
  void UsersOfTheStoredAddressBooksGetInternetIdAccess() {
    // The users must be on disk before the window is opened and the editor asks for them. The SIDs
    // come back in the order of the names, so Sids[0] is alice.
    const auto Sids = WriteStoredUsers({{"alice", "alice-pw"}, {"bob", "bob-pw"}});
    auto Window = OpenWindow();
    Find<QCheckBox>(Window.get(), "cbUserAccess")->click();
    TModalWatcher Watcher;
    QueueGrantTo(Watcher, QStringLiteral("alice"));
    Find<QPushButton>(Window.get(), "btnSpecifyUsers")->click();
    // The permission editor and the picker it opened, recorded in the order of opening.
    QCOMPARE(Watcher.Seen().size(), std::size_t(2));
    QCOMPARE(Watcher.Seen()[0].Title, QStringLiteral("Permissions for Internet-ID access"));
    // Cancel in the editor keeps what the window holds.
    Watcher.Queue([](QWidget* APage) { Find<QPushButton>(APage, "btnCancel")->click(); });
    Find<QPushButton>(Window.get(), "btnSpecifyUsers")->click();
    // Still the one entry for alice: the cancelled second visit neither dropped nor doubled it.
    QCOMPARE(Window->TransportACL().ACL.size(), std::size_t(1));
    // Closing the editor with OK changes the window's memory alone; the file appears with the
    // window's own OK.
    QVERIFY(!std::filesystem::exists(FHome->SettingsFile("config")));

    Find<QPushButton>(Window.get(), "btnOK")->click();
    const auto Stored = FHome->Stored();
    QVERIFY(Stored->ConfigSettings.UseTransportACL);
    // The list is stored as serialized text, so it is read back through the class itself and then
    // checked entry by entry.
    TMyACL Saved;
    Saved.UnSerialize(Stored->ConfigSettings.TransportACLData);
    QCOMPARE(Saved.ACL.size(), std::size_t(1));
    QCOMPARE(Saved.ACL[0]->Sid, Sids[0]);
    QVERIFY(Saved.ACL[0]->Allowed);
    QCOMPARE(Saved.ACL[0]->AccessMask, kAccessIdTransport);
  }

  void KeyGenerationBlocksClosing_data() {
    QTest::addColumn<bool>("Confirm");
    QTest::newRow("OK stores the new pair") << true;
    QTest::newRow("Cancel discards it") << false;
  }
  // Both rows run the same generation and part at the final button, so the old pair must be there
  // to be replaced or kept.
  void KeyGenerationBlocksClosing() {
    QFETCH(bool, Confirm);
    FHome->Store([](TMyServiceSettings& S) {
      S.ConfigSettings.ServerPublicKey = "OLDPUB,010001";
      S.ConfigSettings.ServerPrivateKey = "OLDPRIV,0203";
    });
    auto Window = OpenWindow();
    auto* Generate = Find<QPushButton>(Window.get(), "btnGenerateNewKeyPair");
    // The spy is connected before generation starts, so the signal cannot be emitted unseen.
    QSignalSpy Ready(Window.get(), &TfmInetIdServerSettings::KeyPairReady);
    Find<TMyPageControl>(Window.get(), "pcSettings")
        ->setCurrentIndex(TfmInetIdServerSettings::kAuthenticationPage);
    Generate->click();
    // The click returns while the generation is still running, so the busy state can be looked at
    // here.
    QVERIFY(Window->Generating());
    QCOMPARE(Generate->text(), LangText("svc_fm_settings_wait"));
    QVERIFY(!Generate->isEnabled() && !Find<QPushButton>(Window.get(), "btnOK")->isEnabled() &&
            !Find<QPushButton>(Window.get(), "btnCancel")->isEnabled());
    QVERIFY(Find<QProgressBar>(Window.get(), "ActivityIndicatorRSA")->isVisible());
    if (Confirm) SaveScreenshot(Window.get(), QStringLiteral("config_generating_English"));
    // Every way of closing is refused while the generation runs.
    QVERIFY(!Window->close());
    Window->reject();
    QTest::keyClick(Window.get(), Qt::Key_Escape);
    QVERIFY(Window->isVisible());
    // Saving is refused as well, not just closing: a direct call goes round the disabled OK
    // button.
    QVERIFY(!Window->ConfirmAndSave());

    // wait() runs the event loop, through which the result reaches the window. The limit of a
    // minute leaves room for slow machines; normally it returns as soon as the signal comes.
    QVERIFY(Ready.wait(60000));
    QVERIFY(!Window->Generating());
    QCOMPARE(Generate->text(), QStringLiteral("Generate new key"));
    QVERIFY(!Find<QProgressBar>(Window.get(), "ActivityIndicatorRSA")->isVisible());
    const QStringList Shown =
        Find<QPlainTextEdit>(Window.get(), "mPublicKey")->toPlainText().split(QLatin1Char('\n'));
    // Key, empty line and MD5 line, so index 0 is the key and index 2 the checksum.
    QCOMPARE(Shown.size(), qsizetype(3));
    const std::string NewPublic = Shown[0].toStdString();
    QCOMPARE(Shown[2],
             QStringLiteral("MD5: ") + QString::fromStdString(TMyHashUtils::MD5(NewPublic)));
    const std::vector<std::string> Parts = FromCommaText(NewPublic);
    QCOMPARE(Parts.size(), std::size_t(2));
    // Four bits per hex digit: 1024 / 4 = 256 digits, so a modulus that lost its leading zeros
    // would be noticed.
    QCOMPARE(Parts[0].size(), std::size_t(256));  // 1024 bits as hex
    // Hexadecimal for 65537, the usual public exponent, written with its leading zero.
    QCOMPARE(Parts[1], std::string("010001"));

    Find<QPushButton>(Window.get(), Confirm ? "btnOK" : "btnCancel")->click();
    QVERIFY(!Window->isVisible());
    const auto Stored = FHome->Stored();
    if (Confirm) {
      QCOMPARE(Stored->ConfigSettings.ServerPublicKey, NewPublic);
      QVERIFY(Stored->ConfigSettings.ServerPrivateKey != "OLDPRIV,0203");
      // Both halves begin with the same modulus, which shows that the stored private key belongs
      // to the stored public key.
      QCOMPARE(FromCommaText(Stored->ConfigSettings.ServerPrivateKey)[0], Parts[0]);
    } else {
      QCOMPARE(Stored->ConfigSettings.ServerPublicKey, std::string("OLDPUB,010001"));
      QCOMPARE(Stored->ConfigSettings.ServerPrivateKey, std::string("OLDPRIV,0203"));
    }
  }

  void ServiceButtonsDriveSystemctl() {
    auto Window = OpenWindow();
    auto* Install = Find<QPushButton>(Window.get(), "btnInstall");
    auto* Uninstall = Find<QPushButton>(Window.get(), "btnUninstall");
    auto* Start = Find<QPushButton>(Window.get(), "btnStart");
    auto* Stop = Find<QPushButton>(Window.get(), "btnStop");
    // The four states in the order Install, Uninstall, Start, Stop, so each step below can be
    // compared in one line.
    const auto Enabled = [&] {
      return QList<bool>{Install->isEnabled(), Uninstall->isEnabled(), Start->isEnabled(),
                         Stop->isEnabled()};
    };
    // Neither mark exists in a fresh home: not installed, so Install is the one button on offer.
    QCOMPARE(Enabled(), (QList<bool>{true, false, false, false}));
    SaveScreenshot(Window.get(), QStringLiteral("config_page_0_English"));

    // Compares whole lines of the log, arguments included, and reads the log anew for each
    // question.
    const auto Called = [&](const std::string& ALine) {
      const auto Calls = FHome->SystemctlCalls();
      return std::find(Calls.begin(), Calls.end(), ALine) != Calls.end();
    };
    Install->click();
    // The unit goes into the test's own folder. Each call of WindowOptions gives the same path, so
    // asking again here is fine.
    QVERIFY(std::filesystem::exists(FHome->WindowOptions().Service.UnitDir / "tarvox-id.service"));
    QVERIFY(Called("systemctl daemon-reload"));
    QVERIFY(Called("systemctl enable tarvox-id.service"));
    // Installed but not running. The fake systemctl set its installed mark on "enable", and the
    // buttons follow what it now answers.
    QCOMPARE(Enabled(), (QList<bool>{false, true, true, false}));
    // Besides the update at once, a second look is planned five seconds later. The test checks
    // that it is scheduled and does not wait for it.
    auto* Later = Window->findChild<QTimer*>(QStringLiteral("UpdateServiceButtonsTimer"));
    QVERIFY(Later->isActive() && Later->isSingleShot());
    QCOMPARE(Later->interval(), 5000);
    Start->click();
    QVERIFY(Called("systemctl start tarvox-id.service"));
    // While the service runs it can be stopped or uninstalled, but not installed or started again.
    QCOMPARE(Enabled(), (QList<bool>{false, true, false, true}));
    Stop->click();
    QVERIFY(Called("systemctl stop tarvox-id.service"));
    QCOMPARE(Enabled(), (QList<bool>{false, true, true, false}));
    Uninstall->click();
    QVERIFY(Called("systemctl disable tarvox-id.service"));
    QVERIFY(!std::filesystem::exists(FHome->WindowOptions().Service.UnitDir / "tarvox-id.service"));
    QCOMPARE(Enabled(), (QList<bool>{true, false, false, false}));

    // The firewall is the server program's own work, started and not waited for.
    Find<QPushButton>(Window.get(), "btnFirewallIntegrate")->click();
    // The program runs on its own after the click, so its log line may come later; qWaitFor keeps
    // the event loop going meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return !FHome->FakeServerCalls().empty(); }, 5000));
    QCOMPARE(FHome->FakeServerCalls(), std::vector<std::string>{"server -firewall"});

    // The state follows the server's instance mark, probed every 2 s.
    auto* State = Find<QLabel>(Window.get(), "lbState");
    // Stopped, as no process holds the instance mark; the fake systemctl's marks play no part in
    // this label.
    QCOMPARE(State->text(),
             LangText("svc_fm_settings_state").arg(LangText("svc_fm_settings_state_stoped")));
    auto* Probe = Window->findChild<QTimer*>(QStringLiteral("UpdateStatusTimer"));
    QVERIFY(Probe->isActive());
    QCOMPARE(Probe->interval(), 2000);
    {
      // The test takes the mark in the server's place. The block limits its life, so the mark is
      // free again for the last check.
      TInstanceLock Server;
      QVERIFY(Server.TryAcquire(kServerInstanceEvent));
      // Called directly to spare the two seconds until the next probe.
      Window->ShowServiceState();
      QCOMPARE(State->text(),
               LangText("svc_fm_settings_state").arg(LangText("svc_fm_settings_state_running")));
    }
    Window->ShowServiceState();
    QVERIFY(State->text().endsWith(LangText("svc_fm_settings_state_stoped")));
  }

  void WithoutRootTheWindowIsReadOnlyAndSaysSo() {
    // Installed and stopped is the state in which Uninstall and Start would be enabled, so finding
    // them disabled shows that the missing right decides.
    FHome->SetServiceState(true, false);
    auto Window = OpenWindow(false);
    auto* Notice = Find<QLabel>(Window.get(), "lblNotice");
    QVERIFY(Notice->isVisible());
    QCOMPARE(Notice->text(), LangText("svc_fm_settings_read_only"));
    for (const char* Name : {"btnOK", "btnInstall", "btnUninstall", "btnStart", "btnStop",
                             "btnFirewallIntegrate", "btnLang", "btnGenerateNewKeyPair"})
      QVERIFY2(!Find<QPushButton>(Window.get(), Name)->isEnabled(), Name);
    QVERIFY(Find<QPushButton>(Window.get(), "btnCancel")->isEnabled());
    // Saving through the method is refused too, not merely through the disabled button, and no
    // file may appear.
    QVERIFY(!Window->ConfirmAndSave());
    QVERIFY(!std::filesystem::exists(FHome->SettingsFile("config")));
    SaveScreenshot(Window.get(), QStringLiteral("config_read_only_English"));
  }

  // Opened by a user who may not read the root-only settings folder: the window says why, shows
  // no default as if it were the server's, and nothing that edits is enabled.
  void SettingsItCannotReadAreNotShownAsTheServers() {
    FHome->Store([](TMyServiceSettings& S) {
      S.ConfigSettings.PortList = "6001";
      S.ConfigSettings.UsePin = true;
      S.ConfigSettings.Pin = "24680";
    });
    QCOMPARE(::seteuid(65534), 0);  // an ordinary user's window
    auto Window = OpenWindow(false);
    QCOMPARE(::seteuid(0), 0);
    auto* Notice = Find<QLabel>(Window.get(), "lblNotice");
    QVERIFY(Notice->isVisible());
    QVERIFY2(Notice->text().contains(QString::fromStdString(FHome->Home().string())) &&
                 Notice->text().contains(QStringLiteral("Permission denied")),
             qPrintable(Notice->text()));
    QVERIFY(Rows(Find<QListWidget>(Window.get(), "lbPorts")).isEmpty());
    QVERIFY(!Find<QCheckBox>(Window.get(), "cbUsePin")->isChecked());
    QVERIFY(Find<QLineEdit>(Window.get(), "edPin")->text().isEmpty());
    QVERIFY(Find<QPlainTextEdit>(Window.get(), "mPublicKey")->toPlainText().isEmpty());
    for (const char* Name : {"btnOK", "btnLang", "btnPortAdd", "btnIPFilter", "cbUsePin",
                             "cbAllowTCP", "edTCPPassword", "seTCPPort", "cbLogConnection",
                             "btnGenerateNewKeyPair", "btnInstall", "btnStart"})
      QVERIFY2(!Find<QWidget>(Window.get(), Name)->isEnabled(), Name);
    QVERIFY(Find<QPushButton>(Window.get(), "btnCancel")->isEnabled());
    for (const QString& Language : {QStringLiteral("English"), QStringLiteral("German")}) {
      QVERIFY(SwitchLanguage(LanguageFilePath(Language, QStringLiteral("ls"))));
      SaveScreenshot(Window.get(), QStringLiteral("config_unreadable_") + Language);
      Find<TMyPageControl>(Window.get(), "pcSettings")->setCurrentIndex(1);
      SaveScreenshot(Window.get(), QStringLiteral("config_unreadable_page_1_") + Language);
      Find<TMyPageControl>(Window.get(), "pcSettings")->setCurrentIndex(0);
    }
    QVERIFY(SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls"))));
  }

  // Escape (like closing) with unsaved changes asks first: stay, discard, or save.
  void EscapeWithChangesAsksBeforeDiscarding() {
    FHome->Store([](TMyServiceSettings& S) { S.ConfigSettings.LogConnection = false; });
    TModalWatcher Watcher;
    auto Window = OpenWindow();
    QTest::keyClick(Window.get(), Qt::Key_Escape);
    QVERIFY(!Window->isVisible());  // nothing changed: no question
    QVERIFY(Watcher.Seen().empty());

    Window = OpenWindow();
    Find<QCheckBox>(Window.get(), "cbLogConnection")->setChecked(true);
    Watcher.Queue([](QWidget* ABox) {
      SaveScreenshot(ABox, QStringLiteral("config_unsaved_changes_English"));
      Click(ABox, "btnCancel");
    });
    QTest::keyClick(Window.get(), Qt::Key_Escape);
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].ObjectName, QStringLiteral("UnsavedChangesDialog"));
    QVERIFY(Window->isVisible());
    Watcher.Queue([](QWidget* ABox) { Click(ABox, "btnDiscard"); });
    QTest::keyClick(Window.get(), Qt::Key_Escape);
    QVERIFY(Watcher.WaitSeen(2));
    QVERIFY(!Window->isVisible());
    QVERIFY(!FHome->Stored()->ConfigSettings.LogConnection);

    Window = OpenWindow();
    Find<QCheckBox>(Window.get(), "cbLogConnection")->setChecked(true);
    Watcher.Queue([](QWidget* ABox) { Click(ABox, "btnSave"); });
    Window->close();
    QVERIFY(Watcher.WaitSeen(3));
    QVERIFY(!Window->isVisible());
    QVERIFY(FHome->Stored()->ConfigSettings.LogConnection);
  }

  void DamagedStoredSettingsOpenOnTheDefaultsAndSaySo() {
    // Writes valid files first, so that afterwards just one of the two is damaged.
    FHome->Store([](TMyServiceSettings& S) { S.SecuritySettings.Password = "stored1"; });
    // XML that breaks off in the middle of an element, as after an interrupted write.
    std::ofstream(FHome->SettingsFile("config"), std::ios::trunc)
        << "<qxs_inet_id_config_settings><port_list>1";
    const std::string Damaged = FileText(FHome->SettingsFile("config"));
    auto Window = OpenWindow();
    // The half-read port is not taken over: the list shows the default. The password on the next
    // line comes from the other file, which is still read.
    QCOMPARE(Rows(Find<QListWidget>(Window.get(), "lbPorts")), QStringList({"5655"}));
    QCOMPARE(Find<QLineEdit>(Window.get(), "edTCPPassword")->text(), QStringLiteral("stored1"));
    auto* Notice = Find<QLabel>(Window.get(), "lblNotice");
    QVERIFY(Notice->isVisible());
    QCOMPARE(Notice->text(), LangText("svc_fm_settings_broken_settings"));
    SaveScreenshot(Window.get(), QStringLiteral("config_damaged_settings_English"));
    Find<QPushButton>(Window.get(), "btnCancel")->click();
    QVERIFY(!Window->isVisible());
    // Opening the window and cancelling must not replace the damaged file with defaults, so its
    // content can still be rescued.
    QCOMPARE(FileText(FHome->SettingsFile("config")), Damaged);
  }

  // A full disk, made by a file size limit: the message, the window stays, the files stay.
  void AFailedSaveSaysSoAndKeepsTheStoredFiles() {
    FHome->Store([](TMyServiceSettings& S) {
      S.ConfigSettings.UsePin = true;
      S.ConfigSettings.Pin = "11111";
    });
    const std::string Config = FileText(FHome->SettingsFile("config"));
    const std::string Security = FileText(FHome->SettingsFile("security"));
    auto Window = OpenWindow();
    Find<QLineEdit>(Window.get(), "edPin")->setText(QStringLiteral("22222"));
    TModalWatcher Watcher;
    rlimit Old{};
    getrlimit(RLIMIT_FSIZE, &Old);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the write
    // fails with an error instead, as it does on a full disk.
    const auto OldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit Small = Old;
    // Sixteen bytes is less than either settings file needs. Just the soft limit is lowered,
    // because raising a lowered hard limit again takes privileges.
    Small.rlim_cur = 16;
    setrlimit(RLIMIT_FSIZE, &Small);
    Find<QPushButton>(Window.get(), "btnOK")->click();
    // Lifted right after the click and before the first check: a failing check returns from the
    // function and would leave the limit on the test process and its log.
    setrlimit(RLIMIT_FSIZE, &Old);
    signal(SIGXFSZ, OldSignal);
    QCOMPARE(Watcher.Seen().size(), std::size_t(1));
    QCOMPARE(Watcher.Seen()[0].Text, LangText("svc_fm_settings_save_error"));
    QVERIFY(Window->isVisible());
    // The old content must survive in full, so a failed save may not have cut the file short.
    QCOMPARE(FileText(FHome->SettingsFile("config")), Config);
    QCOMPARE(FileText(FHome->SettingsFile("security")), Security);
    // With room again the same OK goes through.
    Find<QPushButton>(Window.get(), "btnOK")->click();
    QVERIFY(!Window->isVisible());
    QCOMPARE(FHome->Stored()->ConfigSettings.Pin, std::string("22222"));
  }

  // The language dialog saves on its own, without the window's OK, and the open window changes its
  // texts at once.
  void TheLanguageIsStoredAtOnce() {
    FHome->Store([](TMyServiceSettings& S) { S.ConfigSettings.Pin = "keep"; });
    auto Window = OpenWindow();
    TModalWatcher Watcher;
    Watcher.Queue([](QWidget* ADialog) {
      auto* Languages = Find<QListWidget>(ADialog, "lbLanguages");
      Languages->setCurrentItem(
          Languages->findItems(QStringLiteral("German"), Qt::MatchExactly).front());
      Find<QPushButton>(ADialog, "btnOk")->click();
    });
    Find<QPushButton>(Window.get(), "btnLang")->click();
    // Checked while the window is still open, so the value cannot come from a later save.
    QCOMPARE(FHome->Stored()->SecuritySettings.Language, std::string("German"));
    QCOMPARE(Window->windowTitle(), QStringLiteral("Tarvox ID server - Konfiguration"));
    QCOMPARE(Find<QPushButton>(Window.get(), "btnCancel")->text(), QStringLiteral("Abbrechen"));
    QVERIFY(
        Find<QLabel>(Window.get(), "lbState")->text().startsWith(QStringLiteral("Dienststatus")));
    // Cancel leaves the language stored and nothing else written.
    Find<QPushButton>(Window.get(), "btnCancel")->click();
    QCOMPARE(FHome->Stored()->SecuritySettings.Language, std::string("German"));
    QCOMPARE(FHome->Stored()->ConfigSettings.Pin, std::string("keep"));
    // The next window opens in the stored language.
    auto Next = OpenWindow();
    // Shows that opening a window applies the stored language by itself.
    QCOMPARE(Find<QPushButton>(Next.get(), "btnLang")->text(), QStringLiteral("Sprache"));
  }

  void ScreenshotsOfEveryPageAndDialog() {
    FHome->Store([](TMyServiceSettings& S) {
      S.ConfigSettings.PortList = "5655,5657,6000";
      S.ConfigSettings.UsePin = true;
      S.ConfigSettings.Pin = "12345";
      S.ConfigSettings.UseTransportACL = true;
      S.ConfigSettings.FilterBlackList = {"10.0.0.1", "192.168.1.1;192.168.1.255"};
      // Not a real key, just text of the length of a 1024-bit modulus, so that the picture shows
      // the usual line breaks.
      S.ConfigSettings.ServerPublicKey = std::string(256, 'A') + ",010001";
      S.SecuritySettings.AllowTCPSettings = true;
      S.SecuritySettings.Password = "secret1";
    });
    for (const char* Language : {"English", "German"}) {
      QVERIFY(SwitchLanguage(LanguageFile(Language)));
      // The language is switched and stored as well, because a window takes the stored one when it
      // opens and would otherwise undo the switch.
      FHome->Store([&](TMyServiceSettings& S) { S.SecuritySettings.Language = Language; });
      const QString Suffix = QLatin1Char('_') + QLatin1String(Language);
      auto Window = OpenWindow();
      auto* Pages = Find<TMyPageControl>(Window.get(), "pcSettings");
      for (int Page = 0; Page < Pages->count(); ++Page) {
        Pages->setCurrentIndex(Page);
        // Gives the new page time for layout and painting before the picture is taken.
        QTest::qWait(20);
        SaveScreenshot(Window.get(), QStringLiteral("config_page_%1").arg(Page) + Suffix);
      }
      TfmIPFilter Filter(Window.get(), true);
      Filter.BlackList = {"10.0.0.1", "192.168.1.1;192.168.1.255"};
      Filter.show();
      SaveScreenshot(&Filter, QStringLiteral("config_ip_filter_dialog") + Suffix);
      TfmFilterIPRange Range(Window.get());
      Range.ShowEntryParts({"192.168.1.1", "192.168.1.255"});
      Range.show();
      SaveScreenshot(&Range, QStringLiteral("config_range_dialog") + Suffix);
      // Books and Access are declared before the page that is built on them and so are destroyed
      // after it.
      TMyABContext Books;
      const std::string Alice = abtest::AddUser(Books, "alice", "alice-pw");
      abtest::AddUser(Books, "bob", "bob-pw");
      TMyIdTransportAccess Access;
      abtest::Grant(Access.ACL, Alice, kAccessIdTransport);
      TfmAccessPage Page(Window.get(), Access, TMyAccessMaps::IdTransportMap(),
                         Books.UserAccessContext);
      Page.show();
      // The page selects its first entry only once the event loop has run; without the wait the
      // picture could show it without a selection.
      QVERIFY(QTest::qWaitFor([&] { return Page.SelectedAce() != nullptr; }, 2000));
      SaveScreenshot(&Page, QStringLiteral("config_access_page") + Suffix);
      TfmPortNumber Port(Window.get(), 5655);
      Port.show();
      SaveScreenshot(&Port, QStringLiteral("config_port_dialog") + Suffix);
      auto ReadOnly = OpenWindow(false);
      SaveScreenshot(ReadOnly.get(), QStringLiteral("config_read_only") + Suffix);
    }
  }

  // "TarvoxService -config" starts this window's program, which says why it cannot open instead
  // of failing somewhere in the windowing system.
  void TheProgramExplainsWhyItCannotOpen_data() {
    QTest::addColumn<bool>("Display");
    QTest::addColumn<bool>("AlreadyOpen");
    QTest::addColumn<QString>("Message");
    QTest::newRow("no display") << false << false << "needs a graphical display";
    QTest::newRow("a window is open already") << true << true << "Config window already exists.";
  }
  void TheProgramExplainsWhyItCannotOpen() {
    QFETCH(bool, Display);
    QFETCH(bool, AlreadyOpen);
    QFETCH(QString, Message);
    TInstanceLock Open;
    if (AlreadyOpen) QVERIFY(Open.TryAcquire(kConfigInstanceEvent));
    QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
    for (const char* Name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      Environment.remove(QLatin1String(Name));
    if (Display) Environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess Server;
    Server.setProcessEnvironment(Environment);
    const pid_t Parent = getpid();
    Server.setChildProcessModifier([Parent] { DieWithParent(Parent); });
    Server.start(QStringLiteral(TARVOX_BIN_DIR "/TarvoxService"), {QStringLiteral("-config")});
    QVERIFY2(Server.waitForStarted(5000), qPrintable(Server.errorString()));
    QVERIFY(Server.waitForFinished(20000));
    QCOMPARE(Server.exitStatus(), QProcess::NormalExit);
    QVERIFY(Server.exitCode() != 0);
    const QString Errors = QString::fromUtf8(Server.readAllStandardError());
    QVERIFY2(Errors.contains(Message), qPrintable(Errors));
  }

  // Every key the code asks for (also the keys of the balloons) is in English.ls, German has every
  // line of English for these windows, and every window line reaches a control.
  void LanguageFilesCoverTheCodeAndTheWindows() {
    // The windows are built but not shown: the report needs their controls to compare names with
    // the language sections.
    TfmInetIdServerSettings Settings(FHome->WindowOptions());
    TfmIPFilter Filter(nullptr, false);
    TfmFilterIPRange Range(nullptr);
    TfmPortNumber Port(nullptr, 1);
    // The pattern finds keys in the sources by their quoted form and captures them without the
    // quotes: "svc_fm_settings_wait" in quotes gives svc_fm_settings_wait. A key put together at
    // run time would not be found this way.
    const QStringList Problems = LanguageFileProblems(
        {"src/config"},
        {"_messages", "TfmInetIdServerSettings", "TfmIPFilter", "TfmFilterIPRange",
         "TfmPortNumber"},
        {&Settings, &Filter, &Range, &Port}, QStringLiteral("\"((?:svc|fm)_[a-z0-9_]+)\""));
    // The problems are joined into the failure message, so one run lists them together.
    QVERIFY2(Problems.isEmpty(), qPrintable(Problems.join('\n')));
  }
};

// Supplies main() with a QApplication, which widgets need. Because the Q_OBJECT class is defined
// in this .cpp, its generated moc code has to be included after it.
QTEST_MAIN(TConfigWindowTest)
#include "test_config_window.moc"

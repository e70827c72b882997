// The address-book manager against the real server: books, folders, connections, users and user
// groups made through the window and its dialogs, a right given and taken away in the permission
// editor, and a simulated address-book client that logs in through the relay port and reads what
// the rights allow; change notices reaching a second console; unapplied changes kept against
// notices, refresh and close; screenshots in both languages.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <memory>

#include "AddressBookClient.h"
#include "AddressBookManagerForm.h"
#include "ConsoleTestSupport.h"
#include "LangReader.h"
#include "MainForm.h"
#include "ZelmLanguageSetup.h"
#include "e2e/ServerProcess.h"
#include "uClientSettings.h"
#include "uMyControls.h"
#include "uQXSProtocol.h"
#include "uTextCodec.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

constexpr const char* kBookName = "Vertrieb ✓ Zürich";
constexpr const char* kUserPassword = "pa55-wörd";

// Answers a dialog: types the name, runs AMore (which may open nested dialogs), saves a
// screenshot when asked, then OK.
TModalWatcher::TAnswer NameAndOk(QString AName, std::function<void(QWidget*)> AMore = {},
                                 QString AScreenshot = {}) {
  return [=](QWidget* AModal) {
    Find<QLineEdit>(AModal, "edName")->setText(AName);
    if (AMore) AMore(AModal);
    if (!AScreenshot.isEmpty()) SaveScreenshot(AModal, AScreenshot);
    Click(AModal, "btnOk");
  };
}

// Chooses principals by name in the picker.
TModalWatcher::TAnswer Choose(QStringList ANames) {
  return [=](QWidget* AModal) {
    auto* List = Find<TMyListView>(AModal, "lvPrincipals");
    for (int I = 0; I < List->topLevelItemCount(); ++I)
      List->topLevelItem(I)->setSelected(ANames.contains(List->topLevelItem(I)->text(0)));
    Click(AModal, "btnSelect");
  };
}

// The list's line of this name (invalid when there is none).
QModelIndex ListItem(QTreeView* AList, const QString& AText) {
  const QAbstractItemModel* Model = AList->model();
  for (int I = 0; I < Model->rowCount(); ++I)
    if (Model->index(I, 0).data().toString() == AText) return Model->index(I, 0);
  return {};
}

QString ListText(QTreeView* AList, int ARow) {
  return AList->model()->index(ARow, 0).data().toString();
}

// The client's view: the captions in the books it may read (with their content).
std::string ReadBooks(peers::TAddressBookClient& AClient) {
  if (!AClient.Send(ABListBooks)) return "(send failed)";
  const auto Books = AClient.WaitFor(ABListBooks, 5000);
  if (!Books) return "(no answer)";
  TMyABList List;
  List.UnSerialize(Books->Data);
  std::string Seen;
  std::string Ids;
  for (const auto& Book : List.AddressBookList()) Ids += Book->ID + "\r\n";
  if (Ids.empty()) return Seen;
  if (!AClient.Send(ABGetBooks, Utf8ToUtf16LE(Ids))) return "(send failed)";
  const auto Content = AClient.WaitFor(ABBooks, 5000);
  if (!Content) return "(no content)";
  TMyABList Full;
  Full.UnSerialize(Content->Data);
  for (const auto& Book : Full.AddressBookList()) {
    Seen += "[" + Book->Caption + "]";
    for (const auto& Group : Book->Groups()) Seen += " " + Group->Caption;
    for (const auto& Entry : Book->Connections()) Seen += " " + Entry->Caption;
  }
  return Seen;
}

}  // namespace

class TAddressBookManagerTest : public QObject {
  Q_OBJECT

  std::unique_ptr<e2e::TServerProcess> FServer;

  // Opens the manager of a connected console and waits for its first download.
  static TfmAddressBookManager* OpenManager(TfmMain& AMain) {
    if (!QTest::qWaitFor([&] { return AMain.ServerSettings().Inited; }, 10000)) return nullptr;
    Find<QAction>(&AMain, "actAddressBookManager")->trigger();
    TfmAddressBookManager* Manager = AMain.AddressBookManager();
    if (Manager == nullptr || !QTest::qWaitFor([&] { return Manager->Loaded(); }, 10000))
      return nullptr;
    return Manager;
  }

  static bool WaitTree(TfmAddressBookManager* AManager, const QString& AText, bool AThere = true) {
    auto* Tree = Find<QTreeView>(AManager, "tvStruct");
    return QTest::qWaitFor([&] { return TreeTexts(Tree).contains(AText) == AThere; }, 15000);
  }

  static void SelectTree(TfmAddressBookManager* AManager, const QString& AText) {
    auto* Tree = Find<QTreeView>(AManager, "tvStruct");
    const QModelIndex Item = TreeIndex(Tree, AText);
    QVERIFY2(Item.isValid(), qPrintable(AText));
    Tree->setFocus();
    Tree->setCurrentIndex(Item);
  }

 private slots:
  void initTestCase() {
    SetUpConsoleTestEnvironment();
    FServer = std::make_unique<e2e::TServerProcess>();
    QVERIFY(StartServerForConsole(*FServer));
    ResetConsoleSettingsToEnglish();
  }

  // The whole way: objects made in the window, a right given through the permission editor and
  // applied, a client that reads exactly the readable book, the right taken away and the book
  // gone from the client's next read; a second console follows through the change notices.
  void RightsGivenInTheEditorDecideWhatAClientReads() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    TfmAddressBookManager* Manager = OpenManager(*Main);
    QVERIFY(Manager != nullptr);
    auto Second = StartConsole();
    TfmAddressBookManager* Other = OpenManager(*Second);
    QVERIFY(Other != nullptr);
    const QString Book = QString::fromUtf8(kBookName);

    SelectTree(Manager, QStringLiteral("Address books"));
    Watcher.Queue(NameAndOk(Book, {}, QStringLiteral("ab_book_dialog_English")));
    Find<QAction>(Manager, "actStructAddressBookNew")->trigger();
    QVERIFY(WaitTree(Manager, Book));
    QVERIFY(Manager->Modified());
    QVERIFY(Manager->windowTitle().endsWith(QStringLiteral("* [modified]")));

    SelectTree(Manager, Book);
    Watcher.Queue(
        NameAndOk(QStringLiteral("Filiale 10"), {}, QStringLiteral("ab_folder_dialog_English")));
    Find<QAction>(Manager, "actStructGroupAdd")->trigger();
    QVERIFY(WaitTree(Manager, QStringLiteral("Filiale 10")));

    SelectTree(Manager, Book);
    Watcher.Queue(NameAndOk(QStringLiteral("Empfang"), [](QWidget* AModal) {
      Find<QRadioButton>(AModal, "rbInternetId")->setChecked(true);
      Find<QLineEdit>(AModal, "edPeerId")->setText(QStringLiteral("123 456 789"));
      Find<TMyPageControl>(AModal, "pcMain")->setCurrentIndex(1);
      SaveScreenshot(AModal, QStringLiteral("ab_connection_dialog_English"));
      Find<TMyPageControl>(AModal, "pcMain")->setCurrentIndex(3);
      Find<QLineEdit>(AModal, "edPwd")->setText(QStringLiteral("host-secret"));
      Find<QCheckBox>(AModal, "cbSavePassword")->setChecked(true);
      SaveScreenshot(AModal, QStringLiteral("ab_connection_security_English"));
    }));
    Find<QAction>(Manager, "actListConnectionAdd")->trigger();
    auto* List = Find<QTreeView>(Manager, "lvItems");
    QVERIFY(QTest::qWaitFor([&] { return ListItem(List, QStringLiteral("Empfang")).isValid(); },
                            10000));
    QCOMPARE(ListText(List, 0), QStringLiteral(".."));
    QCOMPARE(ListText(List, 1), QStringLiteral("Filiale 10"));

    SelectTree(Manager, QStringLiteral("Users"));
    Watcher.Queue(NameAndOk(QStringLiteral("alice"), [](QWidget* AModal) {
      Click(AModal, "btnChangePassword");
      SaveScreenshot(AModal, QStringLiteral("ab_user_dialog_English"));
    }));
    Watcher.Queue([](QWidget* AModal) {
      Find<QLineEdit>(AModal, "edPassword")->setText(QString::fromUtf8(kUserPassword));
      Find<QLineEdit>(AModal, "edPassword2")->setText(QString::fromUtf8(kUserPassword));
      SaveScreenshot(AModal, QStringLiteral("ab_password_dialog_English"));
      Click(AModal, "btnOk");
    });
    Find<QAction>(Manager, "actToolNew")->trigger();
    QVERIFY(
        QTest::qWaitFor([&] { return ListItem(List, QStringLiteral("alice")).isValid(); }, 10000));

    SelectTree(Manager, QStringLiteral("Groups"));
    Watcher.Queue(NameAndOk(QStringLiteral("staff"), [](QWidget* AModal) {
      Find<TMyPageControl>(AModal, "pcMain")->setCurrentIndex(1);
      Click(AModal, "btnAddMember");
      SaveScreenshot(AModal, QStringLiteral("ab_user_group_dialog_English"));
    }));
    Watcher.Queue(Choose({"alice"}));
    Find<QAction>(Manager, "actListAccessGroupAdd")->trigger();
    QVERIFY(
        QTest::qWaitFor([&] { return ListItem(List, QStringLiteral("staff")).isValid(); }, 10000));
    QVERIFY(Watcher.WaitSeen(7));

    // Read (not Modify) for alice on the book, through the permission editor: the book's dialog
    // opens it and is confirmed once it is closed.
    const auto ThroughThePermissionEditor = [](QWidget* AModal) {
      Click(AModal, "btnSecurity");
      Click(AModal, "btnOk");
    };
    SelectTree(Manager, Book);
    Watcher.Queue(ThroughThePermissionEditor);
    Watcher.Queue([](QWidget* AModal) {
      Click(AModal, "btnAdd");
      Find<QCheckBox>(AModal, "cbAllow1")->click();  // Modify off: Read stays
      SaveScreenshot(AModal, QStringLiteral("ab_access_page_English"));
      Click(AModal, "btnOk");
    });
    Watcher.Queue(Choose({"alice"}));
    Find<QAction>(Manager, "actStructAddressBookEdit")->trigger();
    QVERIFY(Watcher.WaitSeen(10));
    SaveScreenshot(Manager, QStringLiteral("ab_manager_English"));
    Find<QAction>(Manager, "actApplyChanges")->trigger();
    QVERIFY(!Manager->Modified());
    // The server's notice reaches both consoles, and both download the new state.
    QVERIFY(WaitTree(Other, Book));
    QVERIFY(WaitTree(Other, QStringLiteral("Filiale 10")));

    peers::TAddressBookClient Client;
    QVERIFY(Client.Connect(FServer->RelayPort()));
    QVERIFY(Client.KeyExchange());
    const auto Login = Client.Login("alice", kUserPassword);
    QVERIFY(Login && Login->IntParam == 1);
    QCOMPARE(QString::fromStdString(ReadBooks(Client)),
             QStringLiteral("[") + Book + QStringLiteral("] Filiale 10 Empfang"));

    // The right goes: the client's next read no longer shows the book.
    SelectTree(Manager, Book);
    Watcher.Queue(ThroughThePermissionEditor);
    Watcher.Queue([](QWidget* AModal) {
      Click(AModal, "btnRemove");
      Click(AModal, "btnOk");
    });
    Find<QAction>(Manager, "actStructAddressBookEdit")->trigger();
    QVERIFY(Watcher.WaitSeen(12));
    QVERIFY(Manager->Modified());
    Find<QAction>(Manager, "actApplyChanges")->trigger();
    QVERIFY(Client.WaitFor(ABChanged, 10000).has_value());
    QCOMPARE(QString::fromStdString(ReadBooks(Client)), QString());

    // German texts on the same window.
    QVERIFY(SwitchLanguage(LanguageFilePath(QStringLiteral("German"), QStringLiteral("ls"))));
    SelectTree(Manager, Book);
    QVERIFY(Manager->windowTitle().startsWith(QStringLiteral("Adressbuchverwaltung")));
    QTest::qWait(100);  // the toolbar lays out its new texts
    SaveScreenshot(Manager, QStringLiteral("ab_manager_German"));
    QVERIFY(SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls"))));
  }

  // With unapplied changes a notice from the server leaves the copy alone; "Refresh" asks, and
  // discarding downloads the server's state. Closing with changes and choosing to save uploads,
  // waits for the answering download, then closes.
  void UnappliedChangesSurviveNoticesUntilDiscardedOrSaved() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    TfmAddressBookManager* Mine = OpenManager(*Main);
    auto Second = StartConsole();
    TfmAddressBookManager* Theirs = OpenManager(*Second);
    QVERIFY(Mine != nullptr && Theirs != nullptr);
    QVERIFY(QTest::qWaitFor([&] { return !TreeTexts(Find<QTreeView>(Mine, "tvStruct")).isEmpty(); },
                            5000));

    SelectTree(Mine, QStringLiteral("Address books"));
    Watcher.Queue(NameAndOk(QStringLiteral("Mine only")));
    Find<QAction>(Mine, "actStructAddressBookNew")->trigger();
    QVERIFY(WaitTree(Mine, QStringLiteral("Mine only")));

    SelectTree(Theirs, QStringLiteral("Address books"));
    Watcher.Queue(NameAndOk(QStringLiteral("Theirs")));
    Find<QAction>(Theirs, "actStructAddressBookNew")->trigger();
    QVERIFY(WaitTree(Theirs, QStringLiteral("Theirs")));
    Find<QAction>(Theirs, "actApplyChanges")->trigger();
    QTest::qWait(1500);  // the notice arrives and is ignored
    QVERIFY(Mine->Modified());
    QVERIFY(TreeTexts(Find<QTreeView>(Mine, "tvStruct")).contains(QStringLiteral("Mine only")));
    QVERIFY(!TreeTexts(Find<QTreeView>(Mine, "tvStruct")).contains(QStringLiteral("Theirs")));

    Watcher.Clear();
    Watcher.Queue([](QWidget* AModal) { Click(AModal, "btnCancel"); });
    Find<QAction>(Mine, "actRefresh")->trigger();
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].ObjectName, QStringLiteral("UnsavedChangesDialog"));
    QVERIFY(Mine->Modified());
    Watcher.Queue([](QWidget* AModal) { Click(AModal, "btnDiscard"); });
    Find<QAction>(Mine, "actRefresh")->trigger();
    QVERIFY(WaitTree(Mine, QStringLiteral("Theirs")));
    QVERIFY(WaitTree(Mine, QStringLiteral("Mine only"), false));
    QVERIFY(!Mine->Modified());

    // Close with a change and save: the window stays until the server's answer came.
    SelectTree(Mine, QStringLiteral("Address books"));
    Watcher.Queue(NameAndOk(QStringLiteral("Saved on close")));
    Find<QAction>(Mine, "actStructAddressBookNew")->trigger();
    QVERIFY(WaitTree(Mine, QStringLiteral("Saved on close")));
    QPointer<TfmAddressBookManager> Closing(Mine);
    Watcher.Queue([](QWidget* AModal) { Click(AModal, "btnSave"); });
    Mine->close();
    QVERIFY(!Closing.isNull());
    QVERIFY(QTest::qWaitFor([&] { return Closing.isNull(); }, 15000));
    QVERIFY(Main->AddressBookManager() == nullptr);
    QVERIFY(WaitTree(Theirs, QStringLiteral("Saved on close")));
  }

  // F2 renames in the list and Enter ends the edit: no dialog opens, the new name stands, goes to
  // the server with "Apply" and comes back with the next download.
  void RenameWithF2AndEnterKeepsTheNewName_data() {
    QTest::addColumn<QString>("Place");
    QTest::addColumn<QString>("Old");
    QTest::addColumn<QString>("New");
    QTest::newRow("connection") << "F2 book"
                                << "Pforte"
                                << "Pforte Süd";
    QTest::newRow("user") << "Users"
                          << "f2-user"
                          << "f2-user renamed";
  }
  void RenameWithF2AndEnterKeepsTheNewName() {
    QFETCH(QString, Place);
    QFETCH(QString, Old);
    QFETCH(QString, New);
    auto Main = StartConsole();
    TfmAddressBookManager* Manager = OpenManager(*Main);
    QVERIFY(Manager != nullptr);
    if (!WaitTree(Manager, QStringLiteral("F2 book"), true)) {
      // Made once on the server: a book with a connection, and a user.
      TMyABContext Context;
      Context.Assign(Manager->Context());
      auto Book = std::make_unique<TMyABEntity>();
      Book->Caption = "F2 book";
      auto Entry = std::make_unique<TMyABConnectionEntity>();
      Entry->Caption = "Pforte";
      Book->AddConnection(Entry);
      Context.ABListContext.AddAddressBook(Book);
      auto User = std::make_unique<TMyUserAccessUser>();
      User->Name = "f2-user";
      Context.UserAccessContext.AddUser(User);
      Main->SendMsg(AdminSetAddressBooks, Context.Serialize());
      QVERIFY(WaitTree(Manager, QStringLiteral("F2 book")));
    }
    SelectTree(Manager, Place);
    auto* List = Find<QTreeView>(Manager, "lvItems");
    const QModelIndex Line = ListItem(List, Old);
    QVERIFY(Line.isValid());
    TModalWatcher Watcher;
    Manager->activateWindow();
    List->setFocus();
    List->setCurrentIndex(Line);
    QTest::keyClick(List, Qt::Key_F2);
    auto* Editor = qobject_cast<QLineEdit*>(List->indexWidget(List->currentIndex()));
    QVERIFY(Editor != nullptr);
    Editor->setText(New);  // typed (keyClicks knows no letters beyond ASCII)
    QTest::keyClick(Editor, Qt::Key_Return);
    QTest::qWait(200);
    QVERIFY2(Watcher.Seen().empty(),
             qPrintable(Watcher.Seen().empty() ? QString() : Watcher.Seen()[0].Title));
    QVERIFY(QTest::qWaitFor([&] { return ListItem(List, New).isValid(); }, 2000));
    QVERIFY(Manager->Modified());
    SaveScreenshot(Manager, QStringLiteral("ab_manager_renamed_") +
                                QString::fromLatin1(QTest::currentDataTag()));
    // Enter on a line that is not being edited still opens it.
    Watcher.Queue([](QWidget* AModal) { Click(AModal, "btnCancel"); });
    List->setCurrentIndex(ListItem(List, New));
    QTest::keyClick(List, Qt::Key_Return);
    QVERIFY(Watcher.WaitSeen(1));
    QVERIFY(Watcher.Seen()[0].Title.contains(New));

    Find<QAction>(Manager, "actApplyChanges")->trigger();
    QVERIFY(!Manager->Modified());
    auto Second = StartConsole();
    TfmAddressBookManager* Other = OpenManager(*Second);
    QVERIFY(Other != nullptr);
    SelectTree(Other, Place);
    QVERIFY(QTest::qWaitFor(
        [&] { return ListItem(Find<QTreeView>(Other, "lvItems"), New).isValid(); }, 5000));
  }

  // Runs last: the server goes away while the window holds changes. "Apply" says so and keeps
  // them; nothing half-done, no crash.
  void AServerThatGoesAwayLeavesTheChangesInTheCopy() {
    TModalWatcher Watcher;
    auto Main = StartConsole();
    TfmAddressBookManager* Manager = OpenManager(*Main);
    QVERIFY(Manager != nullptr);
    QVERIFY(WaitTree(Manager, QStringLiteral("Users")));
    SelectTree(Manager, QStringLiteral("Address books"));
    Watcher.Queue(NameAndOk(QStringLiteral("Unsent")));
    Find<QAction>(Manager, "actStructAddressBookNew")->trigger();
    QVERIFY(Manager->Modified());
    QCOMPARE(FServer->Stop(), 0);
    QVERIFY(QTest::qWaitFor([&] { return !Main->Connected(); }, 15000));
    Watcher.Clear();
    Find<QAction>(Manager, "actApplyChanges")->trigger();
    QVERIFY(QTest::qWaitFor(
        [&] {
          for (const TSeenModal& Seen : Watcher.Seen())
            if (Seen.Text.startsWith(QStringLiteral("There is no connection"))) return true;
          return false;
        },
        10000));
    QVERIFY(Manager->Modified());
    QVERIFY(WaitTree(Manager, QStringLiteral("Unsent")));
  }
};

QTEST_MAIN(TAddressBookManagerTest)
#include "test_address_book_manager.moc"

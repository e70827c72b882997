// The address-book edit dialogs and the manager's private copy, without a server: what the
// dialogs store on OK (passwords only when saved, proxy only when changed, names checked), the
// password rules, members kept once; the copy's behaviour when a download does not parse, when
// there is no connection, when a folder is deleted or moved into itself, and the auto-import
// records. The records the window sends are captured by the sender it is given.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>

#include "AddEditABObjectForm.h"
#include "AddEditConnectionForm.h"
#include "AddEditUserForm.h"
#include "AddEditUserGroupForm.h"
#include "AddressBookManagerForm.h"
#include "AutoImportForm.h"
#include "ConsoleTestSupport.h"
#include "LangReader.h"
#include "ZelmLanguageSetup.h"
#include "uAddressBookListModel.h"
#include "uAddressBookTreeModel.h"
#include "uHashAndBase64.h"
#include "uMyControls.h"
#include "uProductPicture.h"
#include "uQXSProtocol.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

// A context of one book holding a folder "A" with a subfolder "B" and a connection in each, and
// two users.
struct TFixture {
  TMyABContext Context;
  TMyABEntity* Book = nullptr;
  std::string FolderA, FolderB, Alice, Bob;

  TFixture() {
    auto NewBook = std::make_unique<TMyABEntity>();
    NewBook->Caption = "Book";
    Book = NewBook.get();
    Context.ABListContext.AddAddressBook(NewBook);
    FolderA = AddFolder("A", "");
    FolderB = AddFolder("B", FolderA);
    AddConnection("in A", FolderA);
    AddConnection("in B", FolderB);
    AddConnection("at root", "");
    Alice = AddUser("alice");
    Bob = AddUser("bob");
  }
  std::string AddFolder(const std::string& ACaption, const std::string& AParent) {
    auto Folder = std::make_unique<TMyABGroupEntity>();
    Folder->Caption = ACaption;
    Folder->ParentID = AParent;
    const std::string ID = Folder->ID;
    Book->AddGroup(Folder);
    return ID;
  }
  void AddConnection(const std::string& ACaption, const std::string& AParent) {
    auto Entry = std::make_unique<TMyABConnectionEntity>();
    Entry->Caption = ACaption;
    Entry->ParentID = AParent;
    Book->AddConnection(Entry);
  }
  std::string AddUser(const std::string& AName) {
    auto User = std::make_unique<TMyUserAccessUser>();
    User->Name = AName;
    const std::string ID = User->ID;
    Context.UserAccessContext.AddUser(User);
    return ID;
  }
};

// What the manager window sent.
struct TSent {
  std::vector<std::uint32_t> Codes;
  std::vector<std::string> Data;
  bool Connected = true;
  TfmAddressBookManager::TSender Sender() {
    return [this](std::uint32_t ACode, const std::string& AData) {
      if (!Connected) return false;
      Codes.push_back(ACode);
      Data.push_back(AData);
      return true;
    };
  }
};

// Makes the tree node of this text the current one.
void SelectNode(QTreeView* ATree, const QString& AText) {
  ATree->setCurrentIndex(TreeIndex(ATree, AText));
}

}  // namespace

class TAddressBookDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    SetUpConsoleTestEnvironment();
    QVERIFY(LoadLanguage(QStringLiteral("English")));
    TMyAccessMaps::CorrectMaps();
  }

  // A name of blanks keeps OK disabled, except for the auto-import template.
  void ConnectionNamesOfBlanksAreRefusedUnlessEmptyIsAllowed() {
    TMyUserAccessContext Users;
    TfmAddEditConnection Dialog(nullptr, nullptr, &Users);
    QCOMPARE(Dialog.windowTitle(), QStringLiteral("New connection"));
    QVERIFY(!Find<QPushButton>(&Dialog, "btnSecurity")->isVisibleTo(&Dialog));
    Find<QLineEdit>(&Dialog, "edName")->setText(QStringLiteral("   "));
    QVERIFY(!Find<QPushButton>(&Dialog, "btnOk")->isEnabled());
    Dialog.SetAllowEmptyCaption(true);
    Find<QLineEdit>(&Dialog, "edName")->clear();
    QVERIFY(Find<QPushButton>(&Dialog, "btnOk")->isEnabled());
  }

  // Passwords are stored only while "Save password" is ticked; a stored password that is not
  // marked as saved is never shown; the proxy stays as it was unless its dialog said OK.
  void ConnectionStoresSecretsOnlyWhenSaved() {
    TMyABConnectionEntity Source;
    Source.Caption = "host";
    Source.Pwd = "kept-but-not-saved";
    Source.SavePassword = false;
    Source.MyUserPassword = "user-secret";
    Source.MyUserSavePassword = true;
    Source.NeedMyUserName = true;
    Source.ProxySettings = "opaque, not even Base64";
    TfmAddEditConnection Dialog(nullptr, &Source, nullptr);
    QCOMPARE(Dialog.windowTitle(), QStringLiteral("Connection \"host\""));
    QVERIFY(Find<QLineEdit>(&Dialog, "edPwd")->text().isEmpty());
    QCOMPARE(Find<QLineEdit>(&Dialog, "edMyUserPassword")->text(), QStringLiteral("user-secret"));
    Find<QLineEdit>(&Dialog, "edPwd")->setText(QStringLiteral("typed"));
    Find<QCheckBox>(&Dialog, "cbMyUserSavePassword")->setChecked(false);
    Find<QCheckBox>(&Dialog, "cbNeedMyUserName")->setChecked(false);
    TModalWatcher Watcher;  // the proxy dialog, cancelled
    Click(&Dialog, "btnProxy");
    QVERIFY(Watcher.WaitSeen(1));
    Click(&Dialog, "btnOk");
    const TMyABConnectionEntity& Stored = Dialog.Connection();
    QVERIFY(Stored.Pwd.empty());             // typed, but "Save password" is off
    QVERIFY(Stored.MyUserPassword.empty());  // shown, then unticked
    QVERIFY(!Stored.NeedMyUserName);
    QCOMPARE(Stored.ProxySettings, Source.ProxySettings);
  }

  // The password dialog: different texts first, then blanks (both edits cleared), then length.
  void PasswordRulesInTheirOrder_data() {
    QTest::addColumn<QString>("First");
    QTest::addColumn<QString>("Second");
    QTest::addColumn<QString>("Message");
    QTest::newRow("different, also short") << "ab"
                                           << "cd"
                                           << "The two passwords are not the same.";
    QTest::newRow("only blanks") << "     "
                                 << "     "
                                 << "An empty password is not allowed.";
    QTest::newRow("three characters") << "abc"
                                      << "abc"
                                      << "The password must have at least 4 characters.";
    QTest::newRow("good") << "abcd"
                          << "abcd"
                          << "";
  }
  void PasswordRulesInTheirOrder() {
    QFETCH(QString, First);
    QFETCH(QString, Second);
    QFETCH(QString, Message);
    TfmAddressBookPwd Dialog(nullptr);
    Find<QLineEdit>(&Dialog, "edPassword")->setText(First);
    Find<QLineEdit>(&Dialog, "edPassword2")->setText(Second);
    TModalWatcher Watcher;
    Click(&Dialog, "btnOk");
    if (Message.isEmpty()) {
      QCOMPARE(Dialog.result(), int(QDialog::Accepted));
      QVERIFY(Watcher.Seen().empty());
      return;
    }
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].Text, Message);
    QCOMPARE(Dialog.result(), int(QDialog::Rejected));
    QCOMPARE(Find<QLineEdit>(&Dialog, "edPassword")->text().isEmpty(), First.trimmed().isEmpty());
  }

  // A user's name may not be another user's; the hash is set through the password dialog only.
  void UserNamesAreUniqueAndThePasswordIsOnlyHashed() {
    TFixture F;
    TMyUserAccessUser* Bob = F.Context.UserAccessContext.GetUserById(F.Bob);
    TfmAddEditUser Dialog(nullptr, Bob, F.Context.UserAccessContext);
    Find<QLineEdit>(&Dialog, "edName")->setText(QStringLiteral(" ALICE "));
    TModalWatcher Watcher;
    Click(&Dialog, "btnOk");
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].Text, QStringLiteral("A user named \"ALICE\" already exists."));
    QVERIFY(Dialog.result() != QDialog::Accepted);
    Watcher.Queue([](QWidget* AModal) {
      Find<QLineEdit>(AModal, "edPassword")->setText(QStringLiteral("secret1"));
      Find<QLineEdit>(AModal, "edPassword2")->setText(QStringLiteral("secret1"));
      Click(AModal, "btnOk");
    });
    Click(&Dialog, "btnChangePassword");
    QCOMPARE(Find<QLabel>(&Dialog, "lblPasswordState")->text(),
             QStringLiteral("A password is set."));
    Find<QLineEdit>(&Dialog, "edName")->setText(QStringLiteral(" bob "));
    Click(&Dialog, "btnOk");
    QCOMPARE(Dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Dialog.User().Name, std::string("bob"));
    QCOMPARE(Dialog.User().PasswordHash.size(), std::size_t{128});
    QVERIFY(Dialog.User().PasswordHash.find("secret1") == std::string::npos);
  }

  // Adding the same user twice keeps one membership; Remove takes the selected member away.
  void GroupMembersAreKeptOnce() {
    TFixture F;
    TfmAddEditUserGroup Dialog(nullptr, nullptr, F.Context.UserAccessContext);
    TModalWatcher Watcher;
    const auto ChooseAll = [](QWidget* AModal) {
      Find<TMyListView>(AModal, "lvPrincipals")->selectAll();
      Click(AModal, "btnSelect");
    };
    Watcher.Queue(ChooseAll);
    Click(&Dialog, "btnAddMember");
    Watcher.Queue(ChooseAll);
    Click(&Dialog, "btnAddMember");
    QCOMPARE(Dialog.AccessGroup().Members.size(), std::size_t{2});
    auto* Members = Find<TMyListView>(&Dialog, "lvMembers");
    QCOMPARE(Members->topLevelItem(0)->text(0), QStringLiteral("alice"));
    Members->topLevelItem(0)->setSelected(true);
    Click(&Dialog, "btnRemoveMember");
    QCOMPARE(Dialog.AccessGroup().Members, std::vector<std::string>{F.Bob});
  }

  // A group's name may not be another group's; editing keeps its own name and takes its texts.
  void GroupNamesAreUniqueAndTheTextsAreTaken() {
    TFixture F;
    auto Staff = std::make_unique<TMyUserAccessGroup>();
    Staff->Name = "staff";
    F.Context.UserAccessContext.AddGroup(Staff);
    auto Own = std::make_unique<TMyUserAccessGroup>();
    Own->Name = "admins";
    TMyUserAccessGroup* Admins = Own.get();
    F.Context.UserAccessContext.AddGroup(Own);
    TfmAddEditUserGroup Dialog(nullptr, Admins, F.Context.UserAccessContext);
    QCOMPARE(Find<QLineEdit>(&Dialog, "edName")->text(), QStringLiteral("admins"));
    Find<QLineEdit>(&Dialog, "edName")->setText(QStringLiteral(" STAFF "));
    TModalWatcher Watcher;
    Click(&Dialog, "btnOk");
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].Text,
             QStringLiteral("A user group named \"STAFF\" already exists."));
    QVERIFY(Dialog.result() != QDialog::Accepted);
    Find<QLineEdit>(&Dialog, "edName")->setText(QStringLiteral(" ADMINS "));
    Find<QLineEdit>(&Dialog, "edDescription")->setText(QStringLiteral("the admins"));
    Find<QPlainTextEdit>(&Dialog, "meNotes")->setPlainText(QStringLiteral("line 1\nline 2"));
    Click(&Dialog, "btnOk");
    QCOMPARE(Dialog.result(), int(QDialog::Accepted));
    QCOMPARE(Dialog.AccessGroup().Name, std::string("ADMINS"));
    QCOMPARE(Dialog.AccessGroup().Description, std::string("the admins"));
    QCOMPARE(Dialog.AccessGroup().Notes, std::string("line 1\nline 2"));
    // An empty name leaves nothing to confirm.
    Find<QLineEdit>(&Dialog, "edName")->setText(QString());
    QVERIFY(!Find<QPushButton>(&Dialog, "btnOk")->isEnabled());
  }

  // Targets: books then their folders indented by depth; a folder target gives its book and
  // itself; switching on sends 13 then 6, changing only the folder sends 13.
  void AutoImportTargetsAndRecords() {
    TFixture F;
    TfmAutoImport Dialog(nullptr, F.Context.ABListContext, true, F.Book->ID, F.FolderB, "");
    {
      // The template of imported connections has a title of its own, not 'Connection ""'.
      TModalWatcher Watcher;
      Watcher.Queue([](QWidget* AModal) {
        QCOMPARE(AModal->windowTitle(), QStringLiteral("Template for imported connections"));
        SaveScreenshot(AModal, QStringLiteral("ab_auto_import_template_English"));
        Click(AModal, "btnCancel");
      });
      Click(&Dialog, "btnDefaultConnection");
      QVERIFY(Watcher.WaitSeen(1));
    }
    auto* Targets = Find<QComboBox>(&Dialog, "cbTarget");
    QCOMPARE(Targets->count(), 3);
    QCOMPARE(Targets->itemText(2), QStringLiteral("        B"));
    QCOMPARE(Targets->currentIndex(), 2);
    Targets->setCurrentIndex(1);
    Click(&Dialog, "btnOk");
    QVERIFY(Dialog.AutoImportUse());
    QCOMPARE(Dialog.AutoImportABId(), F.Book->ID);
    QCOMPARE(Dialog.AutoImportABGroupId(), F.FolderA);

    for (const bool WasOn : {false, true}) {
      TSent Sent;
      TfmAddressBookManager::TAutoImport Server{WasOn ? F.Book->ID : "", "", ""};
      TfmAddressBookManager Manager(Sent.Sender(),
                                    [&](TfmAddressBookManager::TAutoImport& AValues) {
                                      AValues = Server;
                                      return true;
                                    });
      Manager.ProcessMessage(AdminGetAddressBooks, F.Context.Serialize());
      TModalWatcher Watcher;
      Watcher.Queue([](QWidget* AModal) {
        Find<QCheckBox>(AModal, "cbUseAutoImport")->setChecked(true);
        Find<QComboBox>(AModal, "cbTarget")->setCurrentIndex(2);
        Click(AModal, "btnOk");
      });
      Find<QAction>(&Manager, "actAutoImport")->trigger();
      const std::vector<std::uint32_t> Expected =
          WasOn ? std::vector<std::uint32_t>{AdminGetAddressBooks, AdminSetAutoImport}
                : std::vector<std::uint32_t>{AdminGetAddressBooks, AdminSetAutoImport,
                                             AdminCloseIdle};
      QCOMPARE(Sent.Codes, Expected);
      TQvexMessage Record;
      Record.UnSerialize(Sent.Data[1]);
      QCOMPARE(Record.StringParam, F.Book->ID);
      QCOMPARE(Record.StringParam2, F.FolderB);
    }
  }

  // The copy: a download that does not parse keeps it (with a message); without a connection
  // "Apply" keeps the changes; deleting a folder takes its subtree and sends nothing; a folder
  // cannot move below itself.
  void TheCopyKeepsItsStateAgainstBadInput() {
    TFixture F;
    TSent Sent;
    TfmAddressBookManager Manager(Sent.Sender(), nullptr);
    Manager.show();
    // Nothing can be edited before the server's context arrived.
    QVERIFY(!Find<QAction>(&Manager, "actStructAddressBookNew")->isEnabled());
    Manager.ProcessMessage(AdminGetAddressBooks, F.Context.Serialize());
    QVERIFY(Find<QAction>(&Manager, "actStructAddressBookNew")->isEnabled());
    auto* Tree = Find<QTreeView>(&Manager, "tvStruct");
    QVERIFY(TreeIndex(Tree, QStringLiteral("B")).isValid());
    TModalWatcher Watcher;
    for (const std::string& Bad :
         {std::string("<ab_context><ab_list>"), std::string("<other/>"), std::string()}) {
      Manager.ProcessMessage(AdminGetAddressBooks, Bad);
      QVERIFY(TreeIndex(Tree, QStringLiteral("B")).isValid());
    }
    QVERIFY(Watcher.WaitSeen(3));
    QCOMPARE(
        Watcher.Seen()[0].Text,
        QStringLiteral(
            "The server sent address books that cannot be read. The window keeps what it shows."));

    // Moving A into B (its own child) is refused with a message; B to the book's root is fine.
    Watcher.Clear();
    using TKind = TfmAddressBookManager::TKind;
    const TfmAddressBookManager::TRef A{TKind::Folder, F.Book->ID, F.FolderA};
    const TfmAddressBookManager::TRef B{TKind::Folder, F.Book->ID, F.FolderB};
    const TfmAddressBookManager::TRef Root{TKind::Book, F.Book->ID, {}};
    QVERIFY(!Manager.Move(A, B));
    QVERIFY(Watcher.WaitSeen(1));
    QVERIFY(!Manager.Modified());
    QVERIFY(Manager.Move(B, Root));
    QVERIFY(Manager.Modified());
    QCOMPARE(TreeIndex(Tree, QStringLiteral("B")).parent().data().toString(),
             QStringLiteral("Book"));
    // By command: Cut on B in the tree, Paste onto A.
    Tree->setFocus();
    SelectNode(Tree, QStringLiteral("B"));
    Find<QAction>(&Manager, "actCut")->trigger();
    SelectNode(Tree, QStringLiteral("A"));
    QVERIFY(Find<QAction>(&Manager, "actPaste")->isEnabled());
    Find<QAction>(&Manager, "actPaste")->trigger();
    QCOMPARE(TreeIndex(Tree, QStringLiteral("B")).parent().data().toString(), QStringLiteral("A"));
    QVERIFY(!Find<QAction>(&Manager, "actPaste")->isEnabled());

    // Deleting A takes B and both connections beneath; nothing is sent before "Apply".
    Tree->setFocus();
    SelectNode(Tree, QStringLiteral("A"));
    Watcher.Clear();
    Watcher.Queue([](QWidget* AModal) {
      qobject_cast<QMessageBox*>(AModal)->button(QMessageBox::Yes)->click();
    });
    Find<QAction>(&Manager, "actStructGroupDelete")->trigger();
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].Text, QStringLiteral("Delete \"A\"?"));
    const TMyABEntity& Copy = *Manager.Context().ABListContext.AddressBookList()[0];
    QCOMPARE(Copy.Groups().size(), std::size_t{0});
    QCOMPARE(Copy.Connections().size(), std::size_t{1});
    QCOMPARE(Copy.Connections()[0]->Caption, std::string("at root"));
    QCOMPARE(Sent.Codes, std::vector<std::uint32_t>{AdminGetAddressBooks});

    // Without a connection the changes stay in the copy.
    Sent.Connected = false;
    Watcher.Clear();
    Find<QAction>(&Manager, "actApplyChanges")->trigger();
    QVERIFY(Watcher.WaitSeen(1));
    QVERIFY(Manager.Modified());
    Sent.Connected = true;
    Find<QAction>(&Manager, "actApplyChanges")->trigger();
    QVERIFY(!Manager.Modified());
    QCOMPARE(Sent.Codes.back(), AdminSetAddressBooks);
    TMyABContext Uploaded;
    Uploaded.UnSerialize(Sent.Data.back());
    QCOMPARE(Uploaded.ABListContext.AddressBookList()[0]->Groups().size(), std::size_t{0});
    // A notice that arrives while a dialog is open is acted on when the dialog closes.
    Watcher.Queue([&](QWidget* AModal) {
      Manager.ProcessMessage(AdminAddressBooksChanged, {});
      QCOMPARE(Sent.Codes.back(), AdminSetAddressBooks);
      Click(AModal, "btnCancel");
    });
    SelectNode(Tree, QStringLiteral("Book"));
    Find<QAction>(&Manager, "actStructAddressBookEdit")->trigger();
    QCOMPARE(Sent.Codes.back(), AdminGetAddressBooks);
  }

  // In-place renaming in the list: blanks bring the old name back, a user may not take another
  // user's name (a warning), an accepted name changes the copy and the tree.
  void RenamingInPlace_data() {
    QTest::addColumn<QString>("Root");
    QTest::addColumn<QString>("Item");
    QTest::addColumn<QString>("Typed");
    QTest::addColumn<QString>("Shown");
    QTest::addColumn<bool>("Warned");
    QTest::newRow("user to blanks") << "Users"
                                    << "bob"
                                    << "   "
                                    << "bob" << false;
    QTest::newRow("user to another's name") << "Users"
                                            << "bob"
                                            << "ALICE"
                                            << "bob" << true;
    QTest::newRow("user renamed") << "Users"
                                  << "bob"
                                  << " Bobby "
                                  << "Bobby" << false;
    QTest::newRow("book renamed") << "Address books"
                                  << "Book"
                                  << "Büro 2"
                                  << "Büro 2" << false;
  }
  void RenamingInPlace() {
    QFETCH(QString, Root);
    QFETCH(QString, Item);
    QFETCH(QString, Typed);
    QFETCH(QString, Shown);
    QFETCH(bool, Warned);
    TFixture F;
    TSent Sent;
    TfmAddressBookManager Manager(Sent.Sender(), nullptr);
    Manager.ProcessMessage(AdminGetAddressBooks, F.Context.Serialize());
    auto* Tree = Find<QTreeView>(&Manager, "tvStruct");
    SelectNode(Tree, Root);
    QAbstractItemModel* List = Find<QTreeView>(&Manager, "lvItems")->model();
    QModelIndex Line;
    for (int I = 0; I < List->rowCount(); ++I)
      if (List->index(I, 0).data().toString() == Item) Line = List->index(I, 0);
    QVERIFY(Line.isValid());
    TModalWatcher Watcher;
    List->setData(Line, Typed);  // what the editor writes back
    QTest::qWait(50);
    QCOMPARE(Watcher.Seen().size(), std::size_t(Warned ? 1 : 0));
    QCOMPARE(Manager.Modified(), Shown != Item);
    QStringList Names;
    for (int I = 0; I < List->rowCount(); ++I) Names << List->index(I, 0).data().toString();
    QVERIFY2(Names.contains(Shown), qPrintable(Names.join(',')));
    if (Root == QStringLiteral("Address books")) QVERIFY(TreeIndex(Tree, Shown).isValid());
  }

  // The list is an item model over the copy: it passes Qt's model tester on every kind of place,
  // and a drag carries its entries to a book or folder through the model, by the tree's rules.
  void TheListModelKeepsTheModelRulesAndMovesByDrop() {
    TFixture F;
    TSent Sent;
    TfmAddressBookManager Manager(Sent.Sender(), nullptr);
    auto* View = Find<QTreeView>(&Manager, "lvItems");
    auto* Model = qobject_cast<TAddressBookListModel*>(View->model());
    QVERIFY(Model != nullptr);
    QAbstractItemModelTester Tester(Model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Manager.ProcessMessage(AdminGetAddressBooks, F.Context.Serialize());
    auto* Tree = Find<QTreeView>(&Manager, "tvStruct");
    const auto Lines = [&] {
      QStringList Names;
      for (int I = 0; I < Model->rowCount(); ++I) Names << Model->index(I, 0).data().toString();
      return Names;
    };
    const auto Row = [&](const QString& AName) {
      for (int I = 0; I < Model->rowCount(); ++I)
        if (Model->index(I, 0).data().toString() == AName) return Model->index(I, 0);
      return QModelIndex();
    };
    for (const char* Place : {"Address books", "Users", "Groups", "A", "B", "Book"})
      SelectNode(Tree, QString::fromLatin1(Place));
    QCOMPARE(Lines(), (QStringList{"..", "A", "at root"}));
    QCOMPARE(Model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QVERIFY(!(Model->flags(Row(QStringLiteral(".."))) & Qt::ItemIsEditable));
    QVERIFY(Model->flags(Row(QStringLiteral("at root"))) & Qt::ItemIsDragEnabled);

    std::unique_ptr<QMimeData> Dragged(Model->mimeData({Row(QStringLiteral("at root"))}));
    const QModelIndex FolderA = Row(QStringLiteral("A"));
    QVERIFY(!Model->canDropMimeData(Dragged.get(), Qt::CopyAction, -1, 0, FolderA));
    QVERIFY(!Model->canDropMimeData(Dragged.get(), Qt::MoveAction, -1, 0,
                                    Row(QStringLiteral(".."))));  // the book has no parent
    QVERIFY(Model->canDropMimeData(Dragged.get(), Qt::MoveAction, -1, 0, FolderA));
    Model->dropMimeData(Dragged.get(), Qt::MoveAction, -1, 0, FolderA);
    QVERIFY(QTest::qWaitFor([&] { return !Lines().contains(QStringLiteral("at root")); }, 2000));
    QVERIFY(Manager.Modified());
    QStringList InA;
    for (TMyABConnectionEntity* Entry :
         Manager.Context().ABListContext.AddressBookList()[0]->GetConnectionList(F.FolderA, false))
      InA << QString::fromStdString(Entry->Caption);
    QCOMPARE(InA, (QStringList{"in A", "at root"}));

    // A folder onto itself: refused with the warning, nothing moves.
    TModalWatcher Watcher;
    std::unique_ptr<QMimeData> Folder(Model->mimeData({Row(QStringLiteral("A"))}));
    Model->dropMimeData(Folder.get(), Qt::MoveAction, -1, 0, Row(QStringLiteral("A")));
    QVERIFY(Watcher.WaitSeen(1, 2000));
    QCOMPARE(Watcher.Seen()[0].ObjectName, QStringLiteral("WarningBox"));
    QCOMPARE(Lines(), (QStringList{"..", "A"}));
  }

  // The tree is an item model too: it passes the model tester through downloads, edits and moves,
  // names the fixed nodes and the books with their folders, and takes folders dropped on it by
  // the tree's rules.
  void TheTreeModelKeepsTheModelRulesAndMovesByDrop() {
    TFixture F;
    TSent Sent;
    TfmAddressBookManager Manager(Sent.Sender(), nullptr);
    auto* Tree = Find<QTreeView>(&Manager, "tvStruct");
    auto* Model = qobject_cast<TAddressBookTreeModel*>(Tree->model());
    QVERIFY(Model != nullptr);
    QAbstractItemModelTester Tester(Model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    Manager.ProcessMessage(AdminGetAddressBooks, F.Context.Serialize());
    QCOMPARE(TreeTexts(Tree), (QStringList{"Address books", "Book", "A", "B", "Users", "Groups"}));
    QVERIFY(Model->flags(TreeIndex(Tree, QStringLiteral("B"))) & Qt::ItemIsDragEnabled);
    QVERIFY(!(Model->flags(TreeIndex(Tree, QStringLiteral("Users"))) & Qt::ItemIsEditable));

    // B (inside A) dragged onto the book: it moves up, and stays selected where it went.
    std::unique_ptr<QMimeData> Dragged(Model->mimeData({TreeIndex(Tree, QStringLiteral("B"))}));
    QVERIFY(!Model->canDropMimeData(Dragged.get(), Qt::MoveAction, -1, 0,
                                    TreeIndex(Tree, QStringLiteral("Users"))));
    QVERIFY(Model->canDropMimeData(Dragged.get(), Qt::MoveAction, -1, 0,
                                   TreeIndex(Tree, QStringLiteral("Book"))));
    Model->dropMimeData(Dragged.get(), Qt::MoveAction, -1, 0,
                        TreeIndex(Tree, QStringLiteral("Book")));
    QVERIFY(QTest::qWaitFor(
        [&] {
          return TreeIndex(Tree, QStringLiteral("B")).parent().data().toString() ==
                 QStringLiteral("Book");
        },
        2000));
    QVERIFY(Manager.Modified());
    // Renaming a book through the model changes the copy.
    QVERIFY(Model->setData(TreeIndex(Tree, QStringLiteral("Book")), QStringLiteral("Büro")));
    QVERIFY(
        QTest::qWaitFor([&] { return TreeIndex(Tree, QStringLiteral("Büro")).isValid(); }, 2000));
    QCOMPARE(Manager.Context().ABListContext.AddressBookList()[0]->Caption, std::string("Büro"));
    QVERIFY(!Model->setData(TreeIndex(Tree, QStringLiteral("Büro")), QStringLiteral("  ")));
  }

  // The address-book windows carry the product's icon, as the console's other windows do.
  void AddressBookWindowsShowTheProductIcon() {
    TFixture F;
    TSent Sent;
    TfmAddressBookManager Manager(Sent.Sender(), {});
    TfmAddEditConnection Connection(nullptr, nullptr, &F.Context.UserAccessContext);
    TfmAddEditABGroup Folder(nullptr, nullptr, F.Context.UserAccessContext);
    TfmAddEditAddressBook Book(nullptr, nullptr, F.Context.UserAccessContext);
    TfmAddEditUser User(nullptr, nullptr, F.Context.UserAccessContext);
    TfmAddEditUserGroup Group(nullptr, nullptr, F.Context.UserAccessContext);
    TfmAutoImport AutoImport(nullptr, F.Context.ABListContext, false, "", "", "");
    const QImage Product = ProductIcon().pixmap(32).toImage();
    for (QWidget* Window : std::initializer_list<QWidget*>{&Manager, &Connection, &Folder, &Book,
                                                           &User, &Group, &AutoImport})
      QVERIFY2(Window->windowIcon().pixmap(32).toImage() == Product,
               qPrintable(Window->objectName()));
  }

  void DialogScreenshotsInBothLanguages() {
    TFixture F;
    TMyABEntity* Book = F.Book;
    TMyABGroupEntity* Folder = Book->GetGroupById(F.FolderB);
    TMyABConnectionEntity* Entry = Book->Connections()[1].get();
    Entry->UseInternetId = true;
    Entry->PeerId = "123-456-789";
    TMyUserAccessUser* User = F.Context.UserAccessContext.GetUserById(F.Alice);
    auto Group = std::make_unique<TMyUserAccessGroup>();
    Group->Name = "staff";
    Group->Members = {F.Alice, F.Bob};
    TMyUserAccessGroup* Staff = Group.get();
    F.Context.UserAccessContext.AddGroup(Group);
    for (const char* Language : {"English", "German"}) {
      QVERIFY(SwitchLanguage(LanguageFilePath(QLatin1String(Language), QStringLiteral("ls"))));
      const QString Suffix = QLatin1Char('_') + QLatin1String(Language);
      TMyUserAccessContext& Users = F.Context.UserAccessContext;
      const auto Shot = [&](QWidget* AWindow, const QString& AName) {
        AWindow->show();
        QTest::qWait(20);
        SaveScreenshot(AWindow, QStringLiteral("abd_") + AName + Suffix);
      };
      TfmAddEditAddressBook BookDialog(nullptr, Book, Users);
      Shot(&BookDialog, QStringLiteral("book"));
      TfmAddEditABGroup FolderDialog(nullptr, Folder, Users);
      Shot(&FolderDialog, QStringLiteral("folder"));
      TfmAddEditConnection Connection(nullptr, Entry, &Users);
      for (int Tab = 0; Tab < 4; ++Tab) {
        Find<TMyPageControl>(&Connection, "pcMain")->setCurrentIndex(Tab);
        Shot(&Connection, QStringLiteral("connection_tab%1").arg(Tab));
      }
      TfmAddEditUser UserDialog(nullptr, User, Users);
      for (int Tab = 0; Tab < 3; ++Tab) {
        Find<TMyPageControl>(&UserDialog, "pcMain")->setCurrentIndex(Tab);
        Shot(&UserDialog, QStringLiteral("user_tab%1").arg(Tab));
      }
      TfmAddressBookPwd Password(nullptr);
      Shot(&Password, QStringLiteral("password"));
      TfmAddEditUserGroup GroupDialog(nullptr, Staff, Users);
      Find<TMyPageControl>(&GroupDialog, "pcMain")->setCurrentIndex(1);
      Shot(&GroupDialog, QStringLiteral("user_group_members"));
      TfmAutoImport AutoImport(nullptr, F.Context.ABListContext, true, Book->ID, F.FolderB, "");
      Shot(&AutoImport, QStringLiteral("auto_import"));
    }
    QVERIFY(SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls"))));
  }
};

QTEST_MAIN(TAddressBookDialogsTest)
#include "test_address_book_dialogs.moc"

// The permission editor on its own: the rows of the selected entry (allow, deny, a box of the other
// kind starting a new mask), inherited entries shown read-only with their owner's path, adding
// principals, switching inheritance off and on, "Applies to" and the replace box of containers,
// and the principal picker.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QHeaderView>
#include <QTest>

#include "LangReader.h"
#include "TfmAccessPage.h"
#include "TfmSelectAccessUsersAndGroups.h"
#include "UiTestSupport.h"
#include "ZelmLanguageSetup.h"
#include "uAccessMaps.h"
#include "uMyControls.h"

using namespace tarvox;
using namespace tarvox::testing;

namespace {

// A secured object in a small tree: a top object, a container below it, a leaf below that.
class TSecuredObject : public IMySecurityInfo {
 public:
  TSecuredObject(std::string ACaption, TSecuredObject* AParent, bool AContainer)
      : Caption(std::move(ACaption)), Parent(AParent), Container(AContainer) {}
  TMyACL ACL;
  std::string Caption;
  TSecuredObject* Parent;
  bool Container;

  TMyACL* GetACL() override { return &ACL; }
  std::string GetCaption() override { return Caption; }
  std::string GetFullPath() override {
    return Parent != nullptr ? Parent->GetFullPath() + "\\" + Caption : Caption;
  }
  std::string GetTypeTag() override { return "test_object"; }
  std::string GetID() override { return Caption; }
  IMySecurityInfo* GetParentInfo() override { return Parent; }
  bool CanInherit() override { return Parent != nullptr; }
  bool IsContainer() override { return Container; }
};

TMyACE* AddAce(TMyACL& AAcl, const std::string& ASid, std::uint64_t AMask, bool AAllowed = true,
               bool AInherited = false, const std::string& AID = {}) {
  auto Ace = std::make_unique<TMyACE>();
  if (!AID.empty()) Ace->ID = AID;
  Ace->Sid = ASid;
  Ace->AccessMask = AMask;
  Ace->Allowed = AAllowed;
  Ace->InheritedAce = AInherited;
  TMyACE* Raw = Ace.get();
  AAcl.AddAce(Ace);
  return Raw;
}

QCheckBox* AllowBox(QWidget* APage, int ARow) {
  return Find<QCheckBox>(APage, qPrintable(QStringLiteral("cbAllow%1").arg(ARow)));
}
QCheckBox* DenyBox(QWidget* APage, int ARow) {
  return Find<QCheckBox>(APage, qPrintable(QStringLiteral("cbDeny%1").arg(ARow)));
}

QStringList LineTexts(QWidget* APage) {
  QStringList Texts;
  auto* List = Find<TMyListView>(APage, "lvAces");
  for (int I = 0; I < List->topLevelItemCount(); ++I) Texts << List->topLevelItem(I)->text(0);
  return Texts;
}

// Answers the principal picker by choosing the lines with these names.
TModalWatcher::TAnswer ChoosePrincipals(QStringList ANames) {
  return [ANames](QWidget* AModal) {
    auto* List = Find<TMyListView>(AModal, "lvPrincipals");
    List->clearSelection();
    for (int I = 0; I < List->topLevelItemCount(); ++I)
      List->topLevelItem(I)->setSelected(ANames.contains(List->topLevelItem(I)->text(0)));
    Find<QPushButton>(AModal, "btnSelect")->click();
  };
}

// Answers a message box by clicking its button of this object name.
TModalWatcher::TAnswer ClickButton(QString AName) {
  return [AName](QWidget* AModal) { AModal->findChild<QAbstractButton*>(AName)->click(); };
}

}  // namespace

class TAccessPageTest : public QObject {
  Q_OBJECT

  TMyUserAccessContext FUsers;
  std::string FAlice, FBob, FStaff;

 private slots:
  void initTestCase() {
    SetLanguageFolder(QStringLiteral(TARVOX_BIN_DIR));
    QVERIFY(LoadLanguage(QStringLiteral("English")));
    QDir().mkpath(QStringLiteral(TARVOX_SCREENS_DIR));
    TMyAccessMaps::CorrectMaps();  // as the console does at start-up
    auto Alice = std::make_unique<TMyUserAccessUser>();
    Alice->Name = "alice";
    Alice->Description = "Help desk";
    auto Bob = std::make_unique<TMyUserAccessUser>();
    Bob->Name = "Bob Ünal";
    Bob->Active = false;
    auto Staff = std::make_unique<TMyUserAccessGroup>();
    Staff->Name = "staff";
    FAlice = Alice->ID;
    FBob = Bob->ID;
    FStaff = Staff->ID;
    QVERIFY(FUsers.AddUser(Alice) && FUsers.AddUser(Bob) && FUsers.AddGroup(Staff));
  }

  // Remote-access rights on a connection: an allow entry of mask 3 checks exactly its two rows;
  // a Deny box turns the entry into a deny entry of that right alone, which then wins over the
  // user's allow entry through a group. The object itself stays untouched; a leaf has no
  // "Applies to" column and no replace box.
  void RowsFollowTheEntryAndADenyBoxStartsADenyMask() {
    TSecuredObject Book("Book", nullptr, true);
    TSecuredObject Host("Host", &Book, false);
    AddAce(Host.ACL, FAlice, kRAccessRemoteControl | kRAccessViewOnly);
    AddAce(Host.ACL, FStaff, kRAccessFileTransfer);
    FUsers.GetGroupById(FStaff)->Members = {FAlice};
    TfmAccessPage Page(nullptr, Host, TMyAccessMaps::RemoteAccessMap(), FUsers);
    Page.show();
    QCOMPARE(LineTexts(&Page), (QStringList{"alice", "staff"}));
    Page.SelectAce(Host.ACL.ACL[0]->ID);
    const std::size_t Rows = TMyAccessMaps::RemoteAccessMap().size();
    for (int Row = 0; Row < static_cast<int>(Rows); ++Row) {
      QCOMPARE(AllowBox(&Page, Row)->isChecked(), Row == 1 || Row == 2);
      QVERIFY(!DenyBox(&Page, Row)->isChecked());
      QVERIFY(AllowBox(&Page, Row)->isEnabled());
    }
    QTest::mouseClick(DenyBox(&Page, 3), Qt::LeftButton);  // "File Transfer"
    const TMyACE* Edited = Page.SelectedAce();
    QVERIFY(!Edited->Allowed);
    QCOMPARE(Edited->AccessMask, kRAccessFileTransfer);
    for (int Row = 0; Row < static_cast<int>(Rows); ++Row) {
      QVERIFY(!AllowBox(&Page, Row)->isChecked());
      QCOMPARE(DenyBox(&Page, Row)->isChecked(), Row == 3);
    }
    // An Allow box on a deny entry starts a new allow mask, and back.
    QTest::mouseClick(AllowBox(&Page, 1), Qt::LeftButton);
    QVERIFY(Edited->Allowed);
    QCOMPARE(Edited->AccessMask, kRAccessRemoteControl);
    QTest::mouseClick(DenyBox(&Page, 3), Qt::LeftButton);
    QCOMPARE(Page.ObjectACL().ACL.size(), std::size_t{2});
    // The group allows File Transfer, the user's own entry denies it: the deny wins.
    QVERIFY(FUsers.AccessCheck(FStaff, &Page.ObjectACL(), kRAccessFileTransfer));
    QVERIFY(!FUsers.AccessCheck(FAlice, &Page.ObjectACL(), kRAccessFileTransfer));
    QVERIFY(Host.ACL.ACL[0]->Allowed);
    QCOMPARE(Host.ACL.ACL[0]->AccessMask, kRAccessRemoteControl | kRAccessViewOnly);

    QCOMPARE(Find<TMyListView>(&Page, "lvAces")->columnCount(), 1);
    QVERIFY(!Find<QCheckBox>(&Page, "cbReplaceChildPermissions")->isVisible());
    QVERIFY(!Find<QComboBox>(&Page, "cbAppliesTo")->isVisible());
    Find<QCheckBox>(&Page, "cbReplaceChildPermissions")->setChecked(true);
    Find<QPushButton>(&Page, "btnOk")->click();
    QCOMPARE(Page.result(), int(QDialog::Accepted));
    QCOMPARE(Page.InheritanceAction() & TfmAccessPage::kReplaceChildPermissions, 0);
    FUsers.GetGroupById(FStaff)->Members.clear();
  }

  // An inherited entry names the ancestor that owns it (two levels up here), and neither its
  // boxes nor Remove can change it. Adding a principal with an own entry adds nothing; one with
  // only an inherited entry gets an own entry with "All access".
  void InheritedEntriesAreReadOnlyAndAddingSkipsOwnEntries() {
    TSecuredObject Book("Book", nullptr, true);
    TSecuredObject Folder("Folder", &Book, true);
    TSecuredObject Host("Host", &Folder, false);
    AddAce(Book.ACL, FAlice, kAccessRead, true, false, "{A}");
    AddAce(Folder.ACL, FAlice, kAccessRead, true, true, "{A}");
    AddAce(Host.ACL, FAlice, kAccessRead, true, true, "{A}");
    AddAce(Host.ACL, FStaff, kAccessModify);
    TfmAccessPage Page(nullptr, Host, TMyAccessMaps::AddressBookConnectionMap(), FUsers);
    Page.show();
    QCOMPARE(LineTexts(&Page), (QStringList{"alice [inherited from Book]", "staff"}));
    Page.SelectAce("{a}");
    QCOMPARE(Page.SelectedAce()->ID, std::string("{A}"));
    for (int Row = 0; Row < 3; ++Row) {
      QVERIFY(!AllowBox(&Page, Row)->isEnabled());
      QVERIFY(!DenyBox(&Page, Row)->isEnabled());
    }
    QVERIFY(AllowBox(&Page, 2)->isChecked());  // Read
    QVERIFY(!Find<QPushButton>(&Page, "btnRemove")->isEnabled());

    TModalWatcher Watcher;
    Watcher.Queue(ChoosePrincipals({"alice", "staff"}));
    Find<QPushButton>(&Page, "btnAdd")->click();
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].Title, QStringLiteral("Select Users or Groups"));
    QCOMPARE(LineTexts(&Page), (QStringList{"alice", "alice [inherited from Book]", "staff"}));
    const TMyACE* Added = Page.SelectedAce();
    QVERIFY(Added != nullptr && !Added->InheritedAce && Added->Sid == FAlice);
    QCOMPARE(Added->AccessMask, kAccessModify | kAccessRead);
    QCOMPARE(Added->AppliesTo, int(TMyACE::kAppliesAll));
    QVERIFY(Find<QPushButton>(&Page, "btnRemove")->isEnabled());
    Find<QPushButton>(&Page, "btnRemove")->click();
    QCOMPARE(LineTexts(&Page), (QStringList{"alice [inherited from Book]", "staff"}));
  }

  // Switching inheritance off asks: keep the inherited entries as own ones, remove them, or
  // cancel. Switching it on again sets bit 0 and adds nothing here (the caller adds the entries).
  void SwitchingInheritanceOffAndOn_data() {
    QTest::addColumn<QString>("Button");
    QTest::addColumn<QStringList>("Lines");
    QTest::addColumn<bool>("Inherits");
    QTest::newRow("keep as own") << "btnKeepInherited" << QStringList{"alice", "staff"} << false;
    QTest::newRow("remove") << "btnRemoveInherited" << QStringList{"staff"} << false;
    QTest::newRow("cancel") << "btnCancel" << QStringList{"alice [inherited from Book]", "staff"}
                            << true;
  }
  void SwitchingInheritanceOffAndOn() {
    QFETCH(QString, Button);
    QFETCH(QStringList, Lines);
    QFETCH(bool, Inherits);
    TSecuredObject Book("Book", nullptr, true);
    TSecuredObject Folder("Folder", &Book, true);
    AddAce(Book.ACL, FAlice, kAccessRead, true, false, "{A}");
    AddAce(Folder.ACL, FAlice, kAccessRead, true, true, "{A}");
    AddAce(Folder.ACL, FStaff, kAccessModify);
    TfmAccessPage Page(nullptr, Folder, TMyAccessMaps::AddressBookGroupMap(), FUsers);
    Page.show();
    auto* Inheritance = Find<QPushButton>(&Page, "btnInheritance");
    QCOMPARE(Inheritance->text(), QStringLiteral("Disable inheritance"));
    TModalWatcher Watcher;
    int QuestionWidth = 0;  // the question stays readable without spanning the screen
    Watcher.Queue([&](QWidget* AModal) {
      QuestionWidth = AModal->width();
      SaveScreenshot(AModal, QStringLiteral("access_page_inheritance_question_English"));
      ClickButton(Button)(AModal);
    });
    Inheritance->click();
    QVERIFY(Watcher.WaitSeen(1));
    QCOMPARE(Watcher.Seen()[0].ObjectName, QStringLiteral("InheritanceTaskDialog"));
    QVERIFY2(QuestionWidth > 0 && QuestionWidth <= TfmAccessPage::kQuestionMaxWidth,
             qPrintable(QString::number(QuestionWidth)));
    QCOMPARE(LineTexts(&Page), Lines);
    QCOMPARE(Page.ObjectACL().EnableInherit, Inherits);
    QCOMPARE(Page.InheritanceAction(), 0);
    for (const auto& Ace : Page.ObjectACL().ACL)
      QVERIFY(Ace->InheritedAce == (Inherits && Ace->Sid == FAlice));
    if (Inherits) return;

    QCOMPARE(Inheritance->text(), QStringLiteral("Enable inheritance"));
    Inheritance->click();
    QVERIFY(Page.ObjectACL().EnableInherit);
    QCOMPARE(LineTexts(&Page), Lines);
    QCOMPARE(Page.InheritanceAction(), int(TfmAccessPage::kInheritanceSwitchedOn));
    QCOMPARE(Watcher.Seen().size(), std::size_t{1});
  }

  // A container shows "Applies to" for its own entries (not for inherited ones) and the replace
  // box, which sets bit 1 on OK. A top object has no inheritance button.
  void ContainersOfferAppliesToAndReplace() {
    TSecuredObject Book("Böök ✓", nullptr, true);
    AddAce(Book.ACL, FAlice, kAccessRead);
    TfmAccessPage Page(nullptr, Book, TMyAccessMaps::AddressBookMap(), FUsers);
    Page.show();
    QCOMPARE(Page.windowTitle(), QStringLiteral("Permissions for Böök ✓"));
    QVERIFY(!Find<QPushButton>(&Page, "btnInheritance")->isVisible());
    auto* AppliesTo = Find<QComboBox>(&Page, "cbAppliesTo");
    QVERIFY(AppliesTo->isVisible() && AppliesTo->isEnabled());
    auto* List = Find<TMyListView>(&Page, "lvAces");
    // Over the "Applies to" cell of the selected line.
    QCOMPARE(AppliesTo->parentWidget(), List->viewport());
    const QRect Line = List->visualItemRect(List->topLevelItem(0));
    QCOMPARE(AppliesTo->x(), List->header()->sectionViewportPosition(1));
    QCOMPARE(AppliesTo->width(), List->header()->sectionSize(1));
    QVERIFY(AppliesTo->geometry().contains(QPoint(AppliesTo->x() + 1, Line.center().y())));
    SaveScreenshot(&Page, QStringLiteral("access_page_applies_to_English"));
    QCOMPARE(List->topLevelItem(0)->text(1), QStringLiteral("This object and subobjects"));
    AppliesTo->setCurrentIndex(2);
    emit AppliesTo->activated(2);
    QCOMPARE(Page.ObjectACL().ACL[0]->AppliesTo, int(TMyACE::kAppliesSubOnly));
    QCOMPARE(List->topLevelItem(0)->text(1), QStringLiteral("Subobjects only"));
    Find<QCheckBox>(&Page, "cbReplaceChildPermissions")->setChecked(true);
    Find<QPushButton>(&Page, "btnOk")->click();
    QCOMPARE(Page.InheritanceAction(), int(TfmAccessPage::kReplaceChildPermissions));
  }

  // The picker: groups before users, each by name; captions by what is shown; a single pick.
  void PickerListsSortsAndCopiesTheChosen_data() {
    QTest::addColumn<bool>("Multiple");
    QTest::addColumn<bool>("Users");
    QTest::addColumn<bool>("Groups");
    QTest::addColumn<QString>("Title");
    QTest::addColumn<QStringList>("Names");
    const QStringList All{"staff", "Bob Ünal", "alice"};
    QTest::newRow("both, several") << true << true << true << "Select Users or Groups" << All;
    QTest::newRow("users, several")
        << true << true << false << "Select Users" << QStringList{"Bob Ünal", "alice"};
    QTest::newRow("groups, one") << false << false << true << "Select a Group"
                                 << QStringList{"staff"};
    QTest::newRow("both, one") << false << true << true << "Select a User or Group" << All;
  }
  void PickerListsSortsAndCopiesTheChosen() {
    QFETCH(bool, Multiple);
    QFETCH(bool, Users);
    QFETCH(bool, Groups);
    QFETCH(QString, Title);
    QFETCH(QStringList, Names);
    TfmSelectAccessUsersAndGroups Picker(nullptr, FUsers, Multiple, Users, Groups);
    Picker.show();
    QCOMPARE(Picker.windowTitle(), Title);
    auto* List = Find<TMyListView>(&Picker, "lvPrincipals");
    QStringList Shown;
    for (int I = 0; I < List->topLevelItemCount(); ++I) Shown << List->topLevelItem(I)->text(0);
    QCOMPARE(Shown, Names);
    // Several lines chosen with Select, or one by a double click.
    const auto Chosen = [&] {
      return Picker.ResultContext().Users().size() + Picker.ResultContext().Groups().size();
    };
    List->selectAll();
    Find<QPushButton>(&Picker, "btnSelect")->click();
    QCOMPARE(Picker.result(), int(QDialog::Accepted));
    QCOMPARE(Chosen(), Multiple ? std::size_t(Names.size()) : std::size_t{1});
    Picker.setResult(QDialog::Rejected);
    const QPoint Last = List->visualItemRect(List->topLevelItem(Names.size() - 1)).center();
    QTest::mouseClick(List->viewport(), Qt::LeftButton, {}, Last);
    QTest::mouseDClick(List->viewport(), Qt::LeftButton, {}, Last);
    QCOMPARE(Picker.result(), int(QDialog::Accepted));
    QCOMPARE(Chosen(), std::size_t{1});
    const bool LastIsGroup = !Users;
    QCOMPARE(QString::fromStdString(LastIsGroup ? Picker.ResultContext().Groups()[0]->Name
                                                : Picker.ResultContext().Users()[0]->Name),
             Names.back());
  }

  void ScreenshotsInBothLanguages() {
    TSecuredObject Book("Sales", nullptr, true);
    TSecuredObject Folder("Berlin office", &Book, true);
    AddAce(Book.ACL, FStaff, kAccessRead, true, false, "{S}");
    AddAce(Folder.ACL, FStaff, kAccessRead, true, true, "{S}");
    AddAce(Folder.ACL, FAlice, kAccessModify | kAccessRead);
    AddAce(Folder.ACL, FBob, kAccessModify, false);
    TSecuredObject Host("Reception PC", &Folder, false);
    AddAce(Host.ACL, FAlice, kRAccessRemoteControl | kRAccessViewOnly);
    for (const char* Language : {"English", "German"}) {
      QVERIFY(SwitchLanguage(LanguageFilePath(QLatin1String(Language), QStringLiteral("ls"))));
      const QString Suffix = QLatin1Char('_') + QLatin1String(Language);
      TfmAccessPage Page(nullptr, Folder, TMyAccessMaps::AddressBookGroupMap(), FUsers);
      Page.show();
      Page.SelectAce(Folder.ACL.ACL[1]->ID);
      SaveScreenshot(&Page, QStringLiteral("access_page") + Suffix);
      TfmAccessPage Remote(nullptr, Host, TMyAccessMaps::RemoteAccessMap(), FUsers);
      Remote.show();
      SaveScreenshot(&Remote, QStringLiteral("access_page_remote_rights") + Suffix);
      TfmSelectAccessUsersAndGroups Picker(nullptr, FUsers, true, true, true);
      Picker.show();
      SaveScreenshot(&Picker, QStringLiteral("principal_picker") + Suffix);
    }
    QVERIFY(SwitchLanguage(LanguageFilePath(QStringLiteral("English"), QStringLiteral("ls"))));
  }
};

QTEST_MAIN(TAccessPageTest)
#include "test_access_page.moc"

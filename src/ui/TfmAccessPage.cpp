#include "TfmAccessPage.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <functional>

#include "LangReader.h"
#include "TfmSelectAccessUsersAndGroups.h"
#include "uPrincipalIcons.h"
#include "uTranslateComponents.h"
#include "ui_TfmAccessPage.h"

namespace tarvox {

// One right of the access map with its Allow and Deny boxes, showing the selected entry.
class TfmAccessPage::TCheckListItem {
 public:
  using TChanged = std::function<void(const TCheckListItem&)>;

  TCheckListItem(const TMyAccessMapItem& AItem, int AIndex, QWidget* AParent, TChanged AChanged)
      : FAccessMapItem(AItem),
        FLable(new QLabel(AParent)),
        FAllowCheckBox(new QCheckBox(AParent)),
        FDenyCheckBox(new QCheckBox(AParent)),
        FOnChangeAccessMask(std::move(AChanged)) {
    FAllowCheckBox->setObjectName(QStringLiteral("cbAllow%1").arg(AIndex));
    FDenyCheckBox->setObjectName(QStringLiteral("cbDeny%1").arg(AIndex));
    QObject::connect(FAllowCheckBox, &QCheckBox::clicked,
                     [this](bool AChecked) { Toggle(true, AChecked); });
    QObject::connect(FDenyCheckBox, &QCheckBox::clicked,
                     [this](bool AChecked) { Toggle(false, AChecked); });
    AcceptLanguage();
  }

  QLabel* Lable() const { return FLable; }
  QCheckBox* AllowBox() const { return FAllowCheckBox; }
  QCheckBox* DenyBox() const { return FDenyCheckBox; }
  std::uint64_t AccessMask() const { return FAccessMask; }
  bool Allowed() const { return FAllowed; }

  void AcceptLanguage() {
    const QString Text =
        TextMessages().GetSMsg(QString::fromStdString(FAccessMapItem.LngIdentifier));
    FLable->setText(Text.isEmpty() ? QString::fromStdString(FAccessMapItem.Name) : Text);
  }

  // Shows an entry (nullptr: none selected, every box cleared and disabled).
  void Show(const TMyACE* AAce) {
    FAccessMask = AAce != nullptr ? AAce->AccessMask : 0;
    FAllowed = AAce == nullptr || AAce->Allowed;
    const bool Enabled = AAce != nullptr && !AAce->InheritedAce;
    const bool Covered =
        AAce != nullptr && (FAccessMask & FAccessMapItem.AccessMask) == FAccessMapItem.AccessMask;
    FAllowCheckBox->setChecked(Covered && FAllowed);
    FDenyCheckBox->setChecked(Covered && !FAllowed);
    FAllowCheckBox->setEnabled(Enabled);
    FDenyCheckBox->setEnabled(Enabled);
  }

 private:
  // A box of the other kind than the entry's starts a new mask from this right alone, so an
  // entry is either all-allow or all-deny.
  void Toggle(bool AAllowBox, bool AChecked) {
    if (FAllowed != AAllowBox) {
      FAllowed = AAllowBox;
      FAccessMask = 0;
    }
    if (AChecked)
      FAccessMask |= FAccessMapItem.AccessMask;
    else
      FAccessMask &= ~FAccessMapItem.AccessMask;
    FOnChangeAccessMask(*this);
  }

  TMyAccessMapItem FAccessMapItem;
  QLabel* FLable;
  QCheckBox* FAllowCheckBox;
  QCheckBox* FDenyCheckBox;
  std::uint64_t FAccessMask = 0;
  bool FAllowed = true;
  TChanged FOnChangeAccessMask;
};

namespace {

constexpr int kAceIdRole = Qt::UserRole;

}  // namespace

TfmAccessPage::TfmAccessPage(QWidget* AOwner, IMySecurityInfo& AObject,
                             const TMyAccessMap& AAccessMap,
                             TMyUserAccessContext& AUserAccessContext)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmAccessPage>()),
      FObject(AObject),
      FAccessMapItems(AAccessMap),
      FUserAccessContext(AUserAccessContext),
      FAllowInheritanceChanging(AObject.CanInherit()),
      FAllowReplacePermissionsForChildObjects(AObject.IsContainer()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmAccessPage"));
  if (TMyACL* Source = AObject.GetACL(); Source != nullptr) FObjectACL.Assign(*Source);

  FUi->btnInheritance->setVisible(FAllowInheritanceChanging);
  FUi->cbReplaceChildPermissions->setVisible(FAllowReplacePermissionsForChildObjects);
  FUi->lblAppliesTo->setVisible(FAllowReplacePermissionsForChildObjects);
  FUi->cbAppliesTo->setVisible(FAllowReplacePermissionsForChildObjects);
  if (!FAllowReplacePermissionsForChildObjects) {
    FUi->lvAces->setColumnCount(1);
    FUi->lvAces->setHeaderHidden(true);
  }
  FUi->lvAces->header()->setStretchLastSection(true);
  FUi->lvAces->header()->resizeSection(0, 240);
  for (int Value = TMyACE::kAppliesAll; Value <= TMyACE::kAppliesSubOnly; ++Value)
    FUi->cbAppliesTo->addItem(QString(), Value);
  BuildCheckList();
  AcceptLanguage();

  connect(FUi->lvAces, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* AItem) {
    if (FFilling) return;
    FSelectedAceId = AItem != nullptr ? AItem->data(0, kAceIdRole).toString().toStdString() : "";
    UpdateCheckList();
    UpdateButtons();
  });
  connect(FUi->btnAdd, &QPushButton::clicked, this, &TfmAccessPage::OnAdd);
  connect(FUi->btnRemove, &QPushButton::clicked, this, &TfmAccessPage::OnRemove);
  connect(FUi->btnInheritance, &QPushButton::clicked, this, &TfmAccessPage::OnInheritance);
  connect(FUi->cbAppliesTo, &QComboBox::activated, this, &TfmAccessPage::OnAppliesTo);
  connect(FUi->btnOk, &QPushButton::clicked, this, &TfmAccessPage::OnOk);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FillAceList();
}

TfmAccessPage::~TfmAccessPage() = default;

void TfmAccessPage::AcceptLanguage() {
  TranslateComponents(this, CurrentLanguageFile());
  const QString Caption = QString::fromStdString(FObject.GetCaption());
  if (const QString Title = LangText("access_page_caption"); !Title.isEmpty())
    setWindowTitle(Title.arg(Caption));
  FUi->lblObjectName->setText(
      LangText("access_page_object_name").arg(QString::fromStdString(FObject.GetFullPath())));
  FUi->cbAppliesTo->setItemText(TMyACE::kAppliesAll,
                                LangText("adm_ab_manager_applies_to_this_and_sub"));
  FUi->cbAppliesTo->setItemText(TMyACE::kAppliesThisOnly,
                                LangText("adm_ab_manager_applies_to_this"));
  FUi->cbAppliesTo->setItemText(TMyACE::kAppliesSubOnly, LangText("adm_ab_manager_applies_to_sub"));
  for (auto& Row : FCheckList) Row->AcceptLanguage();
  UpdateButtons();
}

void TfmAccessPage::BuildCheckList() {
  auto* Grid = static_cast<QGridLayout*>(FUi->gbRights->layout());
  for (std::size_t I = 0; I < FAccessMapItems.size(); ++I) {
    auto Row = std::make_unique<TCheckListItem>(
        FAccessMapItems[I], static_cast<int>(I), FUi->gbRights,
        [this](const TCheckListItem& ARow) { OnRowChanged(ARow); });
    const int Line = static_cast<int>(I) + 1;
    Grid->addWidget(Row->Lable(), Line, 0);
    Grid->addWidget(Row->AllowBox(), Line, 1, Qt::AlignHCenter);
    Grid->addWidget(Row->DenyBox(), Line, 2, Qt::AlignHCenter);
    FCheckList.push_back(std::move(Row));
  }
  Grid->setColumnStretch(0, 1);
  Grid->setColumnMinimumWidth(1, 60);
  Grid->setColumnMinimumWidth(2, 60);
}

QString TfmAccessPage::InheritedFromPath(const TMyACE& AAce) {
  for (IMySecurityInfo* Ancestor = FObject.GetParentInfo(); Ancestor != nullptr;
       Ancestor = Ancestor->GetParentInfo()) {
    TMyACL* Acl = Ancestor->GetACL();
    if (const TMyACE* Owner = Acl != nullptr ? Acl->GetAceById(AAce.ID) : nullptr;
        Owner != nullptr && !Owner->InheritedAce)
      return QString::fromStdString(Ancestor->GetFullPath());
  }
  // The owner is gone from the tree: name the parent, where the copy came from.
  IMySecurityInfo* Parent = FObject.GetParentInfo();
  return Parent != nullptr ? QString::fromStdString(Parent->GetFullPath()) : QString();
}

QString TfmAccessPage::AceCaption(const TMyACE& AAce) {
  QString Text = QString::fromStdString(AAce.Sid);
  if (const TMyUserAccessUser* User = FUserAccessContext.GetUserById(AAce.Sid); User != nullptr)
    Text = QString::fromStdString(User->Name);
  else if (const TMyUserAccessGroup* Group = FUserAccessContext.GetGroupById(AAce.Sid))
    Text = QString::fromStdString(Group->Name);
  if (AAce.InheritedAce)
    Text += QStringLiteral(" [") + LangText("access_page_inherited").arg(InheritedFromPath(AAce)) +
            QLatin1Char(']');
  return Text;
}

void TfmAccessPage::FillAceList() {
  struct TLine {
    QString Text;
    TMyACE* Ace;
  };
  std::vector<TLine> Lines;
  for (const auto& Ace : FObjectACL.ACL) Lines.push_back({AceCaption(*Ace), Ace.get()});
  std::stable_sort(Lines.begin(), Lines.end(),
                   [](const TLine& A, const TLine& B) { return A.Text < B.Text; });

  FFilling = true;
  FUi->lvAces->clear();
  QTreeWidgetItem* Selected = nullptr;
  for (const TLine& Line : Lines) {
    auto* Item = new QTreeWidgetItem(FUi->lvAces, {Line.Text});
    const bool IsUser = FUserAccessContext.GetUserById(Line.Ace->Sid) != nullptr;
    const bool IsGroup = !IsUser && FUserAccessContext.GetGroupById(Line.Ace->Sid) != nullptr;
    Item->setIcon(0, PrincipalIcon(IsUser    ? TPrincipalKind::User
                                   : IsGroup ? TPrincipalKind::Group
                                             : TPrincipalKind::Unknown));
    Item->setData(0, kAceIdRole, QString::fromStdString(Line.Ace->ID));
    if (FAllowReplacePermissionsForChildObjects)
      Item->setText(1, FUi->cbAppliesTo->itemText(std::clamp(Line.Ace->AppliesTo, 0, 2)));
    if (Selected == nullptr && TMyTextCompare::SameText(Line.Ace->ID, FSelectedAceId))
      Selected = Item;
  }
  if (Selected == nullptr) Selected = FUi->lvAces->topLevelItem(0);
  FUi->lvAces->setCurrentItem(Selected);
  FSelectedAceId =
      Selected != nullptr ? Selected->data(0, kAceIdRole).toString().toStdString() : "";
  FFilling = false;
  UpdateCheckList();
  UpdateButtons();
}

TMyACE* TfmAccessPage::SelectedAce() {
  return FSelectedAceId.empty() ? nullptr : FObjectACL.GetAceById(FSelectedAceId);
}

void TfmAccessPage::SelectAce(const std::string& AAceId) {
  FSelectedAceId = AAceId;
  FillAceList();
}

void TfmAccessPage::UpdateCheckList() {
  const TMyACE* Ace = SelectedAce();
  for (auto& Row : FCheckList) Row->Show(Ace);
}

void TfmAccessPage::UpdateButtons() {
  const TMyACE* Ace = SelectedAce();
  const bool Own = Ace != nullptr && !Ace->InheritedAce;
  FUi->btnRemove->setEnabled(Own);
  FUi->cbAppliesTo->setEnabled(Own);
  if (Ace != nullptr) FUi->cbAppliesTo->setCurrentIndex(std::clamp(Ace->AppliesTo, 0, 2));
  FUi->btnInheritance->setText(FObjectACL.EnableInherit
                                   ? LangText("access_page_inheritance_btn_disable")
                                   : LangText("access_page_inheritance_btn_enable"));
}

void TfmAccessPage::OnRowChanged(const TCheckListItem& ARow) {
  if (TMyACE* Ace = SelectedAce(); Ace != nullptr && !Ace->InheritedAce) {
    Ace->AccessMask = ARow.AccessMask();
    Ace->Allowed = ARow.Allowed();
  }
  UpdateCheckList();
}

void TfmAccessPage::OnAdd() {
  TfmSelectAccessUsersAndGroups Picker(this, FUserAccessContext, true, true, true);
  if (Picker.exec() != QDialog::Accepted) return;
  std::vector<std::string> Sids;
  for (const auto& User : Picker.ResultContext().Users()) Sids.push_back(User->ID);
  for (const auto& Group : Picker.ResultContext().Groups()) Sids.push_back(Group->ID);
  for (const std::string& Sid : Sids) {
    if (FObjectACL.GetFirstAceBySid(Sid, false) != nullptr) continue;
    auto Ace = std::make_unique<TMyACE>();
    Ace->Sid = Sid;
    Ace->AppliesTo = TMyACE::kAppliesAll;
    Ace->AccessMask = FAccessMapItems.empty() ? 0 : FAccessMapItems.front().AccessMask;
    Ace->Allowed = true;
    const std::string ID = Ace->ID;
    if (FObjectACL.AddAce(Ace)) FSelectedAceId = ID;
  }
  FillAceList();
}

void TfmAccessPage::OnRemove() {
  if (TMyACE* Ace = SelectedAce(); Ace != nullptr && !Ace->InheritedAce) {
    FObjectACL.DeleteAce(Ace->ID);
    FSelectedAceId.clear();
    FillAceList();
  }
}

TfmAccessPage::TInheritanceOff TfmAccessPage::AskInheritanceOff() {
  QMessageBox Box(QMessageBox::Warning, LangText("access_page_td_caption"),
                  LangText("access_page_td_title"), QMessageBox::Cancel, this);
  Box.setObjectName(QStringLiteral("InheritanceTaskDialog"));
  Box.setInformativeText(LangText("access_page_td_text"));
  QPushButton* Keep = Box.addButton(LangText("access_page_td_btn1"), QMessageBox::AcceptRole);
  Keep->setObjectName(QStringLiteral("btnKeepInherited"));
  QPushButton* Remove =
      Box.addButton(LangText("access_page_td_btn2"), QMessageBox::DestructiveRole);
  Remove->setObjectName(QStringLiteral("btnRemoveInherited"));
  if (QAbstractButton* Cancel = Box.button(QMessageBox::Cancel)) {
    Cancel->setObjectName(QStringLiteral("btnCancel"));
    if (const QString Text = LangText("button_cancel"); !Text.isEmpty()) Cancel->setText(Text);
  }
  Box.setDefaultButton(Keep);
  Box.exec();
  if (Box.clickedButton() == Keep) return TInheritanceOff::KeepAsOwn;
  if (Box.clickedButton() == Remove) return TInheritanceOff::RemoveInherited;
  return TInheritanceOff::Cancel;
}

void TfmAccessPage::OnInheritance() {
  if (!FObjectACL.EnableInherit) {
    // The caller adds the parent's entries after OK.
    FObjectACL.EnableInherit = true;
    FInheritanceAction |= kInheritanceSwitchedOn;
  } else {
    const TInheritanceOff Answer = AskInheritanceOff();
    if (Answer == TInheritanceOff::Cancel) return;
    auto& Entries = FObjectACL.ACL;
    if (Answer == TInheritanceOff::KeepAsOwn) {
      for (auto& Ace : Entries) Ace->InheritedAce = false;
    } else {
      std::erase_if(Entries, [](const auto& Ace) { return Ace->InheritedAce; });
    }
    FObjectACL.EnableInherit = false;
    FInheritanceAction &= ~kInheritanceSwitchedOn;
  }
  FillAceList();
}

void TfmAccessPage::OnAppliesTo(int AIndex) {
  if (TMyACE* Ace = SelectedAce(); Ace != nullptr && !Ace->InheritedAce) {
    Ace->AppliesTo = FUi->cbAppliesTo->itemData(AIndex).toInt();
    FillAceList();
  }
}

void TfmAccessPage::OnOk() {
  if (FAllowReplacePermissionsForChildObjects && FUi->cbReplaceChildPermissions->isChecked())
    FInheritanceAction |= kReplaceChildPermissions;
  accept();
}

}  // namespace tarvox

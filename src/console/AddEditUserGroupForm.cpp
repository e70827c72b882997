#include "AddEditUserGroupForm.h"

#include <QPushButton>
#include <algorithm>

#include "LangReader.h"
#include "TfmSelectAccessUsersAndGroups.h"
#include "uMessageBoxes.h"
#include "uPrincipalDialog.h"
#include "uPrincipalIcons.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_AddEditUserGroupForm.h"

namespace tarvox {
namespace {

constexpr TPrincipalDialogTexts kGroupTexts{"fm_add_edit_ab_user_group_caption_new",
                                            "fm_add_edit_ab_user_group_caption_edit",
                                            "fm_add_edit_ab_user_group_already_exists"};

}  // namespace

TfmAddEditUserGroup::TfmAddEditUserGroup(QWidget* AOwner, TMyUserAccessGroup* ASourceAccessGroup,
                                         TMyUserAccessContext& AUserAccessContext)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmAddEditUserGroup>()),
      FEditMode(ASourceAccessGroup != nullptr),
      FUserAccessContext(AUserAccessContext) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmAddEditUserGroup"));
  if (ASourceAccessGroup != nullptr) FAccessGroup.Assign(*ASourceAccessGroup);
  ShowPrincipal(*this, *FUi, FAccessGroup, FEditMode, kGroupTexts);
  FUi->lvMembers->header()->resizeSection(0, 180);
  FillMembers();

  connect(FUi->lvMembers, &QTreeWidget::itemSelectionChanged, this,
          [this] { FUi->btnRemoveMember->setEnabled(!FUi->lvMembers->selectedItems().isEmpty()); });
  connect(FUi->btnAddMember, &QPushButton::clicked, this, &TfmAddEditUserGroup::AddMembers);
  connect(FUi->btnRemoveMember, &QPushButton::clicked, this, &TfmAddEditUserGroup::RemoveMember);
  connect(FUi->btnOk, &QPushButton::clicked, this, &TfmAddEditUserGroup::OnOk);
}

TfmAddEditUserGroup::~TfmAddEditUserGroup() = default;

void TfmAddEditUserGroup::FillMembers() {
  std::vector<TMyUserAccessUser*> members;
  // An ID the context cannot resolve gets no row but stays in FAccessGroup.Members, so it survives
  // editing. The user pointers are borrowed from the context for this fill and are not freed here.
  for (const std::string& id : FAccessGroup.Members)
    if (TMyUserAccessUser* user = FUserAccessContext.GetUserById(id); user != nullptr)
      members.push_back(user);
  // Sorts the rows only, not FAccessGroup.Members; users that compare equal keep their order of
  // membership.
  std::stable_sort(members.begin(), members.end(), [](const auto* A, const auto* B) {
    return TMyUserAccessContext::CompareObjects(A, B) < 0;
  });
  FUi->lvMembers->clear();
  for (const TMyUserAccessUser* user : members) {
    auto* item = new QTreeWidgetItem(FUi->lvMembers, {QString::fromStdString(user->Name),
                                                      QString::fromStdString(user->Description)});
    item->setIcon(0, PrincipalIcon(TPrincipalKind::User, user->Active));
    // The row carries the ID because its position says nothing about the place in Members: the
    // rows are sorted, and unresolved IDs are left out.
    item->setData(0, Qt::UserRole, QString::fromStdString(user->ID));
  }
  FUi->btnRemoveMember->setEnabled(false);
}

void TfmAddEditUserGroup::AddMembers() {
  TfmSelectAccessUsersAndGroups picker(this, FUserAccessContext, true, true, false);
  if (picker.exec() != QDialog::Accepted) return;
  // Only users are taken from the picker's result, and only their IDs are copied, so nothing
  // points into the picker after it is destroyed. HasMember is asked anew for each user and also
  // sees those added a moment ago, which keeps an ID from being added twice.
  for (const auto& user : picker.ResultContext().Users())
    if (!FAccessGroup.HasMember(user->ID)) FAccessGroup.Members.push_back(user->ID);
  FillMembers();
}

void TfmAddEditUserGroup::RemoveMember() {
  const QList<QTreeWidgetItem*> selected = FUi->lvMembers->selectedItems();
  if (selected.isEmpty()) return;
  // Copied out of the item before FillMembers clears the list and deletes the item. Only the first
  // selected row is handled.
  const std::string id = selected.front()->data(0, Qt::UserRole).toString().toStdString();
  // Removes each entry that matches the ID, so a list holding it twice loses both.
  std::erase_if(FAccessGroup.Members,
                [&](const std::string& AMember) { return TMyTextCompare::SameText(AMember, id); });
  FillMembers();
}

void TfmAddEditUserGroup::OnOk() {
  if (!TakePrincipal(*this, *FUi, FAccessGroup, kGroupTexts, [this](const std::string& AName) {
        return FUserAccessContext.GetGroupByName(AName);
      }))
    return;
  accept();
}

}  // namespace tarvox

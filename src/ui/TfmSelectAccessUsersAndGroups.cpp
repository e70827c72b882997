#include "TfmSelectAccessUsersAndGroups.h"

#include <algorithm>
#include <vector>

#include "LangReader.h"
#include "uPrincipalIcons.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_TfmSelectAccessUsersAndGroups.h"

namespace tarvox {

TfmSelectAccessUsersAndGroups::TfmSelectAccessUsersAndGroups(
    QWidget* AOwner, TMyUserAccessContext& AUserAccessContext, bool AMultiple, bool AUsers,
    bool AGroups)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmSelectAccessUsersAndGroups>()),
      FMultiple(AMultiple),
      FShowUsers(AUsers),
      FShowGroups(AGroups) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmSelectAccessUsersAndGroups"));
  setWindowIcon(ProductIcon());
  FUserAccessContext.Assign(AUserAccessContext);
  FUi->lvPrincipals->setSelectionMode(AMultiple ? QAbstractItemView::ExtendedSelection
                                                : QAbstractItemView::SingleSelection);
  FUi->lvPrincipals->header()->resizeSection(0, 180);
  AcceptLanguage();
  FillList();
  connect(FUi->btnSelect, &QPushButton::clicked, this, &TfmSelectAccessUsersAndGroups::OnSelect);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FUi->lvPrincipals, &QTreeWidget::itemDoubleClicked, this,
          &TfmSelectAccessUsersAndGroups::OnSelect);
}

TfmSelectAccessUsersAndGroups::~TfmSelectAccessUsersAndGroups() = default;

void TfmSelectAccessUsersAndGroups::AcceptLanguage() {
  TranslateComponents(this, CurrentLanguageFile());
  QString caption;
  // Both flags, then users alone, then the rest: the last branch also serves a call with neither
  // flag, where the list stays empty. FMultiple picks plural or singular.
  if (FShowUsers && FShowGroups)
    caption = FMultiple ? LangText("select_access_u_and_g_users_or_groups")
                        : LangText("select_access_u_and_g_users_or_group");
  else if (FShowUsers)
    caption = FMultiple ? LangText("select_access_u_and_g_users")
                        : LangText("select_access_u_and_g_user");
  else
    caption = FMultiple ? LangText("select_access_u_and_g_groups")
                        : LangText("select_access_u_and_g_group");
  // A missing text must not blank the title, so an empty caption leaves the current one.
  if (!caption.isEmpty()) setWindowTitle(caption);
}

void TfmSelectAccessUsersAndGroups::FillList() {
  // Borrowed pointers: FUserAccessContext keeps ownership, and they are used only within this
  // call. Rows are appended without clearing the list, so a second call would double them.
  std::vector<TMyUserAccessPrincipal*> principals;
  if (FShowUsers)
    for (const auto& user : FUserAccessContext.Users()) principals.push_back(user.get());
  if (FShowGroups)
    for (const auto& group : FUserAccessContext.Groups()) principals.push_back(group.get());
  std::stable_sort(principals.begin(), principals.end(), [](const auto* A, const auto* B) {
    return TMyUserAccessContext::CompareObjects(A, B) < 0;
  });
  for (TMyUserAccessPrincipal* principal : principals) {
    const bool isGroup = dynamic_cast<TMyUserAccessGroup*>(principal) != nullptr;
    auto* item = new QTreeWidgetItem(
        FUi->lvPrincipals,
        {QString::fromStdString(principal->Name), QString::fromStdString(principal->Description)});
    item->setIcon(0, PrincipalIcon(isGroup ? TPrincipalKind::Group : TPrincipalKind::User,
                                   principal->Active));
    item->setData(0, Qt::UserRole, QString::fromStdString(principal->ID));
    // The kind is stored beside the ID because users and groups are looked up by different methods
    // in OnSelect.
    item->setData(0, Qt::UserRole + 1, isGroup);
  }
  // Making the first row current also selects it, so "Select" works at once without a click.
  if (FUi->lvPrincipals->topLevelItemCount() > 0)
    FUi->lvPrincipals->setCurrentItem(FUi->lvPrincipals->topLevelItem(0));
}

void TfmSelectAccessUsersAndGroups::OnSelect() {
  // Resetting first keeps the picks of an earlier run out of the result. With no row selected the
  // loop adds nothing and the dialog still closes as accepted.
  FResultContext.ResetDefault();
  for (QTreeWidgetItem* item : FUi->lvPrincipals->selectedItems()) {
    const std::string id = item->data(0, Qt::UserRole).toString().toStdString();
    if (item->data(0, Qt::UserRole + 1).toBool()) {
      auto copy = std::make_unique<TMyUserAccessGroup>();
      copy->Assign(*FUserAccessContext.GetGroupById(id));
      FResultContext.AddGroup(copy);
    } else {
      auto copy = std::make_unique<TMyUserAccessUser>();
      copy->Assign(*FUserAccessContext.GetUserById(id));
      FResultContext.AddUser(copy);
    }
  }
  accept();
}

}  // namespace tarvox

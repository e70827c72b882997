#include "TfmSelectAccessUsersAndGroups.h"

#include <algorithm>
#include <vector>

#include "LangReader.h"
#include "uPrincipalIcons.h"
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
  QString Caption;
  if (FShowUsers && FShowGroups)
    Caption = FMultiple ? LangText("select_access_u_and_g_users_or_groups")
                        : LangText("select_access_u_and_g_users_or_group");
  else if (FShowUsers)
    Caption = FMultiple ? LangText("select_access_u_and_g_users")
                        : LangText("select_access_u_and_g_user");
  else
    Caption = FMultiple ? LangText("select_access_u_and_g_groups")
                        : LangText("select_access_u_and_g_group");
  if (!Caption.isEmpty()) setWindowTitle(Caption);
}

void TfmSelectAccessUsersAndGroups::FillList() {
  std::vector<TMyUserAccessPrincipal*> Principals;
  if (FShowUsers)
    for (const auto& User : FUserAccessContext.Users()) Principals.push_back(User.get());
  if (FShowGroups)
    for (const auto& Group : FUserAccessContext.Groups()) Principals.push_back(Group.get());
  std::stable_sort(Principals.begin(), Principals.end(), [](const auto* A, const auto* B) {
    return TMyUserAccessContext::CompareObjects(A, B) < 0;
  });
  for (TMyUserAccessPrincipal* Principal : Principals) {
    const bool IsGroup = dynamic_cast<TMyUserAccessGroup*>(Principal) != nullptr;
    auto* Item = new QTreeWidgetItem(
        FUi->lvPrincipals,
        {QString::fromStdString(Principal->Name), QString::fromStdString(Principal->Description)});
    Item->setIcon(0, PrincipalIcon(IsGroup ? TPrincipalKind::Group : TPrincipalKind::User,
                                   Principal->Active));
    Item->setData(0, Qt::UserRole, QString::fromStdString(Principal->ID));
    Item->setData(0, Qt::UserRole + 1, IsGroup);
  }
  if (FUi->lvPrincipals->topLevelItemCount() > 0)
    FUi->lvPrincipals->setCurrentItem(FUi->lvPrincipals->topLevelItem(0));
}

void TfmSelectAccessUsersAndGroups::OnSelect() {
  FResultContext.ResetDefault();
  for (QTreeWidgetItem* Item : FUi->lvPrincipals->selectedItems()) {
    const std::string ID = Item->data(0, Qt::UserRole).toString().toStdString();
    if (Item->data(0, Qt::UserRole + 1).toBool()) {
      auto Copy = std::make_unique<TMyUserAccessGroup>();
      Copy->Assign(*FUserAccessContext.GetGroupById(ID));
      FResultContext.AddGroup(Copy);
    } else {
      auto Copy = std::make_unique<TMyUserAccessUser>();
      Copy->Assign(*FUserAccessContext.GetUserById(ID));
      FResultContext.AddUser(Copy);
    }
  }
  accept();
}

}  // namespace tarvox

#include "TfmAccessPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "LangReader.h"
#include "TfmSelectAccessUsersAndGroups.h"
#include "uPrincipalIcons.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_TfmAccessPage.h"

namespace tarvox {

// One right of the access map with its Allow and Deny boxes, showing the selected entry.
class TfmAccessPage::TCheckListItem {
 public:
  using TChanged = std::function<void(const TCheckListItem&)>;

  // The click handlers capture this, so a row must stay at its address; the page therefore holds
  // its rows through pointers.
  TCheckListItem(const TMyAccessMapItem& AItem, int AIndex, QWidget* AParent, TChanged AChanged)
      : FAccessMapItem(AItem),
        FLable(new QLabel(AParent)),
        FAllowCheckBox(new QCheckBox(AParent)),
        FDenyCheckBox(new QCheckBox(AParent)),
        FOnChangeAccessMask(std::move(AChanged)) {
    FAllowCheckBox->setObjectName(QStringLiteral("cbAllow%1").arg(AIndex));
    FDenyCheckBox->setObjectName(QStringLiteral("cbDeny%1").arg(AIndex));
    // clicked follows the user's action and is not sent by setChecked(), so Show() can set the
    // boxes without running Toggle.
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
    const QString text =
        TextMessages().GetSMsg(QString::fromStdString(FAccessMapItem.LngIdentifier));
    FLable->setText(text.isEmpty() ? QString::fromStdString(FAccessMapItem.Name) : text);
  }

  // Shows an entry (nullptr: none selected, every box cleared and disabled).
  void Show(const TMyACE* AAce) {
    FAccessMask = AAce != nullptr ? AAce->AccessMask : 0;
    FAllowed = AAce == nullptr || AAce->Allowed;
    const bool enabled = AAce != nullptr && !AAce->InheritedAce;
    // A right counts as held when all its bits are set: for a right of 0x6, an entry mask of 0x2
    // leaves both boxes clear although one bit is there.
    const bool covered =
        AAce != nullptr && (FAccessMask & FAccessMapItem.AccessMask) == FAccessMapItem.AccessMask;
    FAllowCheckBox->setChecked(covered && FAllowed);
    FDenyCheckBox->setChecked(covered && !FAllowed);
    FAllowCheckBox->setEnabled(enabled);
    FDenyCheckBox->setEnabled(enabled);
  }

 private:
  // A box of the other kind than the entry's starts a new mask from this right alone, so an
  // entry is either all-allow or all-deny.
  void Toggle(bool AAllowBox, bool AChecked) {
    // With an allow entry of 0x3, clicking Deny on a right of 0x4 flips the kind, drops the old
    // mask and leaves a deny entry of 0x4. The earlier Allow ticks vanish when the rows are
    // refreshed.
    if (FAllowed != AAllowBox) {
      FAllowed = AAllowBox;
      FAccessMask = 0;
    }
    // Rights may overlap. Clearing a right of 0x1 in a mask of 0x7 leaves 0x6, so a right of 0x7
    // loses its tick as well.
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
  // The selected entry's whole mask, not just this right's bits. Each row has its own copy, so the
  // rows must be refreshed after a change or the next click would start from an old mask.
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
  setWindowIcon(ProductIcon());
  if (TMyACL* source = AObject.GetACL(); source != nullptr) FObjectACL.Assign(*source);

  FUi->btnInheritance->setVisible(FAllowInheritanceChanging);
  FUi->cbReplaceChildPermissions->setVisible(FAllowReplacePermissionsForChildObjects);
  // The drop-down sits over the "Applies to" cell of the selected line (PlaceAppliesTo).
  FAppliesTo = new QComboBox(FUi->lvAces->viewport());
  FAppliesTo->setObjectName(QStringLiteral("cbAppliesTo"));
  FAppliesTo->hide();
  if (!FAllowReplacePermissionsForChildObjects) {
    FUi->lvAces->setColumnCount(1);
    FUi->lvAces->setHeaderHidden(true);
  }
  FUi->lvAces->header()->setStretchLastSection(true);
  FUi->lvAces->header()->resizeSection(0, 240);
  for (int value = TMyACE::kAppliesAll; value <= TMyACE::kAppliesSubOnly; ++value)
    FAppliesTo->addItem(QString(), value);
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
  connect(FAppliesTo, &QComboBox::activated, this, &TfmAccessPage::OnAppliesTo);
  connect(FUi->lvAces->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &TfmAccessPage::PlaceAppliesTo);
  connect(FUi->lvAces->header(), &QHeaderView::sectionResized, this,
          &TfmAccessPage::PlaceAppliesTo);
  FUi->lvAces->viewport()->installEventFilter(this);
  connect(FUi->btnOk, &QPushButton::clicked, this, &TfmAccessPage::OnOk);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  FillAceList();
}

// Defined here because TCheckListItem is a complete type only in this file, and destroying the
// rows needs the complete type.
TfmAccessPage::~TfmAccessPage() = default;

void TfmAccessPage::AcceptLanguage() {
  TranslateComponents(this, CurrentLanguageFile());
  const QString caption = QString::fromStdString(FObject.GetCaption());
  if (const QString title = LangText("access_page_caption"); !title.isEmpty())
    setWindowTitle(title.arg(caption));
  FUi->lblObjectName->setText(
      LangText("access_page_object_name").arg(QString::fromStdString(FObject.GetFullPath())));
  FAppliesTo->setItemText(TMyACE::kAppliesAll,
                                LangText("adm_ab_manager_applies_to_this_and_sub"));
  FAppliesTo->setItemText(TMyACE::kAppliesThisOnly,
                                LangText("adm_ab_manager_applies_to_this"));
  FAppliesTo->setItemText(TMyACE::kAppliesSubOnly, LangText("adm_ab_manager_applies_to_sub"));
  for (auto& row : FCheckList) row->AcceptLanguage();
  UpdateButtons();
}

void TfmAccessPage::BuildCheckList() {
  // The cast is unchecked, so gbRights must keep a grid layout in the form. Rights start at grid
  // row 1; row 0 is left alone.
  auto* grid = static_cast<QGridLayout*>(FUi->gbRights->layout());
  for (std::size_t i = 0; i < FAccessMapItems.size(); ++i) {
    auto row = std::make_unique<TCheckListItem>(
        FAccessMapItems[i], static_cast<int>(i), FUi->gbRights,
        [this](const TCheckListItem& ARow) { OnRowChanged(ARow); });
    const int line = static_cast<int>(i) + 1;
    grid->addWidget(row->Lable(), line, 0);
    grid->addWidget(row->AllowBox(), line, 1, Qt::AlignHCenter);
    grid->addWidget(row->DenyBox(), line, 2, Qt::AlignHCenter);
    FCheckList.push_back(std::move(row));
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnMinimumWidth(1, 60);
  grid->setColumnMinimumWidth(2, 60);
}

// Climbs from the nearest ancestor upwards to the first one that holds an entry with the same ID
// as its own. An ancestor whose entry is itself inherited is passed over, so the path names the
// origin and not a stop on the way. This works only while inherited copies keep the ID of their
// source.
QString TfmAccessPage::InheritedFromPath(const TMyACE& AAce) {
  for (IMySecurityInfo* ancestor = FObject.GetParentInfo(); ancestor != nullptr;
       ancestor = ancestor->GetParentInfo()) {
    TMyACL* acl = ancestor->GetACL();
    if (const TMyACE* owner = acl != nullptr ? acl->GetAceById(AAce.ID) : nullptr;
        owner != nullptr && !owner->InheritedAce)
      return QString::fromStdString(ancestor->GetFullPath());
  }
  // The owner is gone from the tree: name the parent, where the copy came from.
  IMySecurityInfo* parent = FObject.GetParentInfo();
  return parent != nullptr ? QString::fromStdString(parent->GetFullPath()) : QString();
}

// Falls back to the raw SID when neither a user nor a group has it, so entries of deleted
// principals can still be seen and removed.
QString TfmAccessPage::AceCaption(const TMyACE& AAce) {
  QString text = QString::fromStdString(AAce.Sid);
  if (const TMyUserAccessUser* user = FUserAccessContext.GetUserById(AAce.Sid); user != nullptr)
    text = QString::fromStdString(user->Name);
  else if (const TMyUserAccessGroup* group = FUserAccessContext.GetGroupById(AAce.Sid))
    text = QString::fromStdString(group->Name);
  if (AAce.InheritedAce)
    text += QStringLiteral(" [") + LangText("access_page_inherited").arg(InheritedFromPath(AAce)) +
            QLatin1Char(']');
  return text;
}

void TfmAccessPage::FillAceList() {
  struct TLine {
    QString Text;
    TMyACE* Ace;
  };
  std::vector<TLine> lines;
  for (const auto& ace : FObjectACL.ACL) lines.push_back({AceCaption(*ace), ace.get()});
  std::stable_sort(lines.begin(), lines.end(),
                   [](const TLine& A, const TLine& B) { return A.Text < B.Text; });

  FFilling = true;
  FUi->lvAces->clear();
  QTreeWidgetItem* selected = nullptr;
  for (const TLine& line : lines) {
    auto* item = new QTreeWidgetItem(FUi->lvAces, {line.Text});
    const bool isUser = FUserAccessContext.GetUserById(line.Ace->Sid) != nullptr;
    const bool isGroup = !isUser && FUserAccessContext.GetGroupById(line.Ace->Sid) != nullptr;
    item->setIcon(0, PrincipalIcon(isUser    ? TPrincipalKind::User
                                   : isGroup ? TPrincipalKind::Group
                                             : TPrincipalKind::Unknown));
    item->setData(0, kAceIdRole, QString::fromStdString(line.Ace->ID));
    if (FAllowReplacePermissionsForChildObjects)
      item->setText(1, FAppliesTo->itemText(std::clamp(line.Ace->AppliesTo, 0, 2)));
    if (selected == nullptr && TMyTextCompare::SameText(line.Ace->ID, FSelectedAceId))
      selected = item;
  }
  if (selected == nullptr) selected = FUi->lvAces->topLevelItem(0);
  FUi->lvAces->setCurrentItem(selected);
  FSelectedAceId =
      selected != nullptr ? selected->data(0, kAceIdRole).toString().toStdString() : "";
  FFilling = false;
  UpdateCheckList();
  UpdateButtons();
}

// Looks the entry up afresh on each call instead of keeping a pointer, which would dangle once the
// entry is deleted. Gives null when nothing is selected or the ID is no longer in the list.
TMyACE* TfmAccessPage::SelectedAce() {
  return FSelectedAceId.empty() ? nullptr : FObjectACL.GetAceById(FSelectedAceId);
}

void TfmAccessPage::SelectAce(const std::string& AAceId) {
  FSelectedAceId = AAceId;
  FillAceList();
}

void TfmAccessPage::UpdateCheckList() {
  const TMyACE* ace = SelectedAce();
  for (auto& row : FCheckList) row->Show(ace);
}

void TfmAccessPage::UpdateButtons() {
  const TMyACE* ace = SelectedAce();
  const bool own = ace != nullptr && !ace->InheritedAce;
  FUi->btnRemove->setEnabled(own);
  FAppliesTo->setEnabled(own);
  if (ace != nullptr) FAppliesTo->setCurrentIndex(std::clamp(ace->AppliesTo, 0, 2));
  PlaceAppliesTo();
  FUi->btnInheritance->setText(FObjectACL.EnableInherit
                                   ? LangText("access_page_inheritance_btn_disable")
                                   : LangText("access_page_inheritance_btn_enable"));
}

// Takes the clicked row's mask and kind into the entry, then shows the entry in all rows, so their
// masks agree again. If the entry may not be changed, the same refresh undoes the click.
void TfmAccessPage::OnRowChanged(const TCheckListItem& ARow) {
  if (TMyACE* ace = SelectedAce(); ace != nullptr && !ace->InheritedAce) {
    ace->AccessMask = ARow.AccessMask();
    ace->Allowed = ARow.Allowed();
  }
  UpdateCheckList();
}

void TfmAccessPage::OnAdd() {
  TfmSelectAccessUsersAndGroups picker(this, FUserAccessContext, true, true, true);
  if (picker.exec() != QDialog::Accepted) return;
  std::vector<std::string> sids;
  for (const auto& user : picker.ResultContext().Users()) sids.push_back(user->ID);
  for (const auto& group : picker.ResultContext().Groups()) sids.push_back(group->ID);
  for (const std::string& sid : sids) {
    // Inherited entries do not count here: a principal with just an inherited entry still gets its
    // own, while one that has its own is skipped.
    if (FObjectACL.GetFirstAceBySid(sid, false) != nullptr) continue;
    auto ace = std::make_unique<TMyACE>();
    ace->Sid = sid;
    ace->AppliesTo = TMyACE::kAppliesAll;
    // A new entry starts by allowing the first right of the map, or with an empty mask when the
    // map has no rights.
    ace->AccessMask = FAccessMapItems.empty() ? 0 : FAccessMapItems.front().AccessMask;
    ace->Allowed = true;
    // The ID is copied first because a successful AddAce takes the object and leaves ace empty.
    // After several additions the last one is selected.
    const std::string id = ace->ID;
    if (FObjectACL.AddAce(ace)) FSelectedAceId = id;
  }
  FillAceList();
}

void TfmAccessPage::OnRemove() {
  if (TMyACE* ace = SelectedAce(); ace != nullptr && !ace->InheritedAce) {
    FObjectACL.DeleteAce(ace->ID);
    FSelectedAceId.clear();
    FillAceList();
  }
}

void TfmAccessPage::PlaceAppliesTo() {
  const TMyACE* ace = SelectedAce();
  QTreeWidgetItem* line = FUi->lvAces->currentItem();
  const bool show = FAllowReplacePermissionsForChildObjects && ace != nullptr &&
                    !ace->InheritedAce && line != nullptr;
  const QRect cell = show ? FUi->lvAces->visualItemRect(line) : QRect();
  const QHeaderView* header = FUi->lvAces->header();
  const QRect target(header->sectionViewportPosition(1), cell.top(), header->sectionSize(1),
                     std::max(cell.height(), FAppliesTo->sizeHint().height()));
  // A line scrolled out of view takes its drop-down with it.
  if (!show || !FUi->lvAces->viewport()->rect().contains(target.center())) {
    FAppliesTo->hide();
    return;
  }
  FAppliesTo->setGeometry(target);
  FAppliesTo->show();
}

bool TfmAccessPage::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FUi->lvAces->viewport() && AEvent->type() == QEvent::Resize) PlaceAppliesTo();
  return QDialog::eventFilter(AWatched, AEvent);
}

// The question as a dialog of its own: a message box would put the two long answers side by side
// in one very wide row.
TfmAccessPage::TInheritanceOff TfmAccessPage::AskInheritanceOff() {
  QDialog box(this);
  box.setObjectName(QStringLiteral("InheritanceTaskDialog"));
  box.setWindowTitle(LangText("access_page_td_caption"));
  auto* layout = new QVBoxLayout(&box);
  auto* title = new QLabel(LangText("access_page_td_title"), &box);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* text = new QLabel(LangText("access_page_td_text"), &box);
  for (QLabel* label : {title, text}) {
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  TInheritanceOff answer = TInheritanceOff::Cancel;
  const auto addAnswer = [&](const char* AKey, const char* AName, TInheritanceOff AAnswer) {
    auto* button = new QCommandLinkButton(LangText(AKey), &box);
    button->setObjectName(QString::fromLatin1(AName));
    connect(button, &QPushButton::clicked, &box, [&box, &answer, AAnswer] {
      answer = AAnswer;
      box.accept();
    });
    layout->addWidget(button);
    return button;
  };
  addAnswer("access_page_td_btn1", "btnKeepInherited", TInheritanceOff::KeepAsOwn)->setDefault(true);
  addAnswer("access_page_td_btn2", "btnRemoveInherited", TInheritanceOff::RemoveInherited);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &box);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName(QStringLiteral("btnCancel"));
  if (const QString caption = LangText("button_cancel"); !caption.isEmpty()) cancel->setText(caption);
  connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  layout->addWidget(buttons);
  box.setMaximumWidth(kQuestionMaxWidth);
  box.exec();
  return answer;
}

void TfmAccessPage::OnInheritance() {
  if (!FObjectACL.EnableInherit) {
    // The caller adds the parent's entries after OK.
    FObjectACL.EnableInherit = true;
    FInheritanceAction |= kInheritanceSwitchedOn;
  } else {
    const TInheritanceOff answer = AskInheritanceOff();
    if (answer == TInheritanceOff::Cancel) return;
    auto& entries = FObjectACL.ACL;
    if (answer == TInheritanceOff::KeepAsOwn) {
      // Clearing the mark is enough to turn the copies into own entries, which can then be edited
      // and removed.
      for (auto& ace : entries) ace->InheritedAce = false;
    } else {
      std::erase_if(entries, [](const auto& Ace) { return Ace->InheritedAce; });
    }
    FObjectACL.EnableInherit = false;
    // Withdraws an earlier request from this session: switching inheritance on and then off again
    // must not make the caller add the parent's entries.
    FInheritanceAction &= ~kInheritanceSwitchedOn;
  }
  FillAceList();
}

void TfmAccessPage::OnAppliesTo(int AIndex) {
  if (TMyACE* ace = SelectedAce(); ace != nullptr && !ace->InheritedAce) {
    ace->AppliesTo = FAppliesTo->itemData(AIndex).toInt();
    FillAceList();
  }
}

void TfmAccessPage::OnOk() {
  // The box is read at OK alone, so ticking and unticking it beforehand leaves no trace. The flag
  // is added to the inheritance one, and both can be set together.
  if (FAllowReplacePermissionsForChildObjects && FUi->cbReplaceChildPermissions->isChecked())
    FInheritanceAction |= kReplaceChildPermissions;
  accept();
}

}  // namespace tarvox

#include "AddEditABObjectForm.h"

#include <QPushButton>

#include "LangReader.h"
#include "TfmAccessPage.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_AddEditABObjectForm.h"

namespace tarvox {

bool EditPermissions(QWidget* AParent, IMySecurityInfo& AObject, const TMyAccessMap& AAccessMap,
                     TMyUserAccessContext& AUserAccessContext, int& AInheritanceAction) {
  TfmAccessPage page(AParent, AObject, AAccessMap, AUserAccessContext);
  if (page.exec() != QDialog::Accepted) return false;
  // The content is assigned into the object's own list, which stays the same instance. An object
  // that returns no list is left alone, yet the result is still true and the inheritance answer is
  // still passed on.
  if (TMyACL* acl = AObject.GetACL(); acl != nullptr) acl->Assign(page.ObjectACL());
  AInheritanceAction = page.InheritanceAction();
  return true;
}

TfmAddEditABObject::TfmAddEditABObject(QWidget* AOwner, bool AEditMode, bool AShowSecurity,
                                       TMyUserAccessContext& AUserAccessContext)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmAddEditABObject>()),
      FEditMode(AEditMode),
      FUserAccessContext(AUserAccessContext) {
  FUi->setupUi(this);
  FUi->btnSecurity->setVisible(AShowSecurity);
  connect(FUi->edName, &QLineEdit::textChanged, this,
          [this](const QString& AText) { FUi->btnOk->setEnabled(!AText.isEmpty()); });
  // Secured() and AccessMap() are called at the click, not in this constructor: at this point the
  // derived part, with the object they return, does not exist yet. A cancelled editor leaves
  // FInheritanceAction at its earlier value.
  connect(FUi->btnSecurity, &QPushButton::clicked, this, [this] {
    EditPermissions(this, Secured(), AccessMap(), FUserAccessContext, FInheritanceAction);
  });
  connect(FUi->btnOk, &QPushButton::clicked, this, [this] {
    StoreCaption(FUi->edName->text().toStdString());
    accept();
  });
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmAddEditABObject::~TfmAddEditABObject() = default;

void TfmAddEditABObject::Start(const std::string& ACaption, const QString& ANewTitle,
                               const QString& AEditTitle) {
  // Runs before the title and the name are set, so that those are what remains in the window.
  TranslateComponents(this, CurrentLanguageFile());
  const QString caption = QString::fromStdString(ACaption);
  setWindowTitle(FEditMode ? AEditTitle.arg(caption) : ANewTitle);
  FUi->edName->setText(caption);
  // Set here as well because textChanged fires only on a change: an empty caption put into an
  // empty edit would send no signal.
  FUi->btnOk->setEnabled(!caption.isEmpty());
}

TfmAddEditAddressBook::TfmAddEditAddressBook(QWidget* AOwner, TMyABEntity* ASourceAddressBook,
                                             TMyUserAccessContext& AUserAccessContext)
    : TfmAddEditABObject(AOwner, ASourceAddressBook != nullptr, true, AUserAccessContext) {
  setObjectName(QStringLiteral("fmAddEditAddressBook"));
  setWindowIcon(ProductIcon());
  if (ASourceAddressBook != nullptr)
    FAddressBook.Assign(*ASourceAddressBook);
  else
    FAddressBook.Caption = LangText("adm_new_address_book").toStdString();
  Start(FAddressBook.Caption, LangText("fm_add_edit_ab_caption_new"),
        LangText("fm_add_edit_ab_caption_edit"));
}

TfmAddEditABGroup::TfmAddEditABGroup(QWidget* AOwner, TMyABGroupEntity* ASourceGroup,
                                     TMyUserAccessContext& AUserAccessContext)
    : TfmAddEditABObject(AOwner, ASourceGroup != nullptr, ASourceGroup != nullptr,
                         AUserAccessContext) {
  setObjectName(QStringLiteral("fmAddEditABGroup"));
  setWindowIcon(ProductIcon());
  if (ASourceGroup != nullptr) {
    FGroup.Assign(*ASourceGroup);
    FGroup.AddressBook = ASourceGroup->AddressBook;  // so the editor shows what it inherits
  } else {
    FGroup.Caption = LangText("adm_new_group").toStdString();
  }
  Start(FGroup.Caption, LangText("fm_add_edit_ab_group_caption_new"),
        LangText("fm_add_edit_ab_group_caption_edit"));
}

}  // namespace tarvox

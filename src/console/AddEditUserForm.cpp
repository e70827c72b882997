#include "AddEditUserForm.h"

#include <QMessageBox>
#include <QPushButton>
#include <utility>

#include "LangReader.h"
#include "uMessageBoxes.h"
#include "uPrincipalDialog.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_AddEditUserForm.h"
#include "ui_AddressBookPwdForm.h"

namespace tarvox {

TfmAddressBookPwd::TfmAddressBookPwd(QWidget* AOwner)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TfmAddressBookPwd>()) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmAddressBookPwd"));
  connect(FUi->btnOk, &QPushButton::clicked, this, &TfmAddressBookPwd::OnOk);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

TfmAddressBookPwd::~TfmAddressBookPwd() = default;

QString TfmAddressBookPwd::Password() const { return FUi->edPassword->text(); }

// The tests run from mismatch to blank to short, and the first that fails reports and keeps the
// dialog open. Only a blank password clears both edits; after the other errors the typed text
// stays for correction.
void TfmAddressBookPwd::OnOk() {
  const QString first = FUi->edPassword->text();
  if (first != FUi->edPassword2->text()) {
    ShowErrorBox(this, LangText("error"), LangText("adm_security_password_must_be_same"));
    return;
  }
  if (first.trimmed().isEmpty()) {
    ShowErrorBox(this, LangText("error"), LangText("adm_security_empty_pass_does_not_allowed"));
    FUi->edPassword->clear();
    FUi->edPassword2->clear();
    return;
  }
  // Counts the text as typed, blanks included: "abc" has 3 characters and is refused, "a bc" has 4
  // and passes. Password() returns the same untrimmed text.
  if (first.size() < kMinPasswordLength) {
    ShowErrorBox(this, LangText("error"), LangText("adm_security_pass_length_error"));
    return;
  }
  accept();
}

namespace {

// The user's text fields and the edits that show them.
std::vector<std::pair<std::string TMyUserAccessUser::*, QLineEdit * Ui::TfmAddEditUser::*>>
TextFields() {
  using U = TMyUserAccessUser;
  using F = Ui::TfmAddEditUser;
  return {{&U::FirstName, &F::edFirstName}, {&U::SecondName, &F::edSecondName},
          {&U::Initials, &F::edInitials},   {&U::Company, &F::edCompany},
          {&U::Position, &F::edPosition},   {&U::Phone, &F::edPhone},
          {&U::Email, &F::edEmail},         {&U::Website, &F::edWebsite},
          {&U::Office, &F::edOffice},       {&U::Address, &F::edAddress},
          {&U::Country, &F::edCountry}};
}

constexpr TPrincipalDialogTexts kUserTexts{"fm_add_edit_user_caption_new",
                                           "fm_add_edit_user_caption_edit",
                                           "fm_add_edit_user_already_exists"};

}  // namespace

TfmAddEditUser::TfmAddEditUser(QWidget* AOwner, TMyUserAccessUser* ASourceUser,
                               TMyUserAccessContext& AUserAccessContext)
    : QDialog(AOwner),
      FUi(std::make_unique<Ui::TfmAddEditUser>()),
      FEditMode(ASourceUser != nullptr),
      FUserAccessContext(AUserAccessContext) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmAddEditUser"));
  if (ASourceUser != nullptr) FUser.Assign(*ASourceUser);
  ShowPrincipal(*this, *FUi, FUser, FEditMode, kUserTexts);
  FUi->cbForceCustomServerSec->setChecked(FUser.ForceCustomServerSec);
  for (const auto& [Field, Edit] : TextFields())
    ((*FUi).*Edit)->setText(QString::fromStdString(FUser.*Field));
  UpdatePasswordState();

  connect(FUi->btnChangePassword, &QPushButton::clicked, this, [this] {
    TfmAddressBookPwd dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    FUser.SetPassword(dialog.Password().toStdString());
    UpdatePasswordState();
  });
  connect(FUi->btnOk, &QPushButton::clicked, this, &TfmAddEditUser::OnOk);
}

TfmAddEditUser::~TfmAddEditUser() = default;

void TfmAddEditUser::UpdatePasswordState() {
  // Looks only at whether a hash is present, so it has to run again after each SetPassword.
  FUi->lblPasswordState->setText(FUser.PasswordHash.empty() ? LangText("adm_pwd_state_empty")
                                                            : LangText("adm_pwd_state_set"));
}

void TfmAddEditUser::OnOk() {
  if (!TakePrincipal(*this, *FUi, FUser, kUserTexts, [this](const std::string& AName) {
        return FUserAccessContext.GetUserByName(AName);
      }))
    return;
  FUser.ForceCustomServerSec = FUi->cbForceCustomServerSec->isChecked();
  for (const auto& [Field, Edit] : TextFields())
    FUser.*Field = ((*FUi).*Edit)->text().toStdString();
  accept();
}

}  // namespace tarvox

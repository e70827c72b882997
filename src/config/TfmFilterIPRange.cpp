#include "TfmFilterIPRange.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include "LangReader.h"
#include "uIpFilterText.h"
#include "uMessageBoxes.h"
#include "uProductPicture.h"
#include "uTranslateComponents.h"
#include "ui_TfmFilterIPRange.h"

namespace tarvox {

TfmFilterIPRange::TfmFilterIPRange(QWidget* AOwner)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TfmFilterIPRange>()) {
  FUi->setupUi(this);
  PrepareForm(this, QStringLiteral("fmFilterIPRange"));

  // The address monitor: the menu follows the machine's addresses while the dialog is open.
  FAddressMonitor.setObjectName(QStringLiteral("IPAddrMon"));
  FAddressMonitor.setInterval(kAddressMonitorIntervalMs);
  connect(&FAddressMonitor, &QTimer::timeout, this, &TfmFilterIPRange::FillAddressMenu);
  FAddressMonitor.start();
  auto* addresses = new QMenu(this);
  addresses->setObjectName(QStringLiteral("pmAddresses"));
  FUi->btnSelectIp->setMenu(addresses);
  FillAddressMenu();

  FUi->edRangeStart->clear();
  FUi->edRangeStop->clear();
  FUi->rbIpRange->setChecked(true);

  connect(FUi->edSingleIp, &QLineEdit::textChanged, this,
          [this] { FUi->rbSingleIp->setChecked(true); });
  for (QLineEdit* field : {FUi->edRangeStart, FUi->edRangeStop})
    connect(field, &QLineEdit::textChanged, this, [this] { FUi->rbIpRange->setChecked(true); });
  connect(FUi->sbPasteSingleIp, &QAbstractButton::clicked, this,
          [this] { PasteInto(FUi->edSingleIp); });
  connect(FUi->sbPasteRangeBegin, &QAbstractButton::clicked, this,
          [this] { PasteInto(FUi->edRangeStart); });
  connect(FUi->sbPasteRangeEnd, &QAbstractButton::clicked, this,
          [this] { PasteInto(FUi->edRangeStop); });
  connect(FUi->btn255, &QPushButton::clicked, this, &TfmFilterIPRange::FillRangeFromStart);
  connect(FUi->btnOK, &QPushButton::clicked, this, &TfmFilterIPRange::Confirm);
  connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Defined here, where the Ui class is complete; the header only declares it, and unique_ptr needs
// the full type to delete it.
TfmFilterIPRange::~TfmFilterIPRange() = default;

void TfmFilterIPRange::ShowEntryParts(const QStringList& AParts) {
  if (AParts.isEmpty()) return;
  if (AParts.size() == 1) {
    FUi->edSingleIp->setText(AParts[0]);
    // Needed beside the handler: setting a text equal to the present one emits no textChanged.
    FUi->rbSingleIp->setChecked(true);
    return;
  }
  // The range button is already checked in a new dialog, and a changed text selects it again.
  FUi->edRangeStart->setText(AParts[0]);
  FUi->edRangeStop->setText(AParts[1]);
}

QString TfmFilterIPRange::Entry() const {
  if (FUi->rbSingleIp->isChecked()) return FUi->edSingleIp->text();
  return FUi->edRangeStart->text() + QLatin1Char(';') + FUi->edRangeStop->text();
}

void TfmFilterIPRange::Confirm() {
  const char* problem = nullptr;
  // Only the chosen kind is checked; leftovers in the other fields do not keep the dialog open.
  if (FUi->rbSingleIp->isChecked()) {
    if (!ParseIPv4(FUi->edSingleIp->text())) problem = "fm_ip_filter_range_wrong_ip";
  } else if (!IsValidIPv4Range(FUi->edRangeStart->text(), FUi->edRangeStop->text())) {
    problem = "fm_ip_filter_range_wrong_range";
  }
  if (problem != nullptr) {
    ShowWarningBox(this, LangText("attention"), LangText(problem));
    return;
  }
  accept();
}

void TfmFilterIPRange::PasteInto(QLineEdit* AField) {
  const QString text = QApplication::clipboard()->text().trimmed();
  if (text.isEmpty()) return;
  // Text that does not parse is refused before it reaches the field, which keeps its old content
  // and the present radio choice.
  if (!ParseIPv4(text)) {
    ShowWarningBox(this, LangText("attention"), LangText("fm_ip_filter_range_wrong_ip"));
    return;
  }
  AField->setText(text);
}

void TfmFilterIPRange::FillAddressMenu() {
  QMenu* menu = FUi->btnSelectIp->menu();
  menu->clear();
  for (const QString& address : LocalIPv4Addresses()) {
    // The handler holds its own copy of the address, since the loop variable is gone by the time
    // of the click.
    menu->addAction(address, this, [this, address] { FUi->edRangeStart->setText(address); });
  }
}

void TfmFilterIPRange::FillRangeFromStart() {
  const QString start = WithLastOctet(FUi->edRangeStart->text(), 1);
  FUi->edRangeStart->setText(start);
  FUi->edRangeStop->setText(WithLastOctet(start, 255));
}

}  // namespace tarvox

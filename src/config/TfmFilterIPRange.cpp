#include "TfmFilterIPRange.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include "LangReader.h"
#include "uIpFilterText.h"
#include "uMessageBoxes.h"
#include "uTranslateComponents.h"
#include "ui_TfmFilterIPRange.h"

namespace tarvox {

TfmFilterIPRange::TfmFilterIPRange(QWidget* AOwner)
    : QDialog(AOwner), FUi(std::make_unique<Ui::TfmFilterIPRange>()) {
  FUi->setupUi(this);
  setObjectName(QStringLiteral("fmFilterIPRange"));
  TranslateComponents(this, CurrentLanguageFile());

  // The address monitor: the menu follows the machine's addresses while the dialog is open.
  FAddressMonitor.setObjectName(QStringLiteral("IPAddrMon"));
  FAddressMonitor.setInterval(kAddressMonitorIntervalMs);
  connect(&FAddressMonitor, &QTimer::timeout, this, &TfmFilterIPRange::FillAddressMenu);
  FAddressMonitor.start();
  auto* Addresses = new QMenu(this);
  Addresses->setObjectName(QStringLiteral("pmAddresses"));
  FUi->btnSelectIp->setMenu(Addresses);
  FillAddressMenu();

  FUi->edRangeStart->clear();
  FUi->edRangeStop->clear();
  FUi->rbIpRange->setChecked(true);

  connect(FUi->edSingleIp, &QLineEdit::textChanged, this,
          [this] { FUi->rbSingleIp->setChecked(true); });
  for (QLineEdit* Field : {FUi->edRangeStart, FUi->edRangeStop})
    connect(Field, &QLineEdit::textChanged, this, [this] { FUi->rbIpRange->setChecked(true); });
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

TfmFilterIPRange::~TfmFilterIPRange() = default;

void TfmFilterIPRange::ShowEntryParts(const QStringList& AParts) {
  if (AParts.isEmpty()) return;
  if (AParts.size() == 1) {
    FUi->edSingleIp->setText(AParts[0]);
    FUi->rbSingleIp->setChecked(true);
    return;
  }
  FUi->edRangeStart->setText(AParts[0]);
  FUi->edRangeStop->setText(AParts[1]);
}

QString TfmFilterIPRange::Entry() const {
  if (FUi->rbSingleIp->isChecked()) return FUi->edSingleIp->text();
  return FUi->edRangeStart->text() + QLatin1Char(';') + FUi->edRangeStop->text();
}

void TfmFilterIPRange::Confirm() {
  const char* Problem = nullptr;
  if (FUi->rbSingleIp->isChecked()) {
    if (!ParseIPv4(FUi->edSingleIp->text())) Problem = "fm_ip_filter_range_wrong_ip";
  } else if (!IsValidIPv4Range(FUi->edRangeStart->text(), FUi->edRangeStop->text())) {
    Problem = "fm_ip_filter_range_wrong_range";
  }
  if (Problem != nullptr) {
    ShowWarningBox(this, LangText("attention"), LangText(Problem));
    return;
  }
  accept();
}

void TfmFilterIPRange::PasteInto(QLineEdit* AField) {
  const QString Text = QApplication::clipboard()->text().trimmed();
  if (Text.isEmpty()) return;
  if (!ParseIPv4(Text)) {
    ShowWarningBox(this, LangText("attention"), LangText("fm_ip_filter_range_wrong_ip"));
    return;
  }
  AField->setText(Text);
}

void TfmFilterIPRange::FillAddressMenu() {
  QMenu* Menu = FUi->btnSelectIp->menu();
  Menu->clear();
  for (const QString& Address : LocalIPv4Addresses()) {
    Menu->addAction(Address, this, [this, Address] { FUi->edRangeStart->setText(Address); });
  }
}

void TfmFilterIPRange::FillRangeFromStart() {
  const QString Start = WithLastOctet(FUi->edRangeStart->text(), 1);
  FUi->edRangeStart->setText(Start);
  FUi->edRangeStop->setText(WithLastOctet(Start, 255));
}

}  // namespace tarvox

#pragma once
// One entry of the IP filter: a single address or a range. OK checks the addresses with the
// system's IPv4 parser (and a range's order) and stays open with a warning otherwise.
#include <QDialog>
#include <QTimer>
#include <memory>

class QLineEdit;

namespace Ui {
class TfmFilterIPRange;
}

namespace tarvox {

class TfmFilterIPRange : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kAddressMonitorIntervalMs = 5000;

  explicit TfmFilterIPRange(QWidget* AOwner);
  ~TfmFilterIPRange() override;
  Ui::TfmFilterIPRange& Form() { return *FUi; }

  // Fills the dialog from the parts of an entry: one part a single address, two or more a range
  // of the first two.
  void ShowEntryParts(const QStringList& AParts);
  // The entry the dialog stands for: the single address, or start and end joined by ";".
  QString Entry() const;
  // "OK": closes with OK when the addresses are valid, else warns and stays open.
  void Confirm();

 private:
  void PasteInto(QLineEdit* AField);
  void FillAddressMenu();
  void FillRangeFromStart();

  std::unique_ptr<Ui::TfmFilterIPRange> FUi;
  QTimer FAddressMonitor;
};

}  // namespace tarvox

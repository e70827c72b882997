#pragma once
// The IP filter: a black list and a white list of addresses and ranges. The tab chooses which
// list is edited; the radio buttons choose which list the server applies.
#include <QDialog>
#include <QStringList>
#include <memory>

class QAction;

namespace Ui {
class TfmIPFilter;
}

namespace tarvox {

class TfmIPFilter : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kBlackListTab = 0;
  static constexpr int kWhiteListTab = 1;

  // AShowBlackList: the black list is in use (and shown first); else the white list.
  TfmIPFilter(QWidget* AOwner, bool AShowBlackList);
  ~TfmIPFilter() override;
  Ui::TfmIPFilter& Form() { return *FUi; }

  QStringList WhiteList;
  QStringList BlackList;
  // 2 when "Use black list" is checked, else 1 (the stored FilterKind values).
  int FilterKind() const;
  // Refills the rows from the list of the current tab, keeping selection and scroll position.
  void SynchronizeList();

 protected:
  void showEvent(QShowEvent* AEvent) override;

 private:
  QStringList& CurrentList();
  int SelectedRow() const;
  void UpdateActions();
  void AddEntry();
  void EditEntry();
  void DeleteEntry();

  std::unique_ptr<Ui::TfmIPFilter> FUi;
  bool FShowBlackList;
  QAction* FAdd;
  QAction* FEdit;
  QAction* FDelete;
};

}  // namespace tarvox

#pragma once
// Auto-import: whether newly registered hosts are added to the address books, into which book or
// folder, and the template connection they start from (its caption is the entries' prefix).
#include <QDialog>
#include <memory>
#include <string>

#include "uAddressBookCommon.h"

namespace Ui {
class TfmAutoImport;
}

namespace tarvox {

class TfmAutoImport : public QDialog {
  Q_OBJECT
 public:
  // AAutoImportDefaultConnection: the template as Base64 of its document (empty: a default one).
  TfmAutoImport(QWidget* AOwner, TMyABList& AMyABList, bool AAutoImportUse,
                const std::string& AAutoImportABId, const std::string& AAutoImportABGroupId,
                const std::string& AAutoImportDefaultConnection);
  ~TfmAutoImport() override;

  bool AutoImportUse() const { return FAutoImportUse; }
  const std::string& AutoImportABId() const { return FAutoImportABId; }
  const std::string& AutoImportABGroupId() const { return FAutoImportABGroupId; }
  const std::string& AutoImportDefaultConnection() const { return FAutoImportDefaultConnection; }

 private:
  void EditTemplate();
  void OnOk();

  std::unique_ptr<Ui::TfmAutoImport> FUi;
  TMyABList& FABList;
  std::string FAutoImportABId;
  std::string FAutoImportABGroupId;
  bool FAutoImportUse;
  std::string FAutoImportDefaultConnection;
};

}  // namespace tarvox

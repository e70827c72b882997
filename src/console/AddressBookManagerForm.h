#pragma once
// The address-book manager: books with their folders and connections, and the users and user
// groups that log in to them. It works on a private copy of the server's whole context: it
// downloads the context (code 10), every edit changes only the copy, and "Apply changes" uploads
// the whole copy (code 11). While the copy holds unapplied changes, change notices from the server
// (code 12) are ignored, and refreshing or closing asks first.
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uAddressBookContexts.h"

class QMenu;
class QMimeData;
class QTreeWidgetItem;

namespace Ui {
class TfmAddressBookManager;
}

namespace tarvox {

class TfmAddressBookManager : public QMainWindow {
  Q_OBJECT
 public:
  // Sends a record to the server; false when there is no connection.
  using TSender = std::function<bool(std::uint32_t ACode, const std::string& AData)>;
  // The server's auto-import values (book, folder, template as Base64); false while the
  // configuration has not arrived.
  struct TAutoImport {
    std::string ABId;
    std::string ABGroupId;
    std::string DefaultConnection;
  };
  using TAutoImportSource = std::function<bool(TAutoImport& AValues)>;

  // What a tree node or list item stands for.
  enum class TKind { Books, Users, Groups, Up, Book, Folder, Connection, User, UserGroup };
  struct TRef {
    TKind Kind = TKind::Books;
    std::string BookId;  // books, folders, connections
    std::string ID;      // the object's own identifier (empty for the fixed nodes)
  };

  // Answers of the unsaved-changes question.
  enum : int { kDiscardChanges = 100, kSaveChanges = 101 };

  TfmAddressBookManager(TSender ASend, TAutoImportSource AAutoImport, QWidget* AParent = nullptr);
  ~TfmAddressBookManager() override;

  // Every administration record the console receives.
  void ProcessMessage(std::uint32_t ACode, const std::string& AData);
  bool Modified() const { return FModified; }
  // The server's context has arrived (editing is possible).
  bool Loaded() const { return FLoaded; }
  TMyABContext& Context() { return FABContext; }
  // The texts that depend on data, in the current language.
  void AcceptLanguage();
  // Moves a folder or connection under ATarget (a book or folder of the same book); what drag and
  // drop does. False (the copy unchanged) for a folder into its own subtree or another book.
  bool Move(const TRef& AWhat, const TRef& ATarget);

 signals:
  void MyClose();

 protected:
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void SetupActions();
  void LoadContext(const std::string& AData);
  void SyncTree();
  void SyncList();
  void UpdateState();
  void SetModified();
  void Refresh();
  bool Apply();
  int AskUnsavedChanges();
  void RunAfterDialog();

  // Selections.
  std::optional<TRef> TreeRef() const;
  std::optional<TRef> ListRef() const;
  // The tree's selection when the tree has the focus or nothing is selected in the list.
  std::optional<TRef> MenuRef(bool* AFromList = nullptr) const;
  void SelectInTree(const TRef& ARef);
  void SelectInList(const TRef& ARef);
  QMenu* BuildMenu(QMenu* AMenu);

  // Resolving references in the copy.
  TMyABEntity* Book(const TRef& ARef);
  TMyABGroupEntity* Folder(const TRef& ARef);
  TMyABConnectionEntity* Connection(const TRef& ARef);
  QString NameOf(const TRef& ARef);

  // Commands.
  void NewBook();
  void EditBook(const std::optional<TRef>& ARef);
  // The book or folder selected in the tree, where new folders and connections go.
  std::optional<TRef> EntryPlace() const;
  // Adds a copy of a new folder or connection at APlace with its parent's inheritable entries.
  template <typename TEntry>
  void PlaceNewEntry(const TRef& APlace, TEntry& ADialogCopy);
  void NewFolder();
  void EditFolder(const std::optional<TRef>& ARef);
  void NewConnection();
  void EditConnection(const std::optional<TRef>& ARef);
  void NewUser();
  void EditUser(const std::optional<TRef>& ARef);
  void NewUserGroup();
  void EditUserGroup(const std::optional<TRef>& ARef);
  struct TUserTraits;
  struct TUserGroupTraits;
  template <typename TTraits>
  void NewPrincipal();
  template <typename TTraits>
  void EditPrincipal(const std::optional<TRef>& ARef);
  // The edit dialog of whatever ARef names.
  void Edit(const std::optional<TRef>& ARef);
  void Delete(const std::optional<TRef>& ARef);
  void Execute();
  // In-place renaming: an empty name, or a user or group name that another carries, is refused
  // (false, the copy unchanged).
  bool Rename(const TRef& ARef, const QString& AName);
  void CopyInternetId();
  void AutoImport();

  std::unique_ptr<Ui::TfmAddressBookManager> FUi;
  TSender FSend;
  TAutoImportSource FAutoImport;
  TMyABContext FABContext;
  bool FModified = false;
  bool FLoaded = false;
  bool FTreeUpdating = false;
  bool FListUpdating = false;  // views being refilled: their item signals are not edits
  bool FNeedRefresh = false;
  bool FNeedCloseAfterRefresh = false;
  bool FClosing = false;
  QMenu* FContextMenu = nullptr;
  class TAddressBookTreeModel* FTreeModel = nullptr;
  class TAddressBookListModel* FListModel = nullptr;
  std::vector<TRef> FCutRefs;  // marked by Cut, moved by Paste
  QSet<QString> FSeenNodes;    // tree nodes shown before (new ones open)
};

}  // namespace tarvox

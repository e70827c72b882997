// The manager's storage: "data.xml" (books' headers, users and groups) and one "ab_<id>.xml" per
// book in the data folder, loaded at the start and saved by the save thread.

#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uAtomicFile.h"
#include "uFileContent.h"
#include "uLogCore.h"
#include "uUniversalLog.h"

namespace tarvox {
namespace {

// A book identifier becomes part of a file name; one that could leave the data folder is never
// used for a file.
bool IsSafeFileId(std::string_view AID) {
  if (AID.empty() || AID == "." || AID == "..") return false;
  for (char c : AID) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

}  // namespace

void TMyAddressBookManager::LoadContextFromDisk() {
  const std::filesystem::path folder = DataFolder();
  std::lock_guard managerLock(FLocker);
  std::lock_guard contextLock(FABContext->Locker());
  std::error_code error;
  const std::filesystem::path dataFile = folder / "data.xml";
  if (std::filesystem::exists(dataFile, error)) {
    try {
      LoadContextHeaders(*FABContext, ReadWholeFile(dataFile).value_or(std::string()));
    } catch (const std::exception& e) {
      ReportException(e, "LoadContextFromDisk data.xml");
    }
  }
  FABContext->SerializeOptions.Content = true;
  if (DoNotLoadAddressBooks) return;
  for (auto& book : FABContext->ABListContext.AddressBookList()) {
    if (!IsSafeFileId(book->ID)) continue;
    const std::filesystem::path bookFile = folder / ("ab_" + book->ID + ".xml");
    if (!std::filesystem::exists(bookFile, error)) continue;
    book->SerializeOptions.Content = true;
    book->SerializeOptions.ForPublic = false;
    try {
      book->UnSerialize(ReadWholeFile(bookFile).value_or(std::string()));
    } catch (const std::exception& e) {
      ReportException(e, "LoadContextFromDisk " + bookFile.filename().string());
    }
  }
}

void TMyAddressBookManager::SaveContextToDisk() {
  std::lock_guard lock(FLocker);
  if (FStartThreads && !FClosing && !FMySaveContextThread.joinable()) {
    FMySaveContextThread = std::jthread([this](std::stop_token AStop) { SaveThreadLoop(AStop); });
  }
  FNeedSaveContext = true;
}

bool TMyAddressBookManager::RunSaveCycle() { return SaveContextHandler(); }

bool TMyAddressBookManager::FlushPendingSave() { return SaveContextHandler(); }

// The documents are made under both locks; the files are written after the locks are released,
// so requests do not wait for the disk. One writer at a time keeps the order of saves.
bool TMyAddressBookManager::SaveContextHandler() {
  std::lock_guard writeLock(FSaveWriteLock);
  std::string dataXml;
  std::vector<std::pair<std::string, std::string>> bookFiles;
  {
    std::lock_guard managerLock(FLocker);
    if (!FNeedSaveContext) return false;
    std::lock_guard contextLock(FABContext->Locker());
    FNeedSaveContext = false;
    FABContext->SerializeOptions.Content = false;
    FABContext->SerializeOptions.ForPublic = false;
    dataXml = FABContext->Serialize();
    FABContext->SerializeOptions.Content = true;
    for (auto& book : FABContext->ABListContext.AddressBookList()) {
      if (!IsSafeFileId(book->ID)) {
        DebugOutput("SaveContextHandler: book identifier unusable as a file name");
        continue;
      }
      book->SerializeOptions.Content = true;
      book->SerializeOptions.ForPublic = false;
      bookFiles.emplace_back("ab_" + book->ID + ".xml", book->Serialize());
    }
  }
  // The files hold password digests and stored host passwords.
  const std::filesystem::path folder = DataFolder();
  bool ok = PreparePrivateFolder(folder) &&
            WriteFileAtomically(folder / "data.xml", dataXml, kPrivateFileMode);
  for (const auto& [name, content] : bookFiles)
    ok = WriteFileAtomically(folder / name, content, kPrivateFileMode) && ok;
  if (!ok) TMyLogCore::Log("Address books could not be saved to " + folder.string());
  return true;
}

}  // namespace tarvox

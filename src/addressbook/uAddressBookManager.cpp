#include "uAddressBookManager.h"

#include <cxxabi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <typeinfo>

#include "MessageTransport.h"
#include "uAccessMaps.h"
#include "uAddressBookCommon.h"
#include "uAddressBookContexts.h"
#include "uAtomicFile.h"
#include "uCommonUtils.h"
#include "uHashAndBase64.h"
#include "uIocpSocketManager.h"
#include "uLogCore.h"
#include "uLogText.h"
#include "uProgramPaths.h"
#include "uTickSource.h"
#include "uUniversalLog.h"
#include "uUserAccess.h"

namespace tarvox {
namespace {

// Host registrations waiting for the next import; a flood beyond this is dropped.
constexpr std::size_t kMaxAutoImportEntries = 100000;

// Sleeps up to AMs; false when the stop was requested.
bool SleepFor(std::stop_token AStop, std::uint64_t AMs) {
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock guard(lock);
  wake.wait_for(guard, AStop, std::chrono::milliseconds(AMs), [] { return false; });
  return !AStop.stop_requested();
}

std::string ReadWholeFile(const std::filesystem::path& APath) {
  std::ifstream file(APath, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// A book identifier becomes part of a file name; one that could leave the data folder is never
// used for a file.
bool IsSafeFileId(std::string_view AID) {
  if (AID.empty() || AID == "." || AID == "..") return false;
  for (char c : AID) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

std::string LowerNormalizedId(std::string_view AId) {
  return TMyTextCompare::Lower(TMyCommonUtils::NormalizeInternetId(AId));
}

std::string TrimLeftControls(std::string_view AText) {
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  return std::string(AText);
}

}  // namespace

TMyAddressBookManager::TMyAddressBookManager(bool AStartThreads)
    : FStartThreads(AStartThreads),
      FABContext(std::make_unique<TMyABContext>()),
      FGate(std::make_shared<TGate>()) {
  FGate->Manager = this;
  // Every request thread exists from the start: a flood of requests starts none.
  FPool.StartAllThreads();
  if (FStartThreads) {
    FScheduler = std::jthread([this](std::stop_token AStop) { SchedulerLoop(AStop); });
  }
}

TMyAddressBookManager::~TMyAddressBookManager() {
  FClosing = true;
  {
    std::unique_lock lock(FGate->Lock);
    FGate->Manager = nullptr;
  }
  FScheduler.request_stop();
  FAutoImportThread.request_stop();
  {
    std::lock_guard lock(FLocker);
    FMySaveContextThread.request_stop();
  }
  if (FScheduler.joinable()) FScheduler.join();
  if (FAutoImportThread.joinable()) FAutoImportThread.join();
  if (FMySaveContextThread.joinable()) FMySaveContextThread.join();
  std::vector<TMyAddressBookThreadPtr> clients = AddressBookConnections();
  for (auto& client : clients) client->Terminate();
  FPool.Stop();
  for (auto& client : clients) {
    for (int i = 0; i < 500 && client->RunCycle(TTickSource::Now()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // A change made just before the stop is written rather than lost.
  try {
    SaveContextHandler();
  } catch (const std::exception& e) {
    ReportException(e, "~TMyAddressBookManager");
  }
}

// Called from inside a catch block, so the exception in flight keeps its class for the filter.
void TMyAddressBookManager::ReportException(const std::exception& AException,
                                            std::string_view AWhere) {
  std::exception_ptr current = std::current_exception();
  if (OnException && current) {
    OnException(current, AWhere);
    return;
  }
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(AException).name(), nullptr, nullptr, &status);
  std::string className = status == 0 && name != nullptr ? name : typeid(AException).name();
  std::free(name);
  if (std::size_t colon = className.rfind("::"); colon != std::string::npos) {
    className.erase(0, colon + 2);
  }
  TMyLogCore::Log(
      CutPeerText(AException.what(), kMaxExceptionMessageChars) + " (" + className + ")", AWhere);
}

std::filesystem::path TMyAddressBookManager::DataFolder() const {
  std::lock_guard lock(FPathLock);
  if (!FDataFolder.empty()) return FDataFolder;
  return TProgramPaths::Home() / "data";
}

void TMyAddressBookManager::SetDataFolder(std::filesystem::path AFolder) {
  std::lock_guard lock(FPathLock);
  FDataFolder = std::move(AFolder);
}

// ---- Storage ----

void TMyAddressBookManager::LoadContextFromDisk() {
  const std::filesystem::path folder = DataFolder();
  std::lock_guard managerLock(FLocker);
  std::lock_guard contextLock(FABContext->Locker());
  std::error_code error;
  const std::filesystem::path dataFile = folder / "data.xml";
  if (std::filesystem::exists(dataFile, error)) {
    try {
      LoadContextHeaders(*FABContext, ReadWholeFile(dataFile));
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
      book->UnSerialize(ReadWholeFile(bookFile));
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

void TMyAddressBookManager::SaveThreadLoop(std::stop_token AStop) {
  while (!AStop.stop_requested()) {
    try {
      RunSaveCycle();
    } catch (const std::exception& e) {
      ReportException(e, "TMySaveContextThread.Execute");
    }
    if (!SleepFor(AStop, kSaveCycleMs)) return;
  }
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

// ---- Change notices ----

void TMyAddressBookManager::ABChangedNotify(const std::string& ABookId) {
  if (OnBroadcastToConsoles) {
    TQvexMessage notice(AdminAddressBooksChanged);
    OnBroadcastToConsoles(AdminAddressBooksChanged, notice.Serialize());
  }
  NotifyClients(ABookId);
}

void TMyAddressBookManager::NotifyClients(const std::string& ABookId) {
  std::lock_guard managerLock(FLocker);
  std::lock_guard contextLock(FABContext->Locker());
  TQvexMessage message(ABChanged);
  TMyABEntity* book = nullptr;
  if (!ABookId.empty()) {
    book = FABContext->ABListContext.GetAddressBookById(ABookId);
    if (book == nullptr) return;
    message.StringParam = book->ID;
  }
  TMyUserAccessContext& users = FABContext->UserAccessContext;
  for (auto& client : FAddressBookConnections) {
    std::string sid = client->UserSid();
    if (sid.empty()) continue;
    if (book != nullptr && !users.AccessCheck(sid, &book->ACL, kAccessRead)) continue;
    client->WriteMessage(message);
  }
}

// ---- Auto-import ----

void TMyAddressBookManager::StartAutoImport() {
  if (FAutoImportThread.joinable()) return;
  FAutoImportThread = std::jthread([this](std::stop_token AStop) { AutoImportThreadLoop(AStop); });
}

void TMyAddressBookManager::AutoImportThreadLoop(std::stop_token AStop) {
  while (SleepFor(AStop, kAutoImportCycleMs)) {
    try {
      RunAutoImportCycle();
    } catch (const std::exception& e) {
      ReportException(e, "TMyAutoImportThead.Execute");
    }
  }
}

void TMyAddressBookManager::ApplyAutoImport(const std::string& ABId, const std::string& AGroupId,
                                            const std::string& ADefaultConnection) {
  std::lock_guard managerLock(FLocker);
  std::lock_guard contextLock(FABContext->Locker());
  {
    std::lock_guard lock(FAutoImportLocker);
    FAutoImportABId = ABId;
    FAutoImportABGroupId = AGroupId;
    FAutoImportDefaultConnection = ADefaultConnection;
    FAutoImportUse = !ABId.empty();
  }
  for (auto& book : FABContext->ABListContext.AddressBookList()) {
    for (auto& group : book->Groups()) {
      group->Flags &= ~1u;
      if (group->ID == AGroupId) group->Flags |= 1u;
    }
  }
}

void TMyAddressBookManager::NewIdleClientHandler(const TMyIOCPClientPtr& AClient) {
  if (!FAutoImportUse || Closing() || !AClient) return;
  std::string internetId;
  std::string deviceName;
  {
    std::lock_guard lock(AClient->Locker());
    internetId = AClient->InternetId();
    deviceName = AClient->Version.DeviceName;
  }
  std::string name = LowerNormalizedId(internetId);
  if (name.empty()) return;
  std::lock_guard lock(FAutoImportLocker);
  for (const auto& entry : FAutoImportList) {
    if (entry.first == name) return;
  }
  if (FAutoImportList.size() < kMaxAutoImportEntries)
    FAutoImportList.emplace_back(name, deviceName);
}

std::vector<std::pair<std::string, std::string>> TMyAddressBookManager::AutoImportListSnapshot() {
  std::lock_guard lock(FAutoImportLocker);
  return FAutoImportList;
}

bool TMyAddressBookManager::RunAutoImportCycle() {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string bookId, groupId, templateBase64;
  {
    std::lock_guard lock(FAutoImportLocker);
    entries.swap(FAutoImportList);
    bookId = FAutoImportABId;
    groupId = FAutoImportABGroupId;
    templateBase64 = FAutoImportDefaultConnection;
  }
  if (entries.empty() || bookId.empty()) return false;
  std::string targetId;
  {
    std::lock_guard contextLock(FABContext->Locker());
    TMyABList& list = FABContext->ABListContext;
    TMyABEntity* book = list.GetAddressBookById(bookId);
    if (book == nullptr) return false;
    TMyABGroupEntity* group = groupId.empty() ? nullptr : book->GetGroupById(groupId);
    for (auto& anyBook : list.AddressBookList()) {
      for (auto& connection : anyBook->Connections()) {
        if (connection->PeerId.empty()) continue;
        std::string known = LowerNormalizedId(connection->PeerId);
        std::erase_if(entries, [&known](const auto& AEntry) { return AEntry.first == known; });
      }
    }
    if (entries.empty()) return false;
    TMyABConnectionEntity templateConnection;
    if (!templateBase64.empty()) templateConnection.UnSerializeFromBase64(templateBase64);
    for (const auto& [name, device] : entries) {
      std::string display = TMyCommonUtils::DecorateInternetId(name);
      auto connection = std::make_unique<TMyABConnectionEntity>();
      connection->Assign(templateConnection);
      connection->ID = TMyCommonUtils::GenerateUID();
      connection->ABID = book->ID;
      connection->UseInternetId = true;
      connection->PeerId = display;
      connection->Caption =
          TrimLeftControls(templateConnection.Caption) + (device.empty() ? display : device);
      connection->ParentID = group != nullptr ? group->ID : std::string();
      TMyABConnectionEntity* added = connection.get();
      if (!book->AddConnection(connection)) continue;
      TMyUserAccessContext::SetNewInheritedACL(group != nullptr ? group->ACL : book->ACL,
                                               added->ACL, true);
    }
    targetId = book->ID;
  }
  SaveContextToDisk();
  ABChangedNotify(targetId);
  return true;
}

// ---- Clients ----

std::string TMyAddressBookManager::GetConnectionBySecret(const std::string& AInternetIdSecret) {
  if (AInternetIdSecret.empty()) return {};
  std::lock_guard lock(FLocker);
  for (auto& client : FAddressBookConnections) {
    if (client->InternetIdSecret() == AInternetIdSecret) return client->UserSid();
  }
  return {};
}

// The relay may outlive the manager (its events can fire after the manager is gone), so the
// handlers reach the manager through a gate that the destructor closes first.
void TMyAddressBookManager::WireToSocketManager(TMySocketManager& ASocketManager) {
  std::shared_ptr<TGate> gate = FGate;
  auto call = [gate](auto&& AWork) {
    std::shared_lock lock(gate->Lock);
    if (gate->Manager != nullptr) AWork(*gate->Manager);
  };
  ASocketManager.OnConnectAddressBook = [call](TMySocketManager& ASockets,
                                               const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) {
      AManager.ConnectAddressBookHandler(ASockets, AClient);
    });
  };
  ASocketManager.OnProcessAddressBook = [call](TMySocketManager& ASockets,
                                               const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) {
      AManager.ProcessAddressBookHandler(ASockets, AClient);
    });
  };
  ASocketManager.OnDisconnectAddressBook = [call](TMySocketManager& ASockets,
                                                  const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) {
      AManager.DisconnectAddressBookHandler(ASockets, AClient);
    });
  };
  ASocketManager.OnNewIdleClient = [call](const TMyIOCPClientPtr& AClient) {
    call([&](TMyAddressBookManager& AManager) { AManager.NewIdleClientHandler(AClient); });
  };
}

void TMyAddressBookManager::ConnectAddressBookHandler(TMySocketManager& ASocketManager,
                                                      const TMyIOCPClientPtr& AClient) {
  (void)ASocketManager;
  if (Closing() || !AClient || AClient->IsClosed()) return;
  DebugOutput("ConnectAddressBookHandler 10: " + AClient->PeerIP());
  if (ClientsWithoutLogin(AClient->PeerIP()) >= kMaxClientsWithoutLoginPerAddress) {
    DebugOutput("ConnectAddressBookHandler: too many clients without a login from one address");
    AClient->SetKind(kClientClosing);  // the relay closes it once the hello is handled
    return;
  }
  auto thread = std::make_shared<TMyAddressBookThread>(this, &FPool, AClient);
  thread->OnCloseThread = [this](TMyAddressBookThread* ASender) { CloseThreadHandler(ASender); };
  thread->SetInternetIdSecret(TMyCommonUtils::GenerateUID());
  thread->SetIP(AClient->PeerIP());
  {
    std::unique_lock lock(AClient->Locker(), std::defer_lock);
    while (!lock.try_lock()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread->Version.UnSerialize(AClient->Version.Serialize());
    AClient->AddressBookThread = thread;
  }
  DebugOutput("ConnectAddressBookHandler 20: " + AClient->PeerIP());
  std::lock_guard lock(FLocker);
  FAddressBookConnections.push_back(std::move(thread));
}

void TMyAddressBookManager::ProcessAddressBookHandler(TMySocketManager& ASocketManager,
                                                      const TMyIOCPClientPtr& AClient) {
  (void)ASocketManager;
  if (Closing() || !AClient) return;
  std::unique_lock lock(AClient->Locker(), std::try_to_lock);
  if (!lock.owns_lock() || AClient->InputBuffer.empty()) return;
  auto thread = std::dynamic_pointer_cast<TMyAddressBookThread>(AClient->AddressBookThread);
  if (!thread || thread->Finished()) return;
  // Always taken (an ended client drops them), so bytes never pile up in the connection.
  thread->ReceiveData(AClient->InputBuffer);
  AClient->InputBuffer.clear();
  // A client ended for sending too much is closed by the relay at once, not at the next cycle.
  if (thread->Terminated()) AClient->SetKind(kClientClosing);
}

std::size_t TMyAddressBookManager::ClientsWithoutLogin(const std::string& AIP) {
  std::lock_guard lock(FLocker);
  return static_cast<std::size_t>(std::count_if(
      FAddressBookConnections.begin(), FAddressBookConnections.end(),
      [&AIP](const TMyAddressBookThreadPtr& AThread) {
        return !AThread->Terminated() && AThread->UserSid().empty() && AThread->IP() == AIP;
      }));
}

void TMyAddressBookManager::DisconnectAddressBookHandler(TMySocketManager& ASocketManager,
                                                         const TMyIOCPClientPtr& AClient) {
  (void)ASocketManager;
  (void)AClient;
}

void TMyAddressBookManager::CloseThreadHandler(TMyAddressBookThread* ASender) {
  std::lock_guard lock(FLocker);
  std::erase_if(FAddressBookConnections, [ASender](const TMyAddressBookThreadPtr& AThread) {
    return AThread.get() == ASender;
  });
}

std::vector<TMyAddressBookThreadPtr> TMyAddressBookManager::AddressBookConnections() {
  std::lock_guard lock(FLocker);
  return FAddressBookConnections;
}

void TMyAddressBookManager::RunClientCycles(std::uint64_t ANow) {
  for (auto& client : AddressBookConnections()) client->RunCycle(ANow);
}

void TMyAddressBookManager::SchedulerLoop(std::stop_token AStop) {
  while (SleepFor(AStop, kClientCycleMs)) RunClientCycles(TTickSource::Now());
}

// ---- Console ----

void TMyAddressBookManager::AdminConsoleProcessor(std::uint32_t ACode, const std::string& AData,
                                                  TMsgTransportThread* AMsgTransport) {
  AdminConsoleProcessor(ACode, AData,
                        [AMsgTransport](std::uint32_t ACode2, const std::string& AReply) {
                          if (AMsgTransport != nullptr) AMsgTransport->Send(ACode2, AReply);
                        });
}

void TMyAddressBookManager::AdminConsoleProcessor(
    std::uint32_t ACode, const std::string& AData,
    const std::function<void(std::uint32_t, const std::string&)>& AReply) {
  if (Closing()) return;
  switch (ACode) {
    case AdminGetAddressBooks: {
      std::string document;
      {
        std::lock_guard managerLock(FLocker);
        std::lock_guard contextLock(FABContext->Locker());
        FABContext->SerializeOptions.Content = true;
        FABContext->SerializeOptions.ForPublic = false;
        document = FABContext->Serialize();
      }
      AReply(AdminGetAddressBooks, document);
      break;
    }
    case AdminSetAddressBooks: {
      if (AData.empty()) return;
      // Read into a separate context first: a document that fails half-way must not leave the
      // server with half of its books.
      TMyABContext incoming;
      incoming.SerializeOptions.Content = true;
      incoming.SerializeOptions.ForPublic = false;
      incoming.UnSerialize(AData);
      {
        std::lock_guard managerLock(FLocker);
        std::lock_guard contextLock(FABContext->Locker());
        FABContext->Assign(incoming);
        FABContext->SerializeOptions.Content = true;
        FABContext->SerializeOptions.ForPublic = false;
      }
      // The save is due before anyone hears of the change: a clean stop right after the notice
      // still writes it.
      SaveContextToDisk();
      ABChangedNotify("");
      break;
    }
    case AdminSetAutoImport: {
      TQvexMessage message;
      message.UnSerialize(AData);
      ApplyAutoImport(
          message.StringParam, message.StringParam2,
          message.Data.empty() ? std::string() : TMyHashUtils::DataToBase64(message.Data));
      ABChangedNotify("");
      break;
    }
    default:
      break;
  }
}

}  // namespace tarvox

#pragma once
// The server's address-book service: it owns the books, users and groups, loads them from and
// saves them to "<home>/data" (uAddressBookStorage), serves the address-book clients of the relay
// port (uAddressBookClients; their protocol is in uAddressBookThread, uAddressBookSetup,
// uAddressBookRequests and uAddressBookEditRequests), tells clients and consoles of changes,
// answers the console's address-book commands (uAddressBookConsole) and imports newly
// registered hosts (uAddressBookAutoImport). This file's unit holds the threads.
//
// Locks, always in this order when more than one is held: the manager's Locker, then the
// context's Locker, then nested objects. Nothing asks for the manager lock while holding the
// context's lock: handlers release the context before SaveContextToDisk and ABChangedNotify.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "uAddressBookThread.h"
#include "uBoundedTaskPool.h"
#include "uLoginThrottle.h"
#include "uQXSProtocol.h"

namespace tarvox {

class TMyABContext;
class TMyABEntity;
class TMyABGroupEntity;
class TMySocketManager;

// The server's RSA key pair of the key exchange, as the configuration stores it:
// "modulus,exponent", each number upper-case hex, least significant byte first.
struct TMyABServerKeys {
  std::string ServerPublicKey;
  std::string ServerPrivateKey;
};

// Address-book requests of all clients run on one pool: two threads per logical processor (at
// least 2), and this many requests wait behind them.
inline std::size_t AddressBookPoolThreads() {
  return std::max<std::size_t>(2, 2 * std::thread::hardware_concurrency());
}
inline constexpr std::size_t kAddressBookPoolQueue = 1024;

// What a set-up request (key exchange, login, logout) leaves of the client.
enum class TMyABSetupResult { KeepClient, EndClient };

class TMyAddressBookManager {
 public:
  // A save is written within this much after it is asked for; requests in between coalesce.
  static constexpr std::uint64_t kSaveCycleMs = 6000;
  static constexpr std::uint64_t kAutoImportCycleMs = 7000;
  static constexpr std::uint64_t kClientCycleMs = 100;
  // A failed login ends the client this much later.
  static constexpr std::int64_t kLoginFailDisconnectMs = 5000;
  // Clients without a login that one address may hold at once; the next is closed at its hello.
  static constexpr std::size_t kMaxClientsWithoutLoginPerAddress = 16;

  // AStartThreads false: no scheduler, save or auto-import thread runs by itself; tests drive
  // RunClientCycles, RunSaveCycle and RunAutoImportCycle.
  explicit TMyAddressBookManager(bool AStartThreads = true);
  // Ends every client (their connections close), stops the threads and writes a pending save.
  ~TMyAddressBookManager();
  TMyAddressBookManager(const TMyAddressBookManager&) = delete;
  TMyAddressBookManager& operator=(const TMyAddressBookManager&) = delete;

  std::recursive_mutex& Locker() { return FLocker; }
  std::mutex& AutoImportLocker() { return FAutoImportLocker; }
  TMyABContext& ABContext() { return *FABContext; }
  bool Closing() const { return FClosing.load(); }
  bool DoNotLoadAddressBooks = false;

  // The folder of "data.xml" and the book files; default <home>/data.
  std::filesystem::path DataFolder() const;
  void SetDataFolder(std::filesystem::path AFolder);

  // --- Wiring by the main module ---
  // Reads the key pair (no pair: code 10 closes the client). Unset: the stored configuration.
  std::function<TMyABServerKeys()> OnGetServerKeys;
  // Sends one record to every connected console (the administration transport list).
  std::function<void(std::uint32_t ACode, const std::string& AData)> OnBroadcastToConsoles;
  // Logs an exception that ended a request or a client (the main module's exception filter);
  // without it the text goes to the event and error log.
  std::function<void(std::exception_ptr, std::string_view)> OnException;

  // --- Storage ---
  void LoadContextFromDisk();
  // Asks for an asynchronous save and returns at once.
  void SaveContextToDisk();
  // One pass of the save thread's handler; true when files were written.
  bool RunSaveCycle();
  // Writes a pending save now (a clean stop calls it so that no change is lost).
  bool FlushPendingSave();
  bool SavePending() const { return FNeedSaveContext.load(); }

  // --- Change notices ---
  void ABChangedNotify(const std::string& ABookId);

  // --- Auto-import ---
  void StartAutoImport();
  void ApplyAutoImport(const std::string& ABId, const std::string& AGroupId,
                       const std::string& ADefaultConnection);
  void NewIdleClientHandler(const TMyIOCPClientPtr& AClient);
  // One auto-import cycle (without the 7 s sleep); true when entries were imported.
  bool RunAutoImportCycle();
  std::vector<std::pair<std::string, std::string>> AutoImportListSnapshot();

  // --- Clients ---
  std::string GetConnectionBySecret(const std::string& AInternetIdSecret);
  void ConnectAddressBookHandler(TMySocketManager& ASocketManager, const TMyIOCPClientPtr& AClient);
  void ProcessAddressBookHandler(TMySocketManager& ASocketManager, const TMyIOCPClientPtr& AClient);
  void DisconnectAddressBookHandler(TMySocketManager& ASocketManager,
                                    const TMyIOCPClientPtr& AClient);
  // Sets the relay's four address-book events (connect, data, disconnect, new idle host) to the
  // handlers above.
  void WireToSocketManager(TMySocketManager& ASocketManager);
  void CloseThreadHandler(TMyAddressBookThread* ASender);
  std::vector<TMyAddressBookThreadPtr> AddressBookConnections();
  // Open clients of that address that have not logged in.
  std::size_t ClientsWithoutLogin(const std::string& AIP);
  // One 100 ms cycle of every client.
  void RunClientCycles(std::uint64_t ANow);

  // --- Console (uAddressBookConsole.cpp; the administration's command table calls these) ---
  // The whole context as the console edits it (private parts included).
  std::string ConsoleContextDocument();
  // Replaces the whole context with the console's document, saves it and tells every client.
  // A document that does not read leaves the books as they were (and raises).
  void SetContextFromConsole(const std::string& ADocument);
  // New auto-import settings (ADefaultConnection: the connection record's bytes), then the
  // clients are told.
  void SetAutoImportFromConsole(const std::string& ABookId, const std::string& AGroupId,
                                const std::string& ADefaultConnection);

  // --- Client protocol ---
  // Dispatch (uAddressBookRequests.cpp): set-up requests, then the requests of a keyed or
  // logged-in client; other codes are ignored.
  void Processor(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  // Set-up (uAddressBookSetup.cpp).
  TMyABSetupResult ProcessAuth(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  // Reading and deleting (uAddressBookRequests.cpp).
  void ProcessABListBooks(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABListUsers(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABUserNotice(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABRemoteRights(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABGetBooks(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABDeleteConnections(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABDeleteGroups(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  // Adding, changing and moving (uAddressBookEditRequests.cpp).
  void ProcessABUpdateEntities(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);
  void ProcessABMoveEntities(TMyAddressBookThread* AClientThread, TQvexMessage& AMsg);

  void ReportException(const std::exception& AException, std::string_view AWhere);

 private:
  bool SaveContextHandler();
  void SaveThreadLoop(std::stop_token AStop);
  void AutoImportThreadLoop(std::stop_token AStop);
  void SchedulerLoop(std::stop_token AStop);
  TMyABServerKeys ServerKeysFor(std::uint32_t ACode);
  TMyABSetupResult AnswerPublicKey(TMyAddressBookThread& AClient, const TMyABServerKeys& AKeys);
  TMyABSetupResult AnswerSessionKey(TMyAddressBookThread& AClient, const TQvexMessage& AMsg,
                                    const TMyABServerKeys& AKeys);
  TMyABSetupResult AnswerLogin(TMyAddressBookThread& AClient, TQvexMessage& AMsg);
  void NotifyClients(const std::string& ABookId);

  struct TGate {
    std::shared_mutex Lock;
    TMyAddressBookManager* Manager = nullptr;
  };

  const bool FStartThreads;
  std::recursive_mutex FLocker;
  std::mutex FAutoImportLocker;
  std::vector<std::pair<std::string, std::string>> FAutoImportList;
  std::string FAutoImportABId;
  std::string FAutoImportABGroupId;
  std::atomic<bool> FAutoImportUse{false};
  std::string FAutoImportDefaultConnection;
  std::atomic<bool> FClosing{false};
  std::atomic<bool> FNeedSaveContext{false};
  std::unique_ptr<TMyABContext> FABContext;
  std::shared_ptr<TGate> FGate;  // the relay's handlers reach the manager through it
  std::vector<TMyAddressBookThreadPtr> FAddressBookConnections;
  mutable std::mutex FPathLock;
  std::filesystem::path FDataFolder;
  std::mutex FSaveWriteLock;  // one writer of the files at a time

  TLoginThrottle FLoginThrottle;  // per source address
  TMyBoundedTaskPool FPool{AddressBookPoolThreads(), kAddressBookPoolQueue};
  std::jthread FMySaveContextThread;
  std::jthread FAutoImportThread;
  std::jthread FScheduler;
};

}  // namespace tarvox

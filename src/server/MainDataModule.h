#pragma once
// The module that assembles the running server. Constructing TdmMain runs the whole start in
// order: settings and log switches, the key pair (generated in the background when none is
// stored), "Server starting.", protection of the program files, the own version record, the
// settings-change notification socket, the administration channels, the operations settings
// (metrics port, bandwidth caps, trusted front proxies), the relay core and its listeners (IPv4
// and IPv6), the address books, "Server started.". Destroying it stops the server cleanly: the
// listeners close, and statistics lines and a pending address-book save are written first.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "uAdminCommandTable.h"
#include "uAdminSessions.h"
#include "uAdminTcpServer.h"
#include "uAdmissionChecks.h"
#include "uSettingsStore.h"

namespace tarvox {

class TSimpleIocpTcpServer;
class TMySocketManager;
class TClusterNode;
class TMyAddressBookManager;
class TAdminTcpServer;
class TAdminTcpTls;
class TLoginThrottle;
class TAdminUnixSocket;
class TSettingsNotifySocket;
class TServerMetrics;
class TMetricsExporter;
class TTrustedProxyPolicy;

struct TdmMainOptions {
  std::filesystem::path Home;             // empty: TProgramPaths::Home()
  std::filesystem::path RunDir;           // empty: TProgramPaths::RunDir()
  std::uint16_t FixedRelayPort = 0;       // 0: TProgramPaths::FixedRelayPort()
  unsigned AdminLoginTimeoutMs = 5000;    // a TCP console must log in within this
  std::shared_ptr<ISettingsStore> Store;  // empty: the default store
};

class TdmMain {
 public:
  explicit TdmMain(TdmMainOptions AOptions = {});
  ~TdmMain();
  TdmMain(const TdmMain&) = delete;
  TdmMain& operator=(const TdmMain&) = delete;

  // The program's single instance while it exists (nullptr otherwise).
  static TdmMain* Instance();

  // (Re)applies the administration settings: the TCP listener and the local-socket listener.
  void LoadSecuritySettings();
  // (Re)applies <home>/settings/operations: the metrics port, the bandwidth caps and the trusted
  // PROXY sources. A file that does not parse keeps the values in force and logs why.
  void LoadOperationsSettings();

  TMySocketManager& SocketManager() { return *FSocketManager; }
  TMyAddressBookManager& AddressBookManager() { return *FAddressBookManager; }
  TAdmissionChecks& Admission() { return FAdmission; }
  TAdminCommandTable& CommandTable() { return *FCommandTable; }
  // The relay ports that listen (the fixed port first when it opened).
  std::vector<std::uint16_t> ListeningPorts() const { return FListeningPorts; }
  // The administration TCP port while it listens, else 0.
  std::uint16_t AdminTcpPort();
  std::filesystem::path LocalSocketPath() const;
  std::filesystem::path NotifySocketPath() const;
  // Waits for the background key-pair generation (tests).
  void WaitForKeyGeneration();

 private:
  // Makes or loads the administration port's TLS key and certificate (at start).
  void OpenAdminTls();
  void Start();
  void StartKeyGeneration();
  void StartCluster();
  void OpenRelayPorts(const std::string& APortList);
  void WireEvents();
  void Stop();

  const TdmMainOptions FOptions;
  std::filesystem::path FHome;
  std::filesystem::path FRunDir;

  TAdmissionChecks FAdmission;
  std::unique_ptr<TMyAddressBookManager> FAddressBookManager;
  // This server's part in a cluster; null when it runs alone.
  std::unique_ptr<TClusterNode> FCluster;
  std::unique_ptr<TSimpleIocpTcpServer> FIocpTcpServer;
  std::unique_ptr<TMySocketManager> FSocketManager;
  std::unique_ptr<TAdminCommandTable> FCommandTable;
  // The TCP logins under way (local consoles need none) and the login throttle outlive the TCP
  // listener, which a reload replaces.
  const std::shared_ptr<TAdminTcpLogins> FTcpLogins = std::make_shared<TAdminTcpLogins>();
  std::shared_ptr<TLoginThrottle> FAdminLoginThrottle;
  std::shared_ptr<TAdminTcpTls> FAdminTls;  // made at start; outlives the TCP listeners

  // LoadSecuritySettings runs on the administration's context; the lock guards the listeners
  // against AdminTcpPort.
  std::mutex FSecurityLock;
  std::unique_ptr<TAdminTcpServer> FSettingsTCPServer;
  std::unique_ptr<TAdminUnixSocket> FUnixSocket;
  std::unique_ptr<TSettingsNotifySocket> FNotifySocket;

  std::mutex FOperationsLock;  // LoadOperationsSettings runs on the main and notification threads
  std::shared_ptr<TServerMetrics> FMetrics;
  // Registered with the relay once sources are first trusted; without any, the relay runs as if
  // the PROXY protocol did not exist.
  std::shared_ptr<TTrustedProxyPolicy> FProxyPolicy;
  bool FProxyPolicyAdded = false;
  std::unique_ptr<TMetricsExporter> FMetricsExporter;

  std::vector<std::uint16_t> FListeningPorts;
  std::jthread FKeyGeneration;
};

}  // namespace tarvox

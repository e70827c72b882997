#include "MainDataModule.h"

#include <atomic>
#include <functional>
#include <limits>

#include "ExceptionLogFilter.h"
#include "InternetIdSettings.h"
#include "ZelmEncryption.h"
#include "uAddressBookContexts.h"
#include "uAddressBookManager.h"
#include "uAdminTcpServer.h"
#include "uAdminTcpTls.h"
#include "uAdminUnixSocket.h"
#include "uAtomicFile.h"
#include "uClusterNode.h"
#include "uIocpSocketManager.h"
#include "uIocpTcpServer.h"
#include "uLogCore.h"
#include "uMetricsExporter.h"
#include "uOpenFilesLimit.h"
#include "uOperationsSettings.h"
#include "uProgramFileProtection.h"
#include "uProgramPaths.h"
#include "uQXSProtocol.h"
#include "uServerMetrics.h"
#include "uServiceSettings.h"
#include "uSettingsNotifySocket.h"
#include "uTrustedProxyPolicy.h"
#include "uUserAccess.h"

namespace tarvox {

namespace {

std::atomic<TdmMain*> gInstance{nullptr};

constexpr const char* kRelayBindAddress = "0.0.0.0";
// Viewers and hosts may also come over IPv6; where the system has none, IPv4 serves alone.
constexpr const char* kRelayBindAddressV6 = "::";
constexpr int kFixedPortAccepts = 1;
constexpr int kListPortAccepts = 4;

// An item of the port list as a number; anything that is not a whole decimal number counts as 0.
long PortListItemValue(const std::string& AItem) {
  // Nine digits at most keep the value below 1,000,000,000, which fits even a 32-bit long, so the
  // loop cannot overflow. "70000" comes back as 70000; the caller checks the port range.
  if (AItem.empty() || AItem.size() > 9) return 0;
  long value = 0;
  for (char c : AItem) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TdmMain::TdmMain(TdmMainOptions AOptions)
    : FOptions(std::move(AOptions)),
      FHome(FOptions.Home.empty() ? TProgramPaths::Home() : FOptions.Home),
      FRunDir(FOptions.RunDir.empty() ? TProgramPaths::RunDir() : FOptions.RunDir),
      FAdmission(FOptions.Store),
      FAdminLoginThrottle(std::make_shared<TLoginThrottle>()) {
  // Construction: the components, then the address-book service with its auto-import worker.
  FIocpTcpServer = std::make_unique<TSimpleIocpTcpServer>();
  FAddressBookManager = std::make_unique<TMyAddressBookManager>();
  FAddressBookManager->SetDataFolder(FHome / "data");
  FAddressBookManager->StartAutoImport();
  // Set before Start, so code that runs during the start already finds the module through
  // Instance, though parts of it may still be null.
  gInstance = this;
  try {
    Start();
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so whatever Start had
    // already built is stopped here.
    Stop();
    gInstance = nullptr;
    throw;
  }
}

TdmMain::~TdmMain() {
  Stop();
  gInstance = nullptr;
}

TdmMain* TdmMain::Instance() { return gInstance.load(); }

void TdmMain::Start() {
  TMyLogCore::InitLogCore(FHome);
  RaiseOpenFilesLimit();

  // 1. Settings and log switches; the IP filter's own copy of the configuration.
  TMyServiceSettings settings(true, FOptions.Store);
  TInetIdConfigSettings& config = settings.ConfigSettings;
  TMyLogCore::SetEnabled(config.LogEventAndError);
  const bool logEventAndError = config.LogEventAndError;
  const bool logConnection = config.LogConnection;
  FAdmission.SetFilterSettings(config);

  // 2. The key pair of the address-book key exchange, made in the background when missing.
  if (config.ServerPublicKey.empty()) StartKeyGeneration();

  // 3. What the rest of the start needs of the settings.
  const std::string portList = config.PortList;
  const std::string autoImportAbId = config.AutoImportABId;
  const std::string autoImportAbGroupId = config.AutoImportABGroupId;
  const std::string autoImportDefaultConnection = config.AutoImportDefaultConnection;

  TMyLogCore::Log("Server starting.");
  ProtectProgramFiles();
  // Address books made by an older version may lie in a folder every local user can read.
  TightenPrivateFolder(FAddressBookManager->DataFolder());
  {
    TZelmVersion& own = CurrentVersion();
    std::lock_guard lock(own.Locker());
    own.Kind = kKindRelayServer;
  }
  StartOwnExecutableDigest();

  StartCluster();
  FSocketManager = std::make_unique<TMySocketManager>(
      FIocpTcpServer.get(),
      TMySocketManagerOptions{.StartThreads = true,
                              .Home = FHome,
                              .InternetIdDirectory = FCluster ? FCluster->Directory() : nullptr,
                              .OtherNodesOnlineIds = FCluster ? std::function([this] {
                                return FCluster->OtherNodesOnlineIds();
                              })
                                                              : nullptr,
                              .NodeLinks = FCluster ? FCluster->Links() : nullptr});
  if (FCluster) FSocketManager->AddProxyHeaderPolicy(FCluster->LinkPolicy());
  FSocketManager->StatLog().SetEnable(logConnection);
  OpenAdminTls();
  FCommandTable =
      std::make_unique<TAdminCommandTable>(FSocketManager.get(), &FAdmission, FOptions.Store,
                                           FCluster ? FCluster->Settings().NodeName : std::string(),
                                           FAddressBookManager.get(), FAdminTls->Fingerprint());

  // The events are wired before the administration channel opens: a console that connects at
  // once must find them in place.
  WireEvents();
  FProxyPolicy = std::make_shared<TTrustedProxyPolicy>();
  FMetrics = std::make_shared<TServerMetrics>(TMetricsSources{
      .SocketManager = FSocketManager.get(),
      .AdminSessions = [this] { return AdminSessionList().Count() + FTcpLogins->Count(); },
      .Cluster = FCluster ? std::function([this] { return FCluster->Metrics(); })
                          : std::function<std::vector<prometheus::MetricFamily>()>()});
  FNotifySocket = std::make_unique<TSettingsNotifySocket>(NotifySocketPath(), [this] {
    LoadSecuritySettings();
    LoadOperationsSettings();
  });
  FNotifySocket->Start();
  LoadSecuritySettings();
  LoadOperationsSettings();

  // The processes of a cluster on one machine share its relay ports.
  FIocpTcpServer->SharePorts = FCluster != nullptr;
  OpenRelayPorts(portList);
  // The start-up lines follow the setting too: an event log switched off stays off.
  TMyLogCore::SetEnabled(logEventAndError);

  FAddressBookManager->LoadContextFromDisk();
  FAddressBookManager->ApplyAutoImport(autoImportAbId, autoImportAbGroupId,
                                       autoImportDefaultConnection);
  TMyLogCore::Log("Server started.");
}

// With <home>/settings/cluster this server is a node of a cluster; without it, it runs alone.
void TdmMain::StartCluster() {
  // There are three outcomes: settings that fail to load are logged and the server runs alone,
  // absent settings leave FCluster null without a log line, and valid settings start the node.
  std::string error;
  auto settings = TClusterSettings::Load(FHome, error);
  if (!error.empty()) {
    TMyLogCore::Log("Cluster settings: " + error + "; the server runs alone.");
    return;
  }
  if (!settings) return;
  FCluster = std::make_unique<TClusterNode>(std::move(*settings));
  FCluster->Start();
  TMyLogCore::Log("Cluster node " + FCluster->Settings().NodeName + ".");
}

void TdmMain::StartKeyGeneration() {
  // The thread captures the store pointer by value and uses nothing else of the module. RunGuarded
  // keeps a failed generation from ending the process; the stored keys then stay as they were.
  FKeyGeneration = std::jthread([store = FOptions.Store] {
    RunGuarded("key-pair generation", [&] {
      std::string publicMod, publicExp, privateMod, privateExp;
      TMyEncryption::GenerateRSAKeyPair(publicMod, publicExp, privateMod, privateExp,
                                        TMyEncryption::kServerKeyBits,
                                        TMyEncryption::kServerPrimeTestCount);
      // The lock is taken only after the slow generation. The settings are loaded afresh under it,
      // so that saving the two keys does not write back values read before the generation began.
      std::lock_guard storeLock(SettingsStoreLock());
      TMyServiceSettings settings(true, store);
      settings.ConfigSettings.ServerPublicKey = ToCommaText({publicMod, publicExp});
      settings.ConfigSettings.ServerPrivateKey = ToCommaText({privateMod, privateExp});
      settings.SaveConfig();
    });
  });
}

void TdmMain::WaitForKeyGeneration() {
  // A joined thread is no longer joinable, so calling this again, or when no generation was
  // started, returns at once.
  if (FKeyGeneration.joinable()) FKeyGeneration.join();
}

void TdmMain::WireEvents() {
  FSocketManager->OnClientConnect = [this](const TMyIOCPClientPtr& AClient) {
    FAdmission.ClientConnectHandler(AClient);
  };
  FSocketManager->OnConnectRequest = [this](const TMyIOCPClientPtr& AClient,
                                            const std::string& APinHash, const std::string& ASecret,
                                            bool AIsViewer, bool& Allow) {
    FAdmission.ConnectRequestHandler(AClient, APinHash, ASecret, AIsViewer, Allow);
  };
  FAdmission.GetConnectionBySecret = [this](const std::string& ASecret) {
    return FAddressBookManager->GetConnectionBySecret(ASecret);
  };
  FAdmission.AccessCheck = [this](const std::string& ASid, TMyACL& AACL, std::uint64_t AMask) {
    TMyABContext& context = FAddressBookManager->ABContext();
    std::lock_guard contextLock(context.Locker());
    return context.UserAccessContext.AccessCheck(ASid, &AACL, AMask);
  };
  FAddressBookManager->WireToSocketManager(*FSocketManager);
  FAddressBookManager->OnBroadcastToConsoles = [](std::uint32_t ACode, const std::string& AData) {
    BroadcastToConsoles(ACode, AData);
  };
  FAddressBookManager->OnException = [](std::exception_ptr AException, std::string_view AWhere) {
    ExceptionLogFilter(AException, AWhere);
  };
  FAddressBookManager->OnGetServerKeys = [store = FOptions.Store] {
    TMyServiceSettings settings(true, store);
    return TMyABServerKeys{settings.ConfigSettings.ServerPublicKey,
                           settings.ConfigSettings.ServerPrivateKey};
  };
  FSocketManager->AttachToServer();
}

// Listen returns 0 on failure. The results of the IPv6 attempts are not looked at, and
// FListeningPorts holds a port once, on the strength of its IPv4 listener.
void TdmMain::OpenRelayPorts(const std::string& APortList) {
  const std::uint16_t fixed =
      FOptions.FixedRelayPort != 0 ? FOptions.FixedRelayPort : TProgramPaths::FixedRelayPort();
  if (FIocpTcpServer->Listen(kRelayBindAddress, fixed, kFixedPortAccepts) != 0)
    FListeningPorts.push_back(fixed);
  else  // the server is of no use without its fixed port: say so instead of starting silently
    TMyLogCore::Log("Unable to listen " + std::to_string(fixed) + " port.");
  FIocpTcpServer->Listen(kRelayBindAddressV6, fixed, kFixedPortAccepts);

  for (const std::string& item : FromCommaText(APortList)) {
    const long port = PortListItemValue(item);
    // With the items 8080, abc and 70000, the first is tried, abc counts as 0 and is passed over
    // without a log line, and 70000 fails the range check below and is logged as unable to listen.
    // That check comes before the cast, which would otherwise turn 70000 into 4464.
    if (port <= 0) continue;
    const bool opened = port <= std::numeric_limits<std::uint16_t>::max() &&
                        FIocpTcpServer->Listen(kRelayBindAddress, static_cast<std::uint16_t>(port),
                                               kListPortAccepts) != 0;
    if (opened) {
      FListeningPorts.push_back(static_cast<std::uint16_t>(port));
      FIocpTcpServer->Listen(kRelayBindAddressV6, static_cast<std::uint16_t>(port),
                             kListPortAccepts);
    }
    TMyLogCore::Log((opened ? "Listen " : "Unable to listen ") + std::to_string(port) + " port.");
  }
}

void TdmMain::LoadSecuritySettings() {
  // The listeners live on the administration's context; the notification socket calls this
  // there, and the start comes over to it.
  if (!AdminContext().get_executor().running_in_this_thread()) {
    RunInAdminContext([this] { LoadSecuritySettings(); });
    return;
  }
  std::lock_guard lock(FSecurityLock);
  TMyServiceSettings settings(true, FOptions.Store);
  const TInetIdSecuritySettings& security = settings.SecuritySettings;

  // Every record goes straight to the command table.
  const TMySettingsProcessorEvent processor =
      std::bind_front(&TAdminCommandTable::SettingsProcessorHandler, FCommandTable.get());
  FSettingsTCPServer.reset();
  if (security.AllowTCPSettings && security.TCPSettingsPort > 0 &&
      security.TCPSettingsPort <= std::numeric_limits<std::uint16_t>::max()) {
    auto passwordSource = [store = FOptions.Store]() -> std::optional<std::string> {
      TMyServiceSettings current(true, store);
      if (!current.SecuritySettings.AllowTCPSettings) return std::nullopt;
      return current.SecuritySettings.Password;
    };
    FSettingsTCPServer =
        std::make_unique<TAdminTcpServer>(passwordSource, processor, FTcpLogins, FAdminTls,
                                          FAdminLoginThrottle, FOptions.AdminLoginTimeoutMs);
    if (!FSettingsTCPServer->Activate(static_cast<std::uint16_t>(security.TCPSettingsPort)))
      TMyLogCore::Log("Unable to listen " + std::to_string(security.TCPSettingsPort) + " port.");
  }

  // Consoles already connected keep their sessions; only the listener is replaced.
  FUnixSocket.reset();
  if (security.AllowNamedPipeSettings) {
    FUnixSocket = std::make_unique<TAdminUnixSocket>(
        LocalSocketPath(), security.NamedPipeSettingsForAdminsOnly, processor);
    FUnixSocket->Start();
  }
}

// The key and certificate of the administration port's TLS (made at first start); the event log
// names the fingerprint that consoles are to trust.
void TdmMain::OpenAdminTls() {
  const TAdminTlsFiles files = TAdminTlsFiles::ForHome(FHome);
  std::string error;
  if (!EnsureAdminTlsIdentity(files, error)) TMyLogCore::Log("Administration TCP port: " + error);
  error.clear();
  FAdminTls = std::make_shared<TAdminTcpTls>(files, error);
  TMyLogCore::Log(error.empty()
                      ? "Administration TCP port: TLS key fingerprint " + FAdminTls->Fingerprint()
                      : error);
}

void TdmMain::LoadOperationsSettings() {
  std::lock_guard lock(FOperationsLock);
  TOperationsSettings settings;
  std::string error;
  if (!TOperationsSettings::Load(FHome, settings, error)) {
    TMyLogCore::Log("Operations settings not applied: " + error);
    return;
  }
  if (settings.AdminTcpPlainLogin && !FAdminTls->PlainLoginAllowed()) {
    TMyLogCore::Log(
        "Warning: admin_tcp_plain_login = on: the administration TCP port also takes logins "
        "without TLS, which a listener on the network can record and replay.");
  }
  FAdminTls->SetPlainLoginAllowed(settings.AdminTcpPlainLogin);
  FSocketManager->RateLimiter().SetLimits(settings.PairRateLimit, settings.TotalRateLimit);
  FSocketManager->ConnectionsPerAddress().SetLimit(settings.MaxConnectionsPerAddress);
  FSocketManager->ConnectionRate().SetRate(settings.ConnectionRatePerAddress);
  FProxyPolicy->SetTrustedSources(settings.ProxyTrustedRanges);
  if (!FProxyPolicyAdded && !settings.ProxyTrustedRanges.empty()) {
    FSocketManager->AddProxyHeaderPolicy(FProxyPolicy);
    FProxyPolicyAdded = true;
  }

  const bool metricsUnchanged = FMetricsExporter
                                    ? FMetricsExporter->Address() == settings.MetricsAddress &&
                                          FMetricsExporter->Port() == settings.MetricsPort
                                    : settings.MetricsPort == 0;
  if (metricsUnchanged) {
    if (FMetricsExporter) FMetricsExporter->SetAllowedSources(settings.MetricsAllowedRanges);
    return;
  }
  FMetricsExporter.reset();
  if (settings.MetricsPort == 0) return;
  FMetricsExporter = TMetricsExporter::Start({.Address = settings.MetricsAddress,
                                              .Port = settings.MetricsPort,
                                              .AllowedSources = settings.MetricsAllowedRanges},
                                             FMetrics, error);
  if (!FMetricsExporter) {
    TMyLogCore::Log(error);
  } else if (settings.MetricsReachableFromOutside() && settings.MetricsAllowedRanges.empty()) {
    TMyLogCore::Log("Metrics on " + settings.MetricsAddress + ":" +
                    std::to_string(settings.MetricsPort) +
                    " answer loopback only until metrics_allowed_sources names the scrapers");
  }
}

std::uint16_t TdmMain::AdminTcpPort() {
  std::lock_guard lock(FSecurityLock);
  return FSettingsTCPServer && FSettingsTCPServer->Active() ? FSettingsTCPServer->BoundPort() : 0;
}

std::filesystem::path TdmMain::LocalSocketPath() const {
  return FRunDir / TAdminUnixSocket::kSocketName;
}

std::filesystem::path TdmMain::NotifySocketPath() const {
  return FRunDir / TSettingsNotifySocket::kSocketName;
}

void TdmMain::Stop() {
  // No new administration work, then no relay traffic, then write what is still in memory.
  if (FNotifySocket) FNotifySocket->Stop();
  {
    // Scrapes read the socket manager: the exporter goes before it.
    std::lock_guard lock(FOperationsLock);
    FMetricsExporter.reset();
    FMetrics.reset();
  }
  RunInAdminContext([this] {
    std::lock_guard lock(FSecurityLock);
    FSettingsTCPServer.reset();
    FUnixSocket.reset();
  });
  FTcpLogins->CloseAll();
  FAdminTls.reset();
  AdminSessionList().CloseAll();
  if (FIocpTcpServer) FIocpTcpServer->Stop();
  if (FSocketManager) {
    FSocketManager->StopWorkers();
    FSocketManager->StatLog().Flush();
  }
  if (FAddressBookManager) FAddressBookManager->FlushPendingSave();
  WaitForKeyGeneration();
  FAddressBookManager.reset();
  FSocketManager.reset();
  FIocpTcpServer.reset();
  FCluster.reset();
  FNotifySocket.reset();
}

}  // namespace tarvox

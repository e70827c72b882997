#include "uServerMetrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "uChannelRoles.h"
#include "uIocpSocketManager.h"
#include "uServerCounters.h"

namespace tarvox {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily Family(std::string AName, std::string AHelp, MetricType AType) {
  MetricFamily family;
  family.name = std::move(AName);
  family.help = std::move(AHelp);
  family.type = AType;
  return family;
}

void AddSample(MetricFamily& AFamily, double AValue, std::string_view ALabel = {},
               std::string_view ALabelValue = {}) {
  ClientMetric metric;
  if (!ALabel.empty()) metric.label.push_back({std::string(ALabel), std::string(ALabelValue)});
  if (AFamily.type == MetricType::Counter) {
    metric.counter.value = AValue;
  } else {
    metric.gauge.value = AValue;
  }
  AFamily.metric.push_back(std::move(metric));
}

MetricFamily Single(std::string AName, std::string AHelp, MetricType AType, double AValue) {
  MetricFamily family = Family(std::move(AName), std::move(AHelp), AType);
  AddSample(family, AValue);
  return family;
}

template <std::size_t N, typename TLabelOf>
MetricFamily Labeled(std::string AName, std::string AHelp, std::string_view ALabel,
                     const TLabeledCounters<N>& ACounters, TLabelOf ALabelOf) {
  MetricFamily family = Family(std::move(AName), std::move(AHelp), MetricType::Counter);
  for (std::size_t i = 0; i < N; ++i) {
    AddSample(family, static_cast<double>(ACounters.Counters[i].Sum()), ALabel, ALabelOf(i));
  }
  return family;
}

void AddCounters(std::vector<MetricFamily>& AOut) {
  const TServerCounters& c = ServerCounters();
  AOut.push_back(Single("tarvox_connections_accepted_total", "Relay connections accepted.",
                        MetricType::Counter, static_cast<double>(c.ConnectionsAccepted.Sum())));
  AOut.push_back(Labeled("tarvox_hellos_total", "Admitted hellos by the role they asked for.",
                         "kind", c.Hellos,
                         [](std::size_t AIndex) { return HelloKindLabel(AIndex); }));
  AOut.push_back(Labeled(
      "tarvox_refusals_total", "Refused connections and viewer requests.", "reason", c.Refusals,
      [](std::size_t AIndex) { return RefusalLabel(static_cast<TRefusal>(AIndex)); }));
  AOut.push_back(Single("tarvox_pairs_total", "Viewers paired with their host (statistics \"OK\").",
                        MetricType::Counter, static_cast<double>(c.PairsMade.Sum())));
  MetricFamily bytes = Family("tarvox_relayed_bytes_total",
                              "Bytes relayed between paired channels.", MetricType::Counter);
  AddSample(bytes, static_cast<double>(c.BytesViewerToHost.Sum()), "direction", "viewer_to_host");
  AddSample(bytes, static_cast<double>(c.BytesHostToViewer.Sum()), "direction", "host_to_viewer");
  AOut.push_back(std::move(bytes));
  AOut.push_back(Labeled("tarvox_address_book_requests_total",
                         "Address-book requests by message code.", "code", c.AddressBookRequests,
                         [](std::size_t AIndex) -> std::string {
                           return AIndex < kCountedAddressBookCodes.size()
                                      ? std::to_string(kCountedAddressBookCodes[AIndex])
                                      : "other";
                         }));
  AOut.push_back(
      Labeled("tarvox_log_write_failures_total", "Log entries that could not be written.", "log",
              c.LogWriteFailures,
              [](std::size_t AIndex) { return LogKindLabel(static_cast<TLogKind>(AIndex)); }));
  const auto opened = c.AddressBookSessionsOpened.Sum();
  const auto closed = c.AddressBookSessionsClosed.Sum();
  AOut.push_back(Single("tarvox_address_book_sessions", "Open address-book channels.",
                        MetricType::Gauge, opened > closed ? double(opened - closed) : 0.0));
}

// Kinds and pairs of the work list.
void AddRelayGauges(TMySocketManager& AManager, std::vector<MetricFamily>& AOut) {
  std::array<std::size_t, kHelloKinds> kinds{};
  std::size_t paired = 0;
  AManager.Channels().ForEach(TChannelList::Work, [&](const TMyIOCPClientPtr& AClient) {
    if (AClient->Closing()) return IChannelRegistry::TVisit::Keep;
    const auto kind = static_cast<std::size_t>(AClient->Role());
    if (kind < kHelloKinds) ++kinds[kind];
    if (AClient->Role() == TChannelRole::ViewerRequest &&
        AClient->State() == TChannelStep::Paired) {
      ++paired;
    }
    return IChannelRegistry::TVisit::Keep;
  });
  const std::size_t hosts = AManager.Channels().Count(TChannelList::Idle);
  AOut.push_back(Single("tarvox_hosts_online", "Host idle channels registered.", MetricType::Gauge,
                        static_cast<double>(hosts)));
  const int waiting = TMyWaitDataChannelThread::GetMyInstanceCount();
  AOut.push_back(Single("tarvox_viewers_waiting", "Viewers waiting for their host's data channel.",
                        MetricType::Gauge, static_cast<double>(waiting)));
  AOut.push_back(Single("tarvox_wait_slots_limit", "Wait slots of the relay.", MetricType::Gauge,
                        static_cast<double>(kMaxWaitDataChannelThreads)));
  kinds[static_cast<std::size_t>(TChannelRole::HostIdle)] += hosts;
  MetricFamily connections =
      Family("tarvox_connections", "Open relay connections by role.", MetricType::Gauge);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    AddSample(connections, static_cast<double>(kinds[i]), "kind", HelloKindLabel(i));
  }
  AOut.push_back(std::move(connections));
  AOut.push_back(Single("tarvox_pairs_active", "Viewers paired with a host data channel.",
                        MetricType::Gauge, static_cast<double>(paired)));
}

void AddProcessGauges(std::vector<MetricFamily>& AOut) {
  long pages = 0, residentPages = 0;
  std::ifstream statm("/proc/self/statm");
  if (statm >> pages >> residentPages) {
    const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
    AOut.push_back(Single("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                          MetricType::Gauge, static_cast<double>(pages) * pageSize));
    AOut.push_back(Single("process_resident_memory_bytes", "Resident memory size in bytes.",
                          MetricType::Gauge, static_cast<double>(residentPages) * pageSize));
  }
  std::size_t descriptors = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++descriptors;
  }
  AOut.push_back(Single("process_open_fds", "Open file descriptors.", MetricType::Gauge,
                        static_cast<double>(descriptors)));
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    AOut.push_back(Single("process_max_fds", "Limit of open file descriptors.", MetricType::Gauge,
                          static_cast<double>(limit.rlim_cur)));
  }
}

}  // namespace

TServerMetrics::TServerMetrics(TMetricsSources ASources) : FSources(std::move(ASources)) {}

std::vector<MetricFamily> TServerMetrics::Collect() const {
  std::lock_guard lock(FCacheLock);
  const auto now = std::chrono::steady_clock::now();
  if (FCached.empty() || now - FCachedAt >= kCacheMs) {
    FCached = Build();
    FCachedAt = now;
  }
  return FCached;
}

std::vector<MetricFamily> TServerMetrics::Build() const {
  std::vector<MetricFamily> families;
  AddCounters(families);
  if (FSources.SocketManager) AddRelayGauges(*FSources.SocketManager, families);
  if (FSources.AdminSessions) {
    families.push_back(Single("tarvox_admin_sessions", "Administration sessions (local and TCP).",
                              MetricType::Gauge, static_cast<double>(FSources.AdminSessions())));
  }
  if (FSources.Cluster) {
    auto cluster = FSources.Cluster();
    families.insert(families.end(), std::make_move_iterator(cluster.begin()),
                    std::make_move_iterator(cluster.end()));
  }
  AddProcessGauges(families);
  return families;
}

}  // namespace tarvox

#pragma once
// The metrics of the running server in the Prometheus text format, on an HTTP port of their own.
//
// TServerMetrics reads everything at scrape time: the counters of uServerCounters.h (summed
// shards, no lock), the registries' sizes and the process's memory and descriptors. The walk over
// the work list is the only part that takes a relay lock, for at most kListWaitMs, and its result
// is reused for kCacheMs, so a scrape flood cannot keep a list busy.
// TMetricsExporter serves it with a small HTTP server on its own threads (kHttpThreads, each
// request bounded by kRequestTimeoutMs): a slow or flooding scraper only waits on those.
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace prometheus {
class Exposer;
}

namespace tarvox {

class TMySocketManager;

// What a scrape reads of the server beyond the counters.
struct TMetricsSources {
  TMySocketManager* SocketManager = nullptr;
  std::function<std::size_t()> AdminSessions;  // local and TCP sessions
};

class TServerMetrics final : public prometheus::Collectable {
 public:
  static constexpr unsigned kListWaitMs = 100;
  static constexpr std::chrono::milliseconds kCacheMs{1000};

  explicit TServerMetrics(TMetricsSources ASources);
  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  std::vector<prometheus::MetricFamily> Build() const;

  const TMetricsSources FSources;
  mutable std::mutex FCacheLock;
  mutable std::chrono::steady_clock::time_point FCachedAt{};
  mutable std::vector<prometheus::MetricFamily> FCached;
};

class TMetricsExporter {
 public:
  static constexpr int kHttpThreads = 2;
  static constexpr unsigned kRequestTimeoutMs = 5000;

  // Serves AMetrics at http://AAddress:APort/metrics (AAddress an IPv4 address); null with
  // AError when it cannot listen.
  static std::unique_ptr<TMetricsExporter> Start(const std::string& AAddress, std::uint16_t APort,
                                                 std::shared_ptr<prometheus::Collectable> AMetrics,
                                                 std::string& AError);
  ~TMetricsExporter();
  TMetricsExporter(const TMetricsExporter&) = delete;
  TMetricsExporter& operator=(const TMetricsExporter&) = delete;

  std::uint16_t Port() const { return FPort; }
  const std::string& Address() const { return FAddress; }

 private:
  TMetricsExporter() = default;
  std::string FAddress;
  std::uint16_t FPort = 0;
  std::shared_ptr<prometheus::Collectable> FMetrics;
  std::unique_ptr<prometheus::Exposer> FExposer;
};

}  // namespace tarvox

#pragma once
// The metrics of the running server, as Prometheus collectables (served by uMetricsExporter).
//
// TServerMetrics reads everything at scrape time: the counters of uServerCounters.h (summed
// shards, no lock), the registries' sizes and the process's memory and descriptors. The walk over
// the work list visits a copy of it (the list's lock is held only for the copy), and its result
// is reused for kCacheMs, so a scrape flood costs little.
#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarvox {

class TMySocketManager;

// What a scrape reads of the server beyond the counters.
struct TMetricsSources {
  TMySocketManager* SocketManager = nullptr;
  std::function<std::size_t()> AdminSessions;  // local and TCP sessions
  // The cluster node's families (its Redis and directory); empty when the server runs alone.
  std::function<std::vector<prometheus::MetricFamily>()> Cluster;
};

class TServerMetrics final : public prometheus::Collectable {
 public:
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

}  // namespace tarvox

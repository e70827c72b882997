#include "uClusterMetrics.h"

#include <limits>

#include "uRedisConnection.h"
#include "uRedisInternetIdDirectory.h"

namespace tarvox {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily One(std::string AName, std::string AHelp, MetricType AType, double AValue) {
  MetricFamily family{std::move(AName), std::move(AHelp), AType, {}};
  ClientMetric metric;
  if (AType == MetricType::Counter) {
    metric.counter.value = AValue;
  } else {
    metric.gauge.value = AValue;
  }
  family.metric.push_back(std::move(metric));
  return family;
}

MetricFamily RequestSeconds(const TRedisRequestTimes& ATimes) {
  MetricFamily family{"tarvox_redis_request_seconds",
                      "Requests to Redis from queued to answered, in seconds.",
                      MetricType::Histogram,
                      {}};
  ClientMetric metric;
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < ATimes.Counts.size(); ++i) {
    cumulative += ATimes.Counts[i].load(std::memory_order_relaxed);
    metric.histogram.bucket.push_back({cumulative, i < TRedisRequestTimes::kBounds.size()
                                                       ? TRedisRequestTimes::kBounds[i]
                                                       : std::numeric_limits<double>::infinity()});
  }
  metric.histogram.sample_count = cumulative;
  metric.histogram.sample_sum =
      static_cast<double>(ATimes.SumMicroseconds.load(std::memory_order_relaxed)) / 1e6;
  family.metric.push_back(std::move(metric));
  return family;
}

}  // namespace

std::vector<MetricFamily> ClusterMetrics(const TRedisConnection& ARedis,
                                         TRedisInternetIdDirectory& ADirectory) {
  std::vector<MetricFamily> families;
  families.push_back(One("tarvox_redis_up", "1 while this node's Redis connection is up.",
                         MetricType::Gauge, ARedis.Connected() ? 1.0 : 0.0));
  families.push_back(One("tarvox_redis_failovers_total",
                         "Times this node found the Redis primary at another address.",
                         MetricType::Counter, static_cast<double>(ARedis.Failovers())));
  families.push_back(RequestSeconds(ARedis.RequestTimes()));
  families.push_back(One("tarvox_directory_entries",
                         "Internet-IDs this node holds in the cluster's directory.",
                         MetricType::Gauge, static_cast<double>(ADirectory.HeldCount())));
  return families;
}

}  // namespace tarvox

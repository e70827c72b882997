#pragma once
// The metrics of a cluster node, read at scrape time: whether its Redis answers, how often the
// primary moved, how long requests to Redis take, and how many Internet-IDs this node has in the
// directory (the sum over the nodes is the cluster's).
#include <prometheus/metric_family.h>

#include <vector>

namespace tarvox {

class TRedisConnection;
class TRedisInternetIdDirectory;

std::vector<prometheus::MetricFamily> ClusterMetrics(const TRedisConnection& ARedis,
                                                     TRedisInternetIdDirectory& ADirectory);

}  // namespace tarvox

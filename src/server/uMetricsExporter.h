#pragma once
// The metrics port: a small HTTP server that answers GET /metrics with a collectable in the
// Prometheus text format.
//
// A monitoring system reports the server down when its scrapes go unanswered, so no client can
// hold the port: every connection waits asynchronously on one io_context (run by kThreads
// threads), so a silent or slow client costs a socket and no thread; the request must arrive whole
// within RequestTimeout of the connection and the answer must leave within kWriteTimeout, or the
// connection is closed; one source address holds at most MaxConnectionsPerAddress connections;
// and a source outside the allowed ranges is closed at once, before it is read.
#include <prometheus/collectable.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "uAddressRange.h"

namespace tarvox {

class TMetricsExporter {
 public:
  static constexpr int kThreads = 2;
  static constexpr std::size_t kMaxRequestSize = 8192;
  static constexpr std::chrono::milliseconds kWriteTimeout{5000};

  struct TOptions {
    std::string Address;                        // an IPv4 address
    std::uint16_t Port = 0;                     // 0: an ephemeral port
    std::vector<TAddressRange> AllowedSources;  // empty: loopback only
    std::size_t MaxConnectionsPerAddress = 16;
    std::chrono::milliseconds RequestTimeout{1000};
  };

  // Serves AMetrics at http://Address:Port/metrics; null with AError when it cannot listen.
  static std::unique_ptr<TMetricsExporter> Start(const TOptions& AOptions,
                                                 std::shared_ptr<prometheus::Collectable> AMetrics,
                                                 std::string& AError);
  ~TMetricsExporter();  // closes the port and every connection, and joins the threads
  TMetricsExporter(const TMetricsExporter&) = delete;
  TMetricsExporter& operator=(const TMetricsExporter&) = delete;

  std::uint16_t Port() const;
  const std::string& Address() const;
  // Takes effect for connections accepted from then on.
  void SetAllowedSources(std::vector<TAddressRange> ASources);

  struct TState;  // the listener, its threads and the connections (uMetricsExporter.cpp)

 private:
  explicit TMetricsExporter(std::shared_ptr<TState> AState);
  std::shared_ptr<TState> FState;
};

}  // namespace tarvox

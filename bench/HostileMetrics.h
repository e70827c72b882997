#pragma once
// load_hostile's case against the metrics port (metrics-slow-clients): 50 connections from
// addresses of their own send half a request, then 2,000 GETs arrive at once from 125 addresses
// (16 each, the share of one address); a normal scrape from another address is timed every
// 100 ms during the attack and after it. Bound: every normal scrape answered within 1 s.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "LoadBench.h"

namespace tarvox::bench {

// Opens the metrics port on a free port: appends to <home>/settings/operations.
inline bool OpenMetricsPort(const std::filesystem::path& AHome, std::uint16_t& APort) {
  APort = peers::LoadFreePort();
  std::filesystem::create_directories(AHome / "settings");
  std::ofstream file(AHome / "settings" / "operations", std::ios::app);
  file << "metrics_port = " << APort << "\n";
  return static_cast<bool>(file);
}

// Milliseconds until a whole scrape from ASource arrived; -1 when none within ATimeoutMs.
inline std::int64_t ScrapeMs(std::uint16_t APort, const std::string& ASource, int ATimeoutMs) {
  const std::int64_t start = peers::LoadNowMs();
  const int fd = peers::LoadConnect(ASource, "127.0.0.1", APort, false);
  if (fd < 0) return -1;
  std::string in;
  bool whole = peers::LoadSendAll(fd, "GET /metrics HTTP/1.0\r\n\r\n", ATimeoutMs);
  while (whole) {
    const auto left = ATimeoutMs - (peers::LoadNowMs() - start);
    const long n = left > 0 ? peers::LoadRecvSome(fd, in, static_cast<int>(left)) : -1;
    if (n <= 0) {
      whole = n == 0 && in.rfind("HTTP/1.1 200 ", 0) == 0;
      break;
    }
  }
  ::close(fd);
  return whole ? peers::LoadNowMs() - start : -1;
}

inline void RunMetricsSlowClients(std::uint16_t AMetricsPort) {
  constexpr int kHalfSent = 50, kGets = 2000, kPerAddress = 16, kTimeoutMs = 1000;
  std::int64_t worstDuring = 0, worstAfter = 0;
  int scrapesDuring = 0, answeredGets = 0;
  std::vector<int> halfSent, gets;
  {
    std::atomic<bool> attacking{true};
    std::jthread probe([&] {
      while (attacking) {
        const std::int64_t ms = ScrapeMs(AMetricsPort, peers::LoadSourceAddress(0), 3000);
        worstDuring = std::max(worstDuring, ms < 0 ? 3000 : ms);
        ++scrapesDuring;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    for (int i = 0; i < kHalfSent; ++i) {
      const int fd =
          peers::LoadConnect(peers::LoadSourceAddress(1 + i), "127.0.0.1", AMetricsPort, false);
      if (fd >= 0) peers::LoadSendAll(fd, "GET /metrics HTTP/1.1\r\nHost: lo", 200);
      halfSent.push_back(fd);
    }
    for (int i = 0; i < kGets; ++i) {
      const int fd = peers::LoadConnect(peers::LoadSourceAddress(100 + i / kPerAddress),
                                        "127.0.0.1", AMetricsPort, false);
      if (fd >= 0) peers::LoadSendAll(fd, "GET /metrics HTTP/1.0\r\n\r\n", 200);
      gets.push_back(fd);
    }
    for (int fd : gets) {
      std::string in;
      while (fd >= 0 && peers::LoadRecvSome(fd, in, 5000) > 0) {
      }
      if (in.rfind("HTTP/1.1 200 ", 0) == 0) ++answeredGets;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the request deadline
    attacking = false;
  }
  int halfSentOpen = 0;
  for (int fd : halfSent) {
    std::string in;
    halfSentOpen += fd >= 0 && peers::LoadRecvSome(fd, in, 0) < 0 ? 1 : 0;
  }
  for (int fd : halfSent) {
    if (fd >= 0) ::close(fd);
  }
  for (int fd : gets) {
    if (fd >= 0) ::close(fd);
  }
  for (int i = 0; i < 5; ++i) {
    const std::int64_t ms = ScrapeMs(AMetricsPort, peers::LoadSourceAddress(0), 3000);
    worstAfter = std::max(worstAfter, ms < 0 ? 3000 : ms);
  }
  std::ostringstream figures;
  figures << kHalfSent << " half-sent requests (" << halfSentOpen << " still open after 1.5 s), "
          << kGets << " GETs at once (" << answeredGets << " answered): " << scrapesDuring
          << " normal scrapes meanwhile, slowest " << worstDuring << " ms; after, slowest "
          << worstAfter << " ms";
  PrintSummary("metrics-slow-clients", figures.str(), "scrapes <= 1000 ms during and after",
               worstDuring <= kTimeoutMs && worstAfter <= kTimeoutMs && halfSentOpen == 0);
}

}  // namespace tarvox::bench

#include "uServerCounters.h"

#include <algorithm>

namespace tarvox {

std::size_t TShardedCounter::ShardOfThisThread() noexcept {
  // Threads take shards in turn on their first Add and keep them. The 1st and the 17th thread both
  // get shard 0, which still counts correctly because the add is atomic.
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t shard = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shard;
}

std::uint64_t TShardedCounter::Sum() const noexcept {
  std::uint64_t sum = 0;
  for (const auto& shard : FShards) sum += shard.Value.load(std::memory_order_relaxed);
  return sum;
}

std::string_view RefusalLabel(TRefusal AReason) {
  static constexpr std::array<std::string_view, static_cast<std::size_t>(TRefusal::Count)> kLabels =
      {"filter",
       "access",
       "wait_slots",
       "black_list",
       "host_not_found",
       "ctrl_channel_not_ready",
       "host_channel_not_found",
       "versions",
       "send_version",
       "too_many_waiting",
       "proxy_header",
       "address_share",
       "connection_rate",
       "descriptors",
       "other"};
  const auto index = static_cast<std::size_t>(AReason);
  return index < kLabels.size() ? kLabels[index] : "other";
}

bool RefusalOfComment(std::string_view AComment, TRefusal& AReason) {
  if (AComment == "OK") return false;
  struct TPrefix {
    std::string_view Text;
    TRefusal Reason;
  };
  static constexpr TPrefix kPrefixes[] = {
      {"Error: Viewer in black list.", TRefusal::BlackList},
      {"E: Host not found", TRefusal::HostNotFound},
      {"E: Ctrl channel is not ready", TRefusal::CtrlChannelNotReady},
      {"E: Host channel not found", TRefusal::HostChannelNotFound},
      {"E: banned by versions", TRefusal::Versions},
      {"E: Unable to send version", TRefusal::SendVersion},
      {"E: Too many viewers waiting", TRefusal::TooManyWaiting},
  };
  AReason = TRefusal::Other;
  for (const auto& prefix : kPrefixes) {
    // Only the start is compared, so "E: Host not found 2" gives HostNotFound. A comment shorter
    // than the prefix is compared whole and does not match.
    if (AComment.substr(0, prefix.Text.size()) == prefix.Text) {
      AReason = prefix.Reason;
      break;
    }
  }
  return true;
}

std::string_view HelloKindLabel(std::size_t AKind) {
  static constexpr std::array<std::string_view, kHelloKinds> kLabels = {
      "unidentified", "viewer_request", "host_idle",     "host_data",
      "address_book", "echo",           "viewer_message"};
  return AKind < kLabels.size() ? kLabels[AKind] : kLabels[0];
}

std::size_t AddressBookCodeIndex(std::uint32_t ACode) {
  const auto at =
      std::find(kCountedAddressBookCodes.begin(), kCountedAddressBookCodes.end(), ACode);
  // An unlisted code leaves the iterator at the end and gives 15, the extra last slot of
  // AddressBookRequests.
  return static_cast<std::size_t>(at - kCountedAddressBookCodes.begin());
}

std::string_view LogKindLabel(TLogKind AKind) {
  return AKind == TLogKind::Event ? "event" : "statistics";
}

TServerCounters& ServerCounters() {
  static TServerCounters counters;
  return counters;
}

}  // namespace tarvox

#pragma once
// The server's own counters, read by the metrics exporter. Counting costs the counting thread one
// relaxed atomic add on a slot of its own shard: no lock, and threads do not share a cache line,
// so the relay path pays nothing measurable. A scrape sums the shards; its figures are a moment's
// view, not a transaction.
//
// Every label is a small fixed set (no Internet-IDs, no addresses), so a scrape stays the same
// size however many peers come and go.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvox {

class TShardedCounter {
 public:
  void Add(std::uint64_t AValue = 1) noexcept {
    FShards[ShardOfThisThread()].Value.fetch_add(AValue, std::memory_order_relaxed);
  }
  std::uint64_t Sum() const noexcept;

 private:
  static constexpr std::size_t kShards = 16;
  struct alignas(64) TShard {
    std::atomic<std::uint64_t> Value{0};
  };
  static std::size_t ShardOfThisThread() noexcept;
  std::array<TShard, kShards> FShards{};
};

// A counter per value of a fixed label set; AName(i) gives the label of index i.
template <std::size_t N>
struct TLabeledCounters {
  std::array<TShardedCounter, N> Counters{};
  void Add(std::size_t AIndex, std::uint64_t AValue = 1) noexcept {
    Counters[AIndex < N ? AIndex : N - 1].Add(AValue);
  }
};

// Why a connection or a viewer request was refused. The viewer outcomes follow the statistics
// comments; the last entry takes whatever comment is not listed.
enum class TRefusal : std::size_t {
  Filter,               // the IP filter refused the source address
  Access,               // wrong or missing PIN, or permission-based access refused
  WaitSlots,            // every wait slot was taken
  BlackList,            // "Error: Viewer in black list."
  HostNotFound,         // "E: Host not found 1/2"
  CtrlChannelNotReady,  // "E: Ctrl channel is not ready 1/2"
  HostChannelNotFound,  // "E: Host channel not found"
  Versions,             // "E: banned by versions, host: ..."
  SendVersion,          // "E: Unable to send version"
  TooManyWaiting,       // too many viewers waiting from one address
  ProxyHeader,          // a PROXY header that was not believed or did not parse
  AddressShare,         // a connection beyond its address's share (max_connections_per_address)
  ConnectionRate,       // a connection beyond its address's rate (connection_rate_per_address)
  Descriptors,          // a connection that only the descriptors' reserve was left for
  Other,
  Count
};
std::string_view RefusalLabel(TRefusal AReason);
// The refusal that a viewer's statistics comment stands for; false for "OK".
bool RefusalOfComment(std::string_view AComment, TRefusal& AReason);

// The roles of a hello (the relay's Kind values 0 to 6).
inline constexpr std::size_t kHelloKinds = 7;
std::string_view HelloKindLabel(std::size_t AKind);

// Address-book request codes counted one by one; any other code counts as "other".
inline constexpr std::array<std::uint32_t, 15> kCountedAddressBookCodes = {
    10, 20, 30, 40, 100, 110, 130, 140, 150, 500, 510, 530, 540, 550, 560};
std::size_t AddressBookCodeIndex(std::uint32_t ACode);  // kCountedAddressBookCodes.size(): other

enum class TLogKind : std::size_t { Event, Statistics, Count };
std::string_view LogKindLabel(TLogKind AKind);

struct TServerCounters {
  TShardedCounter ConnectionsAccepted;
  TLabeledCounters<kHelloKinds> Hellos;
  TLabeledCounters<static_cast<std::size_t>(TRefusal::Count)> Refusals;
  TShardedCounter PairsMade;  // a viewer's "OK": its first bytes reached its host
  TShardedCounter BytesViewerToHost;
  TShardedCounter BytesHostToViewer;
  TShardedCounter AddressBookSessionsOpened;
  TShardedCounter AddressBookSessionsClosed;
  TLabeledCounters<kCountedAddressBookCodes.size() + 1> AddressBookRequests;
  TLabeledCounters<static_cast<std::size_t>(TLogKind::Count)> LogWriteFailures;

  void Refuse(TRefusal AReason) { Refusals.Add(static_cast<std::size_t>(AReason)); }
  void LogWriteFailed(TLogKind AKind) { LogWriteFailures.Add(static_cast<std::size_t>(AKind)); }
};

// The process's counters.
TServerCounters& ServerCounters();

}  // namespace tarvox

/*
 * Checks three things about the server's counters. Adds made to a sharded counter from many
 * threads must sum exactly, free-text statistics comments must turn into a small fixed set of
 * refusal labels, and address book result codes must turn into array indexes. The two mappings are
 * table-like lookups with a catch-all, so unknown input lands in "other".
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "uServerCounters.h"

namespace tarvox {
namespace {

// Adds from many threads at once are all counted.
TEST(ServerCounters, ShardedCounterLosesNoAddFromConcurrentThreads) {
  TShardedCounter counter;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 24; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 20000; ++i) counter.Add(3);
    });
  }
  // Destroying a jthread joins it, so clearing the vector makes Sum run after the last Add. The
  // expected total is 24 * 20000 * 3 = 1440000.
  threads.clear();
  EXPECT_EQ(counter.Sum(), 24u * 20000u * 3u);
}

// Every statistics comment a viewer can get maps to its reason; "OK" is no refusal.
TEST(ServerCounters, StatisticsCommentsMapToBoundedReasons) {
  struct TCase {
    const char* Comment;
    const char* Reason;  // nullptr: no refusal
  };
  const TCase cases[] = {
      {"OK", nullptr},
      {"Error: Viewer in black list.", "black_list"},
      {"E: Host not found 1", "host_not_found"},
      {"E: Host not found 2", "host_not_found"},
      {"E: Ctrl channel is not ready 1", "ctrl_channel_not_ready"},
      {"E: Ctrl channel is not ready 2", "ctrl_channel_not_ready"},
      {"E: Host channel not found", "host_channel_not_found"},
      {"E: banned by versions, host: 63006", "versions"},
      {"E: Unable to send version", "send_version"},
      {"E: Too many viewers waiting from this address", "too_many_waiting"},
      {"something new", "other"},
      {"", "other"},
  };
  for (const TCase& c : cases) {
    TRefusal reason{};
    const bool refused = RefusalOfComment(c.Comment, reason);
    EXPECT_EQ(refused, c.Reason != nullptr) << c.Comment;
    // The label is looked up just for refusals, because "OK" has no reason to compare.
    if (refused) {
      EXPECT_EQ(RefusalLabel(reason), c.Reason) << c.Comment;
    }
  }
}

TEST(ServerCounters, AddressBookCodesOutsideTheListCountAsOther) {
  EXPECT_EQ(AddressBookCodeIndex(10), 0u);
  EXPECT_EQ(AddressBookCodeIndex(560), kCountedAddressBookCodes.size() - 1);
  // An index equal to size() is one past the listed codes and stands for "other".
  EXPECT_EQ(AddressBookCodeIndex(999), kCountedAddressBookCodes.size());
  EXPECT_EQ(AddressBookCodeIndex(0), kCountedAddressBookCodes.size());
}

}  // namespace
}  // namespace tarvox

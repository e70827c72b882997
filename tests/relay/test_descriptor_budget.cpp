// The descriptors left for relay connections, on a simulated process (a limit and a count of open
// descriptors the test sets) and clock; and the event-log line a run of refusals writes.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "uDescriptorBudget.h"
#include "uThrottledNotice.h"
#include "uTickSource.h"

namespace tarvox {
namespace {

using TZone = TDescriptorBudget::TZone;

struct TProcess {
  std::optional<std::size_t> Limit = 1024;
  std::optional<std::size_t> Open = 100;  // the relay's sockets included
  int Counts = 0;
  TDescriptorBudget Budget{{[this] { return Limit; },
                            [this] {
                              ++Counts;
                              return Open;
                            }}};
};

// With a limit of 1024 each reserve is 64: the relay alone may fill up to 1024 - 128 with its
// sockets, host data channels up to 1024 - 64, and nothing beyond.
TEST(DescriptorBudget, ZonesFollowWhatIsLeft) {
  TManualTickSource clock;
  struct TCase {
    std::size_t Others;
    std::size_t Held;
    TZone Zone;
  };
  const TCase cases[] = {
      {100, 0, TZone::Open},      {100, 795, TZone::Open}, {100, 796, TZone::Reserve},
      {100, 859, TZone::Reserve}, {100, 860, TZone::Full}, {100, 5000, TZone::Full},
      {900, 0, TZone::Reserve},   {1024, 0, TZone::Full},
  };
  for (const TCase& c : cases) {
    TProcess process;
    process.Open = c.Others + c.Held;
    EXPECT_EQ(process.Budget.ZoneFor(c.Held), c.Zone) << c.Others << " + " << c.Held;
  }
  // At a limit of 20,000 (five nodes on one machine, 19,000 idle hosts each) the reserves take
  // 512 together: 19,000 hosts and a few hundred descriptors of the process's own still fit.
  TProcess node;
  node.Limit = 20000;
  node.Open = 300 + 19000;
  EXPECT_EQ(node.Budget.ZoneFor(19000), TZone::Open);
  // A sixteenth of the limit, at least 32 and at most 256.
  const std::pair<std::size_t, std::size_t> reserves[] = {
      {100, 32}, {1024, 64}, {4096, 256}, {20000, 256}, {1048576, 256}};
  for (const auto& [limit, reserve] : reserves) {
    EXPECT_EQ(TDescriptorBudget::ReserveFor(limit), reserve) << limit;
  }
}

// Between counts the relay's own sockets are what moves; the process's other descriptors are
// counted again after 5 s, or after 250 ms once the limit is near.
TEST(DescriptorBudget, CountsTheProcessAgainNowAndThen) {
  TManualTickSource clock;
  TProcess process;
  process.Open = 100;
  EXPECT_EQ(process.Budget.ZoneFor(0), TZone::Open);
  EXPECT_EQ(process.Counts, 1);
  process.Open = 900;  // 800 more files: not seen until the next count
  EXPECT_EQ(process.Budget.ZoneFor(0), TZone::Open);
  clock.Advance(4999);
  EXPECT_EQ(process.Budget.ZoneFor(0), TZone::Open);
  EXPECT_EQ(process.Counts, 1);
  clock.Advance(1);
  EXPECT_EQ(process.Budget.ZoneFor(0), TZone::Reserve);
  EXPECT_EQ(process.Counts, 2);
  // Near the limit: counted again after 250 ms.
  clock.Advance(250);
  process.Open = 100;
  EXPECT_EQ(process.Budget.ZoneFor(0), TZone::Open);
  EXPECT_EQ(process.Counts, 3);
}

// No limit to keep to, or no descriptor left even to count them with.
TEST(DescriptorBudget, UnknownLimitIsOpenAndUncountableIsFull) {
  TManualTickSource clock;
  TProcess unlimited;
  unlimited.Limit = std::nullopt;
  EXPECT_EQ(unlimited.Budget.ZoneFor(1'000'000), TZone::Open);
  TProcess exhausted;
  exhausted.Open = std::nullopt;
  EXPECT_EQ(exhausted.Budget.ZoneFor(0), TZone::Full);
}

// The first refusal is written at once, the next ones once a minute with how many came between.
TEST(ThrottledNotice, OneLinePerIntervalWithTheCountBetween) {
  TManualTickSource clock;
  std::vector<std::string> lines;
  TThrottledNotice notice(60000, [&](const std::string& ALine) { lines.push_back(ALine); });
  notice.Note("refused A");
  for (int i = 0; i < 500; ++i) notice.Note("refused B");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "refused A");
  clock.Advance(59999);
  notice.Note("refused C");
  EXPECT_EQ(lines.size(), 1u);
  clock.Advance(1);
  notice.Note("refused D");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "refused D (501 more refused since the last line)");
  clock.Advance(60000);
  notice.Note("refused E");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "refused E");
}

}  // namespace
}  // namespace tarvox

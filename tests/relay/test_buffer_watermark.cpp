// The watermark of a buffer: each crossing runs its callback once, high and low alternate, and a
// buffer watched while already full pauses its source at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "uBufferWatermark.h"

namespace tarvox {
namespace {

constexpr TWatermarkMarks kMarks{100, 40};

// Updates the watched count through ACounts; "A" for each above callback, "B" for each below one.
std::string Crossings(const std::vector<std::size_t>& ACounts) {
  std::string events;
  TBufferWatermark watermark;
  watermark.Watch(
      kMarks, [&] { events += 'A'; }, [&] { events += 'B'; });
  for (const std::size_t count : ACounts) watermark.Update(count);
  return events;
}

TEST(BufferWatermark, EachCrossingRunsItsCallbackOnceAndTheTwoAlternate) {
  struct TCase {
    const char* Name;
    std::vector<std::size_t> Counts;
    const char* Events;
  };
  const TCase cases[] = {
      {"up to the high mark is not above it", {50, 100}, ""},
      {"one byte beyond it is", {101}, "A"},
      {"staying above runs nothing more", {101, 500, 200}, "A"},
      {"between the marks is still above", {101, 41}, "A"},
      {"the low mark itself resumes", {101, 40}, "AB"},
      {"below without having been above runs nothing", {30, 0}, ""},
      {"again and again", {101, 0, 101, 0, 150}, "ABABA"},
      {"back between the marks after a resume does not pause", {101, 0, 90}, "AB"},
  };
  for (const auto& c : cases) EXPECT_EQ(Crossings(c.Counts), c.Events) << c.Name;
}

TEST(BufferWatermark, WatchingAFullBufferPausesAtOnceAndUnwatchedOnlyCounts) {
  TBufferWatermark watermark;
  watermark.Update(150);  // counted before anyone watches
  EXPECT_EQ(watermark.Held(), 150u);
  EXPECT_FALSE(watermark.AboveHigh());
  std::string events;
  watermark.Watch(
      kMarks, [&] { events += 'A'; }, [&] { events += 'B'; });
  EXPECT_EQ(events, "A");
  EXPECT_TRUE(watermark.AboveHigh());
  watermark.Remove(150);
  EXPECT_EQ(events, "AB");

  watermark.Unwatch();
  watermark.Add(500);
  watermark.Update(0);
  EXPECT_EQ(events, "AB");
  EXPECT_EQ(watermark.Held(), 0u);
}

}  // namespace
}  // namespace tarvox

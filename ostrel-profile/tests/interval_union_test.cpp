#include "interval_union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_profile/grouping.h"

namespace {

using ostrel_profile::detail::IntervalUnion;
using ostrel_profile::detail::SortScratch;
using Interval = std::pair<std::uint64_t, std::uint64_t>;

struct Case {
  std::string name;
  std::vector<Interval> intervals;
};

// `tiles` tiles of `per_tile` back-to-back steps each, in tile order as a query meets them. In
// step, every tile's steps cover the same cycles; drifting, each tile starts later and leaves
// gaps, so that most intervals overlap nothing met before.
std::vector<Interval> tiles(std::uint32_t count, std::uint32_t per_tile, bool drifting,
                            std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Interval> made;
  for (std::uint32_t tile = 0; tile < count; ++tile) {
    std::uint64_t at = drifting ? tile * 7919u % 100'000 : 0;
    for (std::uint32_t step = 0; step < per_tile; ++step) {
      const std::uint64_t length = drifting ? 50 + rng() % 400 : 100;
      made.emplace_back(at, at + length);
      at += length + (drifting ? rng() % 300 : 0);
    }
  }
  return made;
}

// One kernel's steps on `count` tiles that meet at barriers: a step in each of `per_tile` phases,
// starting and lasting a little differently on each tile, so that a tile's step may start before,
// end after, fall within or bridge what the tiles before covered, or land in a gap between them.
std::vector<Interval> in_step_with_gaps(std::uint32_t count, std::uint32_t per_tile,
                                        std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Interval> made;
  for (std::uint32_t tile = 0; tile < count; ++tile) {
    for (std::uint32_t phase = 0; phase < per_tile; ++phase) {
      const std::uint64_t start = phase * 1000 + rng() % 200;
      made.emplace_back(start, start + 100 + rng() % 200);
    }
  }
  return made;
}

std::vector<Case> cases() {
  auto reversed = tiles(1, 20'000, true, 3);
  std::ranges::reverse(reversed);
  auto shuffled = tiles(50, 400, true, 4);
  std::ranges::shuffle(shuffled, std::mt19937_64(5));
  return {
      {"none", {}},
      {"one", {{5, 10}}},
      {"touching intervals join", {{0, 10}, {10, 20}, {30, 40}, {20, 30}}},
      {"empty and inverted intervals cover nothing", {{5, 5}, {9, 3}, {0, 2}, {7, 7}}},
      {"nested", {{0, 100}, {10, 20}, {50, 60}, {90, 100}}},
      {"bridging runs met before", {{0, 10}, {20, 30}, {40, 50}, {5, 45}}},
      {"at the top of the axis", {{0xffff'ffff, 0x1'ffff'fffe}, {0, 0xffff'ffff}}},
      {"tiles in step", tiles(64, 500, false, 1)},
      {"tiles drifting", tiles(300, 400, true, 2)},
      {"tiles in step, gaps between phases", in_step_with_gaps(200, 3000, 6)},
      {"one tile backwards", reversed},
      {"shuffled", shuffled},
  };
}

TEST(IntervalUnion, LengthIsThatOfThePlainUnion) {
  SortScratch scratch;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    IntervalUnion intervals;
    for (const auto& [start, end] : c.intervals) intervals.add(start, end);
    EXPECT_EQ(std::move(intervals).length(scratch), ostrel_profile::union_length(c.intervals));
  }
}

}  // namespace

namespace {

// A mark is reported only for an interval within a run whose last mark it repeats; a run made or
// left without a mark reports none, and the mark that reads as none is never reported.
TEST(IntervalUnion, MarksAreReportedWithinTheRunThatLastHadThem) {
  constexpr std::uint64_t kUnmarked = ~std::uint64_t{0};
  struct Step {
    std::uint64_t start;
    std::uint64_t end;
    std::uint64_t mark;
    bool reported;
  };
  const std::vector<Step> steps = {
      // Makes the run, marked 1; within it, the same mark is reported.
      {0, 10, 1, false},
      {2, 5, 1, true},
      // Another mark takes the run, so the first is no longer its last.
      {3, 4, 2, false},
      {3, 4, 1, false},
      {3, 4, 1, true},
      // A run of its own; then the first run again, found by a search as the cursor moved on.
      {20, 30, 1, false},
      {22, 25, 1, true},
      {5, 8, 1, true},
      // Stretching the first run gives it the new mark.
      {8, 12, 3, false},
      {1, 2, 3, true},
      // Stretching it again with its own mark reports it; the run is still the one it held.
      {11, 13, 3, true},
      {12, 13, 3, true},
      // The mark that reads as none, never reported.
      {0, 12, kUnmarked, false},
      {1, 9, kUnmarked, false},
      // After the last run: a run of its own.
      {40, 50, 4, false},
      {45, 46, 4, true},
      // Between runs: held for a merge, so no run holds it yet.
      {14, 16, 5, false},
      {14, 15, 5, false},
  };
  IntervalUnion intervals;
  for (const auto& step : steps) {
    SCOPED_TRACE(::testing::Message()
                 << "[" << step.start << ", " << step.end << ") mark " << step.mark);
    EXPECT_EQ(intervals.add_marked(step.start, step.end, step.mark), step.reported);
  }
}

// Over profiles of every shape the cases above cover, a reported mark was always one given
// before, and marks leave the union's length as it was.
TEST(IntervalUnion, ReportedMarksWereGivenBefore) {
  SortScratch scratch;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    std::vector<bool> given(64, false);
    IntervalUnion intervals;
    std::size_t reported = 0;
    for (const auto& [start, end] : c.intervals) {
      const std::uint64_t mark = rng() % given.size();
      if (intervals.add_marked(start, end, mark)) {
        ++reported;
        EXPECT_TRUE(given[mark]) << "mark " << mark;
      }
      given[mark] = true;
    }
    EXPECT_EQ(std::move(intervals).length(scratch), ostrel_profile::union_length(c.intervals));
    // In step, most intervals fall within a run met before.
    if (c.name == "tiles in step") {
      EXPECT_GT(reported, c.intervals.size() / 100);
    }
  }
}

}  // namespace

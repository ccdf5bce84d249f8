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

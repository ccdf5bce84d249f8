/*
 * Checks DurationStore against plain sorting: a list of durations goes into a store, and its
 * count, its maximum and two values asked for by rank are compared with those of a sorted copy.
 * Most lists take their size from the constants in tuning.h, so they follow the count threshold
 * when it changes. Random lists come from fixed seeds, so a failing case can be run again.
 */
#include "duration_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tuning.h"

namespace {

using ostrel_profile::detail::DurationStore;
namespace tuning = ostrel_profile::detail::tuning;

struct Case {
  std::string name;
  std::vector<std::uint32_t> durations;
};

// Both low and high can be drawn, since the distribution's range is closed.
std::vector<std::uint32_t> drawn(std::size_t count, std::uint32_t low, std::uint32_t high,
                                 std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint32_t> pick(low, high);
  std::vector<std::uint32_t> made(count);
  for (auto& duration : made) duration = pick(rng);
  return made;
}

// Lists are appended in argument order, and the cases depend on it: the store has to meet the
// first list before the second for its durations to change character midway.
template <typename... Lists>
std::vector<std::uint32_t> joined(const Lists&... lists) {
  std::vector<std::uint32_t> made;
  (made.insert(made.end(), lists.begin(), lists.end()), ...);
  return made;
}

// A store lists, counts or widens its durations depending on how many there are and how they
// spread, and may change its way in the middle: each case below takes one of those roads.
std::vector<Case> cases() {
  const std::size_t many = 3 * tuning::kCountDurationsFrom;
  const std::uint32_t page = std::uint32_t{1} << tuning::kCountPageBits;
  // More distinct pages than a store counts on.
  const std::uint32_t spread = static_cast<std::uint32_t>(2 * tuning::kCountedPages) * page;
  return {
      {"one", {7}},
      {"zero and the largest", {0, 0xffff'ffffu, 0}},
      {"a few, unordered", {30, 10, 20, 5, 40}},
      {"listed, one below the count threshold",
       drawn(tuning::kCountDurationsFrom - 1, 100, 400, 1)},
      {"counted from the threshold on", drawn(tuning::kCountDurationsFrom, 100, 400, 2)},
      {"counted, many alike", drawn(many, 1000, 1200, 3)},
      {"too spread to count", drawn(many, 0, spread, 4)},
      {"counted, then spreading past the pages",
       joined(drawn(many, 100, 300, 5), drawn(many, 0, 0xffff, 6))},
      {"counted, then a wide one",
       joined(drawn(many, 100, 300, 7), std::vector{70'000u}, drawn(100, 100, 300, 8))},
      {"listed, then wide ones", joined(drawn(100, 0, 0xffff, 9), drawn(many, 0, 1u << 31, 10))},
      {"at the edge of 16 bits", joined(drawn(many, 0xff00, 0xffff, 11), std::vector{0x1'0000u})},
  };
}

TEST(DurationStore, RanksAreThoseOfTheSortedDurations) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto sorted = c.durations;
    std::ranges::sort(sorted);
    // Each case needs at least one duration, or this subtraction wraps round. With 5 durations
    // last is 4, and the pairs ask for ranks 0 and 4, 2 and 3, 4 and 4, 0 and 0.
    const std::uint64_t last = sorted.size() - 1;
    const std::array<std::array<std::uint64_t, 2>, 4> rank_pairs{
        {{0, last}, {last / 2, last * 95 / 100}, {last, last}, {0, 0}}};
    for (const auto& ranks : rank_pairs) {
      // at_ranks is called on an rvalue and may use the store up, so each pair of ranks fills a
      // new one.
      DurationStore store;
      for (const std::uint32_t duration : c.durations) store.add(duration);
      EXPECT_EQ(store.count(), c.durations.size());
      EXPECT_EQ(store.maximum(), sorted.back());
      const auto values = std::move(store).at_ranks(ranks);
      EXPECT_EQ(values[0], sorted[ranks[0]]) << "rank " << ranks[0];
      EXPECT_EQ(values[1], sorted[ranks[1]]) << "rank " << ranks[1];
    }
  }
}

TEST(DurationStore, EmptyStoreGivesZeros) {
  DurationStore store;
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.maximum(), 0u);
  // An empty store has no rank 0, yet asking for it gives 0.
  EXPECT_EQ(std::move(store).at_ranks({0, 0}), (std::array<std::uint32_t, 2>{0, 0}));
}

}  // namespace

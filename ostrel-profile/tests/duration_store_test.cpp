/*
 * Feeds lists of 32-bit durations to a store one at a time and compares its count, maximum and two
 * requested ranks with those read from a sorted copy. The same ranks are also taken straight from
 * the unsorted list, and both ways must agree. Inputs are built from seeded draws and hand-picked
 * values, so that the sizes and spreads where the method changes are met. A store with nothing
 * added is tested apart, as the sorted copy has no last rank then.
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

// Both bounds are inclusive, so 5 to n + 4 offers n distinct values.
std::vector<std::uint32_t> drawn(std::size_t count, std::uint32_t low, std::uint32_t high,
                                 std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<std::uint32_t> pick(low, high);
  std::vector<std::uint32_t> made(count);
  for (auto& duration : made) duration = pick(rng);
  return made;
}

// Keeps the lists in argument order, which decides whether a store meets its wide durations before
// or after narrow ones.
template <typename... Lists>
std::vector<std::uint32_t> joined(const Lists&... lists) {
  std::vector<std::uint32_t> made;
  (made.insert(made.end(), lists.begin(), lists.end()), ...);
  return made;
}

// A store lists its durations in 16 bits or widens them, and takes ranks by counting each value
// when they span few values or by radix selection when they spread: each case takes one road.
std::vector<Case> cases() {
  const std::size_t many = 20'000;
  // The two cases built on this limit append both end values, since random draws could miss one
  // and leave the span narrower than intended.
  const auto dense_limit = static_cast<std::uint32_t>(tuning::kDenseRanksUpTo);
  return {
      {"one", {7}},
      {"zero and the largest", {0, 0xffff'ffffu, 0}},
      {"a few, unordered", {30, 10, 20, 5, 40}},
      {"many alike", drawn(many, 1000, 1200, 3)},
      {"spread wider than there are durations", drawn(many, 0, 0xffff, 4)},
      {"as many values as the counts hold",
       joined(drawn(2 * dense_limit, 5, dense_limit + 4, 5), std::vector{5u, dense_limit + 4})},
      {"one value more than the counts hold",
       joined(drawn(2 * dense_limit, 5, dense_limit + 5, 6), std::vector{5u, dense_limit + 5})},
      {"wide and alike", drawn(many, 70'000, 70'300, 7)},
      {"listed, then a wide one",
       joined(drawn(many, 100, 300, 8), std::vector{70'000u}, drawn(100, 100, 300, 9))},
      {"listed, then wide ones", joined(drawn(100, 0, 0xffff, 10), drawn(many, 0, 1u << 31, 11))},
      {"at the edge of 16 bits", joined(drawn(many, 0xff00, 0xffff, 12), std::vector{0x1'0000u})},
  };
}

TEST(DurationStore, RanksAreThoseOfTheSortedDurations) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto sorted = c.durations;
    std::ranges::sort(sorted);
    // Would wrap round on an empty list, so each case needs at least one duration.
    const std::uint64_t last = sorted.size() - 1;
    // With five durations, last is 4 and the second pair is ranks 2 and 3, as 380 / 100 rounds
    // down.
    const std::array<std::array<std::uint64_t, 2>, 4> rank_pairs{
        {{0, last}, {last / 2, last * 95 / 100}, {last, last}, {0, 0}}};
    for (const auto& ranks : rank_pairs) {
      // Taking ranks consumes the store, so each pair fills a new one, and count and maximum are
      // read first.
      DurationStore store;
      for (const std::uint32_t duration : c.durations) store.add(duration);
      EXPECT_EQ(store.count(), c.durations.size());
      EXPECT_EQ(store.maximum(), sorted.back());
      const auto values = std::move(store).at_ranks(ranks);
      EXPECT_EQ(values[0], sorted[ranks[0]]) << "rank " << ranks[0];
      EXPECT_EQ(values[1], sorted[ranks[1]]) << "rank " << ranks[1];
      // The same selection of durations listed elsewhere, as a group summarised from its list
      // takes them.
      const auto listed = ostrel_profile::detail::values_at_ranks(c.durations, ranks,
                                                                  sorted.front(), sorted.back());
      EXPECT_EQ(listed, values);
    }
  }
}

// Rank 0 is requested although no duration holds it.
TEST(DurationStore, EmptyStoreGivesZeros) {
  DurationStore store;
  EXPECT_EQ(store.count(), 0u);
  EXPECT_EQ(store.maximum(), 0u);
  EXPECT_EQ(std::move(store).at_ranks({0, 0}), (std::array<std::uint32_t, 2>{0, 0}));
}

}  // namespace

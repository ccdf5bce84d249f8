/*
 * Checks the distinct-key count of PhaseSet against the size of a std::set built from the same
 * keys. One list of cases feeds one test, which adds the keys singly to a fresh PhaseSet and,
 * where the list is short enough, also hands it whole to count_distinct. The scratch and slot
 * buffers outlive the cases, so later ones run on buffers already used.
 */
#include "phase_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tuning.h"

namespace {

using ostrel_profile::detail::PhaseSet;
using ostrel_profile::detail::SortScratch;
namespace tuning = ostrel_profile::detail::tuning;

struct Case {
  std::string name;
  std::vector<std::uint64_t> keys;
};

// Phase sits above bit 31, so an epoch must stay below 2^32 or it would run into the phase: key(1,
// 2) is 0x1'0000'0002, key(2, 1) is 0x2'0000'0001.
std::uint64_t key(std::uint64_t phase, std::uint64_t epoch) { return phase << 32 | epoch; }

// Keys cycled through `rounds` times, as tiles running one program revisit their phases.
std::vector<std::uint64_t> rounds(std::uint64_t distinct, std::uint64_t rounds,
                                  std::uint64_t stride) {
  std::vector<std::uint64_t> made;
  for (std::uint64_t round = 0; round < rounds; ++round) {
    // A stride of 1 << 16 makes the key phase << 48, so such keys differ only from bit 48 up.
    for (std::uint64_t phase = 0; phase < distinct; ++phase) made.push_back(key(phase * stride, 0));
  }
  return made;
}

std::vector<Case> cases() {
  std::vector<std::uint64_t> random_keys;
  std::mt19937_64 rng(1);
  // At most 18,000 keys are possible, so 20,000 draws must repeat some.
  for (int i = 0; i < 20'000; ++i) random_keys.push_back(key(rng() % 9'000, rng() % 2));
  return {
      {"none", {}},
      {"one, repeated", {key(3, 1), key(3, 1), key(3, 1)}},
      {"phase and epoch swapped", {key(1, 2), key(2, 1)}},
      {"the key that reads as an empty slot", {~std::uint64_t{0}, 0, ~std::uint64_t{0}, 5}},
      {"clustered keys", rounds(3'000, 3, std::uint64_t{1} << 16)},
      {"clustered keys, as many as the table holds", rounds(1'024, 4, std::uint64_t{1} << 16)},
      {"more keys than the table holds, revisited", rounds(3 * tuning::kSlottedPhases, 2, 1)},
      {"random, past the table", random_keys},
  };
}

TEST(PhaseSet, CountIsThatOfTheDistinctKeys) {
  SortScratch scratch;
  std::vector<std::uint64_t> slots;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    PhaseSet phases;
    for (const std::uint64_t k : c.keys) phases.add(k);
    const std::set<std::uint64_t> distinct(c.keys.begin(), c.keys.end());
    EXPECT_EQ(std::move(phases).count(scratch), distinct.size());
    // Keys listed whole count alike, in one room reused from case to case.
    if (c.keys.size() <= tuning::kSlottedPhases) {
      EXPECT_EQ(PhaseSet::count_distinct(c.keys, slots), distinct.size());
    }
  }
}

}  // namespace

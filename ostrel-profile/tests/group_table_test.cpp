#include "group_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using ostrel_profile::Accumulator;
using ostrel_profile::GroupSummary;
using ostrel_profile::detail::DeferredSample;
using ostrel_profile::detail::GroupTable;
namespace text = ostrel_table::detail;

struct Match {
  std::string name;
  DeferredSample sample;
};

// Matches of `groups` groups in an order no group's samples keep to themselves. Unless
// `scattered`, each group's own samples come in time order on each of a few tiles; scattered, they
// come at any time on tiles in any order, overlapping, some lasting more than 16 bits of cycles.
// `phases` is how many phases a scattered sample's is drawn from.
std::vector<Match> matches(std::uint32_t groups, std::uint32_t count, std::uint64_t seed,
                           bool scattered = false, std::uint32_t phases = 50) {
  std::mt19937_64 rng(seed);
  std::vector<Match> made;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto group = static_cast<std::uint32_t>(rng() % groups);
    DeferredSample sample{i * 4 / count, static_cast<std::uint32_t>(rng() % 7), 0, i * 10 % 100'000,
                          static_cast<std::uint32_t>(1 + rng() % 300)};
    if (scattered) {
      sample.tile = static_cast<std::uint32_t>(rng() % 9);
      sample.phase = static_cast<std::uint32_t>(rng() % phases);
      sample.epoch = static_cast<std::uint32_t>(rng() % 2);
      // Half of them close together, so that their intervals overlap.
      const std::uint64_t anywhere = rng() % 4'000'000'000u;
      sample.offset = static_cast<std::uint32_t>(rng() % 2 == 0 ? anywhere % 3'000'000 : anywhere);
      sample.duration =
          static_cast<std::uint32_t>(1 + (rng() % 50 == 0 ? rng() % 90'000'000 : rng() % 5'000));
    }
    made.push_back({"kernel " + std::to_string(group), sample});
  }
  return made;
}

// Groups are numbered by name in the order they open, and what a scan defers is folded in after
// what it folded as it went, in scan order: the summaries are those of every sample folded at once.
TEST(GroupTable, DeferredSamplesSummariseAsFoldedOnes) {
  struct Case {
    std::string name;
    std::uint32_t groups;
    std::uint32_t folded;  // matches folded before the scan starts deferring
    bool scattered = false;
    std::uint32_t phases = 50;
  };
  // Groups that fold nothing are summarised from their lists: large ones sort their intervals and
  // phases with a radix sort, small ones with a comparison sort.
  const Case cases[] = {
      {"all folded", 5, 4000},
      {"all deferred", 5, 0},
      {"deferred after a while", 300, 1000},
      {"thousands of groups", 3000, 500},
      {"all deferred, large groups scattered in time", 3, 0, true},
      {"all deferred, small groups scattered in time", 60, 0, true},
      {"all deferred, large groups of mostly distinct phases", 3, 0, true, 1u << 20},
      {"deferred after a while, scattered in time", 40, 700, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scanned = matches(c.groups, 4000, c.groups, c.scattered, c.phases);
    GroupTable table;
    std::map<std::string, Accumulator> expected;
    std::vector<std::string> opened;
    for (std::uint32_t i = 0; i < scanned.size(); ++i) {
      const auto& [name, sample] = scanned[i];
      int opens = 0;
      const std::size_t number = table.number_of(name, text::hash_text(name), sample.offset, [&] {
        ++opens;
        return std::pair<std::string, std::map<std::string, std::string>>{name, {}};
      });
      if (!expected.contains(name)) {
        ASSERT_EQ(number, opened.size());
        ASSERT_EQ(opens, 1);
        opened.push_back(name);
        expected.emplace(name, Accumulator({}, sample.offset));
      } else {
        ASSERT_EQ(opens, 0);
      }
      ASSERT_TRUE(table.is_named(number, name));
      expected.at(name).fold(sample.tile, sample.phase, sample.epoch, sample.offset,
                             sample.duration);
      if (i < c.folded) {
        table.totals(number).fold(sample.tile, sample.phase, sample.epoch, sample.offset,
                                  sample.duration);
      } else {
        table.defer(number, sample);
      }
    }
    const std::vector<GroupSummary> summaries = std::move(table).summarize(1'000'000'000);
    ASSERT_EQ(summaries.size(), opened.size());
    for (std::size_t number = 0; number < opened.size(); ++number) {
      EXPECT_EQ(summaries[number],
                std::move(expected.at(opened[number])).summarize(opened[number], 1'000'000'000));
    }
  }
}

}  // namespace

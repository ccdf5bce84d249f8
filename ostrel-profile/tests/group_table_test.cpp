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

// Matches drawn by `matches` for a table that folds the first `folded` of its own and defers the
// rest.
struct Case {
  std::string name;
  std::uint32_t groups;
  std::uint32_t folded;
  bool scattered = false;
  std::uint32_t phases = 50;
  std::uint32_t count = 4000;
};

// Groups are numbered by name in the order they open, and what a scan defers is folded in after
// what it folded as it went, in scan order: the summaries are those of every sample folded at once.
TEST(GroupTable, DeferredSamplesSummariseAsFoldedOnes) {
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
    const auto scanned = matches(c.groups, c.count, c.groups, c.scattered, c.phases);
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

// Two groups that share a bucket of deferred samples too large to be copied, their samples
// interleaved: each is summarised from its own, in the order they came, one folded first and the
// other listed whole.
TEST(GroupTable, GroupsOfALargeBucketSummariseFromTheirOwnSamples) {
  constexpr std::size_t kShared = 256;  // the bucket count: groups 0 and 256 share a bucket
  GroupTable table;
  std::vector<Accumulator> expected;
  std::vector<std::string> names;
  const auto number_of = [&](const std::string& name, std::uint64_t offset) {
    return table.number_of(name, text::hash_text(name), offset, [&] {
      return std::pair<std::string, std::map<std::string, std::string>>{name, {}};
    });
  };
  std::mt19937_64 rng(5);
  for (std::size_t group = 0; group <= kShared; ++group) {
    names.push_back("kernel " + std::to_string(group));
    const DeferredSample sample{0, 1, 0, static_cast<std::uint32_t>(group), 7};
    const std::size_t number = number_of(names.back(), sample.offset);
    ASSERT_EQ(number, group);
    expected.emplace_back(std::map<std::string, std::string>{}, sample.offset);
    expected.back().fold(sample.tile, sample.phase, sample.epoch, sample.offset, sample.duration);
    if (group == kShared) {
      table.defer(number, sample);
    } else {
      table.totals(number).fold(sample.tile, sample.phase, sample.epoch, sample.offset,
                                sample.duration);
    }
  }
  for (std::uint32_t i = 0; i < 150'000; ++i) {
    const std::size_t group = rng() % 3 == 0 ? 0 : kShared;
    const DeferredSample sample{i / 5000, static_cast<std::uint32_t>(rng() % 40), 0,
                                static_cast<std::uint32_t>(rng() % 50'000'000),
                                static_cast<std::uint32_t>(1 + rng() % 70'000)};
    table.defer(group, sample);
    expected[group].fold(sample.tile, sample.phase, sample.epoch, sample.offset, sample.duration);
  }
  const std::vector<GroupSummary> summaries = std::move(table).summarize(1'000'000'000);
  ASSERT_EQ(summaries.size(), names.size());
  for (const std::size_t group : {std::size_t{0}, std::size_t{1}, kShared}) {
    EXPECT_EQ(summaries[group], std::move(expected[group]).summarize(names[group], 1'000'000'000));
  }
}

// A table of the matches that follow another's absorbs into it: groups of names met there take
// the later totals and samples, new names open after, and the summaries are those of one table
// that met every match, whichever of the two folded or deferred which.
TEST(GroupTable, TablesOfNeighbouringStretchesAbsorbIntoTheTableOfBoth) {
  const Case cases[] = {
      {"all folded", 5, 4000},
      {"all deferred", 5, 0},
      {"deferred after a while", 300, 1000},
      {"thousands of groups", 3000, 500},
      {"folded, scattered in time and long", 40, 4000, true},
      // More distinct phases than a group's phase table keeps, on both sides.
      {"folded, of mostly distinct phases", 1, 12'000, true, 1u << 20, 12'000},
      {"deferred after a while, scattered in time", 40, 700, true},
  };
  const auto open_as = [](const std::string& name) {
    return [&name] { return std::pair<std::string, std::map<std::string, std::string>>{name, {}}; };
  };
  for (const auto& c : cases) {
    const auto scanned = matches(c.groups, c.count, c.groups + 11, c.scattered, c.phases);
    std::map<std::string, Accumulator> expected;
    std::vector<std::string> opened;
    for (const auto& [name, sample] : scanned) {
      if (!expected.contains(name)) {
        opened.push_back(name);
        expected.emplace(name, Accumulator({}, sample.offset));
      }
      expected.at(name).fold(sample.tile, sample.phase, sample.epoch, sample.offset,
                             sample.duration);
    }
    std::vector<GroupSummary> whole;
    for (const auto& name : opened) {
      whole.push_back(std::move(expected.at(name)).summarize(name, 1'000'000'000));
    }
    for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{1500},
                                  scanned.size() / 2 + 1, scanned.size() - 1, scanned.size()}) {
      SCOPED_TRACE(c.name + ", cut at " + std::to_string(cut));
      GroupTable earlier;
      GroupTable later;
      for (std::size_t i = 0; i < scanned.size(); ++i) {
        GroupTable& table = i < cut ? earlier : later;
        const std::size_t own = i < cut ? i : i - cut;
        const auto& [name, sample] = scanned[i];
        const std::size_t number =
            table.number_of(name, text::hash_text(name), sample.offset, open_as(name));
        if (own < c.folded) {
          table.totals(number).fold(sample.tile, sample.phase, sample.epoch, sample.offset,
                                    sample.duration);
        } else {
          table.defer(number, sample);
        }
      }
      earlier.absorb(std::move(later));
      EXPECT_EQ(std::move(earlier).summarize(1'000'000'000), whole);
    }
  }
}

}  // namespace

// Once a table defers, a group that had folded a large share of the samples goes on folding and
// the others defer; each group, folded, deferred or both, summarises all its samples.
TEST(GroupTable, OnlyGroupsOfALargeShareFoldOnceTheTableDefers) {
  constexpr std::size_t kGroups = 300;
  GroupTable table;
  std::vector<Accumulator> expected;
  std::vector<std::string> names;
  std::mt19937_64 rng(9);
  const auto add = [&](std::size_t group, bool deferring) {
    const DeferredSample sample{
        static_cast<std::uint32_t>(rng() % 4), static_cast<std::uint32_t>(rng() % 30), 0,
        static_cast<std::uint32_t>(rng() % 1'000'000), static_cast<std::uint32_t>(1 + rng() % 900)};
    if (group == names.size()) {
      names.push_back("kernel " + std::to_string(group));
      const std::size_t number =
          table.number_of(names.back(), text::hash_text(names.back()), sample.offset, [&] {
            return std::pair<std::string, std::map<std::string, std::string>>{names.back(), {}};
          });
      ASSERT_EQ(number, group);
      expected.emplace_back(std::map<std::string, std::string>{}, sample.offset);
    }
    expected[group].fold(sample.tile, sample.phase, sample.epoch, sample.offset, sample.duration);
    if (!deferring || table.folds(group)) {
      table.totals(group).fold(sample.tile, sample.phase, sample.epoch, sample.offset,
                               sample.duration);
    } else {
      table.defer(group, sample);
    }
  };
  // Group 0 takes half the samples, group 1 a tenth, the others a few each.
  for (std::size_t group = 0; group < 256; ++group) add(group, false);
  for (int i = 0; i < 2000; ++i) {
    const std::uint64_t draw = rng() % 10;
    add(draw < 5 ? 0 : draw == 5 ? 1 : 2 + rng() % 254, false);
  }
  table.start_deferring();
  EXPECT_TRUE(table.folds(0));
  EXPECT_TRUE(table.folds(1));
  EXPECT_FALSE(table.folds(2));
  EXPECT_FALSE(table.folds(256));
  for (std::size_t group = 256; group < kGroups; ++group) add(group, true);
  for (int i = 0; i < 6000; ++i) add(i % 2 == 0 ? 0 : rng() % kGroups, true);

  const std::vector<GroupSummary> summaries = std::move(table).summarize(1'000'000'000);
  ASSERT_EQ(summaries.size(), kGroups);
  for (std::size_t group = 0; group < kGroups; ++group) {
    EXPECT_EQ(summaries[group], std::move(expected[group]).summarize(names[group], 1'000'000'000));
  }
}

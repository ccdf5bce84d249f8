/*
 * Tests that queries over many profiles give the same answer however the work is split. Each
 * profile is turned into a partial, from its report or its table, and partials are written to
 * bytes, read back and merged in pairs until one is left to make the report from. The result is
 * compared with groups gathered by hand and with the single-profile query. Other tests feed the
 * reader damaged, shortened or wrongly formed bytes, which it must refuse.
 */
#include "ostrel_profile/fleet_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "byte_coding.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"

namespace {

using ostrel_package::ProfileReport;
using ostrel_profile::FleetQueryPartial;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;

// The five profiles differ on purpose: 4 to 8 tiles and seeds 40 to 44, heavy-tailed durations for
// the second and fourth, drifting tiles for the last.
std::vector<ProfileReport> profiles() {
  std::vector<ProfileReport> reports;
  for (std::uint32_t i = 0; i < 5; ++i) {
    ostrel_synth::ProfileOptions options;
    options.tiles = 4 + i;
    options.samples_per_tile = 80;
    options.seed = 40 + i;
    if (i % 2 == 1) options.durations = ostrel_synth::DurationSpread::HeavyTailed;
    if (i == 4) options.alignment = ostrel_synth::TileAlignment::Drifting;
    reports.push_back(ostrel_synth::generate_profile(options));
  }
  return reports;
}

// Returns what was read rather than the argument, so later merges work on data that went through
// the bytes. A failed read is recorded and an empty partial is returned, since ASSERT cannot be
// used in a function with a result.
FleetQueryPartial round_trip(const FleetQueryPartial& partial) {
  const auto bytes = ostrel_profile::write_fleet_query_partial(partial);
  auto read = ostrel_profile::read_fleet_query_partial(bytes);
  EXPECT_TRUE(read.has_value());
  EXPECT_EQ(read.value_or(FleetQueryPartial{}), partial);
  return read.value_or(FleetQueryPartial{});
}

// The first query keeps the defaults. The limit of 3 in the second must not shorten the fleet's
// groups, as the test below expects each group found by hand.
std::vector<Query> queries() {
  std::vector<Query> result(5);
  result[1].group_by = GroupBy::Kernel;
  result[1].kind = ostrel_package::ProfileStepKind::Compute;
  result[1].limit = 3;
  result[2].group_by = GroupBy::Metadata;
  result[2].metadata_key = "block";
  result[3].group_by = GroupBy::Tile;
  result[3].shared_clock = true;
  result[4].group_by = GroupBy::Phase;
  result[4].sample_limit = 4;
  return result;
}

TEST(FleetQuery, AnySplitGivesEveryProfilesAnswerAndExactTotals) {
  const auto reports = profiles();
  std::vector<ostrel_table::ProfileTable> tables;
  for (const auto& r : reports) tables.push_back(ostrel_table::table_from_report(r));
  std::mt19937_64 rng(23);
  for (const Query& query : queries()) {
    SCOPED_TRACE(static_cast<int>(query.group_by));
    // The reference: every matching sample's duration gathered per group name by hand.
    std::map<std::string, std::vector<std::uint32_t>> durations;
    std::map<std::string, std::uint64_t> profile_counts;
    for (const auto& r : reports) {
      // Marks a name once per profile however many samples match, so profile_counts counts
      // profiles and not samples.
      std::map<std::string, bool> seen;
      ostrel_profile::visit_matches(
          r, query, [&](const auto& tile, const auto& sample, const auto& placement) {
            const auto name = ostrel_profile::group_key(query, tile.physical_tile, sample).first;
            durations[name].push_back(placement.sample_duration);
            seen[name] = true;
          });
      for (const auto& [name, _] : seen) ++profile_counts[name];
    }
    std::vector<FleetQueryPartial> partials;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      partials.push_back(
          (rng() & 1) != 0
              ? ostrel_profile::fleet_query_partial(reports[i], query, i, "p" + std::to_string(i))
              : ostrel_profile::fleet_query_partial(tables[i], query, i, "p" + std::to_string(i)));
    }
    // After the shuffle, just the position handed in with each partial can restore the profiles'
    // order, which the report is checked for below.
    std::ranges::shuffle(partials, rng);
    while (partials.size() > 1) {
      // Picks a partial that has a right neighbour. With two left the remainder is by 1 and gives
      // 0; the loop stops before it could be by 0.
      const std::size_t at = rng() % (partials.size() - 1);
      partials[at] = ostrel_profile::merge_fleet_query_partials(round_trip(partials[at]),
                                                                round_trip(partials[at + 1]));
      partials.erase(partials.begin() + static_cast<std::ptrdiff_t>(at) + 1);
    }
    const auto report = ostrel_profile::fleet_query_report(partials.front());

    ASSERT_EQ(report.profiles.size(), reports.size());
    // The profiles' own answers inside a fleet report carry no samples, even for the query that
    // asks for 4, so they are compared with a query whose sample limit is 0.
    Query without_samples = query;
    without_samples.sample_limit = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(report.profiles[i].position, i);
      EXPECT_EQ(report.profiles[i].name, "p" + std::to_string(i));
      EXPECT_EQ(report.profiles[i].report, ostrel_profile::query(reports[i], without_samples));
    }
    ASSERT_EQ(report.groups.size(), durations.size());
    // The map runs in name order and the report's groups must too, so both are walked in step. The
    // size check above keeps this iterator within the groups.
    auto group = report.groups.begin();
    for (auto& [name, values] : durations) {
      SCOPED_TRACE(name);
      // Sorting comes first because back() is the maximum just in a sorted list, and the
      // percentiles are taken from the same list.
      std::ranges::sort(values);
      EXPECT_EQ(group->name, name);
      EXPECT_EQ(group->sample_count, values.size());
      EXPECT_EQ(group->profile_count, profile_counts[name]);
      std::uint64_t work = 0;
      for (const auto v : values) work += v;
      EXPECT_EQ(group->work_cycles, work);
      EXPECT_EQ(group->p50_cycles, ostrel_profile::percentile(values, 50));
      EXPECT_EQ(group->p95_cycles, ostrel_profile::percentile(values, 95));
      EXPECT_EQ(group->maximum_cycles, values.back());
      ++group;
    }
  }
}

TEST(FleetQuery, OneProfilesTotalsAreItsQuerysGroups) {
  const auto r = profiles()[1];
  Query query;
  query.group_by = GroupBy::Kernel;
  const auto report =
      ostrel_profile::fleet_query_report(ostrel_profile::fleet_query_partial(r, query, 0, "a"));
  const auto answer = ostrel_profile::query(r, query);
  ASSERT_EQ(report.groups.size(), answer.groups.size());
  for (const auto& summary : answer.groups) {
    // Groups are looked up by name because the two answers need not list them in the same order.
    const auto found =
        std::ranges::find(report.groups, summary.name, &ostrel_profile::FleetGroupSummary::name);
    ASSERT_NE(found, report.groups.end());
    EXPECT_EQ(found->dimensions, summary.dimensions);
    EXPECT_EQ(found->sample_count, summary.sample_count);
    EXPECT_EQ(found->work_cycles, summary.work_cycles);
    EXPECT_EQ(found->p50_cycles, summary.p50_cycles);
    EXPECT_EQ(found->p95_cycles, summary.p95_cycles);
    EXPECT_EQ(found->maximum_cycles, summary.maximum_cycles);
  }
}

TEST(FleetQuery, DamagedBytesAreRefused) {
  Query query;
  query.group_by = GroupBy::Kernel;
  const auto partial = ostrel_profile::merge_fleet_query_partials(
      ostrel_profile::fleet_query_partial(profiles()[0], query, 0, "a"),
      ostrel_profile::fleet_query_partial(profiles()[2], query, 1, "b"));
  const auto bytes = ostrel_profile::write_fleet_query_partial(partial);
  round_trip(partial);
  round_trip({});
  std::mt19937_64 rng(29);
  // Tries each of the first 64 bytes, then steps by 2 from byte 64, by 3 from about byte 128 and
  // so on, which keeps the number of reads low for long inputs.
  for (std::size_t at = 0; at < bytes.size(); at += 1 + at / 64) {
    auto damaged = bytes;
    // The mask is between 1 and 255, never 0, so the byte is certain to change.
    damaged[at] ^= static_cast<std::byte>(1 + rng() % 255);
    const auto read = ostrel_profile::read_fleet_query_partial(damaged);
    ASSERT_FALSE(read.has_value()) << "byte " << at;
    EXPECT_EQ(read.error(), ostrel_profile::kNotAFleetQueryPartial);
  }
  // Lengths grow by 1 up to 8 and then by larger steps, and stay below the full size, so each
  // prefix tried really lacks something.
  for (std::size_t size = 0; size < bytes.size(); size += 1 + size / 8) {
    EXPECT_FALSE(ostrel_profile::read_fleet_query_partial(std::span(bytes).first(size)));
  }
}

TEST(FleetQuery, FormsNoWriterMakesAreRefusedThoughTheirSumsHold) {
  // The magic, and a version of 1 as the writer writes it.
  const auto valid = ostrel_profile::write_fleet_query_partial({});
  // The view points into valid, which therefore has to outlive the calls to sealed.
  const std::string_view magic(reinterpret_cast<const char*>(valid.data()), 8);
  // Builds bytes with the writer's own start and finish around a chosen body. The reference below
  // is accepted, so when another body is refused, the body is the reason.
  const auto sealed = [&](auto&& body) {
    ostrel_profile::detail::ByteWriter out;
    out.raw(magic);
    body(out);
    return std::move(out).finish();
  };
  // Failing is not enough: the reader must also give this very error.
  const auto refused = [](const std::vector<std::byte>& bytes) {
    const auto read = ostrel_profile::read_fleet_query_partial(bytes);
    return !read.has_value() && read.error() == ostrel_profile::kNotAFleetQueryPartial;
  };
  // The reference: no profiles, one group "ab" of one duration.
  EXPECT_FALSE(refused(sealed([](auto& out) {
    out.number(1);
    out.number(0);
    out.number(1);
    out.text("ab");
    out.number(0);
    out.number(1);
    out.number(5);
    out.number(1);
    out.number(7);
    out.number(0);
  })));
  // The version padded with a byte of 0: the same number, spelt in two bytes.
  EXPECT_TRUE(refused(sealed([](auto& out) {
    // The length of 2 is given because a view made from the bare literal would end at its zero
    // byte.
    out.raw(std::string_view("\x81\x00", 2));
    out.number(0);
    out.number(0);
  })));
  // A group without a single duration.
  EXPECT_TRUE(refused(sealed([](auto& out) {
    out.number(1);
    out.number(0);
    out.number(1);
    out.text("ab");
    out.number(0);
    out.number(0);
    out.number(5);
    out.number(0);
  })));
}

}  // namespace

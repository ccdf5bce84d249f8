/*
 * Runs `query` on reports built in the tests and compares counts, span, group order, group figures
 * and listed samples with values worked out from the cycles. Offsets count from the latest tile
 * entry, with earlier cycles cropped, unless the query shares the clock; then they count from the
 * earliest entry. Matching samples feed two separate outputs: groups, ordered and cut to `limit`,
 * and a list of the longest samples, cut to `sample_limit`. `group_names` and `listed` reduce a
 * result to plain values in result order, so comparing them checks order as well as content.
 */
#include "ostrel_profile/query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "profile_builder.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::QueryReport;
using ostrel_profile::SortBy;
using ostrel_test::report;
using ostrel_test::sample;
using ostrel_test::tile;
using ostrel_test::with_metadata;
using Dimensions = std::map<std::string, std::string>;

CycleSample compute(std::uint32_t p, std::string kernel, std::uint32_t start, std::uint32_t end) {
  return sample(p, ProfileStepKind::Compute, std::move(kernel), start, end);
}

std::vector<std::string> group_names(const QueryReport& result) {
  std::vector<std::string> names;
  for (const auto& group : result.groups) names.push_back(group.name);
  return names;
}

// (duration, physical tile, offset, phase) of every listed sample, in list order.
using Listed = std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::uint32_t>;
// Several tests give each sample its own phase, which then identifies it in the tuple.
std::vector<Listed> listed(const QueryReport& result) {
  std::vector<Listed> samples;
  for (const auto& s : result.samples)
    samples.emplace_back(s.duration, s.physical_tile, s.offset, s.phase);
  return samples;
}

TEST(Query, EmptyReportGivesAnEmptyWellFormedReport) {
  Query filtered;
  filtered.kind = ProfileStepKind::Compute;
  filtered.at_offset = 77;
  filtered.limit = 0;
  filtered.sample_limit = 5;
  // Grouped by metadata without a `metadata_key`: with no samples there is nothing to look up, and
  // the result must still be well formed.
  filtered.group_by = GroupBy::Metadata;
  Query shared;
  shared.shared_clock = true;
  shared.sort_by = SortBy::Name;
  const std::pair<std::string_view, Query> queries[] = {
      {"default", Query{}}, {"filtered", filtered}, {"shared clock", shared}};
  for (const auto& [name, q] : queries) {
    SCOPED_TRACE(name);
    const auto result = ostrel_profile::query(report(1'500'000'000, {}), q);
    EXPECT_EQ(result.clock_hz, 1'500'000'000u);
    EXPECT_EQ(result.tile_count, 0u);
    EXPECT_EQ(result.sample_count, 0u);
    EXPECT_EQ(result.matched_sample_count, 0u);
    EXPECT_EQ(result.profile_span_cycles, 0u);
    EXPECT_EQ(result.profile_span_ms, 0.0);
    // Handed back as asked, so it is 77 for the filtered query and empty for the other two.
    EXPECT_EQ(result.at_offset, q.at_offset);
    EXPECT_TRUE(result.groups.empty());
    EXPECT_TRUE(result.samples.empty());
  }
}

TEST(Query, ReportOfEmptyTilesCountsItsTiles) {
  Query q;
  q.sample_limit = 3;
  // Three listed tiles, two of them tile 0: the count is of tile entries, not of distinct physical
  // tiles.
  const auto result = ostrel_profile::query(report(7, {tile(0, {}), tile(1, {}), tile(0, {})}), q);
  EXPECT_EQ(result.clock_hz, 7u);
  EXPECT_EQ(result.tile_count, 3u);
  EXPECT_EQ(result.sample_count, 0u);
  EXPECT_EQ(result.matched_sample_count, 0u);
  EXPECT_EQ(result.profile_span_cycles, 0u);
  EXPECT_TRUE(result.groups.empty());
  EXPECT_TRUE(result.samples.empty());
}

TEST(Query, CountsAndSpanDescribeTheWholeReportWhateverMatches) {
  const auto profile = report(1'500'000'000, {tile(0, {compute(0, "a", 0, 1'000'000)}), tile(1, {}),
                                              tile(2, {compute(1, "b", 0, 3'000'000)})});
  Query nothing;
  nothing.kernel = "none";
  nothing.at_offset = 5;
  nothing.sample_limit = 10;
  const auto result = ostrel_profile::query(profile, nothing);
  EXPECT_EQ(result.tile_count, 3u);
  EXPECT_EQ(result.sample_count, 2u);
  EXPECT_EQ(result.matched_sample_count, 0u);
  EXPECT_EQ(result.profile_span_cycles, 3'000'000u);
  // 3,000,000 cycles at 1,500,000,000 Hz take 0.002 s, so 2 ms. The longest tile sets the span
  // although nothing on it matched.
  EXPECT_EQ(result.profile_span_ms, 2.0);
  // Copied even though no sample is running there.
  EXPECT_EQ(result.at_offset, 5u);
  EXPECT_TRUE(result.groups.empty());
  EXPECT_TRUE(result.samples.empty());

  const auto everything = ostrel_profile::query(profile, Query{});
  EXPECT_EQ(everything.matched_sample_count, 2u);
  EXPECT_FALSE(everything.at_offset.has_value());
  ASSERT_EQ(everything.groups.size(), 2u);
  EXPECT_EQ(everything.groups[0].name, "b");
  EXPECT_EQ(everything.groups[0].phase_ms, 2.0);  // at the report's clock
}

TEST(Query, AtOffsetIsCopiedWhenNoSampleCoversIt) {
  Query q;
  q.at_offset = 1'000'000;
  const auto result = ostrel_profile::query(report(1, {tile(0, {compute(0, "a", 0, 10)})}), q);
  EXPECT_EQ(result.at_offset, 1'000'000u);
  EXPECT_EQ(result.matched_sample_count, 0u);
  EXPECT_TRUE(result.groups.empty());
}

TEST(Query, GroupsAreOrderedThenCutToTheLimit) {
  // Kernel groups: "a" 10 phase cycles in 3 samples, "b" 30 in 1, "c" 20 in 2; all start at 0.
  const auto profile =
      report(1, {tile(0, {compute(0, "a", 0, 4), compute(0, "a", 4, 8), compute(0, "a", 8, 10),
                          compute(0, "c", 10, 20)}),
                 tile(1, {compute(0, "b", 0, 30)}), tile(2, {compute(0, "c", 0, 10)})});
  struct Case {
    std::string_view name;
    SortBy sort_by;
    std::optional<std::uint64_t> limit;
    std::vector<std::string> expected;
  };
  // Phase cycles of "c" are 20, from 0 to 20 over two tiles. By samples the counts 3, 2 and 1
  // reverse the order; by maximum cycles the longest samples of 30, 10 and 4 restore it. The limit
  // cuts after sorting, so limit 1 gives "b" by phase cycles but "a" by samples.
  const Case cases[] = {
      {"every group", SortBy::PhaseCycles, std::nullopt, {"b", "c", "a"}},
      {"limit 0", SortBy::PhaseCycles, 0, {}},
      {"limit 1", SortBy::PhaseCycles, 1, {"b"}},
      {"limit 2", SortBy::PhaseCycles, 2, {"b", "c"}},
      {"limit above the group count", SortBy::PhaseCycles, 10, {"b", "c", "a"}},
      {"by samples", SortBy::Samples, std::nullopt, {"a", "c", "b"}},
      {"by samples, limit 1", SortBy::Samples, 1, {"a"}},
      {"by name, limit 2", SortBy::Name, 2, {"a", "b"}},
      {"by maximum cycles", SortBy::MaximumCycles, std::nullopt, {"b", "c", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query q;
    q.sort_by = c.sort_by;
    q.limit = c.limit;
    const auto result = ostrel_profile::query(profile, q);
    EXPECT_EQ(group_names(result), c.expected);
    // The limit hides groups, not matches: 4 + 1 + 1 = 6 even when no group is returned.
    EXPECT_EQ(result.matched_sample_count, 6u);
  }
}

TEST(Query, GroupOrderIsFixedByFirstOffsetAndName) {
  // Equal phase cycles everywhere: the first offset decides, then the name, whatever order the
  // groups were met in.
  std::vector<CycleSample> samples;
  // Counting down makes the samples arrive in reverse name order, so an order that merely followed
  // arrival would fail. Names keep two digits below 10 as well, so that text order equals number
  // order.
  for (int i = 49; i >= 0; --i) {
    const auto name = "k" + std::to_string(i / 10) + std::to_string(i % 10);
    const auto start = static_cast<std::uint32_t>(i < 25 ? 100 : 0);
    samples.push_back(compute(0, name, start, start + 10));
  }
  const auto result = ostrel_profile::query(report(1, {tile(0, std::move(samples))}), Query{});
  ASSERT_EQ(result.groups.size(), 50u);
  for (std::size_t i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    // Groups k25 to k49 start at offset 0, k00 to k24 at 100.
    const std::size_t number = i < 25 ? i + 25 : i - 25;
    EXPECT_EQ(result.groups[i].name,
              "k" + std::to_string(number / 10) + std::to_string(number % 10));
  }
}

TEST(Query, SampleLimitListsTheLongestWithoutChangingGroups) {
  const auto profile = report(1, {tile(0, {compute(0, "a", 0, 10), compute(1, "a", 10, 40)}),
                                  tile(1, {compute(2, "b", 0, 20)})});
  Query q;
  const auto none = ostrel_profile::query(profile, q);
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.matched_sample_count, 3u);

  q.sample_limit = 5;
  const auto all = ostrel_profile::query(profile, q);
  EXPECT_EQ(listed(all), (std::vector<Listed>{{30, 0, 10, 1}, {20, 1, 0, 2}, {10, 0, 0, 0}}));
  // Listing samples must leave the groups untouched, so the whole group list is compared with the
  // run that listed none.
  EXPECT_EQ(all.groups, none.groups);
  EXPECT_EQ(all.matched_sample_count, 3u);

  q.sample_limit = 1;
  EXPECT_EQ(listed(ostrel_profile::query(profile, q)), (std::vector<Listed>{{30, 0, 10, 1}}));
}

TEST(Query, InvisibleSamplesAreCountedButNeverMatched) {
  // Tile 1 enters 20 cycles after tile 0, so 20 cycles are cropped.
  const auto profile =
      report(1, {tile(0, {compute(0, "k", 100, 110),    // ends before the crop point
                          compute(1, "k", 110, 120),    // ends at the crop point
                          compute(2, "k", 110, 130),    // straddles it: clipped to 10 cycles
                          compute(3, "k", 200, 200)}),  // no length, yet its end counts in the span
                 tile(1, {compute(4, "k", 120, 125)})});
  // With 20 cycles cropped, an offset is the cycle minus 120. Phase 2 runs from -10 to 10 and
  // keeps 0 to 10; phase 4 runs from 0 to 5; phase 3 sits at 80 without length, invisible yet
  // setting the span. Hence two matches and 10 + 5 = 15 work cycles.
  Query q;
  q.sample_limit = 10;
  const auto cropped = ostrel_profile::query(profile, q);
  EXPECT_EQ(cropped.sample_count, 5u);
  EXPECT_EQ(cropped.matched_sample_count, 2u);
  EXPECT_EQ(cropped.profile_span_cycles, 80u);
  EXPECT_EQ(listed(cropped), (std::vector<Listed>{{10, 0, 0, 2}, {5, 1, 0, 4}}));
  ASSERT_EQ(cropped.groups.size(), 1u);
  EXPECT_EQ(cropped.groups[0].sample_count, 2u);
  EXPECT_EQ(cropped.groups[0].phase_count, 2u);
  EXPECT_EQ(cropped.groups[0].work_cycles, 15u);
  EXPECT_EQ(cropped.groups[0].first_offset, 0u);
  EXPECT_EQ(cropped.groups[0].last_offset, 10u);

  // The time filter sees the clipped sample where it now starts.
  q.at_offset = 0;
  // Both visible samples cover offset 0 after cropping. Placed from the earliest entry they would
  // start at 10 and 20, and neither would match.
  EXPECT_EQ(ostrel_profile::query(profile, q).matched_sample_count, 2u);

  // With the clock shared nothing is cropped; only the zero-length sample stays invisible.
  q.at_offset.reset();
  // Offsets now count from cycle 100, so the zero-length sample at 200 gives a span of 100, and
  // phase 2 regains its full 20 cycles at offset 10.
  q.shared_clock = true;
  const auto shared = ostrel_profile::query(profile, q);
  EXPECT_EQ(shared.matched_sample_count, 4u);
  EXPECT_EQ(shared.profile_span_cycles, 100u);
  EXPECT_EQ(listed(shared),
            (std::vector<Listed>{{20, 0, 10, 2}, {10, 0, 0, 0}, {10, 0, 10, 1}, {5, 1, 20, 4}}));
}

TEST(Query, CandidateOrderIsLongestThenTileThenOffset) {
  // Listed as (duration, tile, offset): (20, 2, 0), (30, 3, 40), (20, 1, 5), (20, 1, 0).
  const auto profile =
      report(1, {tile(2, {compute(0, "k", 0, 20)}), tile(3, {compute(1, "k", 40, 70)}),
                 tile(1, {compute(2, "k", 5, 25), compute(3, "k", 0, 20)})});
  Query q;
  // Needed here: tile 3 enters at 40, and cropping to that point would hide the other samples,
  // which end by 25.
  q.shared_clock = true;
  q.sample_limit = 4;
  EXPECT_EQ(listed(ostrel_profile::query(profile, q)),
            (std::vector<Listed>{{30, 3, 40, 1}, {20, 1, 0, 3}, {20, 1, 5, 2}, {20, 2, 0, 0}}));
  // The cut must use the full order, not arrival: tile 1 at offset 0 is kept although tile 2, with
  // a sample of equal length, comes first in the report.
  q.sample_limit = 2;
  EXPECT_EQ(listed(ostrel_profile::query(profile, q)),
            (std::vector<Listed>{{30, 3, 40, 1}, {20, 1, 0, 3}}));
}

TEST(Query, CandidatesEqualOnEveryKeyStayInReportOrder) {
  // Two entries for physical tile 4 with the same samples; the phases tell them apart and are
  // deliberately not ascending in report order.
  const auto profile = report(1, {tile(4, {compute(9, "k", 0, 10), compute(7, "k", 0, 10)}),
                                  tile(4, {compute(5, "k", 0, 10), compute(1, "k", 0, 10)})});
  Query q;
  q.sample_limit = 4;
  // Duration, tile and offset are equal in all four, so the list falls back on report order, here
  // phases 9, 7, 5, 1. A limit of 3 drops the one met last.
  EXPECT_EQ(listed(ostrel_profile::query(profile, q)),
            (std::vector<Listed>{{10, 4, 0, 9}, {10, 4, 0, 7}, {10, 4, 0, 5}, {10, 4, 0, 1}}));
  q.sample_limit = 3;
  EXPECT_EQ(listed(ostrel_profile::query(profile, q)),
            (std::vector<Listed>{{10, 4, 0, 9}, {10, 4, 0, 7}, {10, 4, 0, 5}}));
}

TEST(Query, ManyCandidatesListLikeAPlainStableSort) {
  // Thousands of matches with few distinct keys, so that many are equal on every key and the
  // list is cut back while the report is scanned.
  std::mt19937 random(20240611);
  // The seed is fixed, so the draws repeat from run to run. They may differ between standard
  // libraries, which does no harm, as the expected list is computed from the same data.
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  ProfileReport profile;
  profile.clock_hz = 1'000'000'000;
  std::uint32_t id = 0;
  for (std::uint32_t t = 0; t < 8; ++t) {
    // Eight entries share physical tiles 0 to 2, so equal keys also occur across entries. The
    // reference stays valid because `tiles` does not grow in the inner loop.
    auto& entry = profile.tiles.emplace_back(tile(t % 3, {}));
    for (int i = 0; i < 900; ++i) {
      // Every tile enters at 0, so the origin is 0 and nothing is cropped.
      const std::uint32_t start = i == 0 ? 0 : draw(0, 40);
      const auto kind = draw(0, 4) == 0 ? ProfileStepKind::Exchange : ProfileStepKind::Compute;
      // `id` gives each sample its own phase, so a swap among samples with equal keys shows.
      // Starts of 0 to 40, lengths of 1 to 6 and three tiles allow at most 41 * 6 * 3 = 738
      // distinct keys.
      entry.samples.push_back(sample(id++, kind, "k", start, start + draw(1, 6)));
    }
  }

  // The reference: every match in report order, stably sorted by the candidate keys.
  std::vector<Listed> matches;
  for (const auto& entry : profile.tiles) {
    for (const auto& s : entry.samples) {
      if (s.step.kind != ProfileStepKind::Compute) continue;
      // The raw start cycle can serve as the offset just because the origin is 0 and nothing is
      // cropped.
      matches.emplace_back(ostrel_package::duration(s), entry.physical_tile, s.start_cycle,
                           s.step.phase);
    }
  }
  std::ranges::stable_sort(matches, [](const Listed& left, const Listed& right) {
    // Taking the duration from the opposite side makes it descend, while tile and offset ascend.
    // The phase takes no part, so the stable sort keeps report order among equals.
    return std::tuple(std::get<0>(right), std::get<1>(left), std::get<2>(left)) <
           std::tuple(std::get<0>(left), std::get<1>(right), std::get<2>(right));
  });
  // Checks the data rather than the query: with fewer matches the limits of up to 4000 below might
  // not cut anything.
  ASSERT_GT(matches.size(), 4000u);

  const std::uint64_t total = matches.size();
  // Includes values on both sides of 512, 1024, 2048 and `total`, where an off-by-one in cutting
  // the list back would show.
  const std::uint64_t limits[] = {1,    2,         3,     100,       511,    512,  513,
                                  1023, 1024,      1025,  2047,      2048,   2049, 3000,
                                  4000, total - 1, total, total + 1, 100'000};
  Query q;
  q.kind = ProfileStepKind::Compute;
  for (const std::uint64_t limit : limits) {
    SCOPED_TRACE(limit);
    q.sample_limit = limit;
    const auto result = ostrel_profile::query(profile, q);
    // Clamped so that the iterator stays inside `matches` when the limit exceeds the number of
    // matches.
    const auto kept = static_cast<std::ptrdiff_t>(std::min(limit, total));
    EXPECT_EQ(listed(result), std::vector<Listed>(matches.begin(), matches.begin() + kept));
    EXPECT_EQ(result.matched_sample_count, total);
  }
}

TEST(Query, GroupsKeepTheDimensionsOfTheirOpeningSample) {
  struct Expected {
    std::string name;
    std::uint64_t sample_count;
    Dimensions dimensions;
  };
  struct Case {
    std::string_view name;
    GroupBy group_by;
    std::vector<Expected> groups;  // in name order
  };
  // Tile 4: no kernel, "block" missing, phase 3/0; tile 5: a kernel literally named
  // "(no kernel)", "block" literally "(missing)", phase 3/1; tile 4 again: kernel "add",
  // "block" = "3", phase 3/0.
  auto unnamed = with_metadata(sample(3, ProfileStepKind::Exchange, "", 0, 10), {});
  // A kernel or value spelled like the placeholder joins the group of samples that have none, so
  // this sample and `unnamed` share both "(no kernel)" and "(missing)".
  auto literal = with_metadata(compute(3, "(no kernel)", 0, 10), {{"block", "(missing)"}});
  literal.step.epoch = 1;
  const auto add = compute(3, "add", 0, 20);
  const auto profile = report(1, {tile(4, {unnamed}), tile(5, {literal}), tile(4, {add})});
  const Dimensions phase30{{"epoch", "0"}, {"phase", "3"}};
  const Dimensions phase31{{"epoch", "1"}, {"phase", "3"}};
  const Case cases[] = {
      {"kernel", GroupBy::Kernel, {{"(no kernel)", 2, {}}, {"add", 1, {}}}},
      {"kind", GroupBy::Kind, {{"compute", 2, {}}, {"exchange", 1, {}}}},
      {"operation", GroupBy::Operation, {{"operation 3", 3, {}}}},
      {"phase", GroupBy::Phase, {{"phase 3/0", 2, phase30}, {"phase 3/1", 1, phase31}}},
      {"tile",
       GroupBy::Tile,
       {{"tile 4", 2, {{"physicalTile", "4"}}}, {"tile 5", 1, {{"physicalTile", "5"}}}}},
      {"metadata",
       GroupBy::Metadata,
       {{"(missing)", 2, {{"metadataKey", "block"}, {"metadataValue", "(missing)"}}},
        {"3", 1, {{"metadataKey", "block"}, {"metadataValue", "3"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Query q;
    q.group_by = c.group_by;
    // Set for all six groupings, though it shows up just in the dimensions of the metadata groups.
    q.metadata_key = "block";
    q.sort_by = SortBy::Name;
    const auto result = ostrel_profile::query(profile, q);
    ASSERT_EQ(result.groups.size(), c.groups.size());
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      SCOPED_TRACE(c.groups[i].name);
      EXPECT_EQ(result.groups[i].name, c.groups[i].name);
      EXPECT_EQ(result.groups[i].sample_count, c.groups[i].sample_count);
      EXPECT_EQ(result.groups[i].dimensions, c.groups[i].dimensions);
    }
  }
}

TEST(Query, TileProfilesSharingAPhysicalTileCountItOnce) {
  const auto profile =
      report(1, {tile(5, {compute(0, "k", 0, 10)}), tile(5, {compute(1, "k", 0, 10)}),
                 tile(6, {compute(2, "k", 5, 15)}), tile(5, {compute(3, "k", 20, 30)})});
  Query q;
  // Without it the late entries would crop the start of the profile and change the cycle counts
  // below.
  q.shared_clock = true;
  const auto by_kernel = ostrel_profile::query(profile, q);
  EXPECT_EQ(by_kernel.tile_count, 4u);
  ASSERT_EQ(by_kernel.groups.size(), 1u);
  EXPECT_EQ(by_kernel.groups[0].sample_count, 4u);
  EXPECT_EQ(by_kernel.groups[0].tile_count, 2u);
  // The samples cover 0 to 15 and 20 to 30, so 25 cycles with overlaps counted once; work cycles
  // add the four lengths, 4 * 10 = 40.
  EXPECT_EQ(by_kernel.groups[0].phase_cycles, 25u);
  EXPECT_EQ(by_kernel.groups[0].work_cycles, 40u);

  q.group_by = GroupBy::Tile;
  q.sort_by = SortBy::Name;
  const auto by_tile = ostrel_profile::query(profile, q);
  ASSERT_EQ(by_tile.groups.size(), 2u);
  EXPECT_EQ(by_tile.groups[0].name, "tile 5");
  EXPECT_EQ(by_tile.groups[0].sample_count, 3u);
  EXPECT_EQ(by_tile.groups[0].tile_count, 1u);
  EXPECT_EQ(by_tile.groups[1].name, "tile 6");

  // The filter goes by physical tile, so it takes the samples of all three entries listed as tile
  // 5.
  q.tiles = {5};
  EXPECT_EQ(ostrel_profile::query(profile, q).matched_sample_count, 3u);
}

TEST(Query, TilesRunningDifferentProgramsKeepEachSampleInItsOwnGroup) {
  // Tiles mostly run one program, which the query takes advantage of; here each position holds a
  // different kernel from tile to tile, and tiles differ in length.
  const auto profile = report(
      1, {tile(0, {compute(0, "a", 0, 10), compute(1, "b", 10, 30)}),
          tile(1, {compute(0, "b", 0, 20), compute(1, "a", 20, 25), compute(2, "c", 25, 26)}),
          tile(2, {compute(0, "a", 0, 10)}),
          tile(3, {compute(0, "a", 0, 5), compute(1, "a", 5, 6), compute(2, "c", 6, 8)})});
  Query q;
  q.sort_by = SortBy::Name;
  const auto result = ostrel_profile::query(profile, q);
  // This also fixes the number of groups at three, which keeps `expected[g]` below within its
  // bounds.
  ASSERT_EQ(group_names(result), (std::vector<std::string>{"a", "b", "c"}));
  struct Expected {
    std::uint64_t samples;
    std::uint64_t work_cycles;
    std::uint64_t tiles;
  };
  // In name order. "a" adds 10 + 5 + 10 + 5 + 1 = 31 over four tiles, "b" 20 + 20 = 40 over two,
  // and "c" 1 + 2 = 3 over two. Tile 3 runs "a" twice but counts once. Reusing the group found at
  // the same position on the tile before, without checking the kernel, would swap "a" and "b" on
  // tile 1.
  const Expected expected[] = {{5, 31, 4}, {2, 40, 2}, {2, 3, 2}};
  for (std::size_t g = 0; g < result.groups.size(); ++g) {
    SCOPED_TRACE(result.groups[g].name);
    EXPECT_EQ(result.groups[g].sample_count, expected[g].samples);
    EXPECT_EQ(result.groups[g].work_cycles, expected[g].work_cycles);
    EXPECT_EQ(result.groups[g].tile_count, expected[g].tiles);
  }
}

}  // namespace

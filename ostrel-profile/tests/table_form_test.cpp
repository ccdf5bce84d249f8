// The engine answers alike from a report's records and from the table that holds the same report.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ostrel_profile/ostrel_profile.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::SortBy;

// Reports of several shapes, with the texts that groupings and filters trip over: a kernel named
// like the kernel-less group, a value named like the missing-entry group, repeated names,
// samples that vanish in the crop, a tile listed twice.
std::vector<ProfileReport> reports() {
  using ostrel_test::sample;
  using ostrel_test::with_metadata;
  // Tests pick these reports by position: 0 is empty, 1 is written by hand, 2 and 3 are generated
  // with 12 tiles each. A new shape belongs at the end, or the indices in the merge and
  // calibration tests point at the wrong report.
  std::vector<ProfileReport> result;
  result.push_back({});
  // One sample ends at 4,000,000,000. That still fits an unsigned 32-bit counter, but the length
  // from 150 is above 2^31 and would turn negative in signed 32-bit arithmetic.
  result.push_back(ostrel_test::report(
      1'000'000'000,
      {ostrel_test::tile(
           2, {sample(0, ProfileStepKind::Exchange, "", 100, 150),
               with_metadata(sample(1, ProfileStepKind::Compute, "(no kernel)", 150, 160),
                             {{"block", "(missing)"}, {"block", "1"}, {"reason", "x"}}),
               sample(1 << 16, ProfileStepKind::Compute, "gemm", 160, 160)}),
       ostrel_test::tile(3, {sample(0, ProfileStepKind::Exchange, "", 120, 150),
                             sample(1, ProfileStepKind::Compute, "gemm", 150, 4'000'000'000u)}),
       ostrel_test::tile(2, {sample(2, ProfileStepKind::Idle, "gemm", 90, 95)})}));
  ostrel_synth::ProfileOptions options;
  options.tiles = 12;
  options.samples_per_tile = 400;
  // Up to four descriptive entries lets "tileShape" appear beside "block", "kernelSpec" and
  // "layer"; the default of two would stop at "kernelSpec".
  options.max_dimensions = 4;
  result.push_back(ostrel_synth::generate_profile(options));
  // Tiles, samples and dimensions carry over from above. With three phases of 3 to 5 steps, an
  // epoch takes 9 to 15 of a tile's 400 samples, so this report runs through at least 27 epochs;
  // the one before, with 24 phases, has 4 to 6.
  options.seed = 7;
  options.kernels = 3;
  options.phases_per_epoch = 3;
  options.wrap = false;
  result.push_back(ostrel_synth::generate_profile(options));
  return result;
}

// The position in this list is the number that the failure traces print: 0 to 17 are the groupings
// crossed with the sort orders, 18 and 19 the metadata keys, 20 to 33 the filters in the order
// written. Inserting a query shifts the numbers after it.
std::vector<Query> queries() {
  std::vector<Query> result;
  for (GroupBy group_by : {GroupBy::Kind, GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase,
                           GroupBy::Tile, GroupBy::Metadata}) {
    for (SortBy sort_by : {SortBy::PhaseCycles, SortBy::Name, SortBy::Samples}) {
      Query query;
      query.group_by = group_by;
      query.sort_by = sort_by;
      query.sample_limit = 7;
      result.push_back(query);
    }
  }
  Query query;
  query.group_by = GroupBy::Metadata;
  query.metadata_key = "block";
  result.push_back(query);
  // Generated steps with two or more other entries get a "reason" only half of the time, so this
  // grouping also meets steps that lack the key, whereas each generated step has a "block".
  query.metadata_key = "reason";
  query.shared_clock = true;
  query.limit = 2;
  result.push_back(query);

  // Each filter starts from a fresh query, so nothing leaks from one into the next. The change
  // runs after the sample limit is set and may override it.
  const auto filtered = [&](auto change) {
    Query q;
    q.sample_limit = 20;
    change(q);
    result.push_back(q);
  };
  filtered([](Query& q) { q.kind = ProfileStepKind::Compute; });
  filtered([](Query& q) { q.kernel = ""; });
  // Just the hand-written report has a kernel named exactly "gemm"; generated names also carry
  // type, shape and suffix, as in "gemm_f16_128x64_accumulate".
  filtered([](Query& q) { q.kernel = "gemm"; });
  filtered([](Query& q) { q.kernel = "no such kernel"; });
  // In the last report all three phases belong to layer 0, so the only operation containing a "1"
  // there is "encoder/layer_0/exchange/halo_1".
  filtered([](Query& q) { q.operation_contains = "1"; });
  filtered([](Query& q) { q.operation_contains = ""; });
  // In the hand-written report tile 2 is listed twice and tile 5 is absent; the generated reports
  // hold both once.
  filtered([](Query& q) { q.tiles = {2, 5}; });
  // 65536 is the 1 << 16 given to one hand-written sample, a number that would read as 0 if it
  // were cut to 16 bits.
  filtered([](Query& q) { q.phases = {0, 1, 65536}; });
  filtered([](Query& q) { q.at_offset = 40; });
  filtered([](Query& q) { q.window = ostrel_profile::CycleWindow{15, 45}; });
  filtered([](Query& q) {
    q.window = ostrel_profile::CycleWindow{30, 31};
    q.group_by = GroupBy::Tile;
  });
  // One hand-written sample has two "block" entries, "(missing)" and then "1", so the two forms
  // must agree on what a repeated name matches.
  filtered([](Query& q) { q.metadata = {{"block", "1"}}; });
  filtered([](Query& q) { q.metadata = {{"block", std::nullopt}, {"reason", std::nullopt}}; });
  // Generated reports put "invocations" on compute steps alone, so there the kind filter removes
  // nothing that the metadata filter keeps.
  filtered([](Query& q) {
    q.metadata = {{"invocations", std::nullopt}};
    q.group_by = GroupBy::Phase;
    q.kind = ProfileStepKind::Compute;
  });
  return result;
}

TEST(TableForm, QueriesAnswerAsOnTheRecords) {
  const auto all_queries = queries();
  for (const auto& report : reports()) {
    const auto table = ostrel_table::table_from_report(report);
    for (std::size_t i = 0; i < all_queries.size(); ++i) {
      SCOPED_TRACE("query " + std::to_string(i) + " on " + std::to_string(report.tiles.size()) +
                   " tiles");
      EXPECT_EQ(ostrel_profile::query(table, all_queries[i]),
                ostrel_profile::query(report, all_queries[i]));
    }
  }
}

// The scans of the stretches of a table, merged in order, give the query of the whole table: on
// reports whose groups fold as they come, defer past a few hundred (varying kernels), keep their
// durations in 32 bits (heavy-tailed) or their intervals apart (drifting), and on stretches that
// split or leave out the tile listed twice.
TEST(TableForm, ScansOfStretchesMergeIntoTheQueryOfTheTable) {
  std::vector<ProfileReport> shapes = reports();
  ostrel_synth::ProfileOptions options;
  options.tiles = 9;
  options.samples_per_tile = 500;
  options.durations = ostrel_synth::DurationSpread::HeavyTailed;
  options.alignment = ostrel_synth::TileAlignment::Drifting;
  shapes.push_back(ostrel_synth::generate_profile(options));
  // The alignment is not reset, so this report drifts as well. Drawing kernels per tile is what
  // brings many groups: with the same kernels on every tile, at most 24 phases × 3 steps = 72 of
  // the 900 could appear.
  options.durations = ostrel_synth::DurationSpread::Uniform;
  options.kernels = 900;
  options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
  shapes.push_back(ostrel_synth::generate_profile(options));
  const auto all_queries = queries();
  for (const auto& report : shapes) {
    const auto table = ostrel_table::table_from_report(report);
    const std::size_t tiles = table.tile_count();
    for (std::size_t i = 0; i < all_queries.size(); ++i) {
      const Query& query = all_queries[i];
      const auto whole = ostrel_profile::query(table, query);
      // Positions in the table, not physical tile numbers. For 12 tiles the splits are 0-12,
      // 0-0-12, 0-6-12 and 0-1-8-12; for the 3 hand-written tiles the third is 0-1-3, which parts
      // the two listings of tile 2. The second split begins with an empty stretch.
      const std::vector<std::vector<std::size_t>> splits = {
          {0, tiles}, {0, 0, tiles}, {0, tiles / 2, tiles}, {0, 1, tiles - tiles / 3, tiles}};
      for (const auto& ends : splits) {
        // Drops the last split on the empty table, where it would read 0, 1, 0, 0 and run
        // backwards.
        if (ends[1] > tiles || ends[ends.size() - 2] > tiles) continue;
        SCOPED_TRACE("query " + std::to_string(i) + " on " + std::to_string(tiles) +
                     " tiles, split at " + std::to_string(ends[1]));
        auto merged = ostrel_profile::scan_tiles(table, query, ends[0], ends[1]);
        // A split with two ends has no further stretch, so the loop does not run and the single
        // scan is finished as it is. Otherwise each merge moves the end of `merged` to where the
        // next stretch begins.
        for (std::size_t part = 1; part + 1 < ends.size(); ++part) {
          ASSERT_TRUE(ostrel_profile::merge_scans(
              merged, ostrel_profile::scan_tiles(table, query, ends[part], ends[part + 1])));
        }
        // Read before the next line moves `merged` away.
        EXPECT_EQ(merged.end_tile(), tiles);
        EXPECT_EQ(ostrel_profile::finish_query(std::move(merged)), whole);
      }
    }
  }
}

// A scan merges only the scan of the stretch right after it, of the same table and query; a
// refused merge changes neither.
TEST(TableForm, ScansMergeOnlyWithTheirNextStretch) {
  // Both tables have 12 tiles of 400 samples, so the stretches below exist in either and a refusal
  // across tables cannot come from the range.
  const auto shapes = reports();
  const auto table = ostrel_table::table_from_report(shapes[2]);
  const auto other = ostrel_table::table_from_report(shapes[3]);
  Query query;
  query.sample_limit = 5;
  Query by_tile = query;
  by_tile.group_by = GroupBy::Tile;
  // The reference for an untouched scan: the same stretch scanned afresh and finished by itself.
  const auto alone = [&](std::size_t first, std::size_t end) {
    return ostrel_profile::finish_query(ostrel_profile::scan_tiles(table, query, first, end));
  };
  // Covers tiles 0 to 3. Each attempt below breaks one condition: a gap before tile 5, the same
  // stretch again, another grouping, another table. The same `earlier` serves them all, so a
  // change made by any of them would show in the checks at the end.
  auto earlier = ostrel_profile::scan_tiles(table, query, 0, 4);
  EXPECT_FALSE(
      ostrel_profile::merge_scans(earlier, ostrel_profile::scan_tiles(table, query, 5, 8)));
  EXPECT_FALSE(
      ostrel_profile::merge_scans(earlier, ostrel_profile::scan_tiles(table, query, 0, 4)));
  EXPECT_FALSE(
      ostrel_profile::merge_scans(earlier, ostrel_profile::scan_tiles(table, by_tile, 4, 8)));
  EXPECT_FALSE(
      ostrel_profile::merge_scans(earlier, ostrel_profile::scan_tiles(other, query, 4, 8)));
  // Kept in a variable so that it can be inspected afterwards. `std::move` is only a cast, so a
  // merge that refuses must leave the scan whole, and the next checks read it again on purpose.
  auto refused = ostrel_profile::scan_tiles(table, query, 6, 12);
  EXPECT_FALSE(ostrel_profile::merge_scans(earlier, std::move(refused)));
  EXPECT_EQ(refused.first_tile(), 6u);
  EXPECT_EQ(ostrel_profile::finish_query(std::move(refused)), alone(6, 12));
  EXPECT_EQ(earlier.end_tile(), 4u);
  EXPECT_EQ(ostrel_profile::finish_query(std::move(earlier)), alone(0, 4));
  // Ends past the table are cut to it.
  const auto cut = ostrel_profile::scan_tiles(table, query, 50, 99);
  // The start is cut too: 50 and 99 both become 12, which leaves an empty stretch.
  EXPECT_EQ(cut.first_tile(), table.tile_count());
  EXPECT_EQ(cut.end_tile(), table.tile_count());
}

TEST(TableForm, VisitsTheSamplesTheRecordsMatch) {
  for (const auto& report : reports()) {
    const auto table = ostrel_table::table_from_report(report);
    for (const auto& query : queries()) {
      // The vectors are compared element by element, so both forms must visit the matches in the
      // same order, not merely find the same set.
      std::vector<ostrel_package::CycleSample> from_records;
      ostrel_profile::visit_matches(report, query, [&](const auto&, const auto& sample, auto) {
        from_records.push_back(sample);
      });
      std::vector<ostrel_package::CycleSample> from_table;
      // The table hands out a row number instead of a record; the sample is built back from that
      // row so that whole records can be compared.
      ostrel_profile::visit_matches(table, query, [&](std::size_t, std::uint64_t row, auto) {
        from_table.push_back(table.sample(row));
      });
      EXPECT_EQ(from_table, from_records);
    }
  }
}

TEST(TableForm, TheTimeAxisIsTheSame) {
  for (const auto& report : reports()) {
    const auto table = ostrel_table::table_from_report(report);
    for (bool shared : {false, true}) {
      // The report's axis also serves both span calls, so a difference in spans cannot stem from a
      // difference in axes.
      const auto axis = ostrel_profile::time_axis(report, shared);
      EXPECT_EQ(ostrel_profile::time_axis(table, shared), axis);
      EXPECT_EQ(ostrel_profile::profile_span_cycles(table, axis),
                ostrel_profile::profile_span_cycles(report, axis));
    }
  }
}

}  // namespace

namespace {

TEST(TableForm, CalibratesAsTheRecordsDo) {
  auto all = reports();
  // Invocation counts that parse and that do not, and dimensions out of order or repeated.
  all[1].tiles[0].samples[1].step.metadata = {
      {"layer", "2"}, {"invocations", "+3"}, {"block", "1"}, {"layer", "4"}, {"value", "v"}};
  all[1].tiles[1].samples[1].step.metadata = {{"invocations", "x"}, {"block", "1"}};
  // Filled after the metadata edits above, so that tables and reports describe the same samples.
  std::vector<ostrel_table::ProfileTable> tables;
  for (const auto& report : all) tables.push_back(ostrel_table::table_from_report(report));
  // Starts with the two generated reports, which share the default clock of 1,330,000,000 Hz; the
  // hand-written one runs at 1,000,000,000 Hz.
  EXPECT_EQ(ostrel_profile::calibrate_profiles(std::span(tables).subspan(2), "t", "b"),
            ostrel_profile::calibrate_profiles(std::span(all).subspan(2), "t", "b"));
  // Gives the hand-written report the clock of the generated ones, so the next comparison covers
  // three reports of one clock. Its table must be rebuilt to carry the new value.
  all[1].clock_hz = all[2].clock_hz;
  tables[1] = ostrel_table::table_from_report(all[1]);
  EXPECT_EQ(ostrel_profile::calibrate_profiles(std::span(tables).subspan(1), "t", "b"),
            ostrel_profile::calibrate_profiles(std::span(all).subspan(1), "t", "b"));
  // The full list adds the empty report at the front.
  EXPECT_EQ(ostrel_profile::calibrate_profiles(tables, "t", "b"),
            ostrel_profile::calibrate_profiles(all, "t", "b"));
  // With no elements to go by, the span types are spelled out to select the table and the report
  // form.
  EXPECT_EQ(
      ostrel_profile::calibrate_profiles(std::span<const ostrel_table::ProfileTable>(), "", ""),
      ostrel_profile::calibrate_profiles(std::span<const ProfileReport>(), "", ""));
}

TEST(TableForm, AccountsExchangeRolesAsTheRecordsDo) {
  for (const auto& report : reports()) {
    const auto table = ostrel_table::table_from_report(report);
    // Rows number the samples of all tiles in one run, so the counter is not reset per tile: in a
    // generated report the second tile starts at row 400. It must advance for samples of every
    // kind, not just exchanges.
    std::uint64_t row = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        EXPECT_EQ(ostrel_profile::sample_role_cycles(table, row),
                  ostrel_profile::exchange_role_cycles(sample.step.exchange_activities,
                                                       sample.step.exchange_event_cycles));
        ++row;
      }
    }
  }
}

}  // namespace

namespace {

// The analyses that take a report answer as on its table, each argument passed on: both clock
// readings for the facts, both orders of two different reports for the comparison.
TEST(TableForm, FactsComparisonsAndRolesOfAReportAreThoseOfItsTable) {
  const auto all = reports();
  const auto all_queries = queries();
  std::vector<ostrel_table::ProfileTable> tables;
  for (const auto& report : all) tables.push_back(ostrel_table::table_from_report(report));
  for (std::size_t r = 0; r < all.size(); ++r) {
    SCOPED_TRACE("report " + std::to_string(r));
    for (const bool shared : {false, true}) {
      EXPECT_EQ(ostrel_profile::profile_facts(all[r], shared),
                ostrel_profile::profile_facts(tables[r], shared));
    }
    // Pairs each report with the next, the last wrapping round to the empty one: 0-1, 1-2, 2-3,
    // 3-0.
    const std::size_t other = (r + 1) % all.size();
    for (std::size_t q = 0; q < all_queries.size(); ++q) {
      SCOPED_TRACE("query " + std::to_string(q));
      const Query& query = all_queries[q];
      EXPECT_EQ(ostrel_profile::role_groups(all[r], query),
                ostrel_profile::role_groups(tables[r], query));
      EXPECT_EQ(ostrel_profile::diff_profiles(all[r], all[other], query),
                ostrel_profile::diff_profiles(tables[r], tables[other], query));
      // Swapped because a comparison has a direction: a mix-up of the two arguments in one form
      // would go unseen if the reports were compared one way only.
      EXPECT_EQ(ostrel_profile::diff_profiles(all[other], all[r], query),
                ostrel_profile::diff_profiles(tables[other], tables[r], query));
    }
  }
}

}  // namespace

namespace {

// Role cycles counted over stretches of a table's tiles and merged, wherever the tiles are cut,
// are those of the whole table: groups met in one stretch only, and the tile listed twice, whose
// samples may fall on both sides of a cut.
TEST(TableForm, RolesOfStretchesMergeIntoThoseOfTheWhole) {
  const auto all_queries = queries();
  for (const auto& report : reports()) {
    const auto table = ostrel_table::table_from_report(report);
    const std::size_t tiles = table.tile_count();
    for (std::size_t q = 0; q < all_queries.size(); ++q) {
      SCOPED_TRACE("query " + std::to_string(q));
      const Query& query = all_queries[q];
      const auto whole = ostrel_profile::role_groups(table, query);
      // Both ends are included, so the first and last cuts merge an empty stretch with the whole
      // table. The empty table gets the single cut at 0.
      for (std::size_t cut = 0; cut <= tiles; ++cut) {
        SCOPED_TRACE("cut at tile " + std::to_string(cut));
        auto merged = ostrel_profile::role_groups(table, query, 0, cut);
        ostrel_profile::merge_role_groups(merged,
                                          ostrel_profile::role_groups(table, query, cut, tiles));
        EXPECT_EQ(merged, whole);
      }
      // Merges twice into the same groups. For 12 tiles the stretches are 0-4, 4-8 and 8-12; for
      // the 3 hand-written tiles they hold one tile each, so the two listings of tile 2 meet only
      // after the tile between them is merged.
      auto thirds = ostrel_profile::role_groups(table, query, 0, tiles / 3);
      for (const auto& [first, end] :
           {std::pair{tiles / 3, 2 * tiles / 3}, std::pair{2 * tiles / 3, tiles}}) {
        ostrel_profile::merge_role_groups(thirds,
                                          ostrel_profile::role_groups(table, query, first, end));
      }
      EXPECT_EQ(thirds, whole);
    }
  }
}

}  // namespace

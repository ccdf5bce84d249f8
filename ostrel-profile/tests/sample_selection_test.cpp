// Choosing samples against the plain way of it: every match in table order, stably sorted, each
// group's first ones kept, then the first in all.
#include "ostrel_profile/sample_selection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_profile/phase_key.h"
#include "ostrel_profile/query.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"

namespace {

using ostrel_profile::Query;
using ostrel_profile::SampleGroup;
using ostrel_profile::SampleOrder;
using ostrel_profile::SampleSelection;
using ostrel_profile::SelectedSample;
using ostrel_profile::SelectedSamples;
using ostrel_table::ProfileTable;

// Builds the expected answer in three steps: collect every match, sort the whole list, then walk
// it once applying the group quota and the overall limit. Nothing is dropped before the sort, so
// the result can't depend on when a sample was seen.
SelectedSamples plainly(const ProfileTable& table, const Query& query,
                        const SampleSelection& selection) {
  std::vector<SelectedSample> all;
  ostrel_profile::visit_matches(
      table, query,
      [&](std::size_t tile, std::uint64_t row, const ostrel_profile::SamplePlacement& placement) {
        all.push_back({tile, table.physical_tile(tile), row, placement});
      });
  // Both orders put the lower physical tile first on a tie and differ in what surrounds it: Offset
  // ends with the longer sample, Duration with the earlier one. Samples equal in all three compare
  // as equivalent.
  const auto before = [&](const SelectedSample& left, const SelectedSample& right) {
    const auto& a = left.placement;
    const auto& b = right.placement;
    if (selection.order == SampleOrder::Offset) {
      if (a.offset != b.offset) return a.offset < b.offset;
      if (left.physical_tile != right.physical_tile) {
        return left.physical_tile < right.physical_tile;
      }
      return a.sample_duration > b.sample_duration;
    }
    if (a.sample_duration != b.sample_duration) return a.sample_duration > b.sample_duration;
    if (left.physical_tile != right.physical_tile) return left.physical_tile < right.physical_tile;
    return a.offset < b.offset;
  };
  // Stability matters here: equivalent samples must stay in the order visit_matches gave them,
  // which the comparison can't express.
  std::ranges::stable_sort(all, before);
  std::vector<SelectedSample> kept;
  std::map<std::uint64_t, std::uint64_t> taken;
  const auto& columns = table.columns();
  for (const SelectedSample& sample : all) {
    if (selection.per) {
      // Grouping goes by physical tile, not by position in the table, so a tile listed twice
      // shares one quota.
      std::uint64_t group = sample.physical_tile;
      if (*selection.per == SampleGroup::Kernel) group = columns.kernel[sample.row];
      if (*selection.per == SampleGroup::Phase) {
        group =
            ostrel_profile::phase_epoch_key(columns.phase[sample.row], columns.epoch[sample.row]);
      }
      // A new group's count starts at 0 and is raised before the test: with a quota of 3 the
      // fourth sample makes 4 > 3 and is skipped, and with a quota of 0 even the first is. Skipped
      // samples don't use up the overall limit.
      if (++taken[group] > selection.per_limit) continue;
    }
    // Tested before the push, so a limit of 0 keeps nothing.
    if (selection.limit && kept.size() == *selection.limit) break;
    kept.push_back(sample);
  }
  // The first value counts every match, including those the quota or limit left out.
  return {all.size(), kept};
}

// Durations from a few values make ties that tile, offset and table order must break; a tile
// listed twice repeats the keys of its samples.
TEST(SampleSelection, ChoosesAsSortingEveryMatchWould) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 12;
  options.samples_per_tile = 3'000;
  options.seed = 8;
  options.alignment = ostrel_synth::TileAlignment::Drifting;
  auto report = ostrel_synth::generate_profile(options);
  for (auto& tile : report.tiles) {
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      auto& sample = tile.samples[i];
      // Durations cycle through 10, 20, 30 and 40 cycles by sample index.
      sample.end_cycle = sample.start_cycle + 10 + 10 * static_cast<std::uint32_t>(i % 4);
    }
  }
  // The tile listed again, some samples longer: equal offsets on one tile, ordered by duration.
  report.tiles.push_back(report.tiles[2]);
  // Only every third copy grows, such as sample 0 from 10 to 15 cycles; samples 1 and 2 stay exact
  // duplicates that table order alone can separate.
  for (std::size_t i = 0; i < report.tiles.back().samples.size(); i += 3) {
    report.tiles.back().samples[i].end_cycle += 5;
  }
  const ProfileTable table = ostrel_table::table_from_report(report);

  Query windowed;
  windowed.window = ostrel_profile::CycleWindow{40'000, 400'000};
  Query compute;
  compute.kind = ostrel_package::ProfileStepKind::Compute;
  struct Case {
    std::string name;
    Query query;
    SampleSelection selection;
  };
  // Each selection lists order, grouping, quota per group and overall limit; the quota of 0 has no
  // effect where there is no grouping.
  const std::vector<Case> cases = {
      {"longest 20", {}, {SampleOrder::Duration, std::nullopt, 0, 20}},
      {"earliest 20", {}, {SampleOrder::Offset, std::nullopt, 0, 20}},
      {"longest 5000, cut many times", {}, {SampleOrder::Duration, std::nullopt, 0, 5'000}},
      {"all, earliest first", windowed, {SampleOrder::Offset, std::nullopt, 0, std::nullopt}},
      {"none", {}, {SampleOrder::Duration, std::nullopt, 0, 0}},
      {"3 a tile", {}, {SampleOrder::Duration, SampleGroup::Tile, 3, std::nullopt}},
      {"2 a kernel, 30 in all", compute, {SampleOrder::Offset, SampleGroup::Kernel, 2, 30}},
      {"1500 a phase, 4000 in all", {}, {SampleOrder::Duration, SampleGroup::Phase, 1'500, 4'000}},
      {"none a tile", windowed, {SampleOrder::Offset, SampleGroup::Tile, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SelectedSamples expected = plainly(table, c.query, c.selection);
    // Guards against a query that matches nothing, which would let the comparison pass on empty
    // results. It tests the matches, not the kept samples, since some cases rightly keep none.
    ASSERT_GT(expected.matched_sample_count, 0u);
    EXPECT_EQ(ostrel_profile::select_samples(table, c.query, c.selection), expected);
  }
}

}  // namespace

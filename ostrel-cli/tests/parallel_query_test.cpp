// A query, the role accounting of its matches and the timeline picture, on several threads,
// answer as on one.
#include "parallel_query.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_profile/query.h"
#include "ostrel_profile/query_scan.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "timeline_svg.h"

namespace {

using ostrel_profile::GroupBy;
using ostrel_profile::Query;

// Large enough to be split into two stretches, small enough for a sanitised build.
ostrel_table::ProfileTable split_table(std::uint32_t kernels, bool varying) {
  // 40 tiles of 14,000 samples ask for 560,000 samples. The tile count matters beyond the size:
  // the last test here expects the stretch bounds 0, 20 and 40, which follow from it.
  ostrel_synth::ProfileOptions options;
  options.tiles = 40;
  options.samples_per_tile = 14'000;
  options.kernels = kernels;
  // The seed follows the kernel count, so tables with different kernel counts also come from
  // different seeds.
  options.seed = kernels;
  options.alignment = ostrel_synth::TileAlignment::Drifting;
  options.durations = ostrel_synth::DurationSpread::Uniform;
  if (varying) options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
  return ostrel_table::table_from_report(ostrel_synth::generate_profile(options));
}

// Answers every query once with the plain query() and compares that whole answer with
// query_on_threads on 2, 3 and 7 threads. The five queries mix groupings, sample limits, a kind
// and a window, because each of these has to survive the merging of partial answers.
TEST(ParallelQuery, AnswersAsOneThreadOnEveryThreadCount) {
  const auto table = split_table(40, false);
  std::vector<Query> queries(5);
  queries[0].sample_limit = 12;
  queries[1].group_by = GroupBy::Tile;
  queries[1].sample_limit = 3;
  queries[2].group_by = GroupBy::Metadata;
  queries[2].metadata_key = "block";
  queries[3].kind = ostrel_package::ProfileStepKind::Compute;
  queries[3].window = ostrel_profile::CycleWindow{20'000, 900'000};
  queries[4].group_by = GroupBy::Phase;
  queries[4].sample_limit = 4;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    // Checks that the query is worth more than one stretch. If the table shrank below that point,
    // the comparisons below could pass with all the work done in one piece.
    EXPECT_GT(ostrel_profile::worthwhile_stretches(table, queries[i], 4), 1u);
    const auto alone = ostrel_profile::query(table, queries[i]);
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      EXPECT_EQ(ostrel_cli::query_on_threads(table, queries[i], threads), alone);
    }
  }
}

TEST(ParallelRoles, CountAsOneThreadOnEveryThreadCount) {
  // With 2,000 varying kernels the default query is scanned in one stretch, as the last test here
  // shows, yet the role accounting still splits this table. Its stretch count takes no query, so
  // the number of groups cannot hold it back.
  const auto table = split_table(2'000, true);
  // Eight threads are on offer, but the table is worth just two stretches; with one thread it
  // stays whole.
  EXPECT_EQ(ostrel_profile::worthwhile_sample_stretches(table, 8), 2u);
  EXPECT_EQ(ostrel_profile::worthwhile_sample_stretches(table, 1), 1u);
  std::vector<Query> queries(4);
  queries[0].group_by = GroupBy::Operation;
  queries[1].group_by = GroupBy::Tile;
  queries[2].group_by = GroupBy::Kernel;
  queries[2].window = ostrel_profile::CycleWindow{20'000, 900'000};
  queries[3].group_by = GroupBy::Phase;
  queries[3].kind = ostrel_package::ProfileStepKind::Exchange;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    const auto alone = ostrel_profile::role_groups(table, queries[i]);
    // Some send cycles must be found, or two empty accounts would compare equal and prove nothing.
    EXPECT_GT(alone.total.cycles.send(), 0u);
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}}) {
      EXPECT_EQ(ostrel_cli::roles_on_threads(table, queries[i], threads), alone);
    }
  }
}

// The picture painted in batches of rows on several threads is the one painted on one: coloured
// by kind and by kernel, narrow and so wide that a thread paints one row a batch, of every tile
// and of some.
TEST(ParallelTimeline, PaintsThePictureOfOneThread) {
  const auto table = split_table(40, false);
  const auto span =
      ostrel_profile::profile_span_cycles(table, ostrel_profile::time_axis(table, false));
  // Without explicit limits the window is derived from the whole span; value() throws if none
  // results, which fails the test at once.
  const auto window = ostrel_cli::timeline_window(span, std::nullopt, std::nullopt).value();
  // Renders into memory, so that pictures are compared as complete texts and a row out of order or
  // a differing digit shows up.
  const auto picture = [&](const Query& query, ostrel_cli::TimelineLayout layout,
                           std::size_t threads) {
    std::ostringstream out;
    ostrel_cli::write_timeline_svg(out, table, query, window, layout, threads);
    return out.str();
  };
  Query some_tiles;
  // Neighbouring tiles (3 and 4, 30 and 31) and a lone one (17), so the chosen rows do not match a
  // plain range of tiles.
  some_tiles.tiles = {3, 4, 17, 30, 31};
  ostrel_cli::TimelineLayout by_kernel;
  by_kernel.color_by = ostrel_cli::ColorBy::Kernel;
  ostrel_cli::TimelineLayout wide;
  wide.width = 300'000;
  const std::vector<std::pair<Query, ostrel_cli::TimelineLayout>> pictures = {
      {Query{}, ostrel_cli::TimelineLayout{}},
      {Query{}, by_kernel},
      {Query{}, wide},
      {some_tiles, by_kernel}};
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    const auto& [query, layout] = pictures[i];
    const std::string alone = picture(query, layout, 1);
    EXPECT_EQ(picture(query, layout, 2), alone);
    EXPECT_EQ(picture(query, layout, 5), alone);
  }
}

// Where stretches would each open many groups, or a table is small, one thread scans it all.
TEST(ParallelQuery, ManyGroupsOrFewSamplesAreScannedInOneStretch) {
  // The same table gives both outcomes: grouped by default it stays in one stretch, while grouped
  // by its 40 tiles it is worth two.
  const auto many_kernels = split_table(2'000, true);
  Query by_kernel;
  EXPECT_EQ(ostrel_profile::worthwhile_stretches(many_kernels, by_kernel, 8), 1u);
  Query by_tile;
  by_tile.group_by = GroupBy::Tile;
  EXPECT_EQ(ostrel_profile::worthwhile_stretches(many_kernels, by_tile, 8), 2u);
  EXPECT_EQ(ostrel_profile::worthwhile_stretches(many_kernels, by_tile, 1), 1u);
  // Bounds are the edges of the stretches, one more than there are stretches: 0, 20, 40 means
  // tiles 0 to 19 and 20 to 39.
  const auto bounds = ostrel_profile::stretch_bounds(many_kernels, 2);
  EXPECT_EQ(bounds, (std::vector<std::size_t>{0, 20, 40}));
  // An empty table yields a single empty stretch, from 0 to 0, even when three are asked for.
  EXPECT_EQ(ostrel_profile::stretch_bounds(ostrel_table::ProfileTable(), 3),
            (std::vector<std::size_t>{0, 0}));
  EXPECT_EQ(ostrel_cli::query_on_threads(many_kernels, by_tile, 2),
            ostrel_profile::query(many_kernels, by_tile));
}

}  // namespace

// `query` on generated profiles of realistic shape against the plain reference written straight
// from the definitions: ordered maps, full sorts and stable sorts, no shortcuts. Catches any
// optimisation of the query engine that changes a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "ostrel_profile/query.h"
#include "ostrel_synth/synth.h"
#include "query_reference.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::QueryReport;
using ostrel_profile::SortBy;

struct Case {
  const char* name;
  Query query;
};

std::vector<Case> cases(const ProfileReport& report) {
  std::vector<Case> result;
  result.push_back({"default", Query{}});
  {
    Query q;
    q.group_by = GroupBy::Tile;
    result.push_back({"by tile", q});
  }
  {
    Query q;
    q.kind = ProfileStepKind::Compute;
    q.group_by = GroupBy::Metadata;
    q.metadata_key = "block";
    q.sample_limit = 100;
    result.push_back({"compute by block, 100 samples", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Kind;
    q.shared_clock = true;
    q.sample_limit = 3000;  // more than one batch of candidates, fewer than all matches
    result.push_back({"by kind on a shared clock, many samples", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Operation;
    q.sort_by = SortBy::Name;
    q.operation_contains = "attention";
    q.limit = 5;
    result.push_back({"attention operations by name, 5 groups", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Phase;
    q.sample_limit = 5;
    result.push_back({"by phase", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Phase;
    q.sort_by = SortBy::WorkCycles;
    q.phases = {1, 2, 3};
    q.sample_limit = 1;
    result.push_back({"three phases by work", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Metadata;
    q.metadata_key = "reason";
    q.sort_by = SortBy::Samples;
    q.sample_limit = 7;
    result.push_back({"by reason, missing included", q});
  }
  {
    Query q;
    q.sort_by = SortBy::MaximumCycles;
    q.tiles = {0, 3, 5};
    q.metadata.push_back({"invocations", std::nullopt});
    result.push_back({"merged invocations on three tiles", q});
  }
  {
    Query q;
    q.kernel = report.tiles.front().samples.at(2).step.kernel;
    q.group_by = GroupBy::Tile;
    q.sample_limit = 50;
    result.push_back({"one kernel by tile", q});
  }
  {
    // Where the longest sample starts: a point some samples cover whatever the profile.
    Query longest;
    longest.sample_limit = 1;
    Query q;
    q.at_offset = ostrel_test::reference_query(report, longest).samples.at(0).offset;
    q.group_by = GroupBy::Kind;
    q.sample_limit = 10;
    result.push_back({"at one offset", q});
  }
  {
    // A window around the longest sample, cutting it and the samples that straddle its edges.
    Query longest;
    longest.sample_limit = 1;
    const auto sample = ostrel_test::reference_query(report, longest).samples.at(0);
    Query q;
    q.window = ostrel_profile::CycleWindow{sample.offset + sample.duration / 3,
                                           sample.offset + sample.duration / 2 + 5'000};
    q.group_by = GroupBy::Phase;
    q.sample_limit = 20;
    result.push_back({"a window cutting the longest sample", q});
    q.window->from = 0;
    q.window->to = sample.offset + 1;
    q.kind = ostrel_package::ProfileStepKind::Compute;
    q.group_by = GroupBy::Kernel;
    result.push_back({"compute up to the longest sample's first cycle", q});
  }
  return result;
}

TEST(QueryReference, generated_profiles_match_the_plain_reference) {
  struct Profile {
    const char* name;
    ProfileReport report;
  };
  std::vector<Profile> profiles;
  ostrel_synth::ProfileOptions options;
  options.tiles = 24;
  options.samples_per_tile = 600;
  profiles.push_back({"wrapping counters", ostrel_synth::generate_profile(options)});
  options.seed = 2;
  options.wrap = false;
  options.max_dimensions = 4;
  profiles.push_back({"plain counters", ostrel_synth::generate_profile(options)});
  // A tile listed twice and an empty tile: groups must still count each tile and phase once.
  options.seed = 3;
  options.wrap = true;
  ProfileReport repeated = ostrel_synth::generate_profile(options);
  repeated.tiles.push_back(repeated.tiles[3]);
  repeated.tiles.push_back({77, {}});
  repeated.tiles.push_back(repeated.tiles[0]);
  profiles.push_back({"a tile listed twice", std::move(repeated)});
  // Samples listed against time: every group's intervals arrive out of order and overlap little,
  // and most samples lie before the origin the first samples set.
  options.seed = 4;
  ProfileReport reversed = ostrel_synth::generate_profile(options);
  for (auto& tile : reversed.tiles) std::ranges::reverse(tile.samples);
  profiles.push_back({"samples against time", std::move(reversed)});
  // Thousands of short samples of one kernel with gaps between them, latest first: no interval
  // joins another, and each arrives before all the others.
  ProfileReport scattered = ostrel_synth::generate_profile(options);
  for (std::uint32_t i = 0; i < 6000; ++i) {
    CycleSample sample = scattered.tiles[1].samples[2 + i % 3];
    sample.start_cycle = scattered.tiles[1].samples.front().start_cycle - 3 * i;
    sample.end_cycle = sample.start_cycle + 1 + i % 2;
    scattered.tiles[1].samples.push_back(sample);
  }
  // Steps too long for 16 bits, late in a large group that counts its durations by then.
  auto& last_tile = scattered.tiles.back().samples;
  for (std::uint32_t i = 0; i < 3; ++i) {
    CycleSample sample = last_tile.front();
    sample.start_cycle = last_tile.back().end_cycle;
    sample.end_cycle = sample.start_cycle + 70'000 + i;
    last_tile.push_back(sample);
  }
  profiles.push_back({"scattered samples", std::move(scattered)});
  // The other shapes of the generator: durations over many orders of magnitude, tiles out of
  // step with gaps, groups as many as samples allow, names within and beyond a short string.
  ostrel_synth::ProfileOptions shaped;
  shaped.tiles = 24;
  shaped.samples_per_tile = 600;
  shaped.seed = 5;
  shaped.durations = ostrel_synth::DurationSpread::HeavyTailed;
  shaped.alignment = ostrel_synth::TileAlignment::Drifting;
  shaped.kernels = 2'000;
  shaped.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
  shaped.name_length = ostrel_synth::NameLength::Short;
  profiles.push_back(
      {"heavy tails, drifting, varying short names", ostrel_synth::generate_profile(shaped)});
  shaped = {};
  shaped.tiles = 4;
  shaped.samples_per_tile = 3'600;
  shaped.seed = 6;
  shaped.durations = ostrel_synth::DurationSpread::Uniform;
  shaped.name_length = ostrel_synth::NameLength::Long;
  profiles.push_back(
      {"uniform durations, long names, long tiles", ostrel_synth::generate_profile(shaped)});
  // Hundreds of phases, each a run of steps on every tile: grouped by phase, more groups than a
  // scan folds before it looks at how its matches come.
  shaped = {};
  shaped.tiles = 5;
  shaped.samples_per_tile = 6'000;
  shaped.seed = 7;
  shaped.alignment = ostrel_synth::TileAlignment::Drifting;
  profiles.push_back({"hundreds of phases", ostrel_synth::generate_profile(shaped)});

  for (const Profile& profile : profiles) {
    SCOPED_TRACE(profile.name);
    for (const Case& c : cases(profile.report)) {
      SCOPED_TRACE(c.name);
      const QueryReport expected = ostrel_test::reference_query(profile.report, c.query);
      ASSERT_GT(expected.matched_sample_count, 0u);
      EXPECT_EQ(ostrel_test::query_report_difference(
                    expected, ostrel_profile::query(profile.report, c.query)),
                "");
    }
  }
}

}  // namespace

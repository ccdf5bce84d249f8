// The synthetic profile generator: determinism and the shape of what it generates.
#include "ostrel_synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_synth::ProfileOptions;

ProfileOptions options(std::uint32_t tiles, std::uint32_t samples, std::uint64_t seed = 1) {
  ProfileOptions result;
  result.tiles = tiles;
  result.samples_per_tile = samples;
  result.seed = seed;
  return result;
}

bool is_bookkeeping(const std::string& name) { return name == "invocations" || name == "reason"; }

TEST(Synth, same_seed_gives_the_same_report) {
  const ProfileReport first = ostrel_synth::generate_profile(options(5, 120, 42));
  EXPECT_EQ(ostrel_synth::generate_profile(options(5, 120, 42)), first);
  EXPECT_NE(ostrel_synth::generate_profile(options(5, 120, 43)), first);
}

TEST(Synth, holds_the_requested_tiles_and_samples) {
  struct Case {
    const char* name;
    std::uint32_t tiles;
    std::uint32_t samples;
  };
  const Case cases[] = {
      {"no tiles", 0, 10},        {"no samples", 3, 0},     {"one sample", 1, 1},
      {"a partial phase", 7, 53}, {"many phases", 4, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileReport report = ostrel_synth::generate_profile(options(c.tiles, c.samples));
    EXPECT_EQ(report.clock_hz, ProfileOptions{}.clock_hz);
    ASSERT_EQ(report.tiles.size(), c.tiles);
    for (std::uint32_t t = 0; t < c.tiles; ++t) {
      EXPECT_EQ(report.tiles[t].physical_tile, t);
      EXPECT_EQ(report.tiles[t].samples.size(), c.samples);
    }
  }
}

TEST(Synth, every_phase_synchronizes_exchanges_and_computes) {
  const ProfileReport report = ostrel_synth::generate_profile(options(12, 400));
  std::set<ProfileStepKind> kinds;
  std::set<std::string> kernels;
  for (const auto& tile : report.tiles) {
    SCOPED_TRACE(tile.physical_tile);
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const CycleSample& sample = tile.samples[i];
      const auto& step = sample.step;
      kinds.insert(step.kind);
      EXPECT_NE(ostrel_package::duration(sample), 0u);
      EXPECT_FALSE(step.operation.empty());
      if (i > 0) {
        EXPECT_EQ(sample.start_cycle, tile.samples[i - 1].end_cycle) << "gap at " << i;
      }
      // A phase opens with its barrier, then exchanges.
      if (i > 0 && step.kind == ProfileStepKind::Exchange) {
        EXPECT_EQ(tile.samples[i - 1].step.kind, ProfileStepKind::Synchronization);
      }
      if (step.kind == ProfileStepKind::Compute) {
        EXPECT_GT(step.kernel.size(), 15u) << step.kernel;
        kernels.insert(step.kernel);
      } else {
        EXPECT_TRUE(step.kernel.empty());
      }
      if (step.kind == ProfileStepKind::Exchange) {
        EXPECT_EQ(step.exchange_event_cycles, ostrel_package::duration(sample));
        std::set<ostrel_package::ExchangeActivityKind> roles;
        for (const auto& activity : step.exchange_activities) {
          roles.insert(activity.kind);
          EXPECT_LT(activity.start_cycle, activity.end_cycle);
          EXPECT_LE(activity.end_cycle, step.exchange_event_cycles);
        }
        EXPECT_TRUE(roles.contains(ostrel_package::ExchangeActivityKind::Send));
        EXPECT_TRUE(roles.contains(ostrel_package::ExchangeActivityKind::Receive));
      } else {
        EXPECT_TRUE(step.exchange_activities.empty());
        EXPECT_EQ(step.exchange_event_cycles, 0u);
      }
    }
  }
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_GE(kernels.size(), 10u);
  EXPECT_TRUE(std::ranges::any_of(report.tiles.front().samples, [](const CycleSample& sample) {
    return sample.step.exchange_activities.size() > 2;
  })) << "no partner-busy activity";
  EXPECT_GT(report.tiles.front().samples.back().step.epoch, 0u) << "the program never repeats";
}

TEST(Synth, counters_start_apart_and_wrap_mid_profile) {
  ProfileOptions wrapping = options(16, 600);
  ProfileOptions plain = wrapping;
  plain.wrap = false;
  for (const ProfileOptions& o : {wrapping, plain}) {
    SCOPED_TRACE(o.wrap ? "wrap" : "no wrap");
    const ProfileReport report = ostrel_synth::generate_profile(o);
    std::set<std::uint32_t> first_starts;
    std::size_t wrapped_tiles = 0;
    for (const auto& tile : report.tiles) {
      first_starts.insert(tile.samples.front().start_cycle);
      const auto wraps = [](const CycleSample& sample) {
        return sample.end_cycle < sample.start_cycle;
      };
      const auto wrap = std::ranges::find_if(tile.samples, wraps);
      const auto position = wrap - tile.samples.begin();
      if (wrap == tile.samples.end()) continue;
      ++wrapped_tiles;
      // Not in the first or the last few steps: in the middle of the profile.
      EXPECT_GT(position, 20);
      EXPECT_LT(position, static_cast<std::ptrdiff_t>(tile.samples.size()) - 20);
    }
    EXPECT_GT(first_starts.size(), 1u);
    EXPECT_EQ(wrapped_tiles, o.wrap ? report.tiles.size() : 0u);
  }
}

TEST(Synth, steps_carry_two_to_four_metadata_entries) {
  const ProfileReport report = ostrel_synth::generate_profile(options(8, 500));
  std::set<std::string> names;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& metadata = sample.step.metadata;
      ASSERT_GE(metadata.size(), 2u);
      ASSERT_LE(metadata.size(), 4u);
      EXPECT_EQ(metadata.front().name, "block");
      EXPECT_EQ(metadata.front().value, std::to_string(sample.step.phase));
      for (const auto& entry : metadata) {
        names.insert(entry.name);
        if (entry.name == "invocations") {
          EXPECT_EQ(sample.step.kind, ProfileStepKind::Compute);
          EXPECT_GT(std::stoul(entry.value), 1u);
        }
      }
    }
  }
  for (const char* name : {"block", "kernelSpec", "invocations", "reason"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST(Synth, dimensions_follow_the_options) {
  ProfileOptions o = options(4, 300);
  o.min_dimensions = 3;
  o.max_dimensions = 3;
  const ProfileReport report = ostrel_synth::generate_profile(o);
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& metadata = sample.step.metadata;
      const auto dimensions = std::ranges::count_if(
          metadata, [](const auto& entry) { return !is_bookkeeping(entry.name); });
      ASSERT_EQ(dimensions, 3);
      EXPECT_EQ(metadata[0].name, "block");
      EXPECT_EQ(metadata[1].name, "kernelSpec");
      EXPECT_EQ(metadata[2].name, "layer");
    }
  }
}

TEST(Synth, kernel_names_are_distinct_and_long) {
  const auto names = ostrel_synth::kernel_names(500);
  ASSERT_EQ(names.size(), 500u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const auto& name : names) EXPECT_GT(name.size(), 15u) << name;
  EXPECT_EQ(names.front(), "gemm_f16_128x64_accumulate");
}

}  // namespace

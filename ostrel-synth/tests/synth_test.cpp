// The synthetic profile generator: determinism and the shape of what it generates.
#include "ostrel_synth/synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tile_batches.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_synth::DurationSpread;
using ostrel_synth::KernelPlacement;
using ostrel_synth::NameLength;
using ostrel_synth::ProfileOptions;
using ostrel_synth::TileAlignment;

// Sets just the size and the seed; every other option keeps its default, so a test that relies on
// a different setting changes it on the returned value.
ProfileOptions options(std::uint32_t tiles, std::uint32_t samples, std::uint64_t seed = 1) {
  ProfileOptions result;
  result.tiles = tiles;
  result.samples_per_tile = samples;
  result.seed = seed;
  return result;
}

// These two metadata names do not count as dimensions, so the dimension test leaves them out when
// it compares a step's entries with the requested number.
bool is_bookkeeping(const std::string& name) { return name == "invocations" || name == "reason"; }

// FNV-1a over every field of a report, lengths included, so that reports differing anywhere
// differ here too.
class Digest {
 public:
  // Folds the fields in a fixed order, each list's size before its elements. The stored digests
  // below depend on this order: adding, dropping or moving a field here changes them even when the
  // generator stays the same.
  explicit Digest(const ProfileReport& report) {
    number(report.clock_hz);
    number(report.tiles.size());
    for (const auto& tile : report.tiles) {
      number(tile.physical_tile);
      number(tile.samples.size());
      for (const auto& sample : tile.samples) {
        const auto& step = sample.step;
        number(sample.start_cycle);
        number(sample.end_cycle);
        number(step.local_index);
        number(step.phase);
        number(step.epoch);
        text(step.operation);
        // The enum's numeric value goes into the hash, so renumbering the step kinds would change
        // the digests too. The activity kinds below are treated the same way.
        number(static_cast<std::uint64_t>(step.kind));
        text(step.kernel);
        number(step.metadata.size());
        for (const auto& entry : step.metadata) {
          text(entry.name);
          text(entry.value);
        }
        number(step.exchange_activities.size());
        for (const auto& activity : step.exchange_activities) {
          number(static_cast<std::uint64_t>(activity.kind));
          number(activity.start_cycle);
          number(activity.end_cycle);
        }
        number(step.exchange_event_cycles);
      }
    }
  }

  std::uint64_t value() const { return hash_; }

 private:
  // Exclusive-or first, then multiply, is what makes this FNV-1a; the product wraps modulo 2^64.
  // The mask matters because `number` passes shifted values with their higher bits still set.
  void byte(std::uint64_t value) {
    hash_ ^= value & 0xff;
    hash_ *= 1'099'511'628'211u;
  }
  // Feeds eight bytes, lowest first, whatever the width of the field, so the digest does not
  // depend on the host's byte order. For example, 258 gives 2, 1 and then six zeros.
  void number(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(value >> (8 * i));
  }
  // The length after the bytes keeps neighbouring texts apart: without it "ab" then "c" would hash
  // like "a" then "bc".
  void text(std::string_view value) {
    for (const char c : value) byte(static_cast<unsigned char>(c));
    number(value.size());
  }

  std::uint64_t hash_ = 14'695'981'039'346'656'037u;
};

// The compute samples of a report.
std::vector<const CycleSample*> compute_samples(const ProfileReport& report) {
  // The result points into `report` and owns nothing, so the report must stay alive and unchanged
  // while the pointers are used. Callers therefore hold it in a named local instead of passing a
  // temporary. Order is tile by tile, then by sample.
  std::vector<const CycleSample*> result;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      if (sample.step.kind == ProfileStepKind::Compute) result.push_back(&sample);
    }
  }
  return result;
}

TEST(Synth, same_seed_gives_the_same_report) {
  const ProfileReport first = ostrel_synth::generate_profile(options(5, 120, 42));
  EXPECT_EQ(ostrel_synth::generate_profile(options(5, 120, 42)), first);
  // Without this check, a generator that ignored its seed would still pass the line above.
  EXPECT_NE(ostrel_synth::generate_profile(options(5, 120, 43)), first);
}

// Digests of the reports generated before the shape options existed: tests, examples and stored
// profiles rely on the same seed giving the same report, so the defaults must not change it.
TEST(Synth, defaults_give_the_reports_they_always_gave) {
  struct Case {
    const char* name;
    ProfileOptions options;
    std::uint64_t digest;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", ProfileOptions{}, 0x8e18'bd47'823e'ff9e});
  cases.push_back({"another seed", options(5, 120, 42), 0xa9c1'2f34'1580'b995});
  cases.push_back({"no wrap", options(16, 600), 0x1995'b27e'ac31'fc51});
  // Edits through `cases.back()` reach the entry pushed last, so they have to stay directly below
  // their own `push_back`; a case inserted between them would take over the settings.
  cases.back().options.wrap = false;
  cases.push_back({"more dimensions", options(4, 300), 0xa735'9c26'cc99'9473});
  cases.back().options.min_dimensions = 3;
  cases.back().options.max_dimensions = 5;
  cases.push_back({"another program", options(3, 1000, 9), 0x543f'd1ce'5a41'b0d8});
  cases.back().options.kernels = 500;
  cases.back().options.phases_per_epoch = 7;
  cases.back().options.max_compute_steps = 5;
  cases.back().options.max_entry_skew = 0;
  // With no tiles, only the clock and a zero tile count are hashed, sixteen bytes in all.
  cases.push_back({"no tiles", options(0, 200), 0xca94'0fb5'5d14'8eca});
  cases.push_back({"one sample", options(1, 1), 0x9977'd105'a94f'bf1c});
  cases.back().options.clock_hz = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A mismatch shows just two hashes and not which field moved; the trace above at least names
    // the case.
    EXPECT_EQ(Digest(ostrel_synth::generate_profile(c.options)).value(), c.digest);
  }
}

// Every shape option, each away from its default, so that each changes the draws it takes.
std::vector<std::pair<const char*, ProfileOptions>> shapes() {
  // All entries start from the same tiles, samples and seed, so they differ only in the options
  // set after each `emplace_back`.
  std::vector<std::pair<const char*, ProfileOptions>> result;
  result.emplace_back("defaults", options(7, 130, 5));
  result.emplace_back("uniform durations, drifting", options(7, 130, 5));
  result.back().second.durations = DurationSpread::Uniform;
  result.back().second.alignment = TileAlignment::Drifting;
  result.emplace_back("heavy-tailed durations", options(7, 130, 5));
  result.back().second.durations = DurationSpread::HeavyTailed;
  result.emplace_back("varying kernels, short names", options(7, 130, 5));
  result.back().second.kernels = 2000;
  result.back().second.kernel_placement = KernelPlacement::VaryingPerTile;
  result.back().second.name_length = NameLength::Short;
  result.emplace_back("long names, no wrap", options(7, 130, 5));
  result.back().second.name_length = NameLength::Long;
  result.back().second.wrap = false;
  return result;
}

TEST(Synth, tiles_come_the_same_in_batches_of_any_size) {
  for (const auto& [name, shape] : shapes()) {
    SCOPED_TRACE(name);
    const ProfileReport whole = ostrel_synth::generate_profile(shape);
    // Seven tiles against these sizes cover even and uneven splits: 2 leaves a last batch of one
    // (2+2+2+1), as does 3 (3+3+1), 7 fits exactly and 100 exceeds the tile count. A size of 0
    // must also deliver the whole report.
    for (const std::uint32_t batch : {0u, 1u, 2u, 3u, 7u, 100u}) {
      SCOPED_TRACE(batch);
      // The callback delivers tiles and no clock, so the clock is filled in here for the
      // comparison to hold. Tiles are appended as they arrive, which means equality also proves
      // that they come in tile order.
      ProfileReport streamed{shape.clock_hz, {}};
      ostrel_synth::detail::generate_in_batches(
          shape, batch,
          [&](ostrel_package::TileProfile&& tile) { streamed.tiles.push_back(std::move(tile)); });
      EXPECT_EQ(streamed, whole);
    }
    // The same check for the entry point that takes no batch size.
    ProfileReport streamed{shape.clock_hz, {}};
    ostrel_synth::generate_tiles(shape, [&](ostrel_package::TileProfile&& tile) {
      streamed.tiles.push_back(std::move(tile));
    });
    EXPECT_EQ(streamed, whole);
  }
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
    // An assertion rather than an expectation, because the loop below indexes up to `c.tiles` and
    // would read past the end of a shorter vector.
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
        // Compares raw counter values, which also works across a wrap, since both sides have
        // wrapped alike.
        EXPECT_EQ(sample.start_cycle, tile.samples[i - 1].end_cycle) << "gap at " << i;
      }
      // A phase opens with its barrier, then exchanges.
      if (i > 0 && step.kind == ProfileStepKind::Exchange) {
        // The first sample has no predecessor to look at, hence the `i > 0` in the condition.
        EXPECT_EQ(tile.samples[i - 1].step.kind, ProfileStepKind::Synchronization);
      }
      if (step.kind == ProfileStepKind::Compute) {
        EXPECT_GT(step.kernel.size(), 15u) << step.kernel;
        kernels.insert(step.kernel);
      } else {
        EXPECT_TRUE(step.kernel.empty());
      }
      if (step.kind == ProfileStepKind::Exchange) {
        // The activities are bounded by this value below, so their cycles count from the start of
        // the step and not on the tile's counter: in a step of 300 cycles they lie between 0 and
        // 300.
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
  // Each exchange must already hold a send and a receive, so more than two activities means an
  // extra one. One such step on the first tile is enough.
  EXPECT_TRUE(std::ranges::any_of(report.tiles.front().samples, [](const CycleSample& sample) {
    return sample.step.exchange_activities.size() > 2;
  })) << "no partner-busy activity";
  EXPECT_GT(report.tiles.front().samples.back().step.epoch, 0u) << "the program never repeats";
}

TEST(Synth, counters_start_apart_and_wrap_mid_profile) {
  // The variants are copied from this one, so `drifting` keeps its wrap setting and differs in
  // alignment and durations alone.
  ProfileOptions wrapping = options(16, 600);
  ProfileOptions plain = wrapping;
  plain.wrap = false;
  ProfileOptions drifting = wrapping;
  drifting.alignment = TileAlignment::Drifting;
  drifting.durations = DurationSpread::Uniform;
  for (const ProfileOptions& o : {wrapping, plain, drifting}) {
    SCOPED_TRACE(o.wrap ? "wrap" : "no wrap");
    SCOPED_TRACE(o.alignment == TileAlignment::Drifting ? "drifting" : "barriers");
    const ProfileReport report = ostrel_synth::generate_profile(o);
    std::set<std::uint32_t> first_starts;
    std::size_t wrapped_tiles = 0;
    for (const auto& tile : report.tiles) {
      first_starts.insert(tile.samples.front().start_cycle);
      const auto wraps = [](const CycleSample& sample) {
        // Cycle counters are 32 bits wide, so a step that crosses 2^32 ends below its start: 20
        // cycles from 4,294,967,290 end at 14. A wrap in the gap between two drifting steps would
        // not be found this way, so the test requires it to fall inside a step.
        return sample.end_cycle < sample.start_cycle;
      };
      const auto wrap = std::ranges::find_if(tile.samples, wraps);
      const auto position = wrap - tile.samples.begin();
      if (wrap == tile.samples.end()) continue;
      ++wrapped_tiles;
      // Not in the first or the last few steps: in the middle of the profile.
      EXPECT_GT(position, 20);
      // With 600 samples the wrapping step must lie at index 21 to 579. The cast keeps the
      // comparison between signed values.
      EXPECT_LT(position, static_cast<std::ptrdiff_t>(tile.samples.size()) - 20);
    }
    EXPECT_GT(first_starts.size(), 1u);
    // All tiles must wrap, or none; a report in which just some do fails.
    EXPECT_EQ(wrapped_tiles, o.wrap ? report.tiles.size() : 0u);
  }
}

TEST(Synth, steps_carry_two_to_four_metadata_entries) {
  const ProfileReport report = ostrel_synth::generate_profile(options(8, 500));
  std::set<std::string> names;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& metadata = sample.step.metadata;
      // Must stop the test on failure, because `front()` below is undefined on an empty list.
      ASSERT_GE(metadata.size(), 2u);
      ASSERT_LE(metadata.size(), 4u);
      EXPECT_EQ(metadata.front().name, "block");
      EXPECT_EQ(metadata.front().value, std::to_string(sample.step.phase));
      for (const auto& entry : metadata) {
        names.insert(entry.name);
        if (entry.name == "invocations") {
          EXPECT_EQ(sample.step.kind, ProfileStepKind::Compute);
          // The entry appears only when a kernel ran more than once, so a value of 1 is an error.
          // `std::stoul` throws on text that is not a number, which fails the test as well.
          EXPECT_GT(std::stoul(entry.value), 1u);
        }
      }
    }
  }
  // Collected over the whole report, because a single step need not carry every one of these.
  for (const char* name : {"block", "kernelSpec", "invocations", "reason"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
}

TEST(Synth, dimensions_follow_the_options) {
  ProfileOptions o = options(4, 300);
  // Equal bounds pin the count, so each step must have exactly three dimensions.
  o.min_dimensions = 3;
  o.max_dimensions = 3;
  const ProfileReport report = ostrel_synth::generate_profile(o);
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& metadata = sample.step.metadata;
      const auto dimensions = std::ranges::count_if(
          metadata, [](const auto& entry) { return !is_bookkeeping(entry.name); });
      // Guards the indexing below: three counted dimensions mean at least three entries. The fixed
      // positions also require the dimensions to come before any bookkeeping entry.
      ASSERT_EQ(dimensions, 3);
      EXPECT_EQ(metadata[0].name, "block");
      EXPECT_EQ(metadata[1].name, "kernelSpec");
      EXPECT_EQ(metadata[2].name, "layer");
    }
  }
}

TEST(Synth, kernel_names_are_distinct_and_of_their_length) {
  struct Case {
    const char* name;
    NameLength length;
    std::size_t shortest;
    std::size_t longest;
    const char* first;
  };
  // The expected first names tie in with the limits: "gemm_0" has 6 characters, the shortest
  // allowed for short names. The typical one has 26, and four more characters bring the long one
  // to its minimum of 30.
  const Case cases[] = {
      {"typical", NameLength::Typical, 16, 43, "gemm_f16_128x64_accumulate"},
      {"short", NameLength::Short, 6, 15, "gemm_0"},
      {"long", NameLength::Long, 30, 60, "gemm_f16_128x64_accumulate_pip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto names = ostrel_synth::kernel_names(50'000, c.length);
    ASSERT_EQ(names.size(), 50'000u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    std::set<std::size_t> lengths;
    for (const auto& name : names) {
      ASSERT_GE(name.size(), c.shortest) << name;
      ASSERT_LE(name.size(), c.longest) << name;
      lengths.insert(name.size());
    }
    EXPECT_EQ(names.front(), c.first);
    EXPECT_GE(lengths.size(), 5u) << "lengths do not vary";

    // A profile draws its kernels from these names.
    ProfileOptions o = options(6, 200);
    // Has to equal the count passed to `kernel_names` above, so that the profile and `known` use
    // the same pool of names.
    o.kernels = 50'000;
    o.kernel_placement = KernelPlacement::VaryingPerTile;
    o.name_length = c.length;
    const std::set<std::string> known(names.begin(), names.end());
    const ProfileReport report = ostrel_synth::generate_profile(o);
    for (const CycleSample* sample : compute_samples(report)) {
      ASSERT_TRUE(known.contains(sample->step.kernel)) << sample->step.kernel;
    }
  }
}

TEST(Synth, compute_durations_follow_their_spread) {
  // The bounds below are partly statistical, but the fixed seed makes the outcome repeatable. The
  // blocks share `o`, and each sets its own spread before generating.
  ProfileOptions o = options(20, 2000, 3);
  o.durations = DurationSpread::Narrow;
  {
    SCOPED_TRACE("narrow");
    // Within a tenth either way of one typical length per kernel.
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> ranges;
    const ProfileReport report = ostrel_synth::generate_profile(o);
    for (const CycleSample* sample : compute_samples(report)) {
      const std::uint32_t cycles = ostrel_package::duration(*sample);
      // Inserts only at a kernel's first sample, with shortest and longest both equal to it; later
      // samples leave the entry in place and widen it below.
      auto [range, added] = ranges.try_emplace(sample->step.kernel, cycles, cycles);
      range->second.first = std::min(range->second.first, cycles);
      range->second.second = std::max(range->second.second, cycles);
    }
    ASSERT_GE(ranges.size(), 10u);
    for (const auto& [kernel, range] : ranges) {
      // 360 is nine tenths of 400 and 13,200 is eleven tenths of 12,000, so typical lengths from
      // 400 to 12,000 cycles fit.
      EXPECT_GE(range.first, 360u) << kernel;
      EXPECT_LE(range.second, 13'200u) << kernel;
      // A tenth either way allows longest to shortest at most 11 to 9, written without division.
      // The extra 9 leaves one cycle for rounding: with a shortest of 900, a longest of 1,101
      // passes (9,909 on both sides) and 1,102 fails.
      EXPECT_LE(range.second * 9, range.first * 11 + 9) << kernel;
    }
  }
  {
    SCOPED_TRACE("uniform");
    o.durations = DurationSpread::Uniform;
    // Starts at the maximum so that the first sample replaces it. Without any compute samples it
    // stays there and the upper check on `shortest` fails, so an empty result cannot pass.
    std::uint32_t shortest = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t longest = 0;
    const ProfileReport report = ostrel_synth::generate_profile(o);
    for (const CycleSample* sample : compute_samples(report)) {
      shortest = std::min(shortest, ostrel_package::duration(*sample));
      longest = std::max(longest, ostrel_package::duration(*sample));
    }
    EXPECT_GE(shortest, 50u);
    // This check and the next one make sure that the draws come close to both ends of the range,
    // not merely that they stay inside it.
    EXPECT_LT(shortest, 100u);
    EXPECT_GT(longest, 19'900u);
    EXPECT_LE(longest, 20'000u);
  }
  {
    SCOPED_TRACE("heavy-tailed");
    o.durations = DurationSpread::HeavyTailed;
    const ProfileReport report = ostrel_synth::generate_profile(o);
    const auto samples = compute_samples(report);
    // More than x cycles with a chance of 50 / x.
    std::size_t above_5000 = 0;
    std::size_t above_100000 = 0;
    for (const CycleSample* sample : samples) {
      const std::uint32_t cycles = ostrel_package::duration(*sample);
      ASSERT_GE(cycles, 50u);
      ASSERT_LE(cycles, std::uint32_t{1} << 31);
      above_5000 += cycles > 5'000 ? 1 : 0;
      above_100000 += cycles > 100'000 ? 1 : 0;
    }
    // 50 / 5,000 is one sample in a hundred, and the limits are half and double that: of 10,000
    // samples about 100 are expected, and 51 to 199 pass.
    EXPECT_GT(above_5000, samples.size() / 200);
    EXPECT_LT(above_5000, samples.size() / 50);
    EXPECT_GT(above_100000, 0u);
    // 50 / 100,000 is one in 2,000, and four times that is the limit. So few samples are expected
    // here that the lower check asks for just one.
    EXPECT_LT(above_100000, samples.size() / 500);
  }
}

TEST(Synth, kernels_at_a_position_follow_their_placement) {
  struct Case {
    const char* name;
    KernelPlacement placement;
    std::size_t fewest_kernels;
    std::size_t most_kernels;
  };
  // The upper limit for varying placement is the size of the kernel pool set below and must change
  // with it. With the same kernels on every tile, at most 72 of those 2,000 may appear.
  const Case cases[] = {
      {"same on every tile", KernelPlacement::SameOnEveryTile, 10, 24 * 3},
      {"varying per tile", KernelPlacement::VaryingPerTile, 1'500, 2'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileOptions o = options(16, 600);
    o.kernels = 2'000;
    o.kernel_placement = c.placement;
    const ProfileReport report = ostrel_synth::generate_profile(o);
    std::map<std::uint32_t, std::set<std::string>> kernels_at;
    std::set<std::string> kernels;
    for (const CycleSample* sample : compute_samples(report)) {
      // Equal `local_index` values mark the same step on different tiles, so each set gathers what
      // the tiles run at that step.
      kernels_at[sample->step.local_index].insert(sample->step.kernel);
      kernels.insert(sample->step.kernel);
      // The operation names the kernel's family either way.
      const std::string& operation = sample->step.operation;
      // Takes the part after the last slash: "a/b/gemm" gives "gemm". Without a slash, `npos + 1`
      // wraps to 0 and the whole text is used.
      const std::string family = operation.substr(operation.rfind('/') + 1);
      // The underscore makes the family match as a whole word, so "gemm" does not accept a kernel
      // called "gemmx_1".
      EXPECT_TRUE(sample->step.kernel.starts_with(family + "_"))
          << sample->step.kernel << " in " << operation;
    }
    EXPECT_GE(kernels.size(), c.fewest_kernels);
    EXPECT_LE(kernels.size(), c.most_kernels);
    const auto varied = std::ranges::count_if(
        kernels_at, [](const auto& position) { return position.second.size() > 1; });
    if (c.placement == KernelPlacement::SameOnEveryTile) {
      EXPECT_EQ(varied, 0);
    } else {
      // More than half is enough, since independent picks may coincide at some positions.
      EXPECT_GT(varied, static_cast<std::ptrdiff_t>(kernels_at.size() / 2));
    }
  }
}

TEST(Synth, tiles_meet_at_barriers_or_drift_with_gaps) {
  struct Case {
    const char* name;
    TileAlignment alignment;
    std::uint32_t shortest_gap;
    std::uint32_t longest_gap;
  };
  // Both limits are compared for equality below, so for drifting tiles gaps of exactly 1 and
  // exactly 100 cycles must each occur among the 4,990 gaps of the report.
  const Case cases[] = {
      {"barriers", TileAlignment::Barriers, 0, 0},
      {"drifting", TileAlignment::Drifting, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileOptions o = options(10, 500);
    o.alignment = c.alignment;
    const ProfileReport report = ostrel_synth::generate_profile(o);
    std::set<std::uint32_t> gaps;
    // The counter values at which the tiles end each synchronization step.
    std::map<std::uint32_t, std::set<std::uint32_t>> sync_ends;
    for (const auto& tile : report.tiles) {
      for (std::size_t i = 0; i < tile.samples.size(); ++i) {
        const CycleSample& sample = tile.samples[i];
        // Unsigned subtraction gives the right gap across a wrap: from 4,294,967,290 to 4 is 10.
        // Overlapping steps would show up as a huge gap and break the upper limit.
        if (i > 0) gaps.insert(sample.start_cycle - tile.samples[i - 1].end_cycle);
        if (sample.step.kind == ProfileStepKind::Synchronization) {
          sync_ends[sample.step.local_index].insert(sample.end_cycle);
          // At barriers the length of this step depends on how long a tile waits for the others,
          // so a range is checked for drifting tiles only.
          if (c.alignment == TileAlignment::Drifting) {
            EXPECT_GE(ostrel_package::duration(sample), 20u);
            EXPECT_LE(ostrel_package::duration(sample), 400u);
          }
        }
      }
    }
    ASSERT_FALSE(gaps.empty());
    EXPECT_EQ(*gaps.begin(), c.shortest_gap);
    EXPECT_EQ(*gaps.rbegin(), c.longest_gap);
    // Makes sure the loop below has enough positions to judge; on an empty map it would pass
    // without checking anything.
    ASSERT_GT(sync_ends.size(), 10u);
    for (const auto& [position, ends] : sync_ends) {
      SCOPED_TRACE(position);
      if (c.alignment == TileAlignment::Barriers) {
        // One shared end value means that the tiles leave the barrier together, even though their
        // counters start apart.
        EXPECT_EQ(ends.size(), 1u);
      } else if (position > 0) {
        // Drifting tiles must disagree at every later synchronization step; position 0 is exempt.
        EXPECT_GT(ends.size(), 1u);
      }
    }
  }
}

}  // namespace

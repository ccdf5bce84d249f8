// Synthetic profile reports shaped like a real bulk-synchronous program, for benchmarks, tests and
// tools. Deterministic: the same options give the same report on every machine. Pure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel_package/profile.h"

namespace ostrel_synth {

/// What to generate. Every tile runs the same program of phases, repeated epoch after epoch; in
/// each phase a tile waits at a barrier (a synchronization step), exchanges data (an exchange
/// step with send, receive and partner-busy activities) and runs one or more compute steps.
///
/// Ranges given as a minimum and a maximum are inclusive; a maximum below its minimum reads as
/// the minimum.
struct ProfileOptions {
  std::uint32_t tiles = 16;              ///< physical tiles 0 to `tiles` − 1, in that order
  std::uint32_t samples_per_tile = 200;  ///< every tile holds exactly this many samples
  std::uint64_t seed = 1;                ///< seeds the `std::mt19937_64` all draws come from
  std::uint64_t clock_hz = 1'330'000'000;
  std::uint32_t kernels = 40;            ///< distinct kernel names the program draws from
  std::uint32_t phases_per_epoch = 24;   ///< phases of the program before it repeats
  std::uint32_t max_compute_steps = 3;   ///< compute steps per phase: 1 to this many
  std::uint32_t min_dimensions = 1;      ///< descriptive metadata entries per step, "block"
  std::uint32_t max_dimensions = 2;      ///< first; bookkeeping entries come on top
  std::uint32_t max_entry_skew = 3'000;  ///< tiles enter up to this many cycles apart
  /// Place the counters so that they wrap from 2^32 − 1 to 0 between a quarter and three
  /// quarters into the profile; otherwise every counter stays below 2^31 + the profile length.
  bool wrap = true;
};

/// Returns a report of `options.tiles` tiles with `options.samples_per_tile` samples each.
///
/// Per phase and tile: a synchronization step from the tile's arrival up to the barrier (for the
/// first phase, from the tile's entry, so that tiles start at different counter values); an
/// exchange step whose `exchange_event_cycles` is its length and whose activities lie within it;
/// then the phase's compute steps, each running a kernel whose name is too long for a short-string
/// buffer (for instance "gemm_f16_128x64_accumulate"). Now and then a tile has nothing to do and
/// an idle step stands in for a compute step. A tile's samples follow each other without gaps.
///
/// Every step has 2 to 4 metadata entries by default: `min_dimensions` to `max_dimensions`
/// descriptive ones ("block", then "kernelSpec", "layer", "tileShape") and, on some steps,
/// "invocations" (compute steps only, above 1) and "reason"; a step left with fewer than two
/// entries gets a "reason".
[[nodiscard]] ostrel_package::ProfileReport generate_profile(const ProfileOptions& options);

/// Returns the first `count` kernel names of the generator, all distinct and longer than 15
/// characters; a generated profile with `kernels` = `count` draws its kernels from these.
[[nodiscard]] std::vector<std::string> kernel_names(std::uint32_t count);

}  // namespace ostrel_synth

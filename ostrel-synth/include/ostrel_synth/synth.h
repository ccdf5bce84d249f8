// Synthetic profile reports shaped like a real bulk-synchronous program, for benchmarks, tests and
// tools. Deterministic: the same options give the same report on every machine. Pure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ostrel_package/profile.h"

namespace ostrel_synth {

/// How long a compute step lasts.
enum class DurationSpread {
  Narrow,       ///< within a tenth either way of its kernel's typical length (400 to 12,000)
  Uniform,      ///< anywhere from 50 to 20,000 cycles, whatever the kernel
  HeavyTailed,  ///< 50 cycles or more, the chance of more than x falling as 50 / x, up to 2^31
};

/// Which kernel a compute step runs.
enum class KernelPlacement {
  SameOnEveryTile,  ///< the program's: every tile runs the same kernel at a sample position
  VaryingPerTile,   ///< drawn anew for every step of every tile from all `kernels`
};

/// How long kernel names are.
enum class NameLength {
  Typical,  ///< 22 to 43 bytes, such as "gemm_f16_128x64_accumulate"
  Short,    ///< at most 15 bytes, within a short-string buffer, such as "gemm_384"
  Long,     ///< 30 to 60 bytes
};

/// How the tiles' steps line up.
enum class TileAlignment {
  Barriers,  ///< every phase starts on every tile at one barrier; no gaps between samples
  Drifting,  ///< no common barrier: each tile runs at its own pace, with small gaps between steps
};

/// What to generate. Every tile runs the same program of phases, repeated epoch after epoch; in
/// each phase a tile waits at a barrier (a synchronization step), exchanges data (an exchange
/// step with send, receive and partner-busy activities) and runs one or more compute steps.
/// The defaults give the same reports as before the shape options below existed.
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
  DurationSpread durations = DurationSpread::Narrow;
  /// With `SameOnEveryTile` a profile uses at most `phases_per_epoch` × `max_compute_steps`
  /// of the `kernels`; varying reaches all of them on a large enough profile.
  KernelPlacement kernel_placement = KernelPlacement::SameOnEveryTile;
  NameLength name_length = NameLength::Typical;
  TileAlignment alignment = TileAlignment::Barriers;
};

/// Returns a report of `options.tiles` tiles with `options.samples_per_tile` samples each.
///
/// Per phase and tile: a synchronization step from the tile's arrival up to the barrier (for the
/// first phase, from the tile's entry, so that tiles start at different counter values); an
/// exchange step whose `exchange_event_cycles` is its length and whose activities lie within it;
/// then the phase's compute steps, each running a kernel (see `kernel_names`). Now and then a
/// tile has nothing to do and an idle step stands in for a compute step. With aligned tiles, a
/// tile's samples follow each other without gaps; drifting tiles wait 20 to 400 cycles at a
/// synchronization step of their own and leave 1 to 100 cycles between steps.
///
/// Every step has 2 to 4 metadata entries by default: `min_dimensions` to `max_dimensions`
/// descriptive ones ("block", then "kernelSpec", "layer", "tileShape") and, on some steps,
/// "invocations" (compute steps only, above 1) and "reason"; a step left with fewer than two
/// entries gets a "reason".
///
/// Counter values are the cycle count modulo 2^32, however long the profile, and no sample lasts
/// 2^32 cycles or more: with heavy-tailed durations a tile's steps of one phase are cut to last
/// about 2^31 cycles at most, so that the wait at the next barrier fits too. A profile is not cut
/// to span less than 2^32 cycles, though: one that does (possible with heavy-tailed durations on
/// many phases) keeps its exact durations, but its samples can be placed on a common time axis
/// only modulo 2^32, so offsets and spans computed from it repeat.
[[nodiscard]] ostrel_package::ProfileReport generate_profile(const ProfileOptions& options);

/// Calls `sink` with each tile that `generate_profile(options)` holds, equal to it and in the
/// same order, without holding the whole report: for profiles too large to keep in memory. The
/// report's `clock_hz` is `options.clock_hz`.
///
/// Every tile's steps come from one sequence of draws that runs through all tiles phase by
/// phase, so the sequence is replayed for each batch of tiles held at once (about four million
/// samples); a report larger than that costs a replay of all draws, without building the other
/// tiles' samples, per batch.
void generate_tiles(const ProfileOptions& options,
                    const std::function<void(ostrel_package::TileProfile&&)>& sink);

/// Returns the first `count` kernel names of the given length, all distinct; a generated profile
/// with `kernels` = `count` draws its kernels from these. Typical and long names are longer than
/// 15 bytes, short ones are not.
[[nodiscard]] std::vector<std::string> kernel_names(std::uint32_t count,
                                                    NameLength length = NameLength::Typical);

}  // namespace ostrel_synth

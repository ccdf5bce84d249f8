// The facts a person checks before trusting a profile: its size, its time axis (the common
// origin, the entry span the crop removes, each tile's entry skew), the samples no query will ever
// see, counters that wrap or seem to run backwards, and what every analysis will read otherwise
// than meant. Pure functions of a profile table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

/// How far after the common origin a tile's first sample starts.
struct EntrySkew {
  std::uint32_t physical_tile = 0;
  std::uint64_t cycles = 0;

  friend bool operator==(const EntrySkew&, const EntrySkew&) = default;
};

/// A sample whose end lies before its start: by the wrap-aware reading of the counter, it ends
/// more than 2^31 cycles after it starts, a run of nearly a whole counter period.
struct BackwardSample {
  std::uint32_t physical_tile = 0;
  std::uint64_t index = 0;  ///< in the tile's list, from 0
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  friend bool operator==(const BackwardSample&, const BackwardSample&) = default;
};

/// The longest lists `profile_facts` keeps.
inline constexpr std::size_t kFactsListLength = 5;

/// What a report holds that every analysis reads as the rules say, yet not as its writer most
/// likely meant: worth a warning.
struct Misreadings {
  /// Physical tiles listed more than once, ascending, each once: a query takes their samples as
  /// one tile's.
  std::vector<std::uint32_t> repeated_tiles;
  /// Tiles whose samples, read in order from the tile's first, reach 2^32 cycles or more past
  /// the common origin, ascending: their offsets on the wrap-aware axis fold back onto earlier
  /// ones. Steps between consecutive samples are taken as the counter's signed 32-bit distance.
  std::vector<std::uint32_t> folding_tiles;
  /// Samples whose kernel is literally "(no kernel)", the name of the group of the samples
  /// without a kernel, which they join when grouped by kernel.
  std::uint64_t kernels_named_as_none = 0;
  /// Metadata values that are literally "(missing)", the name of the group of the samples
  /// without the entry, which theirs join when grouped by it.
  std::uint64_t values_named_as_missing = 0;

  friend bool operator==(const Misreadings&, const Misreadings&) = default;
};

/// Returns what of `table` reads otherwise than meant; see `Misreadings`.
[[nodiscard]] Misreadings find_misreadings(const ostrel_table::ProfileTable& table);

/// The facts about one report.
struct ProfileFacts {
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;          ///< tiles in the report, with or without samples
  std::uint64_t tiles_with_samples = 0;  ///< of them, those with at least one sample
  std::uint64_t sample_count = 0;
  std::array<std::uint64_t, 4> samples_per_kind{};  ///< indexed by `ProfileStepKind`
  std::uint32_t origin = 0;                         ///< the common origin, a counter value
  std::uint64_t entry_span = 0;                     ///< from the origin to the latest tile's entry
  std::uint64_t crop = 0;                           ///< `entry_span`, or 0 on a shared clock
  std::uint64_t span_cycles = 0;
  double span_ms = 0.0;
  /// The largest entry skews, largest first, ties by tile; at most `kFactsListLength`.
  std::vector<EntrySkew> largest_entry_skews;
  /// Samples that no query matches because nothing of them is visible: those that start where
  /// they end, and, apart from them, those that end at or before the crop point.
  std::uint64_t zero_length_samples = 0;
  std::uint64_t samples_before_crop = 0;
  /// Tiles whose counter passes from 2^32 − 1 to 0 between their first sample's start and their
  /// last end, ascending, each once. Samples that run backwards play no part.
  std::vector<std::uint32_t> wrapping_tiles;
  std::uint64_t backward_sample_count = 0;
  /// The first of them in report order; at most `kFactsListLength`.
  std::vector<BackwardSample> backward_samples;
  Misreadings misreadings;

  friend bool operator==(const ProfileFacts&, const ProfileFacts&) = default;
};

/// Returns the facts about `table` on its common time axis, cropped unless `shared_clock`.
[[nodiscard]] ProfileFacts profile_facts(const ostrel_table::ProfileTable& table,
                                         bool shared_clock);
/// Returns the facts about `report`, equal to those about its table: the report is first turned
/// into a table (`table_from_report`), which costs about one table's time and memory beside the
/// report; hold a table to ask often.
[[nodiscard]] ProfileFacts profile_facts(const ostrel_package::ProfileReport& report,
                                         bool shared_clock);

}  // namespace ostrel_profile

// The common time axis of a report: one wrap-aware origin for all tiles, one crop of the initial
// entry span, and every sample placed as a u64 offset from that origin. Pure; allocates nothing.
#pragma once

#include <cstdint>

#include "ostrel_package/profile.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;

/// Returns the common origin: the earliest of the tiles' first-sample starts, judged by signed
/// 32-bit distance from the first tile's first sample, so a tile whose counter already wrapped
/// past 0 counts as later. 0 when no tile has a sample.
[[nodiscard]] std::uint32_t cycle_origin(const ProfileReport& report) noexcept;
[[nodiscard]] std::uint32_t cycle_origin(const ostrel_table::ProfileTable& table) noexcept;

/// Returns the initial entry span: the largest distance, modulo 2^32, from `shared_base` to a
/// tile's first-sample start. 0 when no tile has a sample.
[[nodiscard]] std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                                      std::uint32_t shared_base) noexcept;
[[nodiscard]] std::uint64_t initial_sample_entry_span(const ostrel_table::ProfileTable& table,
                                                      std::uint32_t shared_base) noexcept;

/// Returns `cycles` in milliseconds at `clock_hz` (multiplied by 1000 first, divided second);
/// 0.0 for a clock of 0.
[[nodiscard]] double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept;

/// The axis every sample of one report is placed on.
struct TimeAxis {
  std::uint32_t origin = 0;  ///< counter value at which offsets are 0 before the crop
  std::uint64_t crop = 0;    ///< cycles cut off the front: the entry span, or 0 on a shared clock

  friend bool operator==(const TimeAxis&, const TimeAxis&) = default;
};

/// Returns the report's axis: `cycle_origin`, and the crop `initial_sample_entry_span` unless
/// `shared_clock` says the tiles' counters already agree.
[[nodiscard]] TimeAxis time_axis(const ProfileReport& report, bool shared_clock) noexcept;
[[nodiscard]] TimeAxis time_axis(const ostrel_table::ProfileTable& table,
                                 bool shared_clock) noexcept;

/// Where one sample falls on the axis.
struct SamplePlacement {
  std::uint64_t offset = 0;           ///< start after the crop, never below 0
  std::uint64_t end = 0;              ///< end after the crop, never below 0
  std::uint32_t sample_duration = 0;  ///< `end` − `offset`; 0 means nothing of it is visible

  friend bool operator==(const SamplePlacement&, const SamplePlacement&) = default;
};

/// Returns the placement on `axis` of a sample whose counter read `start_cycle` and `end_cycle`.
/// A sample that straddles the crop point keeps only its part after it; one that ends at or
/// before it has `sample_duration` 0.
[[nodiscard]] constexpr SamplePlacement place_cycles(std::uint32_t start_cycle,
                                                     std::uint32_t end_cycle,
                                                     TimeAxis axis) noexcept {
  // Both terms are below 2^32, so the sum cannot overflow 64 bits.
  const std::uint64_t raw_offset = std::uint32_t(start_cycle - axis.origin);
  const std::uint64_t raw_end = raw_offset + std::uint32_t(end_cycle - start_cycle);
  SamplePlacement placement;
  placement.offset = raw_offset > axis.crop ? raw_offset - axis.crop : 0;
  placement.end = raw_end > axis.crop ? raw_end - axis.crop : 0;
  // Never above the sample's own duration, so it always fits in 32 bits.
  placement.sample_duration = static_cast<std::uint32_t>(placement.end - placement.offset);
  return placement;
}

/// Returns the sample's placement on `axis`; see `place_cycles`.
[[nodiscard]] constexpr SamplePlacement place_sample(const CycleSample& sample,
                                                     TimeAxis axis) noexcept {
  return place_cycles(sample.start_cycle, sample.end_cycle, axis);
}

/// Returns the number of samples of all tiles, those that are never visible included.
[[nodiscard]] std::uint64_t sample_count(const ProfileReport& report) noexcept;
[[nodiscard]] std::uint64_t sample_count(const ostrel_table::ProfileTable& table) noexcept;

/// Returns the largest placed `end` of any sample, whatever a query would filter; 0 for a report
/// without samples.
[[nodiscard]] std::uint64_t profile_span_cycles(const ProfileReport& report,
                                                TimeAxis axis) noexcept;
[[nodiscard]] std::uint64_t profile_span_cycles(const ostrel_table::ProfileTable& table,
                                                TimeAxis axis) noexcept;

}  // namespace ostrel_profile

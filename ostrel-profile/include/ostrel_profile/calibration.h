// Calibration: profiles taken at one clock merged into per-kernel cycle statistics of a single
// invocation, keyed by kernel and the steps' descriptive metadata. Pure.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

using ostrel_package::ProfileReport;

/// What a measurement measures: a kernel, and the step's metadata without the bookkeeping
/// entries "invocations", "reason" and "value". Ordered by kernel, then by the dimensions as an
/// ascending sequence of (name, value) pairs, all byte-wise.
struct CalibrationKey {
  std::string kernel;
  std::map<std::string, std::string> dimensions;

  friend bool operator==(const CalibrationKey&, const CalibrationKey&) = default;
  friend auto operator<=>(const CalibrationKey&, const CalibrationKey&) = default;
};

/// Per-invocation cycle statistics of one key; minimum ≤ median ≤ p95 ≤ maximum.
struct CalibrationMeasurement {
  CalibrationKey key;
  std::uint64_t samples = 0;
  std::uint32_t minimum_cycles = 0;
  std::uint32_t median_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;

  friend bool operator==(const CalibrationMeasurement&, const CalibrationMeasurement&) = default;
};

/// The result of one calibration.
struct CalibrationDatabase {
  std::uint32_t schema_version = 1;
  std::string target;
  std::string build_id;
  std::uint64_t clock_hz = 0;
  std::vector<CalibrationMeasurement> measurements;  ///< strictly ascending by key

  friend bool operator==(const CalibrationDatabase&, const CalibrationDatabase&) = default;
};

/// The refusals of `calibrate_profiles`; static texts the caller neither owns nor frees.
inline constexpr std::string_view kNoProfiles = "at least one profile is required";
inline constexpr std::string_view kClockMismatch = "profile clock frequencies differ";

/// Returns the database of `reports`, labelled `target` and `build_id`, or `kNoProfiles` for no
/// reports, or `kClockMismatch` when their clocks differ; both are checked before any sample.
/// Only compute samples with a kernel count, each divided (rounding up) by the count in its first
/// "invocations" entry: an unsigned 32-bit decimal with at most one leading '+'; 0 and text that
/// does not parse mean 1. Runs the steps of "calibration_partial.h": the partial of all the
/// reports, then its database.
[[nodiscard]] std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id);

/// Returns the database of `tables`, equal to the database of the reports they hold; see above.
[[nodiscard]] std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ostrel_table::ProfileTable> tables, std::string_view target,
    std::string_view build_id);

}  // namespace ostrel_profile

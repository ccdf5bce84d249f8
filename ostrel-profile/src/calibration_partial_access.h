// What the calibration's own sources may do to a partial that its callers may not: fill it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_profile/calibration.h"
#include "ostrel_profile/calibration_partial.h"

namespace ostrel_profile {

struct CalibrationPartialAccess {
  static std::optional<CalibrationSource>& first(CalibrationPartial& partial) noexcept {
    return partial.first_;
  }
  static std::optional<CalibrationSource>& differing(CalibrationPartial& partial) noexcept {
    return partial.differing_;
  }
  static std::vector<CalibrationGroup>& groups(CalibrationPartial& partial) noexcept {
    return partial.groups_;
  }
};

namespace detail {

/// Returns a database of no measurements yet, with room for `measurements`.
[[nodiscard]] CalibrationDatabase labelled(std::string_view target, std::string_view build_id,
                                           std::uint64_t clock_hz, std::size_t measurements);

/// Fills the statistics of `measurement` from its key's `counts`: ascending by cycles, each cycle
/// value once, at least one.
void measure_counts(CalibrationMeasurement& measurement, std::span<const CycleCount> counts);

/// Makes `partial`'s sources those of its profiles and `source`'s together; the groups are left
/// as they are. Returns whether the clocks still agree.
bool add_source(CalibrationPartial& partial, CalibrationSource source);

}  // namespace detail

}  // namespace ostrel_profile

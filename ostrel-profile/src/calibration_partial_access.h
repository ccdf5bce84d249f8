// What the calibration's own sources may do to a partial that its callers may not: fill it.
#pragma once

#include <optional>
#include <utility>
#include <vector>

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

/// Makes `partial`'s sources those of its profiles and `source`'s together; the groups are left
/// as they are. Returns whether the clocks still agree.
bool add_source(CalibrationPartial& partial, CalibrationSource source);

}  // namespace detail

}  // namespace ostrel_profile

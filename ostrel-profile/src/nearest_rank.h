// The one nearest-rank rule of every percentile the engine reports: a group's p50 and p95, and
// calibration's.
#pragma once

#include <cstdint>

namespace ostrel_profile::detail {

/// Returns `last * percent / 100` for `percent` up to 100, without overflow however many samples
/// a partial claims: the rank (from 0) of the percentile among samples 0 to `last`, the nearest
/// rank at or below, never an interpolation.
[[nodiscard]] constexpr std::uint64_t percentile_rank(std::uint64_t last,
                                                      std::uint64_t percent) noexcept {
  return last / 100 * percent + last % 100 * percent / 100;
}

}  // namespace ostrel_profile::detail

// A phase and its epoch as one number, for maps and sorts keyed by both: ordered by phase, then
// by epoch, and split back without loss.
#pragma once

#include <cstdint>

namespace ostrel_profile {

/// Returns `phase` in the high 32 bits and `epoch` in the low ones.
[[nodiscard]] constexpr std::uint64_t phase_epoch_key(std::uint32_t phase,
                                                      std::uint32_t epoch) noexcept {
  return std::uint64_t{phase} << 32 | epoch;
}

/// Returns the phase of a `phase_epoch_key`.
[[nodiscard]] constexpr std::uint32_t key_phase(std::uint64_t key) noexcept {
  return static_cast<std::uint32_t>(key >> 32);
}

/// Returns the epoch of a `phase_epoch_key`.
[[nodiscard]] constexpr std::uint32_t key_epoch(std::uint64_t key) noexcept {
  return static_cast<std::uint32_t>(key & 0xFFFF'FFFFu);
}

}  // namespace ostrel_profile

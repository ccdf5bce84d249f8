#include "ostrel_profile/timeline.h"

#include <algorithm>

namespace ostrel_profile {

std::uint32_t cycle_origin(const ProfileReport& report) noexcept {
  bool have_reference = false;
  std::uint32_t reference = 0;
  std::int32_t minimum_delta = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t start = tile.samples.front().start_cycle;
    if (!have_reference) {
      have_reference = true;
      reference = start;
      continue;
    }
    // The signed reading makes a counter that already wrapped past 0 count as later.
    const auto delta = static_cast<std::int32_t>(start - reference);
    minimum_delta = std::min(minimum_delta, delta);
  }
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                        std::uint32_t shared_base) noexcept {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    const std::uint32_t distance = tile.samples.front().start_cycle - shared_base;
    span = std::max<std::uint64_t>(span, distance);
  }
  return span;
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) return 0.0;
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

TimeAxis time_axis(const ProfileReport& report, bool shared_clock) noexcept {
  TimeAxis axis;
  axis.origin = cycle_origin(report);
  axis.crop = shared_clock ? 0 : initial_sample_entry_span(report, axis.origin);
  return axis;
}

std::uint64_t sample_count(const ProfileReport& report) noexcept {
  std::uint64_t count = 0;
  for (const auto& tile : report.tiles) count += tile.samples.size();
  return count;
}

std::uint64_t profile_span_cycles(const ProfileReport& report, TimeAxis axis) noexcept {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) span = std::max(span, place_sample(sample, axis).end);
  }
  return span;
}

}  // namespace ostrel_profile

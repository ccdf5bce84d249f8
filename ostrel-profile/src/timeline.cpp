/*
 * Derives the time axis of a profile from its 32-bit start counters, and measures the profile
 * along it. The origin is the earliest first start of the tiles, and the crop is the distance from
 * there to the latest one, or 0 on a shared clock. An axis is made first and then passed to the
 * span functions, which place each sample on it. Templates hold the shared steps, so reports and
 * tables follow the same arithmetic.
 */
#include "ostrel_profile/timeline.h"

#include <algorithm>

namespace ostrel_profile {

namespace {

// The start counter of each tile's first sample, for the tiles that have one, in report order:
// all the origin and the crop read of a profile, in either form.
template <typename Visit>
void visit_first_starts(const ProfileReport& report, Visit&& visit) {
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty()) visit(tile.samples.front().start_cycle);
  }
}

// A tile without samples has equal begin and end rows and must be skipped, since its begin row
// would belong to another tile or lie past the end.
template <typename Visit>
void visit_first_starts(const ostrel_table::ProfileTable& table, Visit&& visit) {
  const auto starts = table.columns().start_cycle;
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    if (table.tile_begin(tile) != table.tile_end(tile)) visit(starts[table.tile_begin(tile)]);
  }
}

// Takes the first start as reference and finds the most negative signed distance from it. With
// starts 0x10 and 0xFFFFFFF0 the distance is -32, so the origin is 0xFFFFFFF0. The reading holds
// while the starts lie within 2^31 cycles of the reference. A profile without samples gives 0.
template <typename Profile>
std::uint32_t origin_of(const Profile& profile) noexcept {
  bool have_reference = false;
  std::uint32_t reference = 0;
  std::int32_t minimum_delta = 0;
  visit_first_starts(profile, [&](std::uint32_t start) {
    if (!have_reference) {
      have_reference = true;
      reference = start;
      return;
    }
    // The signed reading makes a counter that already wrapped past 0 count as later.
    const auto delta = static_cast<std::int32_t>(start - reference);
    minimum_delta = std::min(minimum_delta, delta);
  });
  return reference + static_cast<std::uint32_t>(minimum_delta);
}

// The subtraction is modulo 2^32: from base 0xFFFFFFF0, a start of 0x10 is 32 cycles on. The base
// must not lie after a start, or that distance comes out near 2^32.
template <typename Profile>
std::uint64_t entry_span_of(const Profile& profile, std::uint32_t shared_base) noexcept {
  std::uint64_t span = 0;
  visit_first_starts(profile, [&](std::uint32_t start) {
    span = std::max<std::uint64_t>(span, std::uint32_t(start - shared_base));
  });
  return span;
}

template <typename Profile>
TimeAxis axis_of(const Profile& profile, bool shared_clock) noexcept {
  TimeAxis axis;
  axis.origin = cycle_origin(profile);
  // The crop is measured from the origin, so the origin has to be set first.
  axis.crop = shared_clock ? 0 : initial_sample_entry_span(profile, axis.origin);
  return axis;
}

}  // namespace

std::uint32_t cycle_origin(const ProfileReport& report) noexcept { return origin_of(report); }
std::uint32_t cycle_origin(const ostrel_table::ProfileTable& table) noexcept {
  return origin_of(table);
}

std::uint64_t initial_sample_entry_span(const ProfileReport& report,
                                        std::uint32_t shared_base) noexcept {
  return entry_span_of(report, shared_base);
}
std::uint64_t initial_sample_entry_span(const ostrel_table::ProfileTable& table,
                                        std::uint32_t shared_base) noexcept {
  return entry_span_of(table, shared_base);
}

double cycles_to_ms(std::uint64_t cycles, std::uint64_t clock_hz) noexcept {
  if (clock_hz == 0) return 0.0;
  // Converted before multiplying, so a large cycle count cannot overflow an integer: 3,000,000
  // cycles at 1 GHz give 3 ms.
  return static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

TimeAxis time_axis(const ProfileReport& report, bool shared_clock) noexcept {
  return axis_of(report, shared_clock);
}
TimeAxis time_axis(const ostrel_table::ProfileTable& table, bool shared_clock) noexcept {
  return axis_of(table, shared_clock);
}

std::uint64_t sample_count(const ProfileReport& report) noexcept {
  std::uint64_t count = 0;
  for (const auto& tile : report.tiles) count += tile.samples.size();
  return count;
}
std::uint64_t sample_count(const ostrel_table::ProfileTable& table) noexcept {
  return table.sample_count();
}

// Looks at every sample's end, as a tile's last sample need not be what ends the profile; without
// samples the span is 0.
std::uint64_t profile_span_cycles(const ProfileReport& report, TimeAxis axis) noexcept {
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) span = std::max(span, place_sample(sample, axis).end);
  }
  return span;
}
std::uint64_t profile_span_cycles(const ostrel_table::ProfileTable& table, TimeAxis axis) noexcept {
  const auto& c = table.columns();
  std::uint64_t span = 0;
  // The rows of all tiles are scanned in one pass, because placing a sample needs only its
  // counters and the axis.
  for (std::size_t row = 0; row < c.start_cycle.size(); ++row) {
    span = std::max(span, place_cycles(c.start_cycle[row], c.end_cycle[row], axis).end);
  }
  return span;
}

}  // namespace ostrel_profile

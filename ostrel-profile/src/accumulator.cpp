/*
 * Merges the running totals of one query group and turns them into its summary. Totals gathered
 * over separate stretches are joined by `absorb`, then `summarize` consumes the result: it moves
 * the duration, interval, tile and phase stores out as it goes, so an accumulator can be
 * summarised only once. The figures derived from those totals are filled in last by
 * `finish_summary`.
 */
#include "accumulator.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "nearest_rank.h"
#include "ostrel_profile/timeline.h"
#include "vector_release.h"

namespace ostrel_profile {

// Seeds the start offset from the first sample because folding takes a minimum, and the default of
// 0 would win over any real offset.
Accumulator::Accumulator(std::map<std::string, std::string> dimensions, std::uint64_t first_offset)
    : first_offset_(first_offset), dimensions_(std::move(dimensions)) {}

void Accumulator::absorb(Accumulator&& later) {
  // An empty `later` must not reach the minimum below, where its opening offset could lower the
  // group's start without any sample there.
  if (later.folded_nothing()) return;
  if (folded_nothing()) {
    // The dimensions stay those the group opened with; the rest is the later one's.
    later.dimensions_ = std::move(dimensions_);
    *this = std::move(later);
    return;
  }
  work_cycles_ += later.work_cycles_;
  first_offset_ = std::min(first_offset_, later.first_offset_);
  last_offset_ = std::max(last_offset_, later.last_offset_);
  durations_.absorb(std::move(later.durations_));
  intervals_.absorb(std::move(later.intervals_));
  // Both sides may hold the same tile, so the joined list can repeat or be unsorted until
  // `distinct_tiles` counts it.
  tiles_.insert(tiles_.end(), later.tiles_.begin(), later.tiles_.end());
  detail::release(later.tiles_);
  phases_.absorb(std::move(later.phases_));
}

GroupSummary Accumulator::summarize(std::string name, std::uint64_t clock_hz) && {
  detail::SortScratch scratch;
  return std::move(*this).summarize(std::move(name), clock_hz, scratch);
}

GroupSummary Accumulator::summarize(std::string name, std::uint64_t clock_hz,
                                    detail::SortScratch& scratch) && {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions_);
  summary.sample_count = durations_.count();
  summary.phase_cycles = std::move(intervals_).length(scratch);
  summary.maximum_cycles = durations_.maximum();
  if (summary.sample_count != 0) {
    // Ranks count from 0, so 20 samples have last rank 19; the guard keeps an empty group from
    // wrapping below 0.
    const std::uint64_t last = summary.sample_count - 1;
    const auto [p50, p95] =
        std::move(durations_)
            .at_ranks({detail::percentile_rank(last, 50), detail::percentile_rank(last, 95)});
    summary.p50_cycles = p50;
    summary.p95_cycles = p95;
  }
  summary.tile_count = detail::distinct_tiles(tiles_);
  // Released here rather than with the accumulator: a query with many groups summarises them
  // one after another.
  detail::release(tiles_);
  summary.phase_count = std::move(phases_).count(scratch);

  summary.work_cycles = work_cycles_;
  summary.first_offset = first_offset_;
  summary.last_offset = last_offset_;
  // Must come after the cycle totals and sample count are set, since it divides them.
  detail::finish_summary(summary, clock_hz);
  return summary;
}

namespace detail {

std::uint64_t distinct_tiles(std::vector<std::uint32_t>& tiles) {
  // Tiles mostly come in ascending order already.
  if (!std::ranges::is_sorted(tiles)) std::ranges::sort(tiles);
  // `unique` returns the leftover tail, whose start ends the distinct values: {1, 1, 3} gives 2.
  return static_cast<std::uint64_t>(
      std::ranges::distance(tiles.begin(), std::ranges::unique(tiles).begin()));
}

void finish_summary(GroupSummary& summary, std::uint64_t clock_hz) noexcept {
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  // Work of 200 cycles over 100 phase cycles averages 2.0 tiles.
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (summary.sample_count != 0) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.sample_count);
  }
}

}  // namespace detail

}  // namespace ostrel_profile

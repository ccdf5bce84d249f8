#include "group_table.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "duration_store.h"
#include "interval_union.h"
#include "nearest_rank.h"
#include "phase_set.h"
#include "radix_sort.h"
#include "sort_scratch.h"
#include "tuning.h"
#include "vector_release.h"

namespace ostrel_profile::detail {

namespace {

// Room that the listed groups of one query reuse, one after another.
struct ListRoom {
  std::vector<std::uint32_t> durations;
  std::vector<std::uint64_t> intervals;  // start << 32 | duration
  std::vector<std::uint64_t> phases;     // phase << 32 | epoch
  std::vector<std::uint64_t> phase_slots;
  std::vector<std::uint32_t> tiles;
};

// Returns `values` in ascending order of their bits from `kLow` up, sorted in place or in
// `scratch`.
template <unsigned kLow>
std::span<const std::uint64_t> ascending(std::vector<std::uint64_t>& values, SortScratch& scratch) {
  if (values.size() < tuning::kListedRadixFrom) {
    std::ranges::sort(values);
    return values;
  }
  return radix_sort<tuning::kListedDigitBits, 64 - kLow>(
      [&values](const auto& take) { std::ranges::for_each(values, take); }, values.size(), kLow,
      scratch.room(values.size()), values.data());
}

// Returns the length of the union of `intervals` (start << 32 | duration each), reordering them.
std::uint64_t union_length(std::vector<std::uint64_t>& intervals, SortScratch& scratch) {
  SortedUnion total;
  for (const std::uint64_t interval : ascending<32>(intervals, scratch)) {
    const std::uint64_t start = interval >> 32;
    total.add(start, start + static_cast<std::uint32_t>(interval));
  }
  return total.length();
}

// Returns the summary of a group none of whose samples were folded, from the samples it deferred:
// the summary `Accumulator` gives of the same samples folded in the same order.
template <typename Each>
GroupSummary summarize_listed(const Each& each, std::string name,
                              std::map<std::string, std::string> dimensions, std::uint64_t clock_hz,
                              ListRoom& room, SortScratch& scratch) {
  room.durations.clear();
  room.intervals.clear();
  room.phases.clear();
  room.tiles.clear();
  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions);
  std::uint32_t shortest = ~std::uint32_t{0};
  std::uint32_t longest = 0;
  std::uint64_t first = ~std::uint64_t{0};
  std::uint64_t last = 0;
  each([&](const DeferredSample& sample) {
    summary.work_cycles += sample.duration;
    shortest = std::min(shortest, sample.duration);
    longest = std::max(longest, sample.duration);
    first = std::min<std::uint64_t>(first, sample.offset);
    last = std::max(last, std::uint64_t{sample.offset} + sample.duration);
    room.durations.push_back(sample.duration);
    room.intervals.push_back(std::uint64_t{sample.offset} << 32 | sample.duration);
    room.phases.push_back(std::uint64_t{sample.phase} << 32 | sample.epoch);
    if (room.tiles.empty() || room.tiles.back() != sample.tile) room.tiles.push_back(sample.tile);
  });
  summary.sample_count = room.durations.size();
  if (summary.sample_count == 0) return summary;
  summary.maximum_cycles = longest;
  summary.first_offset = first;
  summary.last_offset = last;
  const std::uint64_t last_rank = summary.sample_count - 1;
  const auto [p50, p95] = values_at_ranks(
      room.durations, {percentile_rank(last_rank, 50), percentile_rank(last_rank, 95)}, shortest,
      longest);
  summary.p50_cycles = p50;
  summary.p95_cycles = p95;
  summary.phase_cycles = union_length(room.intervals, scratch);
  // Counted in a table while that stays in the caches, as a group's phase set counts them: a
  // radix sort of a few hundred keys counts eight digits of each (bench/run, variants
  // kernels_2000_varying and kernels_50000_varying, records and table).
  summary.phase_count = room.phases.size() <= tuning::kSlottedPhases
                            ? PhaseSet::count_distinct(room.phases, room.phase_slots)
                            : distinct_in_order(ascending<0>(room.phases, scratch));
  summary.tile_count = distinct_tiles(room.tiles);
  finish_summary(summary, clock_hz);
  return summary;
}

}  // namespace

void DeferredSamples::absorb(DeferredSamples&& later, std::span<const std::uint32_t> renumbered) {
  for (auto& bucket : later.buckets_) {
    for (const auto& chunk : bucket.chunks()) {
      for (const Entry& entry : chunk) add(renumbered[entry.group], entry.sample);
    }
    bucket.release();
  }
}

void GroupTable::start_deferring() {
  std::uint64_t folded = 0;
  const std::size_t opened = std::min(totals_.size(), tuning::kFoldedGroups);
  for (std::size_t number = 0; number < opened; ++number) {
    folded += totals_[number].folded_count();
  }
  for (std::size_t number = 0; number < opened; ++number) {
    folds_[number] = totals_[number].folded_count() * tuning::kHeavyShare >= folded;
  }
}

void GroupTable::absorb(GroupTable&& later) {
  std::vector<std::uint32_t> renumbered(later.totals_.size());
  for (std::size_t number = 0; number < later.totals_.size(); ++number) {
    const std::string_view name = later.names_.text(number);
    const auto found = names_.find_or_add(name, text::hash_text(name));
    if (found.added) {
      totals_.push_back(std::move(later.totals_[number]));
    } else {
      totals_[found.number].absorb(std::move(later.totals_[number]));
    }
    renumbered[number] = static_cast<std::uint32_t>(found.number);
  }
  deferred_.absorb(std::move(later.deferred_), renumbered);
  later = GroupTable();
}

std::vector<GroupSummary> GroupTable::summarize(std::uint64_t clock_hz) && {
  std::vector<GroupSummary> summaries(totals_.size());
  std::vector<bool> summarised(totals_.size());
  SortScratch scratch;
  ListRoom room;
  // Summarises group `number` from what it folded and then its deferred samples, which `each`
  // hands over.
  const auto summarise = [&](std::size_t number, const auto& each) {
    Accumulator& totals = totals_[number];
    std::string name(names_.text(number));
    if (totals.folded_nothing()) {
      summaries[number] = summarize_listed(
          each, std::move(name), std::move(totals).take_dimensions(), clock_hz, room, scratch);
    } else {
      each([&totals](const DeferredSample& sample) {
        totals.fold(sample.tile, sample.phase, sample.epoch, sample.offset, sample.duration);
      });
      summaries[number] = std::move(totals).summarize(std::move(name), clock_hz, scratch);
    }
    summarised[number] = true;
  };
  std::move(deferred_).drain(summarise);
  for (std::size_t number = 0; number < totals_.size(); ++number) {
    if (!summarised[number]) summarise(number, [](const auto&) {});
  }
  return summaries;
}

}  // namespace ostrel_profile::detail

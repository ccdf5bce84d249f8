#include "group_table.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "interval_union.h"
#include "nearest_rank.h"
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
GroupSummary summarize_listed(const DeferredSamples& deferred, std::size_t group, std::string name,
                              std::map<std::string, std::string> dimensions, std::uint64_t clock_hz,
                              ListRoom& room, SortScratch& scratch) {
  room.durations.clear();
  room.intervals.clear();
  room.phases.clear();
  room.tiles.clear();
  GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions);
  std::uint32_t longest = 0;
  std::uint64_t first = ~std::uint64_t{0};
  std::uint64_t last = 0;
  deferred.for_each(group, [&](const DeferredSample& sample) {
    summary.work_cycles += sample.duration;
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
  const auto p50 =
      room.durations.begin() + static_cast<std::ptrdiff_t>(percentile_rank(last_rank, 50));
  const auto p95 =
      room.durations.begin() + static_cast<std::ptrdiff_t>(percentile_rank(last_rank, 95));
  std::nth_element(room.durations.begin(), p50, room.durations.end());
  summary.p50_cycles = *p50;
  // What lies past the median is no smaller than it, so the 95th is among those.
  std::nth_element(p50, p95, room.durations.end());
  summary.p95_cycles = *p95;
  summary.phase_cycles = union_length(room.intervals, scratch);
  summary.phase_count = distinct_in_order(ascending<0>(room.phases, scratch));
  summary.tile_count = distinct_tiles(room.tiles);
  finish_summary(summary, clock_hz);
  return summary;
}

// Writes, for each value of `groups` in turn, its ordinal at the next free place of its group in
// `order`, releasing `groups` chunk by chunk as it goes.
template <typename Ordinal>
void place_ordinals(ChunkedList<std::uint32_t>& groups, std::vector<std::size_t> next,
                    std::vector<Ordinal>& order) {
  Ordinal ordinal = 0;
  for (auto& chunk : groups) {
    for (const std::uint32_t group : chunk) order[next[group]++] = ordinal++;
    release(chunk);
  }
  release(groups);
}

}  // namespace

void DeferredSamples::arrange(std::size_t group_count) {
  begins_.assign(group_count + 1, 0);
  for (const auto& chunk : groups_) {
    for (const std::uint32_t group : chunk) ++begins_[group + 1];
  }
  for (std::size_t group = 0; group < group_count; ++group) begins_[group + 1] += begins_[group];
  std::vector<std::size_t> next(begins_.begin(), begins_.end() - 1);
  if (count_ <= std::numeric_limits<std::uint32_t>::max()) {
    narrow_order_.resize(count_);
    place_ordinals(groups_, std::move(next), narrow_order_);
  } else {
    wide_order_.resize(count_);
    place_ordinals(groups_, std::move(next), wide_order_);
  }
}

void DeferredSamples::absorb(DeferredSamples&& later, std::span<const std::uint32_t> renumbered) {
  std::size_t ordinal = 0;
  for (auto& chunk : later.groups_) {
    for (const std::uint32_t group : chunk) add(renumbered[group], later.sample(ordinal++));
    release(chunk);
  }
  later = DeferredSamples();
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
  deferred_.arrange(totals_.size());
  std::vector<GroupSummary> summaries;
  summaries.reserve(totals_.size());
  SortScratch scratch;
  ListRoom room;
  for (std::size_t number = 0; number < totals_.size(); ++number) {
    // The next group's samples are elsewhere; fetching them now overlaps that wait with this
    // group's work.
    deferred_.prefetch_first(number + 1);
    Accumulator& totals = totals_[number];
    std::string name(names_.text(number));
    if (totals.folded_nothing()) {
      summaries.push_back(summarize_listed(deferred_, number, std::move(name),
                                           std::move(totals).take_dimensions(), clock_hz, room,
                                           scratch));
      continue;
    }
    deferred_.for_each(number, [&totals](const DeferredSample& sample) {
      totals.fold(sample.tile, sample.phase, sample.epoch, sample.offset, sample.duration);
    });
    summaries.push_back(std::move(totals).summarize(std::move(name), clock_hz, scratch));
  }
  return summaries;
}

}  // namespace ostrel_profile::detail

#include "ostrel_profile/grouping.h"

#include <algorithm>
#include <charconv>
#include <ranges>

#include "ostrel_profile/timeline.h"

namespace ostrel_profile {

namespace {

constexpr std::string_view kNoKernel = "(no kernel)";
constexpr std::string_view kMissing = "(missing)";

// Appends `value` in decimal at `out`, returning the position after it. The buffer is sized for
// the longest name, so the conversion cannot run out of room.
char* append_decimal(char* out, char* last, std::uint32_t value) noexcept {
  return std::to_chars(out, last, value).ptr;
}

char* append_text(char* out, std::string_view text) noexcept {
  return std::ranges::copy(text, out).out;
}

std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

// Returns the value of the first entry named `key`, or "(missing)".
std::string_view metadata_value(const ostrel_package::ProfileStep& step,
                                std::string_view key) noexcept {
  for (const auto& entry : step.metadata) {
    if (entry.name == key) return entry.value;
  }
  return kMissing;
}

// Sums the lengths of half-open intervals sorted by start, then by end.
template <typename Range, typename Start, typename End>
std::uint64_t union_of_sorted(const Range& sorted, Start start_of, End end_of) {
  std::uint64_t total = 0;
  bool open = false;
  std::uint64_t run_start = 0;
  std::uint64_t run_end = 0;
  for (const auto& interval : sorted) {
    const std::uint64_t start = start_of(interval);
    const std::uint64_t end = end_of(interval);
    if (end <= start) continue;
    if (open && start <= run_end) {
      run_end = std::max(run_end, end);
      continue;
    }
    if (open) total += run_end - run_start;
    open = true;
    run_start = start;
    run_end = end;
  }
  return open ? total + (run_end - run_start) : total;
}

template <typename Key>
std::strong_ordering larger_first(Key left, Key right) noexcept {
  return right <=> left;
}

}  // namespace

std::string_view group_name(const Query& query, std::uint32_t tile, const CycleSample& sample,
                            GroupNameBuffer& scratch) noexcept {
  const auto& step = sample.step;
  char* const first = scratch.data();
  char* const last = first + scratch.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return ostrel_package::kind_name(sample);
    case GroupBy::Kernel:
      return step.kernel.empty() ? kNoKernel : std::string_view(step.kernel);
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase: {
      char* out = append_text(first, "phase ");
      out = append_decimal(out, last, step.phase);
      *out++ = '/';
      out = append_decimal(out, last, step.epoch);
      return {first, out};
    }
    case GroupBy::Tile: {
      char* out = append_text(first, "tile ");
      out = append_decimal(out, last, tile);
      return {first, out};
    }
    case GroupBy::Metadata:
      return metadata_value(step, metadata_key(query));
  }
  return {};
}

std::pair<std::string, std::map<std::string, std::string>> group_key(const Query& query,
                                                                     std::uint32_t tile,
                                                                     const CycleSample& sample) {
  GroupNameBuffer scratch;
  std::string name(group_name(query, tile, sample, scratch));
  std::map<std::string, std::string> dimensions;
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      dimensions.emplace("phase", std::to_string(sample.step.phase));
      dimensions.emplace("epoch", std::to_string(sample.step.epoch));
      break;
    case GroupBy::Tile:
      dimensions.emplace("physicalTile", std::to_string(tile));
      break;
    case GroupBy::Metadata:
      dimensions.emplace("metadataKey", metadata_key(query));
      dimensions.emplace("metadataValue", name);
      break;
  }
  return {std::move(name), std::move(dimensions)};
}

std::uint64_t union_length(std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted(intervals.begin(), intervals.end());
  std::ranges::sort(sorted);
  return union_of_sorted(
      sorted, [](const auto& interval) { return interval.first; },
      [](const auto& interval) { return interval.second; });
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted,
                         std::uint64_t percentage) noexcept {
  if (sorted.empty()) return 0;
  return sorted[(sorted.size() - 1) * percentage / 100];
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = larger_first(left.phase_cycles, right.phase_cycles);
      break;
    case SortBy::WorkCycles:
      primary = larger_first(left.work_cycles, right.work_cycles);
      break;
    case SortBy::MaximumCycles:
      primary = larger_first(left.maximum_cycles, right.maximum_cycles);
      break;
    case SortBy::Samples:
      primary = larger_first(left.sample_count, right.sample_count);
      break;
    case SortBy::Name:
      primary = left.name <=> right.name;
      break;
  }
  if (primary != 0) return primary;
  if (auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) return by_offset;
  return left.name <=> right.name;
}

Accumulator::Accumulator(std::map<std::string, std::string> dimensions,
                         std::uint64_t first_offset)
    : dimensions_(std::move(dimensions)), first_offset_(first_offset) {}

void Accumulator::fold(std::uint32_t tile, std::uint32_t phase, std::uint32_t epoch,
                       std::uint64_t offset, std::uint32_t sample_duration) {
  intervals_.push_back(offset << 32 | sample_duration);
  if (tiles_.empty() || tiles_.back() != tile) tiles_.push_back(tile);
  const std::uint64_t phase_epoch = std::uint64_t{phase} << 32 | epoch;
  if (phase_epoch != last_phase_) {
    phases_.insert(phase_epoch);
    last_phase_ = phase_epoch;
  }
  work_cycles_ += sample_duration;
  first_offset_ = std::min(first_offset_, offset);
  last_offset_ = std::max(last_offset_, offset + sample_duration);
}

GroupSummary Accumulator::summarize(std::string name, std::uint64_t clock_hz) && {
  GroupSummary summary;
  summary.sample_count = intervals_.size();

  std::vector<std::uint32_t> durations(intervals_.size());
  std::ranges::transform(intervals_, durations.begin(),
                         [](std::uint64_t interval) { return std::uint32_t(interval); });
  std::ranges::sort(durations);
  summary.p50_cycles = percentile(durations, 50);
  summary.p95_cycles = percentile(durations, 95);
  summary.maximum_cycles = durations.empty() ? 0 : durations.back();
  durations = {};

  std::ranges::sort(intervals_);
  summary.phase_cycles = union_of_sorted(
      intervals_, [](std::uint64_t interval) { return interval >> 32; },
      [](std::uint64_t interval) { return (interval >> 32) + std::uint32_t(interval); });

  std::ranges::sort(tiles_);
  summary.tile_count = static_cast<std::uint64_t>(std::ranges::distance(
      tiles_.begin(), std::ranges::unique(tiles_).begin()));
  summary.phase_count = phases_.size();

  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions_);
  summary.work_cycles = work_cycles_;
  summary.first_offset = first_offset_;
  summary.last_offset = last_offset_;
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (summary.sample_count != 0) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.sample_count);
  }
  return summary;
}

}  // namespace ostrel_profile

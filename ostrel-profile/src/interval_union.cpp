#include "interval_union.h"

#include <algorithm>

#include "tuning.h"
#include "vector_release.h"

namespace ostrel_profile::detail {

namespace {

// A listed interval is start << 32 | length.
constexpr std::uint64_t packed_start(std::uint64_t interval) noexcept { return interval >> 32; }
constexpr std::uint64_t packed_end(std::uint64_t interval) noexcept {
  return (interval >> 32) + static_cast<std::uint32_t>(interval);
}

}  // namespace

// Most intervals lie within a run already known: one that only shows where the tile has got to
// moves the cursor, and changes nothing else. The rarer cases are calls of their own, so that
// `add` stays short.
void IntervalUnion::join(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  // The first run that ends at or after `start`: the only one the interval can join first. A
  // tile's intervals come in time order, so it is the run found last or one shortly after.
  const auto ends_before = [start](const auto& run) { return run.second < start; };
  const auto* const first = runs_.data();
  const auto* const last = first + runs_.size();
  const auto* at = first + cursor_;
  if (at >= last || at->first > start) at = first;
  for (int step = 0; at != last && ends_before(*at); ++at) {
    if (++step == tuning::kLinearRunSteps) {
      at = std::partition_point(at, last, ends_before);
      break;
    }
  }
  const auto index = static_cast<std::size_t>(at - first);
  if (at != last && at->first <= start && end <= at->second) {
    cursor_ = index;
    return;
  }
  insert(index, start, end);
}

// Joins [`start`, `end`) into the runs, `index` being the first run that ends at or after
// `start`.
void IntervalUnion::insert(std::size_t index, std::uint64_t start, std::uint64_t end) {
  const auto at = runs_.begin() + static_cast<std::ptrdiff_t>(index);
  if (at == runs_.end() || at->first > end) {
    moved_ += static_cast<std::uint64_t>(runs_.end() - at);
    runs_.insert(at, {start, end});
  } else {
    at->first = std::min(at->first, start);
    at->second = std::max(at->second, end);
    auto next = at + 1;
    for (; next != runs_.end() && next->first <= at->second; ++next) {
      at->second = std::max(at->second, next->second);
    }
    if (next != at + 1) {
      moved_ += static_cast<std::uint64_t>(runs_.end() - next);
      runs_.erase(at + 1, next);
    }
  }
  cursor_ = index;
  if (moved_ > tuning::kShiftsPerInterval * added_ + tuning::kFreeShifts) scattered_mode_ = true;
}

void IntervalUnion::add_scattered(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  append_chunked(scattered_, start << 32 | (end - start));
}

std::uint64_t IntervalUnion::length(SortScratch& scratch) && {
  // Both lists are ascending by start; walking them as one feeds the union in order. One tile's
  // samples arrive in time order, so a list of one tile is sorted already and only copied.
  const std::span<const std::uint64_t> sorted = sorted_values<32>(scattered_, scratch);
  SortedUnion total;
  auto scattered = sorted.begin();
  for (const auto& [start, end] : runs_) {
    for (; scattered != sorted.end() && packed_start(*scattered) < start; ++scattered) {
      total.add(packed_start(*scattered), packed_end(*scattered));
    }
    total.add(start, end);
  }
  for (; scattered != sorted.end(); ++scattered) {
    total.add(packed_start(*scattered), packed_end(*scattered));
  }
  release(runs_);
  release(scattered_);
  return total.length();
}

}  // namespace ostrel_profile::detail

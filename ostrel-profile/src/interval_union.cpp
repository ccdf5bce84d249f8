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
// `add` stays short; of those, an interval within the run two after the cursor's, where a tile
// that skipped one of its group's phases lands, needs no search.
bool IntervalUnion::join(std::uint64_t start, std::uint64_t end, std::uint64_t mark) {
  if (end <= start) return false;
  if (within_run(cursor_ + 2, start, end)) {
    cursor_ += 2;
    return remark(runs_[cursor_], mark);
  }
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
    return remark(runs_[index], mark);
  }
  insert(index, start, end, mark);
  return false;
}

bool IntervalUnion::append(std::uint64_t start, std::uint64_t end, std::uint64_t mark) {
  if (end <= start) return false;
  runs_.push_back({start, end, mark});
  cursor_ = runs_.size() - 1;
  return false;
}

// Joins [`start`, `end`), which comes with `mark`, into the runs, `index` being the first run
// that ends at or after `start`. A run it lands in takes its mark.
void IntervalUnion::insert(std::size_t index, std::uint64_t start, std::uint64_t end,
                           std::uint64_t mark) {
  const auto at = runs_.begin() + static_cast<std::ptrdiff_t>(index);
  if (at == runs_.end()) {
    runs_.push_back({start, end, mark});
  } else if (at->first > end || (at + 1 != runs_.end() && (at + 1)->first <= end)) {
    // Between runs, or reaching the next: either changes how many runs there are, which would
    // shift every run after it.
    hold(start, end);
  } else {
    at->first = std::min(at->first, start);
    at->second = std::max(at->second, end);
    at->mark = mark;
  }
  cursor_ = std::min(index, runs_.size() - 1);
  if (moved_ > tuning::kShiftsPerInterval * added_ + tuning::kFreeShifts) {
    merge_held();
    scattered_mode_ = true;
  }
}

// Keeps [`start`, `end`), which lies between two runs or joins some, for the next merge.
void IntervalUnion::hold(std::uint64_t start, std::uint64_t end) {
  if (!held_.empty() && held_.back().first <= start && start <= held_.back().second) {
    held_.back().second = std::max(held_.back().second, end);
    return;
  }
  held_in_order_ = held_in_order_ && (held_.empty() || held_.back().first <= start);
  held_.emplace_back(start, end);
  if (held_.size() >= std::max(tuning::kFewestHeld, runs_.size() / tuning::kRunsPerHeld)) {
    merge_held();
  }
}

// Merges the held intervals into the runs: one pass from the back puts both lists in order of
// start, moving only the runs that start after the first held interval, and one pass from there
// joins what overlaps or touches.
void IntervalUnion::merge_held() {
  if (held_.empty()) return;
  if (!held_in_order_) std::ranges::sort(held_);
  held_in_order_ = true;
  std::size_t run = runs_.size();
  std::size_t held = held_.size();
  runs_.resize(run + held);
  std::size_t out = runs_.size();
  while (held > 0) {
    if (run > 0 && runs_[run - 1].first > held_[held - 1].first) {
      runs_[--out] = runs_[--run];
    } else {
      --held;
      runs_[--out] = {held_[held].first, held_[held].second};
    }
  }
  // Runs before `out` kept their places, and were disjoint and apart already; the one just before
  // may have grown over the first held interval since it was held.
  std::size_t kept = out > 0 ? out - 1 : 0;
  for (std::size_t next = kept + 1; next < runs_.size(); ++next) {
    if (runs_[next].first <= runs_[kept].second) {
      runs_[kept].second = std::max(runs_[kept].second, runs_[next].second);
    } else {
      runs_[++kept] = runs_[next];
    }
  }
  moved_ += runs_.size() - out;
  runs_.resize(kept + 1);
  held_.clear();
  cursor_ = 0;
}

// The later union's runs are merged in as held intervals are, in order already; they come without
// their marks, which only save phase lookups.
void IntervalUnion::absorb(IntervalUnion&& later) {
  merge_held();
  later.merge_held();
  held_.reserve(later.runs_.size());
  for (const Run& run : later.runs_) held_.emplace_back(run.first, run.second);
  merge_held();
  moved_ += later.moved_;
  added_ += later.added_;
  scattered_mode_ = scattered_mode_ || later.scattered_mode_;
  for (auto& chunk : later.scattered_) scattered_.push_back(std::move(chunk));
  release(later.runs_);
  release(later.held_);
  release(later.scattered_);
}

void IntervalUnion::add_scattered(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  append_chunked(scattered_, start << 32 | (end - start));
}

std::uint64_t IntervalUnion::length(SortScratch& scratch) && {
  merge_held();
  // Both lists are ascending by start; walking them as one feeds the union in order. One tile's
  // samples arrive in time order, so a list of one tile is sorted already and only copied.
  const std::span<const std::uint64_t> sorted = sorted_values<32>(scattered_, scratch);
  SortedUnion total;
  auto scattered = sorted.begin();
  for (const Run& run : runs_) {
    for (; scattered != sorted.end() && packed_start(*scattered) < run.first; ++scattered) {
      total.add(packed_start(*scattered), packed_end(*scattered));
    }
    total.add(run.first, run.second);
  }
  for (; scattered != sorted.end(); ++scattered) {
    total.add(packed_start(*scattered), packed_end(*scattered));
  }
  release(runs_);
  release(held_);
  release(scattered_);
  return total.length();
}

}  // namespace ostrel_profile::detail

// The union of one group's sample intervals, gathered while a query scans so that its length is
// known once the group is complete: kept as disjoint runs, as the samples of one group on
// different tiles overlap in time, the new runs merged in a batch; and as a list sorted once
// where they do not overlap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "chunked_list.h"
#include "sort_scratch.h"

namespace ostrel_profile::detail {

/// The length of a union of half-open intervals fed in ascending order of start. Intervals with
/// equal starts may come in any order; an interval whose end is not after its start adds nothing.
class SortedUnion {
 public:
  void add(std::uint64_t start, std::uint64_t end) noexcept {
    if (end <= start) return;
    if (open_ && start <= run_end_) {
      run_end_ = std::max(run_end_, end);
      return;
    }
    if (open_) total_ += run_end_ - run_start_;
    open_ = true;
    run_start_ = start;
    run_end_ = end;
  }

  [[nodiscard]] std::uint64_t length() const noexcept {
    return open_ ? total_ + (run_end_ - run_start_) : total_;
  }

 private:
  std::uint64_t total_ = 0;
  bool open_ = false;
  std::uint64_t run_start_ = 0;
  std::uint64_t run_end_ = 0;
};

/// Intervals [start, end) in any order, starts below 2^32 and lengths below 2^32, and the length
/// of their union.
class IntervalUnion {
 public:
  /// Adds one interval; one whose end is not after its start covers nothing.
  void add(std::uint64_t start, std::uint64_t end) { (void)add_marked(start, end, kNoMark); }

  /// The same, for an interval that comes with `mark`; returns whether it lies within, or only
  /// lengthens, a run whose last mark was `mark`, and marks that run with it. A run's mark is the
  /// mark of some interval it holds, so a caller that keeps a set of marks may skip adding one
  /// reported here. A query marks each interval with its sample's phase: the samples of one phase
  /// on every tile mostly fall within one run, and comparing with the run's mark saves looking
  /// the phase up (bench/run, query_default and table_query_default). Inline: a query adds one
  /// per matching sample, and the common cases are decided here: an interval inside the run the
  /// last one joined or the run after it (the group's next phase, covered already by the tiles
  /// before), one that lengthens that run, or one that starts a run after the last (one tile's
  /// steps back to back or with gaps, as when grouping by tile). Left to the search from the
  /// cursor, the last two made the query by tile a fifth slower, on a table and on records; the
  /// run two after the cursor's, tried here too, made the records' metadata query a tenth slower
  /// on drifting tiles, and is tried first in `join` (bench/run, table_query_tile, query_tile and
  /// query_metadata of narrow_drifting).
  [[nodiscard, gnu::always_inline]] bool add_marked(std::uint64_t start, std::uint64_t end,
                                                    std::uint64_t mark) {
    ++added_;
    if (scattered_mode_) {
      add_scattered(start, end);
      return false;
    }
    if (!within_run(cursor_, start, end)) {
      if (within_run(cursor_ + 1, start, end)) {
        ++cursor_;
      } else if (extends_run(cursor_, start, end)) {
        runs_[cursor_].second = end;
      } else if (cursor_ + 1 >= runs_.size() && (runs_.empty() || runs_.back().second < start)) {
        return append(start, end, mark);
      } else {
        return join(start, end, mark);
      }
    }
    return remark(runs_[cursor_], mark);
  }

  /// Adds the intervals of `later`, taking what it holds.
  void absorb(IntervalUnion&& later);

  /// Returns the number of positions covered by at least one interval, sorting in `scratch`,
  /// and releases what the union holds.
  [[nodiscard]] std::uint64_t length(SortScratch& scratch) &&;

 private:
  // Marks no run: a run made from intervals that came without one, and the mark no interval may
  // be reported to share.
  static constexpr std::uint64_t kNoMark = ~std::uint64_t{0};

  // A run of the union, with the mark of the last interval reported within it.
  struct Run {
    std::uint64_t first;
    std::uint64_t second;
    std::uint64_t mark = kNoMark;
  };

  // Whether run `index` exists and holds [`start`, `end`).
  [[nodiscard]] bool within_run(std::size_t index, std::uint64_t start,
                                std::uint64_t end) const noexcept {
    return index < runs_.size() && runs_[index].first <= start && end <= runs_[index].second;
  }

  // Whether run `index` exists, `start` lies within it or at its end and `end` beyond it, short
  // of the next run: then the interval lengthens the run and changes nothing else.
  [[nodiscard]] bool extends_run(std::size_t index, std::uint64_t start,
                                 std::uint64_t end) const noexcept {
    return index < runs_.size() && runs_[index].first <= start && start <= runs_[index].second &&
           runs_[index].second < end && (index + 1 == runs_.size() || end < runs_[index + 1].first);
  }

  // Marks `run` with `mark`; returns whether that was its mark already.
  static bool remark(Run& run, std::uint64_t mark) noexcept {
    const bool known = run.mark == mark && mark != kNoMark;
    run.mark = mark;
    return known;
  }

  bool join(std::uint64_t start, std::uint64_t end, std::uint64_t mark);
  // Adds a run after the last, of an interval that starts beyond it.
  bool append(std::uint64_t start, std::uint64_t end, std::uint64_t mark);
  void insert(std::size_t index, std::uint64_t start, std::uint64_t end, std::uint64_t mark);
  void hold(std::uint64_t start, std::uint64_t end);
  void merge_held();
  [[gnu::noinline]] void add_scattered(std::uint64_t start, std::uint64_t end);

  // Disjoint, non-touching runs in ascending order: a group of millions of samples that run
  // side by side on many tiles keeps a few hundred runs instead of every interval.
  std::vector<Run> runs_;
  std::size_t cursor_ = 0;  // the run the last interval joined; a tile's next one lands near it
  // Intervals that fell between runs: inserting each would shift every run after it, so they are
  // merged into the runs together once there are enough of them (see `kRunsPerHeld`). A tile's
  // intervals come in time order, so that they mostly need no sort, and neighbours that overlap
  // are joined as they come.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held_;
  bool held_in_order_ = true;
  std::uint64_t moved_ = 0;  // runs shifted by insertions and merges so far
  std::uint64_t added_ = 0;
  // Once shifting runs would cost more than a sort, further intervals are listed here as
  // start << 32 | length and merged with the runs when the length is asked for.
  bool scattered_mode_ = false;
  ChunkedList<std::uint64_t> scattered_;
};

}  // namespace ostrel_profile::detail

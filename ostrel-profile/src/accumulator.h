// The running totals of one group while a query scans its profile, and how they become the
// group's summary. Private to the query engine: a group is opened by its first matching sample,
// folds in every later one, and is consumed when summarised.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "duration_store.h"
#include "interval_union.h"
#include "ostrel_profile/grouping.h"
#include "phase_set.h"
#include "sort_scratch.h"

namespace ostrel_profile {

class Accumulator {
 public:
  Accumulator() = default;
  /// Opens a group with the dimensions of its first sample and that sample's offset.
  Accumulator(std::map<std::string, std::string> dimensions, std::uint64_t first_offset);

  /// Folds in one matching sample covering [`offset`, `offset` + `sample_duration`). Placed
  /// offsets are below 2^32, which the interval union relies on to keep an interval in 8 bytes.
  /// Always inlined, as are the common paths of the parts it calls: GCC kept them out of line,
  /// and the calls cost a sixth of a table query's instructions, with the scan's registers
  /// spilled around them (bench/run, table_query_default and query_default, 15% and 5%).
  [[gnu::always_inline]] void fold(std::uint32_t tile, std::uint32_t phase, std::uint32_t epoch,
                                   std::uint64_t offset, std::uint32_t sample_duration) {
    durations_.add(sample_duration);
    work_cycles_ += sample_duration;
    const std::uint64_t end = offset + sample_duration;
    first_offset_ = std::min(first_offset_, offset);
    last_offset_ = std::max(last_offset_, end);
    const std::uint64_t phase_key = std::uint64_t{phase} << 32 | epoch;
    // A sample within the run of the group's last sample of its phase adds a phase seen already.
    const bool phase_known = intervals_.add_marked(offset, end, phase_key);
    // Samples arrive tile by tile, so keeping only changes of tile keeps this short; duplicates
    // from a tile listed twice in a report go on summarising.
    if (tiles_.empty() || tiles_.back() != tile) tiles_.push_back(tile);
    if (!phase_known) phases_.add(phase_key);
  }

  /// Folds in the samples `later` folded, taking what it holds: the totals of a group over two
  /// stretches of a profile from the totals over each.
  void absorb(Accumulator&& later);

  /// Whether no sample has been folded in: a group that opened once its scan deferred every
  /// sample, summarised from its list instead.
  [[nodiscard]] bool folded_nothing() const noexcept { return durations_.count() == 0; }
  /// How many samples have been folded in.
  [[nodiscard]] std::uint64_t folded_count() const noexcept { return durations_.count(); }
  /// Takes the dimensions the group opened with.
  [[nodiscard]] std::map<std::string, std::string> take_dimensions() && {
    return std::move(dimensions_);
  }

  /// Returns the summary of the group named `name` at `clock_hz`, consuming the totals.
  [[nodiscard]] GroupSummary summarize(std::string name, std::uint64_t clock_hz) &&;
  /// The same, sorting the group's lists in `scratch`, which the groups of one query share.
  [[nodiscard]] GroupSummary summarize(std::string name, std::uint64_t clock_hz,
                                       detail::SortScratch& scratch) &&;

 private:
  // What every fold writes first, so that a group's hot fields share as few cache lines as they
  // can; the dimensions, read once, last (bench/run, query_default and table_query_default).
  std::uint64_t work_cycles_ = 0;
  std::uint64_t first_offset_ = 0;
  std::uint64_t last_offset_ = 0;
  detail::DurationStore durations_;
  detail::IntervalUnion intervals_;
  std::vector<std::uint32_t> tiles_;
  detail::PhaseSet phases_;
  std::map<std::string, std::string> dimensions_;
};

namespace detail {

/// Returns how many distinct tiles `tiles` holds, sorting it first unless it is in order.
[[nodiscard]] std::uint64_t distinct_tiles(std::vector<std::uint32_t>& tiles);

/// Fills in what follows from a summary's totals at `clock_hz`: the phase time, the average
/// active tiles and the mean.
void finish_summary(GroupSummary& summary, std::uint64_t clock_hz) noexcept;

}  // namespace detail

}  // namespace ostrel_profile

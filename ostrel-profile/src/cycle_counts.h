// Cycle values with their number of samples, the form in which partial results keep the values
// that exact percentiles are taken of: samples of one kernel or group last much the same, so
// runs of equal values are few.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nearest_rank.h"
#include "ostrel_profile/calibration_partial.h"

namespace ostrel_profile::detail {

/// Counts groups of values one after another, keeping its working room between them: a worker
/// process that hands freed blocks back to the system at once (Dask's, python/bench/fleet.py)
/// faulted a fresh table in for every group, which nearly doubled a profile's calibration there.
class CycleCounter {
 public:
  /// Returns `values`, in any order, as counts of each value, ascending; may reorder `values`.
  [[nodiscard]] std::vector<CycleCount> counted(std::span<std::uint32_t> values);

 private:
  std::vector<std::uint64_t> table_;  // all zero between calls
  std::vector<std::uint32_t> beyond_;
};

/// Adds the counts of `from` to `into`; both ascending by cycles with each value once.
void merge_counts(std::vector<CycleCount>& into, std::span<const CycleCount> from);

/// Returns the value at rank `rank` (from 0) of the ascending `counts`.
[[nodiscard]] std::uint32_t at_rank(std::span<const CycleCount> counts,
                                    std::uint64_t rank) noexcept;

}  // namespace ostrel_profile::detail

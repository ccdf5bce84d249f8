/*
 * Closes a query's groups in the order they opened, folding each group's deferred samples into its
 * running totals before those become its summary.
 */
#include "group_table.h"

#include <string>
#include <utility>

#include "sort_scratch.h"

namespace ostrel_profile::detail {

std::vector<GroupSummary> GroupTable::summarize(std::uint64_t clock_hz) && {
  std::vector<GroupSummary> summaries;
  summaries.reserve(totals_.size());
  SortScratch scratch;
  for (std::size_t number = 0; number < totals_.size(); ++number) {
    Accumulator& totals = totals_[number];
    // Does nothing for a group that deferred no samples, whose totals are then already complete.
    deferred_.for_each(number, [&totals](const DeferredSample& sample) {
      totals.fold(sample.tile, sample.phase, sample.epoch, sample.offset, sample.duration);
    });
    summaries.push_back(
        std::move(totals).summarize(std::string(names_.text(number)), clock_hz, scratch));
  }
  return summaries;
}

}  // namespace ostrel_profile::detail

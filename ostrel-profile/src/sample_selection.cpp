/*
 * Picks the samples of a table that match a query, sorted and capped. The matches are gathered
 * with their placements, counted, sorted, cut per group and then cut as a whole. Each cut keeps
 * the front of the list, so the sort has to come first.
 */
#include "ostrel_profile/sample_selection.h"

#include <algorithm>
#include <map>
#include <utility>

#include "ostrel_profile/phase_key.h"
#include "ostrel_profile/query.h"

namespace ostrel_profile {

namespace {

// Compares one key at a time and moves on only at a tie, which keeps this a strict weak ordering,
// as the sort requires.
bool before(SampleOrder order, const SelectedSample& left, const SelectedSample& right) noexcept {
  const auto& a = left.placement;
  const auto& b = right.placement;
  if (order == SampleOrder::Offset) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (left.physical_tile != right.physical_tile) return left.physical_tile < right.physical_tile;
    // At one offset on one tile the longer sample comes first.
    return a.sample_duration > b.sample_duration;
  }
  if (a.sample_duration != b.sample_duration) return a.sample_duration > b.sample_duration;
  if (left.physical_tile != right.physical_tile) return left.physical_tile < right.physical_tile;
  return a.offset < b.offset;
}

// The group a per-group cap counts a sample in: samples of one kernel share a text id, so the id
// stands for the text.
std::uint64_t group_of(const ostrel_table::ProfileTable& table, SampleGroup group,
                       const SelectedSample& sample) noexcept {
  const auto& columns = table.columns();
  switch (group) {
    case SampleGroup::Tile:
      return sample.physical_tile;
    case SampleGroup::Kernel:
      return columns.kernel[sample.row];
    case SampleGroup::Phase:
      return phase_epoch_key(columns.phase[sample.row], columns.epoch[sample.row]);
  }
  return 0;
}

}  // namespace

SelectedSamples select_samples(const ostrel_table::ProfileTable& table, const Query& query,
                               const SampleSelection& selection) {
  std::vector<SelectedSample> chosen;
  visit_matches(table, query,
                [&](std::size_t tile, std::uint64_t row, const SamplePlacement& placement) {
                  chosen.push_back({tile, table.physical_tile(tile), row, placement});
                });
  // Counted before the caps, so the result tells how many samples matched, not how many are
  // returned.
  const std::uint64_t matched = chosen.size();
  // Samples equal in all three keys keep the order in which they were visited, so equal input
  // gives equal output.
  std::ranges::stable_sort(chosen, [&](const SelectedSample& left, const SelectedSample& right) {
    return before(selection.order, left, right);
  });
  if (selection.per) {
    std::map<std::uint64_t, std::uint64_t> taken;
    // The count is raised before it is compared: with a per_limit of 2, the third sample of a
    // group is dropped, and a limit of 0 drops all of them.
    std::erase_if(chosen, [&](const SelectedSample& sample) {
      return ++taken[group_of(table, *selection.per, sample)] > selection.per_limit;
    });
  }
  // Applies to what the group cap left; a limit at or above that size changes nothing.
  if (selection.limit && *selection.limit < chosen.size()) {
    chosen.resize(static_cast<std::size_t>(*selection.limit));
  }
  return {matched, std::move(chosen)};
}

}  // namespace ostrel_profile

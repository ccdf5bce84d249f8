/*
 * Fills caller-provided arrays with one pass over the samples, writing by index without checking
 * span lengths, so the spans must be sized beforehand. Metadata is reached through list ids that
 * samples share. `metadata_entry_count` gives the length that the spans of `metadata_entries`
 * need, so it is called first on the same table.
 */
#include "sample_columns.h"

#include <algorithm>
#include <vector>

#include "ostrel_profile/timeline.h"

namespace ostrel_python {

void place_samples(const ostrel_table::ProfileTable& table, bool shared_clock,
                   std::span<std::uint64_t> offsets, std::span<std::uint32_t> durations) noexcept {
  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(table, shared_clock);
  const auto& columns = table.columns();
  const std::size_t samples = columns.start_cycle.size();
  for (std::size_t row = 0; row < samples; ++row) {
    const auto placement =
        ostrel_profile::place_cycles(columns.start_cycle[row], columns.end_cycle[row], axis);
    offsets[row] = placement.offset;
    durations[row] = placement.sample_duration;
  }
}

void first_metadata_values(const ostrel_table::ProfileTable& table,
                           std::optional<ostrel_table::TextId> name,
                           std::span<std::int32_t> codes) {
  // Without a name there is nothing to search for, and `*name` below would be undefined.
  if (!name) {
    std::ranges::fill(codes, -1);
    return;
  }
  // Samples share their lists, so each list is searched once.
  std::vector<std::int32_t> list_values(table.metadata_list_count(), -1);
  for (std::uint32_t list = 0; list < list_values.size(); ++list) {
    const ostrel_table::MetadataIds entries = table.metadata_list(list);
    // The search stops at the first match: names 4, 9, 4 with values 1, 7, 3 give 1 for name 4.
    // Lists without the name keep -1.
    const auto found = std::ranges::find(entries.names, *name);
    if (found != entries.names.end()) {
      list_values[list] = static_cast<std::int32_t>(
          entries.values[static_cast<std::size_t>(found - entries.names.begin())]);
    }
  }
  const auto lists = table.columns().metadata_list;
  for (std::size_t row = 0; row < lists.size(); ++row) codes[row] = list_values[lists[row]];
}

std::uint64_t metadata_entry_count(const ostrel_table::ProfileTable& table) noexcept {
  const auto& columns = table.columns();
  std::uint64_t count = 0;
  for (const std::uint32_t list : columns.metadata_list) {
    // List `i` spans `begin[i]` to `begin[i + 1]`, so starts 0, 2, 5 and samples with lists 1, 1,
    // 0 count 3 + 3 + 2 = 8.
    count += columns.metadata_list_begin[list + 1] - columns.metadata_list_begin[list];
  }
  return count;
}

void metadata_entries(const ostrel_table::ProfileTable& table, std::span<std::int64_t> samples,
                      std::span<std::int32_t> names, std::span<std::int32_t> values) noexcept {
  const auto lists = table.columns().metadata_list;
  // Runs on across samples and is not reset per row. Samples with 2, 0 and 1 entries fill
  // `samples` with 0, 0, 2; one with an empty list leaves no row.
  std::size_t out = 0;
  for (std::size_t row = 0; row < lists.size(); ++row) {
    const ostrel_table::MetadataIds entries = table.metadata_list(lists[row]);
    for (std::size_t i = 0; i < entries.size(); ++i, ++out) {
      samples[out] = static_cast<std::int64_t>(row);
      names[out] = static_cast<std::int32_t>(entries.names[i]);
      values[out] = static_cast<std::int32_t>(entries.values[i]);
    }
  }
}

}  // namespace ostrel_python

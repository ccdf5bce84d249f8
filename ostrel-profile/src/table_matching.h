// The filters of a query, prepared for one table: every text test is made once per distinct
// text or metadata list and remembered, so that a sample is tested by its ids alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "group_naming.h"
#include "matching.h"
#include "ostrel_profile/query_definition.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile::detail {

class TableMatcher {
 public:
  TableMatcher(const ostrel_table::ProfileTable& table, const Query& query);

  /// Whether no filter is set: every visible sample matches.
  [[nodiscard]] bool matches_all() const noexcept { return matches_all_; }

  /// Whether the samples of `tile` (an index into the table's tiles) may match.
  [[nodiscard]] bool tile_passes(std::size_t tile) const noexcept {
    return query_.tiles.empty() || query_.tiles.contains(table_.physical_tile(tile));
  }

  /// Whether sample `row`, of a tile that passes, placed at [`offset`, `offset` + `duration`),
  /// passes every filter.
  [[nodiscard]] bool matches(std::uint64_t row, std::uint64_t offset, std::uint32_t duration) {
    const auto& c = table_.columns();
    if (query_.kind && static_cast<std::uint8_t>(*query_.kind) != c.kind[row]) return false;
    if (query_.kernel && c.kernel[row] != kernel_) return false;
    if (query_.operation_contains && !remembered(operation_passes_, c.operation[row], [&] {
          return operation_passes(query_, table_.text(c.operation[row]));
        })) {
      return false;
    }
    if (!phases_.empty() && !std::ranges::binary_search(phases_, c.phase[row])) return false;
    if (!time_passes(query_, offset, duration)) return false;
    if (!query_.metadata.empty() && !remembered(metadata_passes_, c.metadata_list[row], [&] {
          const auto entries = table_.metadata_list(c.metadata_list[row]);
          return metadata_passes(
              query_, entries.size(), [&](std::size_t i) { return table_.text(entries.names[i]); },
              [&](std::size_t i) { return table_.text(entries.values[i]); });
        })) {
      return false;
    }
    return true;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kPasses = 1;
  static constexpr std::uint8_t kFails = 2;

  template <typename Test>
  static bool remembered(std::vector<std::uint8_t>& answers, std::uint32_t id, Test&& test) {
    std::uint8_t& answer = answers[id];
    if (answer == kUnknown) answer = test() ? kPasses : kFails;
    return answer == kPasses;
  }

  const ostrel_table::ProfileTable& table_;
  const Query& query_;
  bool matches_all_ = false;
  // The id of the kernel filter's text; one no sample has when the pool lacks the text.
  std::uint32_t kernel_ = ~std::uint32_t{0};
  std::vector<std::uint32_t> phases_;           // ascending
  std::vector<std::uint8_t> operation_passes_;  // per text id
  std::vector<std::uint8_t> metadata_passes_;   // per metadata list
};

inline TableMatcher::TableMatcher(const ostrel_table::ProfileTable& table, const Query& query)
    : table_(table), query_(query), phases_(query.phases.begin(), query.phases.end()) {
  matches_all_ = !query.kind && !query.kernel && !query.operation_contains && query.tiles.empty() &&
                 query.phases.empty() && !query.at_offset && query.metadata.empty();
  if (query.kernel) {
    if (const auto id = table.find_text(*query.kernel)) kernel_ = *id;
  }
  if (query.operation_contains) operation_passes_.assign(table.text_count(), kUnknown);
  if (!query.metadata.empty()) metadata_passes_.assign(table.metadata_list_count(), kUnknown);
}

/// Returns what a grouping by `query` reads of sample `row` of `table`: views of the table's
/// texts, the metadata value looked up only when grouping by metadata.
[[nodiscard]] inline GroupFields table_group_fields(const ostrel_table::ProfileTable& table,
                                                    const Query& query, std::uint64_t row) {
  const auto& columns = table.columns();
  GroupFields fields{table.kind(row),    table.kernel(row),  table.operation(row),
                     columns.phase[row], columns.epoch[row], {}};
  if (query.group_by == GroupBy::Metadata) {
    const auto entries = table.metadata(row);
    fields.metadata_value = first_value(
        metadata_key(query), entries.size(),
        [&](std::size_t i) { return table.text(entries.names[i]); },
        [&](std::size_t i) { return table.text(entries.values[i]); });
  }
  return fields;
}

/// Calls `visit(tile, row, placement)` for every sample of tiles [`first_tile`, `end_tile`) of
/// `table` that `query` matches, in table order, each placed on the axis of the whole table and
/// clipped to the query's window.
template <typename Visit>
void for_each_table_match(const ostrel_table::ProfileTable& table, const Query& query,
                          std::size_t first_tile, std::size_t end_tile, Visit&& visit) {
  const TimeAxis axis = time_axis(table, query.shared_clock);
  TableMatcher matcher(table, query);
  const auto& columns = table.columns();
  const CycleWindow window = query.window.value_or(CycleWindow{});
  end_tile = std::min(end_tile, table.tile_count());
  for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
    if (!matcher.tile_passes(tile)) continue;
    for (auto row = table.tile_begin(tile); row < table.tile_end(tile); ++row) {
      const SamplePlacement placement = clip_to_window(
          place_cycles(columns.start_cycle[row], columns.end_cycle[row], axis), window);
      if (placement.sample_duration == 0) continue;
      if (!matcher.matches(row, placement.offset, placement.sample_duration)) continue;
      visit(tile, row, placement);
    }
  }
}

}  // namespace ostrel_profile::detail

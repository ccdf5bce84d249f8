// Runs one query over one report: places every sample on the common axis, filters, groups,
// summarises, orders and limits the groups, and lists the longest matches. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/grouping.h"
#include "ostrel_profile/query_definition.h"
#include "ostrel_profile/sample_list.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

using ostrel_package::ProfileReport;

/// The answer to one query. Owns everything; refers to neither the report nor the query.
struct QueryReport {
  std::uint64_t clock_hz = 0;
  std::uint64_t tile_count = 0;    ///< tiles without samples included
  std::uint64_t sample_count = 0;  ///< every sample, filtered or not
  std::uint64_t matched_sample_count = 0;
  std::uint64_t profile_span_cycles = 0;  ///< over every sample, whatever the filters
  double profile_span_ms = 0.0;
  std::optional<std::uint64_t> at_offset;  ///< the query's, copied
  std::vector<GroupSummary> groups;        ///< in `compare_groups` order, at most `limit`
  std::vector<SampleRecord> samples;       ///< longest first, at most `sample_limit`

  friend bool operator==(const QueryReport&, const QueryReport&) = default;
};

/// Calls `visit(tile, sample, placement)` for every sample of `report` that `query` matches, in
/// report order, exactly the samples a `query` call would group: placed on the query's axis and
/// cut to its window, with a visible part, passing every filter. Grouping, ordering and limits play
/// no part.
template <typename Visit>
void visit_matches(const ProfileReport& report, const Query& query, Visit&& visit) {
  const TimeAxis axis = time_axis(report, query.shared_clock);
  const CycleWindow window = query.window.value_or(CycleWindow{});
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const SamplePlacement placement = clip_to_window(place_sample(sample, axis), window);
      if (placement.sample_duration == 0) continue;
      if (!matches_query(query, tile.physical_tile, sample, placement.offset,
                         placement.sample_duration)) {
        continue;
      }
      visit(tile, sample, placement);
    }
  }
}

/// Returns the answer to `query` over `report`. Samples with no visible part after the crop are
/// counted in `sample_count` and the span but never matched. Accepts every input.
[[nodiscard]] QueryReport query(const ProfileReport& report, const Query& query);

/// Returns the answer to `query` over `table`: equal to the answer over the report the table
/// holds, field for field. Groups are found by id, and each text test is made once per distinct
/// text or metadata list.
[[nodiscard]] QueryReport query(const ostrel_table::ProfileTable& table, const Query& query);

/// Called for each sample a query over a table matches: the tile's index in the table, the
/// sample's row, and its placement.
using TableMatchVisitor = void (*)(void* context, std::size_t tile, std::uint64_t row,
                                   const SamplePlacement& placement);

/// Calls `visit(context, tile, row, placement)` for every sample of `table` that `query`
/// matches, in table order; see `visit_matches`.
void visit_table_matches(const ostrel_table::ProfileTable& table, const Query& query,
                         TableMatchVisitor visit, void* context);

/// The same for the samples of tiles [`first_tile`, `end_tile`) of `table` alone, placed as in
/// the whole table.
void visit_table_matches(const ostrel_table::ProfileTable& table, const Query& query,
                         std::size_t first_tile, std::size_t end_tile, TableMatchVisitor visit,
                         void* context);

/// Calls `visit(tile, row, placement)` for every sample of tiles [`first_tile`, `end_tile`) of
/// `table` that `query` matches, in table order, placed as in the whole table. `tile` is the
/// tile's index in the table, `row` the sample's row in its columns.
template <typename Visit>
void visit_matches(const ostrel_table::ProfileTable& table, const Query& query,
                   std::size_t first_tile, std::size_t end_tile, Visit&& visit) {
  visit_table_matches(
      table, query, first_tile, end_tile,
      [](void* context, std::size_t tile, std::uint64_t row, const SamplePlacement& placement) {
        (*static_cast<std::remove_reference_t<Visit>*>(context))(tile, row, placement);
      },
      static_cast<void*>(&visit));
}

/// Calls `visit(tile, row, placement)` for every sample of `table` that `query` matches, in
/// table order: exactly the samples a `query` call would group.
template <typename Visit>
void visit_matches(const ostrel_table::ProfileTable& table, const Query& query, Visit&& visit) {
  visit_matches(table, query, 0, table.tile_count(), std::forward<Visit>(visit));
}

}  // namespace ostrel_profile

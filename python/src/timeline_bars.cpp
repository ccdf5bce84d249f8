#include "timeline_bars.h"

#include <algorithm>

#include "ostrel_profile/query.h"
#include "timeline_columns.h"

namespace ostrel_python {

namespace {

constexpr std::size_t kKinds = 4;

// Adds a bar per run of merged columns of the row, then clears it.
void flush(ostrel_cli::MergedColumns& merged, std::uint32_t row, const BarLayout& layout,
           std::vector<Bar>& bars) {
  const double cycles_per_column =
      static_cast<double>(layout.to - layout.from) / static_cast<double>(layout.columns);
  for (const auto& run : merged.runs()) {
    bars.push_back(
        {row, static_cast<std::uint8_t>(run.colour), true,
         static_cast<double>(layout.from) + static_cast<double>(run.first) * cycles_per_column,
         static_cast<double>(run.end - run.first) * cycles_per_column});
  }
  merged.clear();
}

}  // namespace

TimelineBars timeline_bars(const ostrel_table::ProfileTable& table,
                           const ostrel_profile::Query& query, const BarLayout& layout) {
  TimelineBars result;
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const std::uint32_t physical = table.physical_tile(tile);
    if (query.tiles.empty() || query.tiles.contains(physical)) result.rows.push_back(physical);
  }
  std::ranges::sort(result.rows);
  const auto unique_end = std::ranges::unique(result.rows).begin();
  result.rows.erase(unique_end, result.rows.end());

  const double pixels_per_cycle =
      static_cast<double>(layout.columns) / static_cast<double>(layout.to - layout.from);
  ostrel_cli::MergedColumns merged(layout.columns, kKinds);
  std::vector<Bar> wide;
  std::size_t current_tile = table.tile_count();
  std::uint32_t current_row = 0;
  auto finish_tile = [&] {
    flush(merged, current_row, layout, result.bars);
    result.bars.insert(result.bars.end(), wide.begin(), wide.end());
    wide.clear();
  };
  const auto kinds = table.columns().kind;
  ostrel_profile::visit_matches(
      table, query,
      [&](std::size_t tile, std::uint64_t row, const ostrel_profile::SamplePlacement& placement) {
        const std::uint64_t start = std::max(placement.offset, layout.from);
        const std::uint64_t end = std::min(placement.end, layout.to);
        if (start >= end) return;
        const std::size_t kind = kinds[row];
        if (kind >= kKinds) return;
        if (tile != current_tile) {
          finish_tile();
          current_tile = tile;
          current_row = static_cast<std::uint32_t>(
              std::ranges::lower_bound(result.rows, table.physical_tile(tile)) -
              result.rows.begin());
        }
        ++result.samples;
        const double x0 = static_cast<double>(start - layout.from) * pixels_per_cycle;
        const double x1 = static_cast<double>(end - layout.from) * pixels_per_cycle;
        if (x1 - x0 >= layout.merge_below) {
          wide.push_back({current_row, static_cast<std::uint8_t>(kind), false,
                          static_cast<double>(start), static_cast<double>(end - start)});
        } else {
          merged.add(kind, x0, x1, static_cast<double>(end - start) / (x1 - x0));
        }
      });
  finish_tile();
  return result;
}

}  // namespace ostrel_python

/*
 * Sorts the matched samples in one pass into two kinds of output: wide ones become bars of their
 * own, narrow ones add their cycles to per-pixel sums. A single accumulator serves the tiles in
 * turn, so a change of tile first turns its sums into bars and empties it. This relies on the
 * matches of a tile arriving together; interleaved tiles would be flushed in pieces.
 */
#include "timeline_bars.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ostrel_profile/query.h"

namespace ostrel_python {

namespace {

constexpr std::size_t kKinds = 4;

// The narrow samples of one table tile: cycles per pixel column and kind.
class MergedRow {
 public:
  explicit MergedRow(std::uint32_t columns) : columns_(columns), cycles_(kKinds * columns, 0.0) {}

  void add(std::size_t kind, double x0, double x1, double cycles_per_pixel) {
    touched_ = true;
    const std::size_t last_column = columns_ - 1;
    // Rounding can put a position at or past the right edge, so both column bounds are clamped to
    // the row.
    const auto first_column = std::min(static_cast<std::size_t>(x0), last_column);
    const auto end_column = std::min(static_cast<std::size_t>(std::ceil(x1)), last_column + 1);
    for (std::size_t column = first_column; column < end_column; ++column) {
      const double covered =
          std::min(x1, static_cast<double>(column + 1)) - std::max(x0, static_cast<double>(column));
      // Cycles are split by overlap. With 10 cycles per pixel, a sample from x 2.5 to 3.5 gives 5
      // cycles each to columns 2 and 3.
      if (covered > 0.0) cycles_[column * kKinds + kind] += covered * cycles_per_pixel;
    }
  }

  // Gives each column to the kind with the most cycles in it and adds a bar per run of columns
  // of one kind; then clears the row.
  void flush(std::uint32_t row, const BarLayout& layout, std::vector<Bar>& bars) {
    if (!touched_) return;
    const double cycles_per_column =
        static_cast<double>(layout.to - layout.from) / static_cast<double>(columns_);
    // kKinds stands for no kind, so an empty column ends a run and leaves a gap.
    std::size_t run_kind = kKinds;
    std::size_t run_start = 0;
    // The extra step past the last column finds no kind, which closes a run reaching the right
    // edge.
    for (std::size_t column = 0; column <= columns_; ++column) {
      std::size_t best = kKinds;
      if (column < columns_) {
        double most = 0.0;
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
          // The strict comparison gives a tie to the lower kind and leaves a column without cycles
          // unassigned.
          if (cycles_[column * kKinds + kind] > most) {
            most = cycles_[column * kKinds + kind];
            best = kind;
          }
        }
      }
      if (best == run_kind) continue;
      if (run_kind < kKinds) {
        bars.push_back(
            {row, static_cast<std::uint8_t>(run_kind), true,
             static_cast<double>(layout.from) + static_cast<double>(run_start) * cycles_per_column,
             static_cast<double>(column - run_start) * cycles_per_column});
      }
      run_kind = best;
      run_start = column;
    }
    std::ranges::fill(cycles_, 0.0);
    touched_ = false;
  }

 private:
  std::uint32_t columns_;
  std::vector<double> cycles_;  // column-major: the kinds of one column side by side
  bool touched_ = false;
};

}  // namespace

TimelineBars timeline_bars(const ostrel_table::ProfileTable& table,
                           const ostrel_profile::Query& query, const BarLayout& layout) {
  TimelineBars result;
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const std::uint32_t physical = table.physical_tile(tile);
    if (query.tiles.empty() || query.tiles.contains(physical)) result.rows.push_back(physical);
  }
  // The binary search for a row below needs sorted, unique numbers; table tiles with the same
  // physical number share a row.
  std::ranges::sort(result.rows);
  const auto unique_end = std::ranges::unique(result.rows).begin();
  result.rows.erase(unique_end, result.rows.end());

  const double pixels_per_cycle =
      static_cast<double>(layout.columns) / static_cast<double>(layout.to - layout.from);
  MergedRow merged(layout.columns);
  std::vector<Bar> wide;
  // No tile has this index, so the first match always sets the row; the flush before it finds
  // nothing to add.
  std::size_t current_tile = table.tile_count();
  std::uint32_t current_row = 0;
  auto finish_tile = [&] {
    merged.flush(current_row, layout, result.bars);
    result.bars.insert(result.bars.end(), wide.begin(), wide.end());
    wide.clear();
  };
  const auto kinds = table.columns().kind;
  ostrel_profile::visit_matches(
      table, query,
      [&](std::size_t tile, std::uint64_t row, const ostrel_profile::SamplePlacement& placement) {
        const std::uint64_t start = std::max(placement.offset, layout.from);
        const std::uint64_t end = std::min(placement.end, layout.to);
        // Drops samples outside the window or empty after clipping, before the unsigned
        // subtractions below could wrap.
        if (start >= end) return;
        const std::size_t kind = kinds[row];
        // A larger kind would land in the cells of the next column.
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
  // No change of tile follows the last one, so its bars are added here.
  finish_tile();
  return result;
}

}  // namespace ostrel_python

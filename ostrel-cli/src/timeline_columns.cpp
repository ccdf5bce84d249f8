/*
 * Gathers the cycles of one row per pixel column and colour, then turns each column's winner into
 * runs. Storage is sparse: `slot_` leads from a column to its place in `touched_columns_`, and
 * `cycles_` holds `colours_` doubles for each place, so the three must change together. runs()
 * alters nothing, so add() may go on after it.
 */
#include "timeline_columns.h"

#include <algorithm>
#include <cmath>

namespace ostrel_cli {

MergedColumns::MergedColumns(std::uint32_t columns, std::size_t colours)
    : columns_(std::max<std::uint32_t>(columns, 1)),
      colours_(colours),
      slot_(columns_, kUntouched) {}

void MergedColumns::add(std::size_t colour, double x0, double x1, double cycles_per_pixel) {
  const double row_end = static_cast<double>(columns_);
  // The negated comparison also turns away a NaN edge, which the casts below could not convert.
  if (colour >= colours_ || !(x1 > x0) || x1 <= 0.0 || x0 >= row_end) return;
  empty_ = false;
  const auto first_column = static_cast<std::size_t>(std::max(x0, 0.0));
  // Rounding up takes in a partly covered last column: 2.25 to 4.5 visits columns 2, 3 and 4 with
  // 0.75, 1 and 0.5 covered.
  const auto end_column = static_cast<std::size_t>(std::min(std::ceil(x1), row_end));
  for (std::size_t column = first_column; column < end_column; ++column) {
    const double covered =
        std::min(x1, static_cast<double>(column + 1)) - std::max(x0, static_cast<double>(column));
    if (slot_[column] == kUntouched) {
      slot_[column] = static_cast<std::uint32_t>(touched_columns_.size());
      touched_columns_.push_back(static_cast<std::uint32_t>(column));
      cycles_.resize(cycles_.size() + colours_, 0.0);
    }
    if (covered > 0.0) cycles_[slot_[column] * colours_ + colour] += covered * cycles_per_pixel;
  }
}

// Only the columns the row's samples touched are visited, so a row costs what it holds, not the
// width of the picture (the timeline-width benchmark of bench/run: 8,000 one-sample rows a
// million pixels wide).
std::vector<MergedColumns::Run> MergedColumns::runs() const {
  std::vector<Run> runs;
  std::vector<std::uint32_t> touched = touched_columns_;
  // Sorts a copy, because the slots index `touched_columns_` in its original order.
  std::ranges::sort(touched);
  const std::size_t none = colours_;
  std::size_t run_colour = none;
  std::uint32_t run_start = 0;
  std::uint32_t run_end = 0;
  for (const std::uint32_t column : touched) {
    std::size_t best = none;
    double most = 0.0;
    for (std::size_t colour = 0; colour < colours_; ++colour) {
      const double cycles = cycles_[std::size_t{slot_[column]} * colours_ + colour];
      if (cycles > most) {
        most = cycles;
        best = colour;
      }
    }
    // A gap ends a run even if the colour stays: columns 3, 4 and 6 of one colour give [3, 5) and
    // [6, 7).
    if (best == run_colour && column == run_end) {
      ++run_end;
      continue;
    }
    if (run_colour != none) runs.push_back({run_colour, run_start, run_end});
    run_colour = best;
    run_start = column;
    run_end = column + 1;
  }
  if (run_colour != none) runs.push_back({run_colour, run_start, run_end});
  return runs;
}

void MergedColumns::clear() {
  // Must come before the list is emptied, as it names the slots to reset.
  for (const std::uint32_t column : touched_columns_) slot_[column] = kUntouched;
  touched_columns_.clear();
  cycles_.clear();
  empty_ = true;
}

}  // namespace ostrel_cli

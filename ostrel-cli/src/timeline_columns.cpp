#include "timeline_columns.h"

#include <algorithm>
#include <cmath>

namespace ostrel_cli {

MergedColumns::MergedColumns(std::uint32_t columns, std::size_t colours)
    : columns_(std::max<std::uint32_t>(columns, 1)),
      colours_(colours),
      cycles_(std::size_t{columns_} * colours, 0.0) {}

void MergedColumns::add(std::size_t colour, double x0, double x1, double cycles_per_pixel) {
  const double row_end = static_cast<double>(columns_);
  if (colour >= colours_ || !(x1 > x0) || x1 <= 0.0 || x0 >= row_end) return;
  empty_ = false;
  const auto first_column = static_cast<std::size_t>(std::max(x0, 0.0));
  const auto end_column = static_cast<std::size_t>(std::min(std::ceil(x1), row_end));
  for (std::size_t column = first_column; column < end_column; ++column) {
    const double covered =
        std::min(x1, static_cast<double>(column + 1)) - std::max(x0, static_cast<double>(column));
    if (covered > 0.0) cycles_[column * colours_ + colour] += covered * cycles_per_pixel;
  }
}

std::vector<MergedColumns::Run> MergedColumns::runs() const {
  std::vector<Run> runs;
  if (empty_) return runs;
  const std::size_t none = colours_;
  std::size_t run_colour = none;
  std::uint32_t run_start = 0;
  for (std::uint32_t column = 0; column <= columns_; ++column) {
    std::size_t best = none;
    if (column < columns_) {
      double most = 0.0;
      for (std::size_t colour = 0; colour < colours_; ++colour) {
        const double cycles = cycles_[std::size_t{column} * colours_ + colour];
        if (cycles > most) {
          most = cycles;
          best = colour;
        }
      }
    }
    if (best == run_colour) continue;
    if (run_colour != none) runs.push_back({run_colour, run_start, column});
    run_colour = best;
    run_start = column;
  }
  return runs;
}

void MergedColumns::clear() {
  if (empty_) return;
  std::ranges::fill(cycles_, 0.0);
  empty_ = true;
}

}  // namespace ostrel_cli

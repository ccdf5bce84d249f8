// Samples too narrow to draw one by one, merged per pixel column: each column of a row goes to the
// colour with the most cycles in it, and runs of columns of one colour become one bar. So a
// picture grows with its rows times its width, never with its samples. The command's SVG timeline
// and the Python package's timeline bars both merge by this rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel_cli {

/// The merged samples of one row: cycles per pixel column and colour.
class MergedColumns {
 public:
  /// A row `columns` pixels wide (at least 1) whose samples take one of `colours` colours.
  MergedColumns(std::uint32_t columns, std::size_t colours);

  /// Adds a sample of colour `colour` that covers pixels [`x0`, `x1`) of the row, `x1` above
  /// `x0`, with `cycles_per_pixel` of its cycles in each pixel; each column it touches gets the
  /// cycles of the part of it that the sample covers. Pixels outside the row are left out.
  void add(std::size_t colour, double x0, double x1, double cycles_per_pixel);

  /// A run of columns [`first`, `end`) that one colour took.
  struct Run {
    std::size_t colour = 0;
    std::uint32_t first = 0;
    std::uint32_t end = 0;

    friend bool operator==(const Run&, const Run&) = default;
  };

  /// Returns the runs of the row, left to right: each column goes to the colour with the most
  /// cycles in it, the lowest colour on a tie; columns without cycles go to none.
  [[nodiscard]] std::vector<Run> runs() const;

  /// Whether nothing was added since the row was made or cleared.
  [[nodiscard]] bool empty() const noexcept { return empty_; }

  /// Clears the row for the next one.
  void clear();

 private:
  static constexpr std::uint32_t kUntouched = ~std::uint32_t{0};

  std::uint32_t columns_;
  std::size_t colours_;
  // Only touched columns hold cycles, so that a wide picture costs 4 bytes a column rather than
  // a double per column and colour (the timeline-width benchmark of bench/run).
  std::vector<std::uint32_t> slot_;             // per column: its place in `touched_columns_`
  std::vector<std::uint32_t> touched_columns_;  // in the order they were touched
  std::vector<double> cycles_;                  // per touched column, its colours side by side
  bool empty_ = true;
};

}  // namespace ostrel_cli

// Text for people and spreadsheets: aligned tables with grouped digits, and CSV fields.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_cli {

/// Returns `value` in decimal with a comma between groups of three digits: "1,234,567".
[[nodiscard]] std::string grouped(std::uint64_t value);

/// Returns `value` with `decimals` digits after the point and its integer part grouped.
[[nodiscard]] std::string grouped(double value, int decimals);

/// Returns milliseconds for people: three decimals from 1 ms up, three significant digits below.
[[nodiscard]] std::string milliseconds(double value);

/// Returns `value` in the shortest decimal form that reads back to the same double.
[[nodiscard]] std::string shortest(double value);

/// Returns `field` as one CSV field: quoted, with inner quotes doubled, when it holds a comma, a
/// quote or a line break; unchanged otherwise.
[[nodiscard]] std::string csv_field(std::string_view field);

/// Writes `fields` as one CSV record ending in CRLF.
void write_csv_record(std::ostream& out, const std::vector<std::string>& fields);

/// A table of text cells printed with aligned columns.
class Table {
 public:
  enum class Align { Left, Right };
  struct Column {
    std::string header;
    Align align = Align::Right;
  };

  explicit Table(std::vector<Column> columns);
  /// Adds a row; it must have one cell per column.
  void add_row(std::vector<std::string> cells);
  [[nodiscard]] bool empty() const noexcept { return rows_.empty(); }
  /// Writes the header, a rule, and the rows, columns separated by two spaces.
  void write(std::ostream& out) const;

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace ostrel_cli

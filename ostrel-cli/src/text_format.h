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

/// Returns how many terminal columns `text` takes: 2 for East Asian wide and fullwidth characters
/// and emoji, 0 for combining marks and zero-width characters, 1 for the others (a byte that is no
/// UTF-8 counts 1). Control characters should be made visible first (`visible_text`).
[[nodiscard]] std::size_t display_width(std::string_view text) noexcept;

/// Returns `text` with everything a terminal would act on rather than show spelt out, so that a
/// name can neither break a line nor send an escape sequence: "\n", "\r", "\t", other control
/// characters and DEL as "\xHH", C1 controls and the bidirectional controls as "\uHHHH", bytes
/// that are no UTF-8 as "\xHH". Other text, backslashes included, stays as it is.
[[nodiscard]] std::string visible_text(std::string_view text);

/// Returns `text` cut to at most `width` display columns, the last of them "…" where it was cut.
[[nodiscard]] std::string shortened(std::string_view text, std::size_t width);

/// Whether tables show names whole (`--wide`) rather than shortened to `Table::kNameWidth`. The
/// choice holds for every table the process writes; shortened by default.
void set_wide_tables(bool wide) noexcept;
[[nodiscard]] bool wide_tables() noexcept;

/// Returns `field` as one CSV field that reads back the same and that no spreadsheet evaluates:
///
/// - control characters escaped as `visible_text` does, and a backslash doubled, so that every
///   record is one line and the escapes read back unambiguously;
/// - a text starting with '=', '+', '-' or '@' that is not a plain number prefixed with "'", the
///   mark spreadsheets read as "this is text", so that "=cmd|..." is never run as a formula;
/// - quoted, with inner quotes doubled, when it holds a comma or a quote.
[[nodiscard]] std::string csv_field(std::string_view field);

/// Writes `fields` as one CSV record ending in CRLF, each as `csv_field` makes it.
void write_csv_record(std::ostream& out, const std::vector<std::string>& fields);

/// A table of text cells printed with aligned columns. Cells are made visible (`visible_text`)
/// and aligned by display width; left-aligned cells, the names, are shortened to `kNameWidth`
/// columns unless `wide_tables()`.
class Table {
 public:
  /// Display columns a name keeps in a table that is not wide.
  static constexpr std::size_t kNameWidth = 32;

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

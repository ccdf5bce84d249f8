#include "text_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <ostream>

namespace ostrel_cli {

namespace {

std::string group_digits(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Counts display columns rather than bytes, so that names in UTF-8 line up.
std::size_t display_width(std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string grouped(std::uint64_t value) { return group_digits(fmt::format("{}", value)); }

std::string grouped(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  const bool negative = text.starts_with('-');
  const std::size_t begin = negative ? 1 : 0;
  const std::size_t point = std::min(text.find('.'), text.size());
  // Appending piece by piece rather than adding temporaries keeps GCC 12's -O3 restrict check
  // from misfiring on the string concatenation.
  std::string out = negative ? "-" : "";
  out.append(group_digits(std::string_view(text).substr(begin, point - begin)));
  out.append(text, point);
  return out;
}

std::string milliseconds(double value) {
  if (value == 0.0 || value >= 1.0) return grouped(value, 3);
  return fmt::format("{:.3g}", value);
}

std::string shortest(double value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, result.ptr};
}

std::string csv_field(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void write_csv_record(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out << ',';
    out << csv_field(fields[i]);
  }
  out << "\r\n";
}

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

void Table::add_row(std::vector<std::string> cells) {
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void Table::write(std::ostream& out) const {
  std::vector<std::size_t> widths(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    widths[c] = display_width(columns_[c].header);
    for (const auto& row : rows_) widths[c] = std::max(widths[c], display_width(row[c]));
  }
  auto write_row = [&](auto cell_of) {
    std::string line;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const std::string_view cell = cell_of(c);
      const std::string pad(widths[c] - display_width(cell), ' ');
      if (c != 0) line += "  ";
      if (columns_[c].align == Align::Right) line += pad;
      line += cell;
      if (columns_[c].align == Align::Left && c + 1 != columns_.size()) line += pad;
    }
    out << line << '\n';
  };
  write_row([&](std::size_t c) -> std::string_view { return columns_[c].header; });
  std::string rule;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c != 0) rule += "  ";
    rule += std::string(widths[c], '-');
  }
  out << rule << '\n';
  for (const auto& row : rows_)
    write_row([&](std::size_t c) -> std::string_view { return row[c]; });
}

}  // namespace ostrel_cli

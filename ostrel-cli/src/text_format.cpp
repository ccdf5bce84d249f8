/*
 * Turns numbers and arbitrary text into output for terminals and CSV readers. Both table cells and
 * CSV fields go through one escaping routine first, so that later steps, such as measuring,
 * cutting and quoting, work on the text as it will appear. A table collects its rows and formats
 * nothing until it is written, because column widths depend on every cell. Whether long names are
 * cut is a process-wide flag, read once for each table written.
 */
#include "text_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <iterator>
#include <ostream>
#include <utility>

#include "utf8.h"

namespace ostrel_cli {

using ostrel_io::detail::utf8_character_at;
using ostrel_io::detail::Utf8Character;

namespace {

// Expects bare digits, without sign or point. A comma goes before a digit when the digits left are
// a multiple of three: in "1234567" that is at index 1 (6 left) and index 4 (3 left), giving
// "1,234,567". The test for index 0 keeps "123" from becoming ",123".
std::string group_digits(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

using Range = std::pair<char32_t, char32_t>;  // first and last code point

// Zero width: the combining marks of the common scripts, the zero-width space and joiners, the
// variation selectors. After Markus Kuhn's wcwidth, cut to the blocks names are written in.
constexpr std::array<Range, 22> kZeroWidth{{
    {0x0300, 0x036F}, {0x0483, 0x0489},   {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0670, 0x0670}, {0x06D6, 0x06DC},   {0x0900, 0x0902}, {0x093A, 0x093C}, {0x0941, 0x0948},
    {0x094D, 0x094D}, {0x0E31, 0x0E31},   {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF},
    {0x1DC0, 0x1DFF}, {0x200B, 0x200F},   {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
}};

// Two columns: East Asian wide and fullwidth (Kuhn's ranges: Hangul Jamo, CJK and Yi, Hangul
// syllables, compatibility ideographs, vertical and fullwidth forms, the supplementary
// ideographic planes) and the emoji blocks that terminals draw two columns wide.
constexpr std::array<Range, 17> kWide{{
    {0x1100, 0x115F},
    {0x231A, 0x231B},
    {0x2E80, 0x303E},
    {0x3041, 0x33FF},
    {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF},
    {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},
    {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F},
    {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF},
    {0x20000, 0x3FFFD},
}};

template <std::size_t N>
bool in(const std::array<Range, N>& ranges, char32_t code) noexcept {
  // Finds the first range that starts beyond `code`; only the range before it can contain `code`.
  // This needs the ranges sorted and disjoint, so new ones must be inserted in order. For 0x0301
  // the search stops at 0x0483, and the range before it, 0x0300 to 0x036F, matches.
  const auto after = std::ranges::upper_bound(ranges, code, {}, &Range::first);
  return after != ranges.begin() && code <= std::prev(after)->second;
}

std::size_t character_width(char32_t code) noexcept {
  if (in(kZeroWidth, code)) return 0;
  return in(kWide, code) ? 2 : 1;
}

// Controls that reorder what follows on the screen: embeddings, overrides and isolates.
bool bidirectional_control(char32_t code) noexcept {
  // The three single codes are direction marks, which lie outside both ranges.
  return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         code == 0x200E || code == 0x200F || code == 0x061C;
}

// `visible_text`, with a backslash doubled too where the escapes must read back.
std::string escaped(std::string_view text, bool double_backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // Printable ASCII needs no decoding. Only a backslash may change here, and only for callers
    // that want the escapes to be reversible.
    if (byte >= 0x20 && byte < 0x7F) {
      if (byte == '\\' && double_backslash) out.push_back('\\');
      out.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    const Utf8Character character = utf8_character_at(text, at);
    // A length of 0 means no valid UTF-8 character starts here. Just one byte is then escaped and
    // decoding resumes at the next, so a broken sequence costs no valid text after it. The control
    // characters caught here are single bytes, so switching on `byte` covers them too.
    if (character.length == 0 || character.code < 0x20 || character.code == 0x7F) {
      switch (byte) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += fmt::format("\\x{:02X}", byte);
      }
      ++at;
      continue;
    }
    if ((character.code >= 0x80 && character.code < 0xA0) ||
        bidirectional_control(character.code)) {
      out += fmt::format("\\u{:04X}", static_cast<std::uint32_t>(character.code));
    } else {
      out.append(text, at, character.length);
    }
    at += character.length;
  }
  return out;
}

// Whether `text` is a number a spreadsheet reads as just that: optional sign, digits with an
// optional point, an optional exponent.
bool plain_number(std::string_view text) noexcept {
  // Accepts "-1.5e3", ".5" and "5."; rejects "-", "1e" and "1,000". The whole text must be
  // consumed, so a number followed by anything else fails.
  std::size_t at = 0;
  auto digits = [&] {
    const std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > begin;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  bool any = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    // `digits()` has to come first, since it also advances `at`. The other way round, the short
    // circuit would skip it for "1.5" and leave the 5 unread.
    any = digits() || any;
  }
  if (!any) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

// Relaxed access is enough for this flag, as no other data is published through it.
std::atomic<bool> whole_names{false};

}  // namespace

std::string grouped(std::uint64_t value) { return group_digits(fmt::format("{}", value)); }

std::string grouped(double value, int decimals) {
  std::string text = fmt::format("{:.{}f}", value, decimals);
  const bool negative = text.starts_with('-');
  const std::size_t begin = negative ? 1 : 0;
  // With 0 decimals there is no point, `find` returns npos, and the minimum turns that into the
  // end of the text, so the later append adds nothing. For "-1234.50" the pieces are "-", "1,234"
  // and ".50".
  const std::size_t point = std::min(text.find('.'), text.size());
  // Appending piece by piece rather than adding temporaries keeps GCC 12's -O3 restrict check
  // from misfiring on the string concatenation.
  std::string out = negative ? "-" : "";
  out.append(group_digits(std::string_view(text).substr(begin, point - begin)));
  out.append(text, point);
  return out;
}

std::string milliseconds(double value) {
  // Zero takes the fixed form to show as "0.000". 0.01234 becomes "0.0123", and 1234.5 becomes
  // "1,234.500".
  if (value == 0.0 || value >= 1.0) return grouped(value, 3);
  return fmt::format("{:.3g}", value);
}

std::string shortest(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 suffice. `to_chars` writes no
  // terminator; `result.ptr` marks the end.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return {buffer, result.ptr};
}

std::size_t display_width(std::string_view text) noexcept {
  std::size_t width = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Character character = utf8_character_at(text, at);
    if (character.length == 0) {
      ++width;
      ++at;
      continue;
    }
    width += character_width(character.code);
    at += character.length;
  }
  return width;
}

std::string visible_text(std::string_view text) { return escaped(text, false); }

std::string shortened(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  // Must precede the loop, where `width - 1` would wrap around for 0.
  if (width == 0) return {};
  // Whole characters up to one column short of `width`, and the ellipsis in that column.
  std::size_t used = 0;
  std::size_t kept = 0;
  while (kept < text.size()) {
    const Utf8Character character = utf8_character_at(text, kept);
    const std::size_t length = character.length == 0 ? 1 : character.length;
    const std::size_t columns = character.length == 0 ? 1 : character_width(character.code);
    // A two-column character that would reach the ellipsis column is left out whole, so the result
    // can be narrower than `width`: "ab" followed by two wide characters, cut to 4, gives "ab…" in
    // 3 columns.
    if (used + columns > width - 1) break;
    used += columns;
    kept += length;
  }
  // A combining mark takes no column: it stays with the character it marks.
  return std::string(text.substr(0, kept)) + "\u2026";
}

void set_wide_tables(bool wide) noexcept { whole_names.store(wide, std::memory_order_relaxed); }

bool wide_tables() noexcept { return whole_names.load(std::memory_order_relaxed); }

std::string csv_field(std::string_view field) {
  // Escaping comes first, so the tests below see the final text. It also removes line breaks,
  // which is why only commas and quotes are looked for when deciding on quotes.
  std::string text = escaped(field, true);
  // "-5" stays a number, while "-a" becomes "'-a".
  if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos &&
      !plain_number(text)) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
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
  // Pads a short row with empty cells and drops surplus ones, so that `write` can index every
  // column in every row.
  cells.resize(columns_.size());
  rows_.push_back(std::move(cells));
}

void Table::write(std::ostream& out) const {
  const bool wide = wide_tables();
  auto shown = [&](std::size_t c, std::string_view cell) {
    std::string text = visible_text(cell);
    // Cutting follows escaping because an escape is wider than the byte it stands for.
    // Right-aligned cells are never cut, as a shortened number would mislead.
    if (!wide && columns_[c].align == Align::Left) text = shortened(text, kNameWidth);
    return text;
  };
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(rows_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) headers.push_back(shown(c, columns_[c].header));
  for (const auto& row : rows_) {
    auto& cells = rows.emplace_back();
    for (std::size_t c = 0; c < columns_.size(); ++c) cells.push_back(shown(c, row[c]));
  }
  std::vector<std::size_t> widths(columns_.size());
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    widths[c] = display_width(headers[c]);
    for (const auto& row : rows) widths[c] = std::max(widths[c], display_width(row[c]));
  }
  auto write_row = [&](auto cell_of) {
    std::string line;
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      const std::string_view cell = cell_of(c);
      // Cannot underflow: each width is the maximum over the very texts printed here.
      const std::string pad(widths[c] - display_width(cell), ' ');
      if (c != 0) line += "  ";
      if (columns_[c].align == Align::Right) line += pad;
      line += cell;
      // The last column gets no padding when left-aligned, so lines do not end in filler spaces.
      if (columns_[c].align == Align::Left && c + 1 != columns_.size()) line += pad;
    }
    out << line << '\n';
  };
  // The explicit return type matters: without it the lambda would return a copy of the string, and
  // `cell` in `write_row` would view a destroyed temporary.
  write_row([&](std::size_t c) -> std::string_view { return headers[c]; });
  std::string rule;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (c != 0) rule += "  ";
    rule += std::string(widths[c], '-');
  }
  out << rule << '\n';
  for (const auto& row : rows) write_row([&](std::size_t c) -> std::string_view { return row[c]; });
}

}  // namespace ostrel_cli

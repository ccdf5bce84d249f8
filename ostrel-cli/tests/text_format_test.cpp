/*
 * Checks the helpers that turn numbers, names and records into text for people, terminals and
 * spreadsheets. The table tests come on top of the others: a cell is escaped, measured in screen
 * columns and, if too long, shortened before it is padded. Most cases are tables of input and
 * exact expected output. The choice between wide and shortened tables is held outside the Table
 * object, so the test that changes it has to put it back.
 */
#include "text_format.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using ostrel_cli::Table;

TEST(TextFormat, GroupsDigitsInThrees) {
  struct Case {
    std::uint64_t value;
    std::string_view expected;
  };
  // The values sit around the first separator, and the last is the largest 64-bit number, where
  // the grouping must not overflow.
  const Case cases[] = {{0, "0"},
                        {999, "999"},
                        {1000, "1,000"},
                        {1234567, "1,234,567"},
                        {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ostrel_cli::grouped(c.value), c.expected);
  }
  // With a number of decimals the value is rounded, not cut: 1234.5678 gives .57. The sign takes
  // no part in the grouping, and an exact half comes out as 0, not 1, as in rounding half to even.
  EXPECT_EQ(ostrel_cli::grouped(1234.5678, 2), "1,234.57");
  EXPECT_EQ(ostrel_cli::grouped(-1234567.0, 1), "-1,234,567.0");
  EXPECT_EQ(ostrel_cli::grouped(0.5, 0), "0");
}

TEST(TextFormat, ShortestReadsBackToTheSameDouble) {
  // The values include one that binary cannot hold exactly (0.1), a very small exponent and a
  // fraction that is exact in binary.
  for (double value : {0.1, 1.6666666666666667, 2.0, 1e-300, 123456789.125}) {
    EXPECT_EQ(std::stod(ostrel_cli::shortest(value)), value);
  }
  EXPECT_EQ(ostrel_cli::shortest(2.0), "2");
  EXPECT_EQ(ostrel_cli::shortest(1.6666666666666667), "1.6666666666666667");
}

TEST(TextFormat, CsvFieldsAreOneLineQuotedOnlyWhenNeededAndNeverFormulas) {
  struct Case {
    std::string_view field;
    std::string_view expected;
  };
  // Escaping comes before the check for formulas: a leading tab turns into a backslash, so "=1"
  // behind it needs no mark. The mark goes inside the quotes, as in the HYPERLINK case. A leading
  // sign is left alone only if the whole field is a number: "-1e-05" is one, "-1e" and "-1-1" are
  // not.
  const Case cases[] = {{"plain", "plain"},
                        {"", ""},
                        {"a,b", "\"a,b\""},
                        {"say \"hi\"", "\"say \"\"hi\"\"\""},
                        // Escaped, with the backslash doubled so that the escapes read back.
                        {"two\nlines", R"(two\nlines)"},
                        {"cr\r", R"(cr\r)"},
                        {"\x1b[31m", R"(\x1B[31m)"},
                        {"a\\n", R"(a\\n)"},
                        // What a spreadsheet would evaluate is marked as text.
                        {"=1+1", "'=1+1"},
                        {"=HYPERLINK(\"x\",\"y\")", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
                        {"+cmd", "'+cmd"},
                        {"-cmd", "'-cmd"},
                        {"@SUM(A1)", "'@SUM(A1)"},
                        {"\t=1", R"(\t=1)"},
                        {"a=b", "a=b"},
                        // Numbers stay numbers.
                        {"-12", "-12"},
                        {"+3.5", "+3.5"},
                        {"-1e-05", "-1e-05"},
                        {"-.5", "-.5"},
                        {"-", "'-"},
                        {"-1e", "'-1e"},
                        {"-1-1", "'-1-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ostrel_cli::csv_field(c.field), c.expected);
  }
  std::ostringstream out;
  ostrel_cli::write_csv_record(out, {"a", "b,c", ""});
  // The record ends in a carriage return and a newline, and an empty last field still leaves its
  // comma.
  EXPECT_EQ(out.str(), "a,\"b,c\",\r\n");
}

TEST(TextFormat, TableAlignsColumnsByDisplayWidth) {
  // A column declared without an alignment is set to the right, as numbers need.
  Table table({{"name", Table::Align::Left}, {"cycles"}});
  table.add_row({"gemm", "1,000"});
  // "añadir" has seven bytes but six columns; padding by bytes would push its number one place to
  // the left.
  table.add_row({"añadir", "7"});
  std::ostringstream out;
  table.write(out);
  EXPECT_EQ(out.str(),
            "name    cycles\n"
            "------  ------\n"
            "gemm     1,000\n"
            "añadir       7\n");
}

TEST(TextFormat, DisplayWidthCountsColumnsOfTheScreen) {
  struct Case {
    std::string_view text;
    std::size_t width;
  };
  const Case cases[] = {
      {"", 0},
      {"gemm", 4},
      {"añadir", 6},         // precomposed ñ
      {"an\u0303adir", 6},   // n and a combining tilde
      {"行列乘法", 8},       // CJK ideographs
      {"ｇｅｍｍ", 8},       // fullwidth forms
      {"한국어", 6},         // Hangul syllables
      {"\U0001F680 go", 5},  // an emoji
      {"a\u200Bb", 2},       // a zero-width space
      {"\xC3\x28", 2},       // a byte that is no UTF-8 counts one column
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ostrel_cli::display_width(c.text), c.width);
  }
}

TEST(TextFormat, VisibleTextSpellsOutWhatATerminalWouldActOn) {
  struct Case {
    std::string text;
    std::string_view expected;
  };
  // Backslashes already in the text stay single, unlike in CSV fields, so this form cannot be read
  // back without doubt. The nul case needs an explicit length, or the string would end before the
  // nul. The literal before "def" is split because those letters would otherwise be read as digits
  // of the hex escape.
  const Case cases[] = {
      {"plain é 中", "plain é 中"},
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {"\x1b]0;title\x07", R"(\x1B]0;title\x07)"},
      {std::string("nul\0", 4), R"(nul\x00)"},
      {"del\x7f", R"(del\x7F)"},
      {"csi\xC2\x9B", R"(csi\u009B)"},  // a C1 control, the one-byte CSI
      {"abc\xE2\x80\xAE"
       "def",
       R"(abc\u202Edef)"},  // right-to-left override
      {"bad\xFF", R"(bad\xFF)"},
      {R"(back\slash)", R"(back\slash)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ostrel_cli::visible_text(c.text), c.expected);
  }
}

TEST(TextFormat, ShortenedCutsWholeCharactersToTheWidthWithAnEllipsis) {
  struct Case {
    std::string_view text;
    std::size_t width;
    std::string_view expected;
  };
  // The ellipsis takes one column of the width. At width 6 five remain, two wide characters use
  // four and a third does not fit, so the result is 5 columns wide; that is why the width is
  // checked as an upper limit.
  const Case cases[] = {
      {"gemm", 4, "gemm"},
      {"gemm_f16", 4, "gem…"},
      {"行列乘法", 8, "行列乘法"},
      {"行列乘法", 6, "行列…"},  // a wide character never half shown
      {"行列乘法", 5, "行列…"},
      {"an\u0303adir", 3, "an\u0303…"},  // the combining mark stays with its letter
      {"gemm", 1, "…"},
      {"gemm", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shortened = ostrel_cli::shortened(c.text, c.width);
    EXPECT_EQ(shortened, c.expected);
    EXPECT_LE(ostrel_cli::display_width(shortened), c.width);
  }
}

TEST(TextFormat, TableShortensNamesUnlessWideAndEscapesEveryCell) {
  Table table({{"name", Table::Align::Left}, {"cycles"}});
  // Must stay longer than Table::kNameWidth, or nothing would be shortened and the expected text
  // below would not apply.
  const std::string long_name(40, 'x');
  table.add_row({long_name, "1"});
  table.add_row({"two\nlines", "2"});
  table.add_row({"行列乘法", "3"});
  std::ostringstream shortened;
  table.write(shortened);
  const std::string cut = std::string(Table::kNameWidth - 1, 'x') + "…";
  // The padding is worked out from screen columns after escaping: "two\nlines" takes 10 with its
  // newline spelled out, and the four ideographs take 8.
  EXPECT_EQ(shortened.str(),
            "name" + std::string(Table::kNameWidth - 4, ' ') + "  cycles\n" +
                std::string(Table::kNameWidth, '-') + "  ------\n" + cut + "       1\n" +
                "two\\nlines" + std::string(Table::kNameWidth - 10, ' ') + "       2\n" +
                "行列乘法" + std::string(Table::kNameWidth - 8, ' ') + "       3\n");
  // The same table is written again without adding its rows anew, so the setting must take effect
  // on writing and the full names must have been kept.
  ostrel_cli::set_wide_tables(true);
  std::ostringstream wide;
  table.write(wide);
  // Reset before the check, so that later tests in this process get shortened tables again.
  ostrel_cli::set_wide_tables(false);
  EXPECT_NE(wide.str().find(long_name + "       1\n"), std::string::npos) << wide.str();
}

}  // namespace

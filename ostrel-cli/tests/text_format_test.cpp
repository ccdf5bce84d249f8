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
  const Case cases[] = {{0, "0"},
                        {999, "999"},
                        {1000, "1,000"},
                        {1234567, "1,234,567"},
                        {18446744073709551615u, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(ostrel_cli::grouped(c.value), c.expected);
  }
  EXPECT_EQ(ostrel_cli::grouped(1234.5678, 2), "1,234.57");
  EXPECT_EQ(ostrel_cli::grouped(-1234567.0, 1), "-1,234,567.0");
  EXPECT_EQ(ostrel_cli::grouped(0.5, 0), "0");
}

TEST(TextFormat, ShortestReadsBackToTheSameDouble) {
  for (double value : {0.1, 1.6666666666666667, 2.0, 1e-300, 123456789.125}) {
    EXPECT_EQ(std::stod(ostrel_cli::shortest(value)), value);
  }
  EXPECT_EQ(ostrel_cli::shortest(2.0), "2");
  EXPECT_EQ(ostrel_cli::shortest(1.6666666666666667), "1.6666666666666667");
}

TEST(TextFormat, QuotesCsvFieldsOnlyWhenNeeded) {
  struct Case {
    std::string_view field;
    std::string_view expected;
  };
  const Case cases[] = {{"plain", "plain"},
                        {"", ""},
                        {"a,b", "\"a,b\""},
                        {"say \"hi\"", "\"say \"\"hi\"\"\""},
                        {"two\nlines", "\"two\nlines\""},
                        {"cr\r", "\"cr\r\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(ostrel_cli::csv_field(c.field), c.expected);
  }
  std::ostringstream out;
  ostrel_cli::write_csv_record(out, {"a", "b,c", ""});
  EXPECT_EQ(out.str(), "a,\"b,c\",\r\n");
}

TEST(TextFormat, TableAlignsColumnsByDisplayWidth) {
  Table table({{"name", Table::Align::Left}, {"cycles"}});
  table.add_row({"gemm", "1,000"});
  table.add_row({"añadir", "7"});
  std::ostringstream out;
  table.write(out);
  EXPECT_EQ(out.str(),
            "name    cycles\n"
            "------  ------\n"
            "gemm     1,000\n"
            "añadir       7\n");
}

}  // namespace

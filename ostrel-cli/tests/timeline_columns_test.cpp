/*
 * Checks how samples that share pixel columns are merged into runs of one colour. Samples are
 * added with a colour, a horizontal extent and their cycles per pixel; runs() then gives each
 * covered column to one colour and joins equal neighbours, and clear() readies the object for
 * another row.
 */
#include "timeline_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostrel_cli::MergedColumns;
using ColumnRun = MergedColumns::Run;

TEST(MergedColumns, EachColumnGoesToTheColourWithTheMostCycles) {
  struct Sample {
    std::size_t colour;
    double x0;
    double x1;
  };
  struct Case {
    std::string name;
    std::vector<Sample> samples;  // one cycle per pixel
    std::vector<ColumnRun> runs;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one colour, whole columns", {{1, 2.0, 5.0}}, {{1, 2, 5}}},
      {"a part of a column counts for its part", {{0, 2.5, 3.0}}, {{0, 2, 3}}},
      {"the larger part takes a shared column",
       {{0, 0.0, 3.4}, {1, 3.4, 6.0}},
       {{0, 0, 3}, {1, 3, 6}}},
      {"a tie goes to the lower colour", {{2, 0.0, 0.5}, {1, 0.5, 1.0}}, {{1, 0, 1}}},
      {"runs of one colour with a gap", {{0, 0.0, 2.0}, {0, 4.0, 5.0}}, {{0, 0, 2}, {0, 4, 5}}},
      {"what lies outside the row is left out",
       {{0, 8.0, 12.0}, {1, -3.0, 1.0}},
       {{1, 0, 1}, {0, 8, 10}}},
      {"an unknown colour is left out", {{7, 0.0, 4.0}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ten columns and three colours: extents are clipped to 0 to 10, and colour 7 is unknown.
    MergedColumns row(10, 3);
    for (const auto& sample : c.samples) row.add(sample.colour, sample.x0, sample.x1, 1.0);
    EXPECT_EQ(row.runs(), c.runs);
    row.clear();
    EXPECT_TRUE(row.empty());
    EXPECT_TRUE(row.runs().empty()) << "cleared for the next row";
  }
}

TEST(MergedColumns, CyclesRatherThanWidthDecide) {
  // A sample of few cycles per pixel loses a column to one of many, however wide.
  MergedColumns row(4, 2);
  row.add(0, 0.0, 4.0, 1.0);
  // In column 1 this sample has 0.5 × 10 = 5 cycles against 1, so it takes the column and splits
  // the other colour's run in two.
  row.add(1, 1.0, 1.5, 10.0);
  EXPECT_EQ(row.runs(), (std::vector<ColumnRun>{{0, 0, 1}, {1, 1, 2}, {0, 2, 4}}));
}

}  // namespace

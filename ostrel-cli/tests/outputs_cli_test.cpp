// What the command's outputs make of names that are hostile to a terminal or a spreadsheet, long
// or wide; the typed columns of every CSV; and the timeline's colours, run as a user runs them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "text_format.h"
#include "xml_tree.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;

// The lines of `text`, without their ends.
std::vector<std::string> lines_of(const std::string& text) {
  // A final line end adds no empty line: "a\r\nb\n" gives "a" and "b". One carriage return is
  // taken off, so CSV records and plain lines can be compared alike.
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Splits one CSV record that holds no quoted comma.
std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  // std::getline yields nothing after a last comma, so the empty field there is added by hand:
  // "a,b," has three fields. An empty line has none.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

class Outputs : public ostrel_test::CliProcess {
 protected:
  // Two tiles, each running kernels with names that a terminal or a spreadsheet would act on,
  // a CJK one, and one of 60 characters; tile 1 in phases 0 and 1.
  fs::path hostile_profile() const {
    const std::vector<std::string> kernels{R"(red\u001b[31m\u001b]0;owned\u0007)",
                                           R"(two\nlines\tand\rmore)",
                                           "行列乘法",
                                           "=cmd|' /C calc'!A0",
                                           "+1+2",
                                           "@SUM(A1)",
                                           "-x",
                                           std::string(60, 'l'),
                                           R"(back\\slash)",
                                           "-2"};
    std::string samples[2];
    for (std::size_t i = 0; i < kernels.size(); ++i) {
      for (std::size_t tile = 0; tile < 2; ++tile) {
        // Both tiles get the same ten samples. Sample i starts at 100 * i and lasts 50 + 10 * i
        // cycles: sample 0 runs from 0 to 50, sample 9 from 900 to 1040. Samples 0 to 4 are in
        // phase 0, the rest in phase 1, and the block is i modulo 3. The counts and cycles
        // expected by the tests below follow from these rules, so a change here changes them too.
        const std::size_t start = i * 100;
        samples[tile] +=
            fmt::format(R"({}{{"start_cycle": {}, "end_cycle": {}, "step": {{"kind": "compute", )"
                        R"("kernel": "{}", "operation": "op {}", "phase": {}, )"
                        R"("metadata": [{{"name": "block", "value": "{}"}}]}}}})",
                        samples[tile].empty() ? "" : ",", start, start + 50 + 10 * i, kernels[i], i,
                        i < 5 ? 0 : 1, i % 3);
      }
    }
    const fs::path path = scratch_ / "hostile.json";
    std::ofstream(path) << fmt::format(
        R"({{"clock_hz": 1000000, "tiles": [{{"physical_tile": 1, "samples": [{}]}}, )"
        R"({{"physical_tile": 2, "samples": [{}]}}]}})",
        samples[0], samples[1]);
    return path;
  }
};

TEST_F(Outputs, TablesShowControlCharactersEscapedAndAlignByDisplayWidth) {
  const std::string profile = hostile_profile().string();
  // Twenty samples are all there are, two tiles times ten kernels, so hostile names can come up in
  // the list of samples as well as in the groups.
  const Outcome result = run({"query", profile, "--samples", "20"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  EXPECT_EQ(result.out.find('\x07'), std::string::npos);
  EXPECT_EQ(result.out.find('\r'), std::string::npos);
  // The control characters have to stay visible as text, not vanish: the escape character turns
  // into the four characters \x1B.
  EXPECT_NE(result.out.find(R"(red\x1B[31m\x1B]0;owned\x07)"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(R"(two\nlines\tand\rmore)"), std::string::npos);
  // The groups' table ends in a right-aligned column: every line of it as wide as its rule.
  const auto lines = lines_of(result.out);
  // The loop below reads up to index 13, so fewer lines must stop the test here.
  ASSERT_GT(lines.size(), 13u);
  // Display width, not bytes: the four CJK characters take 12 bytes in UTF-8 but 8 columns, so
  // padding counted in bytes would leave that line out of step.
  const std::size_t width = ostrel_cli::display_width(lines[3]);
  for (std::size_t i = 2; i < 14; ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(ostrel_cli::display_width(lines[i]), width);
  }
  EXPECT_NE(result.out.find("行列乘法"), std::string::npos);
}

TEST_F(Outputs, TablesShortenLongNamesUnlessWide) {
  const std::string profile = hostile_profile().string();
  const std::string long_name(60, 'l');
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"query", profile},
           {"roles", profile, "--group-by", "kernel"},
           {"diff", profile, profile},
           {"calibrate", "--target", "t", "--build-id", "b", profile, "--format", "table"}}) {
    SCOPED_TRACE(command[0]);
    const Outcome shortened = run(command);
    ASSERT_EQ(shortened.status, 0) << shortened.err;
    EXPECT_EQ(shortened.out.find(long_name), std::string::npos);
    // At least 31 of the 60 letters have to remain before the ellipsis, so the name can still be
    // recognised.
    EXPECT_NE(shortened.out.find(std::string(31, 'l') + "…"), std::string::npos) << shortened.out;
    auto wide_command = command;
    wide_command.push_back("--wide");
    const Outcome wide = run(wide_command);
    ASSERT_EQ(wide.status, 0) << wide.err;
    EXPECT_NE(wide.out.find(long_name), std::string::npos);
    // No ellipsis anywhere: --wide lifts the limit for the whole output, not just for the longest
    // name.
    EXPECT_EQ(wide.out.find("…"), std::string::npos);
  }
  // Only outputs with a table take it.
  EXPECT_EQ(run({"trace", profile, "--wide"}).status, 2);
}

TEST_F(Outputs, CsvEscapesControlsAndKeepsSpreadsheetsFromEvaluatingCells) {
  const Outcome result = run({"query", hostile_profile().string(), "--format", "csv"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = lines_of(result.out);
  // A header and ten kernels. A line break let through from the second kernel's name would split
  // its record and raise the count.
  ASSERT_EQ(lines.size(), 11u) << "one record per line: " << result.out;
  std::map<std::string, std::string> names;  // the first field of each record
  for (std::size_t i = 1; i < lines.size(); ++i) {
    names[lines[i].substr(0, lines[i].find(',', lines[i].front() == '"' ? 1 : 0))] = lines[i];
  }
  // Text that starts with =, +, @ or - gets an apostrophe in front, so a spreadsheet takes it as
  // text; "-2" is a number and stays bare. A backslash in a name is doubled, which keeps it apart
  // from the backslash of an escape such as \x1B.
  for (const std::string expected :
       {R"(red\x1B[31m\x1B]0;owned\x07)", R"(two\nlines\tand\rmore)", "行列乘法",
        "'=cmd|' /C calc'!A0", "'+1+2", "'@SUM(A1)", "'-x", R"(back\\slash)", "-2"}) {
    EXPECT_TRUE(names.contains(expected)) << expected << "\n" << result.out;
  }
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
}

TEST_F(Outputs, CsvHasTypedDimensionColumnsAndOneNameForOneQuantity) {
  const std::string profile = hostile_profile().string();
  struct Case {
    std::vector<std::string> args;
    // Both texts are compared as beginnings only, so columns further right can change without
    // touching this table.
    std::string header_start;
    std::string first_row_start;
  };
  // The counts come from the profile: a tile has 10 samples; phase 0 has 5 kernels on 2 tiles,
  // again 10; block 0 has kernels 0, 3, 6 and 9 on 2 tiles, so 8; and all 20 are of kind compute.
  // Comparing the profile with itself must give "unchanged".
  const Case cases[] = {
      {{"query", profile, "--group-by", "tile", "--sort", "name"},
       "name,physicalTile,sample_count,tile_count,",
       "tile 1,1,10,1,"},
      {{"query", profile, "--group-by", "phase", "--sort", "name"},
       "name,phase,epoch,sample_count,",
       "phase 0/0,0,0,10,"},
      {{"query", profile, "--group-by", "metadata", "--metadata-key", "block", "--sort", "name"},
       "name,metadataKey,metadataValue,sample_count,",
       "0,block,0,8,"},
      {{"query", profile, "--group-by", "kind"}, "name,sample_count,", "compute,20,"},
      {{"roles", profile, "--group-by", "tile"},
       "name,physicalTile,sample_count,window_cycles,send,receive,simultaneous,partner_busy,idle",
       "tile 1,1,10,"},
      {{"diff", profile, profile, "--group-by", "phase", "--sort", "name"},
       "name,phase,epoch,status,phase_cycles_base,",
       "phase 0/0,0,0,unchanged,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[3]);
    auto args = c.args;
    args.insert(args.end(), {"--format", "csv"});
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = lines_of(result.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(c.header_start)) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(c.first_row_start)) << lines[1];
    for (const auto& line : lines) {
      // Empty cells count as fields, so a record that leaves out a value without its comma is
      // caught. The plain split is enough because no name in these groupings holds a comma.
      EXPECT_EQ(fields_of(line).size(), fields_of(lines[0]).size()) << line;
    }
  }
}

TEST_F(Outputs, JsonGroupsHaveTypedDimensions) {
  const std::string profile = hostile_profile().string();
  const Outcome query =
      run({"query", profile, "--group-by", "phase", "--sort", "name", "--format", "json"});
  ASSERT_EQ(query.status, 0) << query.err;
  // Matched as text, indentation and key order included: "epoch" comes before "phase" here, while
  // the CSV columns have phase first. The phase is a bare number.
  EXPECT_NE(query.out.find(R"("dimensions": {
        "epoch": 0,
        "phase": 1
      })"),
            std::string::npos)
      << query.out;
  const Outcome roles = run({"roles", profile, "--group-by", "tile", "--format", "json"});
  ASSERT_EQ(roles.status, 0) << roles.err;
  EXPECT_NE(roles.out.find(R"("physicalTile": 2)"), std::string::npos) << roles.out;
  EXPECT_NE(roles.out.find(R"("sample_count": 10)"), std::string::npos) << roles.out;
  // The count has one name, "sample_count"; a second key for the same quantity must not come back.
  EXPECT_EQ(roles.out.find(R"("samples")"), std::string::npos) << roles.out;
  const Outcome diff = run({"diff", profile, profile, "--group-by", "metadata", "--metadata-key",
                            "block", "--sort", "name", "--format", "json"});
  ASSERT_EQ(diff.status, 0) << diff.err;
  // Metadata values stay strings, so block 0 is "0" in quotes, unlike the numbers of phases and
  // tiles.
  EXPECT_NE(diff.out.find(R"("name": "0",
      "dimensions": {
        "metadataKey": "block",
        "metadataValue": "0"
      },
      "status": "unchanged")"),
            std::string::npos)
      << diff.out;
  const Outcome by_tile = run({"diff", profile, profile, "--group-by", "tile", "--format", "json"});
  ASSERT_EQ(by_tile.status, 0) << by_tile.err;
  EXPECT_NE(by_tile.out.find(R"("physicalTile": 2)"), std::string::npos) << by_tile.out;
}

TEST_F(Outputs, QueryRefusesToDropItsSamplesFromCsv) {
  const Outcome result =
      run({"query", hostile_profile().string(), "--samples", "3", "--format", "csv"});
  EXPECT_EQ(result.status, 2);
  // A refusal leaves standard output empty, so a pipe does not receive half an answer; the reason
  // goes to standard error.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("--samples has no CSV form"), std::string::npos) << result.err;
  const fs::path kept = scratch_ / "kept.csv";
  std::ofstream(kept) << "old";
  // With -o the refusal must come before the output file is touched, or the old content would be
  // lost to a command that wrote nothing.
  EXPECT_EQ(run({"query", hostile_profile().string(), "--samples", "3", "--format", "csv", "-o",
                 kept.string()})
                .status,
            2);
  EXPECT_EQ(ostrel_test::read_file(kept), "old");
}

TEST_F(Outputs, CalibrateAndInfoWriteCsv) {
  const std::string profile = hostile_profile().string();
  const Outcome calibration =
      run({"calibrate", "--target", "=t", "--build-id", "b", profile, "--format", "csv"});
  ASSERT_EQ(calibration.status, 0) << calibration.err;
  const auto rows = lines_of(calibration.out);
  ASSERT_EQ(rows.size(), 11u) << calibration.out;
  EXPECT_EQ(rows[0],
            "target,build_id,clock_hz,kernel,dimension.block,sample_count,minimum_cycles,"
            "median_cycles,p95_cycles,maximum_cycles");
  // Kernel 4 lasts 50 + 40 = 90 cycles on both tiles, hence 2 samples and 90 for minimum, median,
  // p95 and maximum alike; its block is 4 modulo 3, which is 1. The target given on the command
  // line gets the apostrophe too, not only names from the profile.
  EXPECT_EQ(rows[1], "'=t,b,1000000,'+1+2,1,2,90,90,90,90");

  const Outcome info = run({"info", profile, "--format", "csv"});
  ASSERT_EQ(info.status, 0) << info.err;
  const auto facts = lines_of(info.out);
  ASSERT_EQ(facts.size(), 2u) << info.out;
  const auto names = fields_of(facts[0]);
  const auto values = fields_of(facts[1]);
  ASSERT_EQ(names.size(), values.size());
  std::map<std::string, std::string> fact;
  // Looked up by column name, so the order of the columns is free; at() throws if a column is
  // missing, which fails the test.
  for (std::size_t i = 0; i < names.size(); ++i) fact[names[i]] = values[i];
  EXPECT_EQ(fact.at("clock_hz"), "1000000");
  EXPECT_EQ(fact.at("tile_count"), "2");
  EXPECT_EQ(fact.at("sample_count"), "20");
  EXPECT_EQ(fact.at("compute_sample_count"), "20");
  EXPECT_EQ(fact.at("exchange_sample_count"), "0");
  // From the first start at 0 to the last end at 1040, the end of sample 9.
  EXPECT_EQ(fact.at("span_cycles"), "1040");
  EXPECT_EQ(fact.at("wrapping_tile_count"), "0");
}

TEST_F(Outputs, InfoSummarisesLongListsInTablesAndKeepsThemWholeInJson) {
  // Every tile's counter wraps.
  std::string tiles;
  // The end, 10, is below the start, 4294967290: a 32-bit counter has 6 cycles left before it
  // returns to zero, so the sample lasts 16.
  for (int tile = 0; tile < 40; ++tile) {
    tiles += fmt::format(
        R"({}{{"physical_tile": {}, "samples": [{{"start_cycle": 4294967290, "end_cycle": 10, )"
        R"("step": {{"kind": "compute"}}}}]}})",
        tile == 0 ? "" : ",", tile);
  }
  const fs::path profile = scratch_ / "wraps.json";
  std::ofstream(profile) << R"({"clock_hz": 1000, "tiles": [)" << tiles << "]}";
  const Outcome table = run({"info", profile.string()});
  ASSERT_EQ(table.status, 0) << table.err;
  // Five tiles are named and the other 35 of the 40 are only counted.
  EXPECT_NE(table.out.find("counter wraps         40 tiles: 0, 1, 2, 3, 4 and 35 more"),
            std::string::npos)
      << table.out;
  for (const auto& line : lines_of(table.out)) EXPECT_LT(line.size(), 100u) << line;
  const Outcome json = run({"info", profile.string(), "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // 39 is the last tile; the table folds it into "35 more", so JSON must still name it.
  EXPECT_NE(json.out.find("39"), std::string::npos);
}

TEST_F(Outputs, TimelineColoursByKernelWithALegendOfTheLargest) {
  const std::string profile = hostile_profile().string();
  const Outcome result = run({"timeline", profile, "--color-by", "kernel", "--row-height", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto root = ostrel_test::parse_xml(result.out);
  ASSERT_TRUE(root) << root.error();
  // Nine kernels take a colour each, the tenth is "other".
  const auto swatches = (*root)->find_all([](const ostrel_test::XmlElement& e) {
    return e.name == "rect" && e.attribute("width") == "12" && e.attribute("height") == "12";
  });
  EXPECT_EQ(swatches.size(), 10u);
  // Ten kernels less the nine that have a colour leaves one, and the legend must say so.
  EXPECT_NE(result.out.find(">1 other kernels "), std::string::npos);
  EXPECT_NE(result.out.find("coloured by kernel"), std::string::npos);
  // Kernel 5 is the first in phase 1 and starts at 5 * 100, so the drawing needs a phase mark
  // there.
  EXPECT_NE(result.out.find(R"(class="phase")"), std::string::npos) << "phase 1 starts at 500";

  // Tile is a grouping elsewhere but no choice of colour here, and the message has to name the
  // option at fault.
  const Outcome bad = run({"timeline", profile, "--color-by", "tile"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("--color-by"), std::string::npos) << bad.err;
}

}  // namespace

#include "ostrel_io/table_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input_text.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "report_cases.h"
#include "report_parser.h"
#include "table_difference.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::read_report;
using ostrel_io::read_table;
using ostrel_io::detail::InputText;
using ostrel_io::detail::TableReading;
using ostrel_io_test::first_difference;
using ostrel_io_test::Refusal;
using ostrel_io_test::written;
using ostrel_package::ProfileReport;
using ostrel_table::ProfileTable;

// The ways of sharing out the tiles: the default; one thread; two threads and a batch for every
// tile, so that even a small report's tiles go to both threads; two threads and a few tiles to a
// batch.
constexpr TableReading kReadings[] = {{}, {1, 0}, {2, 1}, {2, 2000}};

std::string reading_name(const TableReading& reading) {
  return std::to_string(reading.threads) + " threads, batches of " +
         std::to_string(reading.batch_bytes) + " bytes";
}

std::expected<ProfileTable, ostrel_io::Error> read_table_with(std::string_view json,
                                                              const TableReading& reading) {
  InputText text = InputText::borrow(json);
  return ostrel_io::detail::parse_table(text, reading);
}

// Expects `table` to hold the very columns of `expected`, texts and lists numbered alike.
void expect_same_columns(const ProfileTable& expected, const ProfileTable& table) {
  EXPECT_FALSE(ostrel_table::check_columns(table.columns()));
  EXPECT_EQ(ostrel_test::column_difference(expected.columns(), table.columns()), "");
}

// Expects `table` to be the table of `report`: the same records back, and the columns that
// `table_from_report` makes.
void expect_table_of(const ProfileReport& report, const ProfileTable& table) {
  EXPECT_EQ(first_difference(report, ostrel_table::report_from_table(table)), "");
  expect_same_columns(ostrel_table::table_from_report(report), table);
}

// Expects every way of reading `json` into a table to give the table of what `read_report`
// gives, or its error.
void expect_read_as_report(std::string_view json) {
  const auto report = read_report(json);
  for (const auto& reading : kReadings) {
    SCOPED_TRACE(reading_name(reading));
    const auto table = read_table_with(json, reading);
    if (!report) {
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error(), report.error());
      continue;
    }
    ASSERT_TRUE(table) << table.error().message;
    expect_table_of(*report, *table);
  }
}

TEST(TableReader, ReadsWhatTheRecordReaderReads) {
  struct Case {
    std::string_view name;
    std::string_view json;
  };
  const Case cases[] = {
      {"every field", ostrel_io_test::kEveryFieldReport},
      {"omitted fields", ostrel_io_test::kOmittedFieldsReport},
      {"escaped texts", ostrel_io_test::kEscapedTextReport},
      {"no tiles", R"({"clock_hz": 5, "tiles": []})"},
      {"tiles first", R"({"tiles": [{"samples": [], "physical_tile": 2}], "clock_hz": 5})"},
      {"white space everywhere",
       " \t\r\n{ \"clock_hz\" : 5 , \"tiles\" : [ { \"samples\" : "
       "[ ] , \"physical_tile\" : 0 } ] } \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = read_report(c.json);
    ASSERT_TRUE(report) << report.error().message;
    expect_read_as_report(c.json);
  }
}

// Generated reports of varied shape: many small tiles, a few large ones, tiles without samples,
// more metadata and kernels, counters that do not wrap.
std::vector<ProfileReport> generated_reports() {
  std::vector<ProfileReport> reports;
  auto add = [&](auto&& change) {
    ostrel_synth::ProfileOptions options;
    options.tiles = 6;
    options.samples_per_tile = 80;
    change(options);
    reports.push_back(ostrel_synth::generate_profile(options));
  };
  add([](auto&) {});
  add([](auto& o) {
    o.tiles = 300;
    o.samples_per_tile = 4;
    o.seed = 2;
  });
  add([](auto& o) {
    o.tiles = 3;
    o.samples_per_tile = 3000;
    o.seed = 3;
  });
  add([](auto& o) { o.samples_per_tile = 0; });
  add([](auto& o) {
    o.tiles = 40;
    o.samples_per_tile = 30;
    o.seed = 4;
    o.kernels = 400;
    o.phases_per_epoch = 7;
    o.max_compute_steps = 6;
    o.min_dimensions = 3;
    o.max_dimensions = 4;
    o.wrap = false;
  });
  // Tiles without samples among tiles with them.
  add([](auto& o) {
    o.tiles = 20;
    o.seed = 5;
  });
  for (std::size_t tile = 0; tile < reports.back().tiles.size(); tile += 3) {
    reports.back().tiles[tile].samples.clear();
  }
  reports.push_back(ostrel_io_test::awkward_report());
  reports.push_back(ProfileReport{});
  return reports;
}

TEST(TableReader, ReadsGeneratedReportsOfEveryShape) {
  const auto reports = generated_reports();
  for (std::size_t r = 0; r < reports.size(); ++r) {
    for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
      SCOPED_TRACE("report " + std::to_string(r) + ", layout " +
                   std::to_string(static_cast<int>(layout)));
      const std::string json = written(reports[r], layout);
      const ProfileTable expected = ostrel_table::table_from_report(reports[r]);
      for (const auto& reading : kReadings) {
        SCOPED_TRACE(reading_name(reading));
        const auto table = read_table_with(json, reading);
        ASSERT_TRUE(table) << table.error().message;
        expect_same_columns(expected, *table);
      }
      EXPECT_EQ(first_difference(reports[r], ostrel_table::report_from_table(*read_table(json))),
                "");
    }
  }
}

TEST(TableReader, ReadsTheExamples) {
  std::size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(OSTREL_EXAMPLES)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    const std::string json = ostrel_io_test::file_contents(entry.path());
    ASSERT_TRUE(read_report(json));
    expect_read_as_report(json);
    ++examples;
  }
  EXPECT_GT(examples, 0u);
}

// Expects every way of reading each refused input into a table to give its error.
void expect_refusals(std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& reading : kReadings) {
      SCOPED_TRACE(reading_name(reading));
      const auto table = read_table_with(c.json, reading);
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error(), (ostrel_io::Error{c.kind, std::string(c.message)}));
    }
  }
}

TEST(TableReader, RefusesWhatTheRecordReaderRefuses) {
  expect_refusals(ostrel_io_test::bad_number_refusals());
  expect_refusals(ostrel_io_test::wrong_type_refusals());
  expect_refusals(ostrel_io_test::field_refusals());
  expect_refusals(ostrel_io_test::malformed_text_refusals());
}

// A report of `tiles` tiles; tile t has `samples[t]` samples, or 20 when not given, and the
// sample `bad.second` of tile `bad.first`, for each entry of `bad`, has an end cycle beyond 32
// bits.
std::string report_with_bad_samples(std::size_t tiles, std::vector<std::size_t> samples,
                                    std::vector<std::pair<std::size_t, std::size_t>> bad,
                                    std::string_view after_tiles = "") {
  samples.resize(tiles, 20);
  std::string json = R"({"clock_hz": 1, "tiles": [)";
  for (std::size_t t = 0; t < tiles; ++t) {
    json += t > 0 ? ",\n" : "\n";
    json += R"({"physical_tile": )" + std::to_string(t) + R"(, "samples": [)";
    for (std::size_t s = 0; s < samples[t]; ++s) {
      const bool is_bad = std::find(bad.begin(), bad.end(), std::pair(t, s)) != bad.end();
      json += s > 0 ? ", " : "";
      json += R"({"start_cycle": 1, "end_cycle": )";
      json += is_bad ? "4294967296" : "2";
      json += R"(, "step": {"kind": "compute", "kernel": "k)" + std::to_string(s % 7) +
              R"(", "metadata": [{"name": "block", "value": ")" + std::to_string(s % 5) +
              R"("}]}})";
    }
    json += "]}";
  }
  return json + "\n]" + std::string(after_tiles) + "}";
}

std::string bad_end_cycle(std::size_t tile, std::size_t sample) {
  return "tiles[" + std::to_string(tile) + "].samples[" + std::to_string(sample) +
         "].end_cycle: 4294967296 does not fit in 32 bits";
}

// With a batch for every tile, the second thread takes tile 0 first, while the first thread
// outlines the text; the rest go to whichever is free. The first error in the document wins,
// whichever thread found it first: tile 0 is long and fails at its end, after tile 1 has failed at
// its start.
TEST(TableReader, GivesTheFirstErrorWhicheverThreadFindsIt) {
  struct Case {
    std::string_view name;
    std::string json;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"in the second thread's first tile", report_with_bad_samples(6, {}, {{0, 3}}),
       ErrorKind::Content, bad_end_cycle(0, 3)},
      {"in the tile after it", report_with_bad_samples(6, {}, {{1, 3}}), ErrorKind::Content,
       bad_end_cycle(1, 3)},
      {"in the last tile", report_with_bad_samples(6, {}, {{5, 19}}), ErrorKind::Content,
       bad_end_cycle(5, 19)},
      {"in both threads' first tiles, the later found first",
       report_with_bad_samples(6, {20000}, {{0, 19999}, {1, 0}}), ErrorKind::Content,
       bad_end_cycle(0, 19999)},
      {"in every tile from the third on",
       report_with_bad_samples(8, {}, {{2, 5}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}),
       ErrorKind::Content, bad_end_cycle(2, 5)},
      {"in two later tiles", report_with_bad_samples(6, {}, {{4, 1}, {5, 0}}), ErrorKind::Content,
       bad_end_cycle(4, 1)},
      {"in a tile and at the top level after the tiles",
       report_with_bad_samples(6, {}, {{3, 2}}, R"(, "extra": 1)"), ErrorKind::Content,
       bad_end_cycle(3, 2)},
      {"at the top level after the tiles alone",
       report_with_bad_samples(6, {}, {}, R"(, "extra": 1)"), ErrorKind::Content,
       "top level: unknown field \"extra\""},
      {"in a tile, and invalid UTF-8 at the top level after the tiles",
       report_with_bad_samples(6, {}, {{3, 2}}, ", \"\xC3\x28\": 1"), ErrorKind::Syntax, ""},
      {"in a tile, and two tiles that miss a comma before it",
       [] {
         std::string json = report_with_bad_samples(6, {}, {{4, 2}});
         const std::size_t second = json.find("\n{\"physical_tile\": 2");
         json.erase(second - 1, 1);
         return json;
       }(),
       ErrorKind::Syntax, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = read_report(c.json);
    ASSERT_FALSE(expected);
    // Where the expected message is not spelt out, it names no tile.
    if (c.message.empty()) {
      EXPECT_EQ(expected.error().message.find("tiles["), std::string::npos)
          << expected.error().message;
    } else {
      EXPECT_EQ(expected.error(), (ostrel_io::Error{c.kind, c.message}));
    }
    for (const auto& reading : kReadings) {
      SCOPED_TRACE(reading_name(reading));
      const auto table = read_table_with(c.json, reading);
      ASSERT_FALSE(table);
      EXPECT_EQ(table.error(), expected.error());
    }
  }
}

TEST(TableReader, ReadsStreams) {
  const ProfileReport report = ostrel_io_test::generated_report(5, 40);
  std::istringstream good(written(report, ostrel_io::JsonLayout::Compact));
  const auto table = read_table(good);
  ASSERT_TRUE(table) << table.error().message;
  expect_table_of(report, *table);

  std::istringstream bad_text(R"({"clock_hz": 3})");
  EXPECT_EQ(read_table(bad_text).error().message, "top level: missing field \"tiles\"");
}

class TableFile : public ostrel_io_test::ReportFileTest {};

TEST_F(TableFile, PutsThePathBeforeEveryError) {
  for (const auto& c : file_refusals()) {
    SCOPED_TRACE(c.name);
    const auto table = ostrel_io::read_table_file(c.path);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), (ostrel_io::Error{c.kind, c.message}));
  }
}

// Expects the file at `path` to give the table of what `read_report` gives for `contents`, or
// its error after the path.
void expect_file_read_as_report(const std::filesystem::path& path, std::string_view contents) {
  const auto report = read_report(contents);
  const auto table = ostrel_io::read_table_file(path);
  if (!report) {
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), (ostrel_io::Error{report.error().kind,
                                               path.string() + ": " + report.error().message}));
    return;
  }
  ASSERT_TRUE(table) << table.error().message;
  expect_table_of(*report, *table);
}

TEST_F(TableFile, ReadsWhatTheTextGives) {
  const ProfileReport report = ostrel_io_test::generated_report(12, 150);
  for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::string json = written(report, layout);
    expect_file_read_as_report(file("generated.json", json), json);
  }
}

// A mapped file has nothing readable after its last page: the last tile, which the second
// thread may parse, ends on either side of a page's end, and exactly at it.
TEST_F(TableFile, ReadsFilesEndingAroundTheEndOfAPage) {
  constexpr std::size_t kPage = 4096;
  std::string report =
      written(ostrel_io_test::generated_report(3, 3), ostrel_io::JsonLayout::Compact);
  report.pop_back();
  ASSERT_LT(report.size() + 40, kPage);
  const std::size_t last_step = report.rfind(",\"step\"");
  ASSERT_NE(last_step, std::string::npos);
  struct Case {
    std::string_view name;
    std::string document;
    std::size_t cut;
  };
  const Case cases[] = {
      {"a report", report, 0},
      {"a report cut short", report, 30},
      {"a missing comma in the last sample",
       report.substr(0, last_step) + " " + report.substr(last_step + 1), 0},
  };
  for (const std::size_t size : {kPage - 1, kPage, kPage + 1, 3 * kPage}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      std::string contents(size + c.cut - c.document.size(), ' ');
      contents += c.document;
      contents.resize(size);
      expect_file_read_as_report(file("report.json", contents), contents);
    }
  }
}

// Each thread releases the text behind it: little of the file stays in the process, however the
// tiles are shared out, and the table is the same.
TEST_F(TableFile, ReleasesTheTextOfTilesAlreadyRead) {
  constexpr std::size_t kTiles = 96;
  const ProfileReport report = ostrel_io_test::generated_report(kTiles, 200);
  const std::string json = written(report, ostrel_io::JsonLayout::Indented);
  const auto path = file("report.json", json);
  const ProfileTable expected = ostrel_table::table_from_report(report);
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kBehind = ostrel_io_test::kRefaultedBehind;
  const std::size_t pages = (json.size() + kPage - 1) / kPage;
  // A batch keeps the pages at its ends, which it shares with the batches around it.
  const std::size_t batch_ends = kTiles * 2 * kPage;
  ASSERT_GT(pages * kPage, 2 * (2 * kBehind + batch_ends));

  struct Case {
    std::string_view name;
    std::size_t stretch;
    TableReading reading;
    std::size_t least_resident;
    std::size_t most_resident;
  };
  const Case cases[] = {
      {"every page, a batch for every tile", 1, {2, 1}, 0, 2 * kBehind + batch_ends},
      {"every page, batches of 16 pages", 1, {2, 16 * kPage}, 0, 2 * kBehind + batch_ends},
      {"every 16 pages, one thread", 16 * kPage, {1, 0}, 0, kBehind + 16 * kPage + batch_ends},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = InputText::read_file(path, c.stretch);
    ASSERT_TRUE(text) << text.error().message;
    const auto table = ostrel_io::detail::parse_table(*text, c.reading);
    ASSERT_TRUE(table) << table.error().message;
    expect_same_columns(expected, *table);
    const std::size_t resident = ostrel_io_test::resident_bytes(text->text().data());
    EXPECT_GE(resident, c.least_resident);
    EXPECT_LE(resident, c.most_resident);
  }
}

}  // namespace

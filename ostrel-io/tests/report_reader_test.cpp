/*
 * Checks that JSON text, streams and files are read into the expected profile records, and that
 * bad input is refused with an exact error kind and message. Text goes straight to read_report,
 * and its result is compared with hand-built or generated records through first_difference. For
 * files, the helper expect_read_as_text takes read_report on the same bytes as its yardstick, so
 * both ways must agree in success and in failure. The last two tests put a document's end around
 * page borders and measure how much of a mapped file stays in memory after parsing.
 */
#include "ostrel_io/report_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "input_text.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_synth/synth.h"
#include "report_cases.h"
#include "report_parser.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::read_report;
using ostrel_io::detail::InputText;
using ostrel_io_test::awkward_report;
using ostrel_io_test::bad_number_refusals;
using ostrel_io_test::field_refusals;
using ostrel_io_test::file_contents;
using ostrel_io_test::first_difference;
using ostrel_io_test::generated_report;
using ostrel_io_test::kTop;
using ostrel_io_test::malformed_text_refusals;
using ostrel_io_test::Refusal;
using ostrel_io_test::written;
using ostrel_io_test::wrong_type_refusals;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;

TEST(ReportReader, ReadsEveryFieldOfEveryRecord) {
  const auto report = read_report(ostrel_io_test::kEveryFieldReport);
  ASSERT_TRUE(report) << report.error().message;

  // The largest 64-bit value shows that clock_hz is read as a whole unsigned integer: a detour
  // through double would round 18446744073709551615 up to 2^64.
  ProfileReport expected{std::numeric_limits<std::uint64_t>::max(), {}};
  // The references taken below point into vectors, so each record is filled before its vector
  // grows again: `exchange` before `idle` is added, and all of `first` before `second` joins
  // expected.tiles. Growth may move the elements and leave older references dangling.
  auto& first = expected.tiles.emplace_back(ostrel_package::TileProfile{kTop, {}});
  auto& exchange = first.samples.emplace_back();
  exchange.start_cycle = kTop - 4;
  exchange.end_cycle = 5;
  exchange.step = {7,
                   3,
                   2,
                   "layer 3/matmul",
                   ProfileStepKind::Exchange,
                   "",
                   {{"block", "3"}, {"block", "4"}},
                   {{ExchangeActivityKind::Send, 0, 4},
                    {ExchangeActivityKind::Receive, 2, 9},
                    {ExchangeActivityKind::PartnerBusy, kTop, 0}},
                   10};
  auto& idle = first.samples.emplace_back();
  idle.step.kind = ProfileStepKind::Idle;
  idle.start_cycle = 20;
  idle.end_cycle = 30;
  auto& second = expected.tiles.emplace_back();
  second.samples.emplace_back().step.kind = ProfileStepKind::Synchronization;
  auto& compute = second.samples.emplace_back();
  compute.step.kind = ProfileStepKind::Compute;
  compute.step.kernel = "gemm";
  compute.start_cycle = 1;
  compute.end_cycle = 2;
  // A tile without samples at the end must be kept, not dropped.
  expected.tiles.push_back({8, {}});
  EXPECT_EQ(first_difference(expected, *report), "");
}

TEST(ReportReader, OmittedFieldsKeepTheirRecordDefaults) {
  const auto report = read_report(ostrel_io_test::kOmittedFieldsReport);
  ASSERT_TRUE(report) << report.error().message;
  // What is not assigned below keeps the value that the record type itself gives, so a reader that
  // put something else into an omitted field would show up as a difference.
  ProfileReport expected{0, {{1, {}}}};
  auto& sample = expected.tiles[0].samples.emplace_back();
  sample.start_cycle = 1;
  sample.end_cycle = 2;
  sample.step.kind = ProfileStepKind::Compute;
  sample.step.metadata = {{"", ""}, {"", "v"}};
  sample.step.exchange_activities = {{ExchangeActivityKind::Send, 0, 0},
                                     {ExchangeActivityKind::Send, 0, 3}};
  EXPECT_EQ(first_difference(expected, *report), "");
}

TEST(ReportReader, ReadsEmptyReportsAndTiles) {
  struct Case {
    std::string_view name;
    std::string_view json;
    // The expected sample count of each tile in order, so its length is also the expected number
    // of tiles: {0, 0} stands for two tiles without samples.
    std::vector<std::size_t> samples_per_tile;
  };
  const Case cases[] = {
      {"no tiles", R"({"clock_hz": 5, "tiles": []})", {}},
      {"tiles first", R"({"tiles": [], "clock_hz": 5})", {}},
      {"empty tiles",
       R"({"clock_hz": 5, "tiles": [{"physical_tile": 0, "samples": []},
                                          {"physical_tile": 1, "samples": []}]})",
       {0, 0}},
      {"white space everywhere",
       " \t\r\n{ \"clock_hz\" : 5 , \"tiles\" : [ { \"samples\" : "
       "[ ] , \"physical_tile\" : 0 } ] } \n",
       {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = read_report(c.json);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->clock_hz, 5u);
    // Comparing whole vectors checks the number of tiles and their sample counts at once, without
    // indexing a tile that may not be there.
    std::vector<std::size_t> sizes;
    for (const auto& tile : report->tiles) sizes.push_back(tile.samples.size());
    EXPECT_EQ(sizes, c.samples_per_tile);
  }
}

TEST(ReportReader, UnescapesStrings) {
  const auto report = read_report(ostrel_io_test::kEscapedTextReport);
  ASSERT_TRUE(report) << report.error().message;
  const auto& step = report->tiles[0].samples[0].step;
  EXPECT_EQ(step.operation, "a\"b\\c/d\n\t\b\f\r");
  // The text holds a NUL, so its length is given: 2 bytes, 4 bytes, the NUL and 2 bytes make 9.
  // Built from the literal alone, the string would stop after the first 6.
  EXPECT_EQ(step.kernel, std::string("\xC3\xA9\xF0\x9D\x84\x9E\0\xC3\xA9", 9));
  EXPECT_EQ(step.metadata[0].name, "A");
  EXPECT_EQ(step.metadata[0].value, "\"{[]}\"");
}

TEST(ReportReader, ReadsBackWhatTheWriterWrote) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 6;
  options.samples_per_tile = 80;
  // Three reports in two layouts make six round trips.
  const ProfileReport reports[] = {awkward_report(), ostrel_synth::generate_profile(options),
                                   ProfileReport{}};
  for (const auto& report : reports) {
    for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
      SCOPED_TRACE(static_cast<int>(layout));
      const std::string json = written(report, layout);
      const auto read = read_report(json);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(first_difference(report, *read), "");
      // Writing the records again must also give the same bytes, which holds reader and writer to
      // each other beyond the comparison of records.
      EXPECT_EQ(written(*read, layout), json);
    }
  }
}

void expect_refusals(std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = read_report(c.json);
    // ASSERT returns from this helper, so the first input accepted by mistake ends the list; going
    // on would ask a successful result for its error. It also requires the helper to return void.
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.message);
    EXPECT_EQ(report.error().kind, c.kind);
  }
}

TEST(ReportReader, RefusesBadNumbersNamingThePlace) { expect_refusals(bad_number_refusals()); }

TEST(ReportReader, RefusesWrongTypesAndKinds) { expect_refusals(wrong_type_refusals()); }

TEST(ReportReader, RefusesUnknownDuplicateAndMissingFields) { expect_refusals(field_refusals()); }

TEST(ReportReader, RefusesMalformedTextNamingTheByte) {
  expect_refusals(malformed_text_refusals());
}

// A stream whose source fails while being read.
class FailingBuffer : public std::streambuf {
 protected:
  // A default-constructed streambuf has no buffered characters, so the first attempt to read one
  // comes here. The input functions of std::istream catch the exception and set badbit, unless the
  // stream's exception mask asks for it to be thrown on.
  int_type underflow() override { throw std::ios_base::failure("device lost"); }
};

TEST(ReportReader, ReadsStreams) {
  std::istringstream good(R"({"clock_hz": 3, "tiles": [{"physical_tile": 2, "samples": []}]})");
  const auto report = read_report(good);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->clock_hz, 3u);
  // EXPECT does not stop the test, so at() is used: with no tiles it throws instead of reading
  // past the end.
  EXPECT_EQ(report->tiles.at(0).physical_tile, 2u);

  std::istringstream bad_text(R"({"clock_hz": 3})");
  // A stream has no path to name, so the message begins with the place in the document.
  EXPECT_EQ(read_report(bad_text).error().message, "top level: missing field \"tiles\"");

  FailingBuffer buffer;
  // The stream keeps a pointer to `buffer` without owning it, so the buffer is declared first and
  // destroyed last.
  std::istream failing(&buffer);
  const auto failed = read_report(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ostrel_io::Error{ErrorKind::Io, "reading the input failed"}));
}

// Adds nothing to its base; the separate name gives these tests a suite of their own. The tests
// use file() to store contents under a name and get the path to read.
class ReportFile : public ostrel_io_test::ReportFileTest {};

TEST_F(ReportFile, ReadsAFile) {
  const auto report = ostrel_io::read_report_file(
      file("report.json", written(awkward_report(), ostrel_io::JsonLayout::Indented)));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(first_difference(awkward_report(), *report), "");
}

TEST_F(ReportFile, PutsThePathBeforeEveryError) {
  for (const auto& c : file_refusals()) {
    SCOPED_TRACE(c.name);
    const auto report = ostrel_io::read_report_file(c.path);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), (ostrel_io::Error{c.kind, c.message}));
  }
}

// Expects the file at `path` to give what `read_report` gives for `contents`: the same report,
// or the same error after the path.
void expect_read_as_text(const std::filesystem::path& path, std::string_view contents) {
  const auto from_text = read_report(contents);
  const auto from_file = ostrel_io::read_report_file(path);
  // For contents such as {"clock_hz": 3}, the file's message must be its path, then ": ", then
  // `top level: missing field "tiles"`, with the same error kind. The early return keeps the
  // failed results from being dereferenced below.
  if (!from_text) {
    ASSERT_FALSE(from_file);
    EXPECT_EQ(from_file.error(),
              (ostrel_io::Error{from_text.error().kind,
                                path.string() + ": " + from_text.error().message}));
    return;
  }
  ASSERT_TRUE(from_file) << from_file.error().message;
  EXPECT_EQ(first_difference(*from_text, *from_file), "");
}

TEST_F(ReportFile, ReadsWhatTheTextGives) {
  // Counts the files compared, so that a directory without .json files fails below instead of
  // passing with nothing checked.
  std::size_t examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(OSTREL_EXAMPLES)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().string());
    expect_read_as_text(entry.path(), file_contents(entry.path()));
    ++examples;
  }
  EXPECT_GT(examples, 0u);

  const ProfileReport report = generated_report(12, 150);
  for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::string json = written(report, layout);
    expect_read_as_text(file("generated.json", json), json);
  }
}

// A mapped file has nothing readable after its last page, and only zeros after its last byte
// within that page: reports that end on either side of a page's end, and exactly at it.
TEST_F(ReportFile, ReadsFilesEndingAroundTheEndOfAPage) {
  constexpr std::size_t kPage = 4096;
  std::string report = written(generated_report(3, 3), ostrel_io::JsonLayout::Compact);
  report.pop_back();  // the line feed: the document ends the file
  // Keeps the filling below from going negative, which would wrap around to a huge unsigned count.
  // The report has at most 4055 bytes here, 4056 with a line feed, so even the smallest size of
  // 4095 leaves 39 bytes to fill.
  ASSERT_LT(report.size() + 40, kPage);
  // The last sample's fields but one, as written.
  const std::size_t last_step = report.rfind(",\"step\"");
  ASSERT_NE(last_step, std::string::npos);

  struct Case {
    std::string_view name;
    std::string document;  // filled up to the size with white space in front
    std::size_t cut;       // bytes taken off the end, after filling up
  };
  // The missing comma is replaced by a space, so the document keeps its length and the error falls
  // near the end of the file.
  const Case cases[] = {
      {"a report", report, 0},
      {"a report and a line feed", report + "\n", 0},
      {"a report cut short", report, 30},
      {"a report cut after its last tile", report, 1},
      {"a missing comma in the last sample",
       report.substr(0, last_step) + " " + report.substr(last_step + 1), 0},
  };
  // These are 4095, 4096 and 4097 bytes, then 12287, 12288 and 12289. At 4096 and 12288 the text
  // fills its last page, and at 4097 a single byte lies on the second page.
  for (const std::size_t size :
       {kPage - 1, kPage, kPage + 1, 3 * kPage - 1, 3 * kPage, 3 * kPage + 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
      // The cut is added to the filling first, so that taking it off again leaves exactly `size`
      // bytes. For 4096 bytes, a 3000-byte document and a cut of 30, this makes 1126 spaces, 4126
      // bytes in all, and resize drops the document's last 30.
      std::string contents(size + c.cut - c.document.size(), ' ');
      contents += c.document;
      contents.resize(size);
      expect_read_as_text(file("report.json", contents), contents);
    }
  }
}

// Releasing at every page leaves little of the file in the process, and reads the same report.
TEST_F(ReportFile, ReleasesTheTextOfTilesAlreadyRead) {
  const std::string json = written(generated_report(48, 200), ostrel_io::JsonLayout::Indented);
  const auto path = file("report.json", json);
  const auto expected = read_report(json);
  ASSERT_TRUE(expected) << expected.error().message;
  constexpr std::size_t kPage = 4096;
  constexpr std::size_t kBehind = ostrel_io_test::kRefaultedBehind;
  // Rounds up to whole pages, as a mapping does: 4097 bytes take 2 pages.
  const std::size_t pages = (json.size() + kPage - 1) / kPage;
  // A small file could stay in memory whole and still meet the upper bounds for releasing, so the
  // test insists on one well above kBehind.
  ASSERT_GT(pages * kPage, 3 * kBehind);

  struct Case {
    std::string_view name;
    std::size_t stretch;
    std::size_t least_resident;
    std::size_t most_resident;  // the last stretch, and what was mapped in again behind it
  };
  // In the last case both bounds are the whole file: the stretch is too long for anything to be
  // released. It also shows that the measurement does see resident pages, which a lower bound of 0
  // cannot.
  const Case cases[] = {
      {"every page", 1, 0, kBehind + kPage},
      {"every 16 pages", 16 * kPage, 0, kBehind + 16 * kPage},
      {"every 64 MiB", InputText::kReleaseStretch, pages * kPage, pages * kPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = InputText::read_file(path, c.stretch);
    ASSERT_TRUE(text) << text.error().message;
    const auto report = ostrel_io::detail::parse_report(*text);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(first_difference(*expected, *report), "");
    // Measured after parsing, while `text` is still alive to hold the file's contents.
    const std::size_t resident = ostrel_io_test::resident_bytes(text->text().data());
    EXPECT_GE(resident, c.least_resident);
    EXPECT_LE(resident, c.most_resident);
  }
}

}  // namespace

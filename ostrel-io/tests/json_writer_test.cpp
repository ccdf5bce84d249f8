/*
 * Checks the exact JSON text that the record writers and `JsonStream` produce, and the errors with
 * which they refuse a value. Most tests build a value in memory, write it to a string stream and
 * compare the whole text, so field order, spacing and the closing newline all count. The tests of
 * the record writers share `output_of` and `small_query_report`. The stream tests drive the writer
 * call by call: they open, fill and close a document, and only `finish()` tells whether it is
 * whole, so the text is compared after it. Several tests hold two ways of writing the same
 * document against each other.
 */
#include "ostrel_io/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <expected>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_table/table_builder.h"
#include "profile_builder.h"
#include "report_cases.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::JsonLayout;
using ostrel_package::ProfileStepKind;
using ostrel_profile::CalibrationDatabase;
using ostrel_profile::QueryReport;
using ostrel_profile::RoleGroup;

// Runs `write` on a fresh string stream and returns the text. The expectation is not fatal, since
// an ASSERT cannot stand in a function that returns a value; after a refusal the caller still
// compares what was written so far. The error is read only when the expectation fails, because the
// streamed message is not evaluated otherwise.
template <class Write>
std::string output_of(Write&& write) {
  std::ostringstream out;
  const auto written = write(out);
  EXPECT_TRUE(written) << written.error().message;
  return out.str();
}

// The figures agree with each other: 30 cycles at 1 GHz are 3e-05 ms, 50 work cycles over 30 phase
// cycles give 1.666... active tiles, and 50 over 2 samples a mean of 25. Several tests start from
// this report and compare its whole text or the path of one spoilt field, so a change here changes
// what they expect.
QueryReport small_query_report() {
  QueryReport report;
  report.clock_hz = 1000000000;
  report.tile_count = 2;
  report.sample_count = 3;
  report.matched_sample_count = 2;
  report.profile_span_cycles = 30;
  report.profile_span_ms = 3e-05;
  report.groups.push_back({"add",
                           {{"metadataKey", "block"}, {"metadataValue", "1"}},
                           2,
                           2,
                           2,
                           30,
                           3e-05,
                           50,
                           50.0 / 30.0,
                           25.0,
                           20,
                           20,
                           30,
                           0,
                           30});
  // One sample is listed although `matched_sample_count` is 2: the writer puts down the count it
  // is given and does not take it from the list. The two metadata entries share the name "block",
  // which works because metadata is written as an array of name and value pairs; an object would
  // hold the name twice.
  report.samples.push_back(
      {3, 0, 30, 1, 0, "compute", "operation 1", "add", {{"block", "1"}, {"block", "2"}}});
  return report;
}

// The groups are initialised by position, so the expected text also pins which member carries
// which name. `at_offset` was left unset and comes out as null rather than being left out, and the
// mean of 25.0 is written as 25, without a decimal point.
TEST(JsonWriter, WritesAQueryReportWithAllItsFields) {
  EXPECT_EQ(
      output_of([](auto& out) { return ostrel_io::write_query_report(out, small_query_report()); }),
      R"({"clock_hz":1000000000,"tile_count":2,"sample_count":3,"matched_sample_count":2,)"
      R"("profile_span_cycles":30,"profile_span_ms":3e-05,"at_offset":null,"groups":[{"name":"add",)"
      R"("dimensions":{"metadataKey":"block","metadataValue":"1"},"sample_count":2,"tile_count":2,)"
      R"("phase_count":2,"phase_cycles":30,"phase_ms":3e-05,"work_cycles":50,)"
      R"("average_active_tiles":1.6666666666666667,"mean_cycles":25,"p50_cycles":20,)"
      R"("p95_cycles":20,"maximum_cycles":30,"first_offset":0,"last_offset":30}],"samples":[)"
      R"({"physical_tile":3,"offset":0,"duration":30,"phase":1,"epoch":0,"kind":"compute",)"
      R"("operation":"operation 1","kernel":"add","metadata":[{"name":"block","value":"1"},)"
      R"({"name":"block","value":"2"}]}]})"
      "\n");
}

// Covers what the compact test leaves open: a set `at_offset` is written as a plain number, and
// empty arrays stay "[]" on the line of their key instead of being opened over two lines. The raw
// string ends with a line break because the document does.
TEST(JsonWriter, IndentsOnRequest) {
  QueryReport report = small_query_report();
  report.at_offset = 12;
  report.groups.clear();
  report.samples.clear();
  EXPECT_EQ(output_of([&](auto& out) {
              return ostrel_io::write_query_report(out, report, JsonLayout::Indented);
            }),
            R"({
  "clock_hz": 1000000000,
  "tile_count": 2,
  "sample_count": 3,
  "matched_sample_count": 2,
  "profile_span_cycles": 30,
  "profile_span_ms": 3e-05,
  "at_offset": 12,
  "groups": [],
  "samples": []
}
)");
}

// The two measurements have the same kernel and differ only in their dimensions, so both must
// appear, in the order given. The one without dimensions gets an empty object, not null. The block
// "0" stays a quoted text.
TEST(JsonWriter, WritesACalibrationDatabase) {
  const CalibrationDatabase database{
      1,
      "ostrel21",
      "test-build",
      1500000000,
      {{{"gemm-f16", {{"block", "0"}, {"kernelSpec", "Gemm"}}}, 2, 20, 20, 20, 30},
       {{"gemm-f16", {}}, 1, 7, 7, 7, 7}}};
  EXPECT_EQ(
      output_of([&](auto& out) { return ostrel_io::write_calibration_database(out, database); }),
      R"({"schema_version":1,"target":"ostrel21","build_id":"test-build","clock_hz":1500000000,)"
      R"("measurements":[{"key":{"kernel":"gemm-f16","dimensions":{"block":"0","kernelSpec":)"
      R"("Gemm"}},"samples":2,"minimum_cycles":20,"median_cycles":20,"p95_cycles":20,)"
      R"("maximum_cycles":30},{"key":{"kernel":"gemm-f16","dimensions":{}},"samples":1,)"
      R"("minimum_cycles":7,"median_cycles":7,"p95_cycles":7,"maximum_cycles":7}]})"
      "\n");
}

// The five cycle counts are send, receive, simultaneous, partner busy and idle, and the exclusive
// ones follow from them. For "exchange", 4 send and 5 receive cycles share 2, which leaves 2 send
// only and 3 receive only; with 2 shared, 0 partner busy and 3 idle they add up to the window's 10
// cycles. The total works out the same way: 2 + 3 + 2 + 7 + 4 = 18.
TEST(JsonWriter, WritesRoleTotals) {
  const std::vector<RoleGroup> groups{{"exchange", 1, 10, {4, 5, 2, 0, 3}, {}},
                                      {"tile 7", 2, 8, {0, 0, 0, 7, 1}, {{"physicalTile", "7"}}}};
  EXPECT_EQ(output_of([&](auto& out) {
              return ostrel_io::write_role_totals(out, groups,
                                                  {"total", 3, 18, {4, 5, 2, 7, 4}, {}},
                                                  ostrel_profile::CycleWindow{5, 90});
            }),
            R"({"window":{"from_cycle":5,"to_cycle":90},"groups":[{"name":"exchange",)"
            R"("dimensions":{},"sample_count":1,"window_cycles":10,"cycles":{"send":4,)"
            R"("receive":5,"simultaneous":2,"partner_busy":0,"idle":3},"exclusive_cycles":)"
            R"({"send_only":2,"receive_only":3,"send_and_receive":2,"partner_busy_only":0,)"
            R"("idle":3}},{"name":"tile 7","dimensions":{"physicalTile":7},"sample_count":2,)"
            R"("window_cycles":8,"cycles":{"send":0,"receive":0,"simultaneous":0,)"
            R"("partner_busy":7,"idle":1},"exclusive_cycles":{"send_only":0,"receive_only":0,)"
            R"("send_and_receive":0,"partner_busy_only":7,"idle":1}}],"total":{"name":"total",)"
            R"("dimensions":{},"sample_count":3,"window_cycles":18,"cycles":{"send":4,)"
            R"("receive":5,"simultaneous":2,"partner_busy":7,"idle":4},"exclusive_cycles":)"
            R"({"send_only":2,"receive_only":3,"send_and_receive":2,"partner_busy_only":7,)"
            R"("idle":4}}})"
            "\n");
}

// Group dimensions made from numbers are numbers; metadata stays text, whatever it looks like,
// and so do calibration dimensions, which are metadata under any name.
TEST(JsonWriter, WritesGroupDimensionsTyped) {
  struct Case {
    std::map<std::string, std::string> dimensions;
    std::string_view json;
  };
  // A dimension is written as a number only when its name is one of the numeric ones and its text
  // reads as an unsigned number. 4294967295, the largest 32-bit value, still does; "x", "-1" and
  // the empty text do not and stay quoted rather than being refused. "metadataValue" keeps its
  // quotes even around 7. The dimensions are a sorted map, so "epoch" comes before "phase"
  // whatever order the case lists them in.
  const Case cases[] = {
      {{{"phase", "3"}, {"epoch", "0"}}, R"({"epoch":0,"phase":3})"},
      {{{"physicalTile", "4294967295"}}, R"({"physicalTile":4294967295})"},
      {{{"metadataKey", "block"}, {"metadataValue", "7"}},
       R"({"metadataKey":"block","metadataValue":"7"})"},
      {{{"phase", "x"}, {"epoch", ""}}, R"({"epoch":"","phase":"x"})"},
      {{{"physicalTile", "-1"}}, R"({"physicalTile":"-1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // The dimensions travel in the total of an otherwise empty document: no groups, no window, all
    // counts zero. The text around them is therefore the same for each case, and a mismatch can
    // only come from the dimensions or from a change to that frame.
    const RoleGroup total{"t", 0, 0, {}, c.dimensions};
    EXPECT_EQ(output_of([&](auto& out) { return ostrel_io::write_role_totals(out, {}, total); }),
              R"({"window":null,"groups":[],"total":{"name":"t","dimensions":)" +
                  std::string(c.json) +
                  R"(,"sample_count":0,"window_cycles":0,"cycles":{"send":0,"receive":0,)"
                  R"("simultaneous":0,"partner_busy":0,"idle":0},"exclusive_cycles":)"
                  R"({"send_only":0,"receive_only":0,"send_and_receive":0,)"
                  R"("partner_busy_only":0,"idle":0}}})"
                  "\n");
  }
  // The same name and text as in the first case above, where "phase" became the number 3. Here it
  // has to keep its quotes, so the typing cannot sit in code that writes dimensions for both kinds
  // of document without telling them apart.
  ostrel_profile::CalibrationDatabase database;
  database.measurements.push_back({{"k", {{"phase", "3"}}}, 1, 1, 1, 1, 1});
  EXPECT_NE(output_of([&](auto& out) {
              return ostrel_io::write_calibration_database(out, database);
            }).find(R"("dimensions":{"phase":"3"})"),
            std::string::npos);
}

// The members are set out of the order in which they are written; the expected text fixes the
// latter. `samples_per_kind` is an array whose places stand for exchange, compute, synchronization
// and idle, so {1, 2, 0, 2} becomes four named counts that add up to the 5 samples. Members left
// alone, such as `folding_tiles`, still appear, as an empty array or 0.
TEST(JsonWriter, WritesProfileFacts) {
  ostrel_profile::ProfileFacts facts;
  facts.clock_hz = 1000;
  facts.tile_count = 3;
  facts.tiles_with_samples = 2;
  facts.sample_count = 5;
  facts.samples_per_kind = {1, 2, 0, 2};
  facts.origin = 7;
  facts.entry_span = 4;
  facts.crop = 4;
  facts.span_cycles = 20;
  facts.span_ms = 0.02;
  facts.largest_entry_skews = {{2, 4}, {1, 0}};
  facts.zero_length_samples = 1;
  facts.wrapping_tiles = {2};
  facts.backward_sample_count = 1;
  facts.backward_samples = {{1, 3, 200, 100}};
  facts.misreadings.repeated_tiles = {1};
  facts.misreadings.kernels_named_as_none = 2;
  const std::vector<std::string> warnings{"tile 1 twice"};
  EXPECT_EQ(
      output_of([&](auto& out) { return ostrel_io::write_profile_facts(out, facts, warnings); }),
      R"({"clock_hz":1000,"tile_count":3,"tiles_with_samples":2,"sample_count":5,)"
      R"("samples_per_kind":{"exchange":1,"compute":2,"synchronization":0,"idle":2},)"
      R"("span_cycles":20,"span_ms":0.02,"origin":7,"entry_span":4,"crop":4,)"
      R"("largest_entry_skews":[{"physical_tile":2,"cycles":4},{"physical_tile":1,)"
      R"("cycles":0}],"zero_length_samples":1,"samples_before_crop":0,)"
      R"("wrapping_tiles":[2],"backward_sample_count":1,"backward_samples":[)"
      R"({"physical_tile":1,"index":3,"start_cycle":200,"end_cycle":100}],)"
      R"("repeated_tiles":[1],"folding_tiles":[],"kernels_named_as_none":2,)"
      R"("values_named_as_missing":0,"warnings":["tile 1 twice"]})"
      "\n");
  // "\xC3" opens a two-byte sequence and "\x28" cannot continue one, so the second warning is not
  // UTF-8. The message must name its place in the list, warnings[1], and not just the list.
  std::ostringstream out;
  const std::vector<std::string> bad{"fine", "a\xC3\x28"};
  const auto refused = ostrel_io::write_profile_facts(out, facts, bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "warnings[1]: text is not valid UTF-8");
  // Set only after the refusal above has been checked, and written with the sound warnings again,
  // so that each call has a single cause to report. The stream still holds text of the refused
  // call, which does not matter because only the error is looked at.
  facts.span_ms = std::nan("");
  const auto not_a_number = ostrel_io::write_profile_facts(out, facts, warnings);
  ASSERT_FALSE(not_a_number);
  EXPECT_EQ(not_a_number.error().message, "span_ms: nan is not a finite number");
}

TEST(JsonWriter, WritesAProfileReportFieldForField) {
  using ostrel_package::ExchangeActivityKind;
  // The sample starts at 4294967291, five below 2^32, and ends at 5, so it runs over the wrap of a
  // 32-bit counter and lasts 10 cycles. The writer must put down both raw values, with the end
  // below the start, and neither unwrap nor reorder them.
  ostrel_package::ProfileReport report{1500000000, {ostrel_test::tile(9, {})}};
  report.tiles[0].samples.push_back(
      ostrel_test::sample(1, ProfileStepKind::Exchange, "", 4294967291u, 5));
  // Refers into the tile's sample vector, so no sample may be added while `step` is in use:
  // growing the vector would leave the reference dangling. The phase, operation and metadata in
  // the expected text come from the `sample` helper and are not set here.
  auto& step = report.tiles[0].samples[0].step;
  step.epoch = 2;
  step.exchange_activities = {{ExchangeActivityKind::Send, 0, 4},
                              {ExchangeActivityKind::PartnerBusy, 1, 2}};
  step.exchange_event_cycles = 10;
  EXPECT_EQ(
      output_of([&](auto& out) { return ostrel_io::write_profile_report(out, report); }),
      R"({"clock_hz":1500000000,"tiles":[{"physical_tile":9,"samples":[{)"
      R"("start_cycle":4294967291,"end_cycle":5,"step":{"local_index":1,"phase":1,"epoch":2,)"
      R"("operation":"operation 1","kind":"exchange","kernel":"","metadata":[{"name":"block",)"
      R"("value":"1"}],"exchange_activities":[{"kind":"send","start_cycle":0,"end_cycle":4},)"
      R"({"kind":"partner_busy","start_cycle":1,"end_cycle":2}],"exchange_event_cycles":10}}]}]})"
      "\n");
}

// A table is written as the report it holds, byte for byte, and refused where that report is.
TEST(JsonWriter, WritesATableAsTheReportItHolds) {
  const std::string bad_utf8 = "a\xC3\x28";
  // Takes the report by value, so each case spoils a copy of its own and `generated` stays sound
  // for the next. The report needs at least two tiles, three samples in the second, and metadata
  // on that sample, because the changes below use `front()` and `back()`.
  auto with_step = [](ostrel_package::ProfileReport report, auto change) {
    change(report.tiles[1].samples[2].step);
    return report;
  };
  const ostrel_package::ProfileReport generated = ostrel_io_test::generated_report(20, 200);
  const ostrel_package::ProfileReport reports[] = {
      ostrel_package::ProfileReport{},
      ostrel_io_test::awkward_report(),
      generated,
      with_step(generated, [&](auto& step) { step.operation = bad_utf8; }),
      with_step(generated, [&](auto& step) { step.kernel = bad_utf8; }),
      with_step(generated, [&](auto& step) { step.metadata.back().name = bad_utf8; }),
      with_step(generated, [&](auto& step) { step.metadata.front().value = bad_utf8; }),
  };
  for (std::size_t r = 0; r < std::size(reports); ++r) {
    // The report that is compared is read back from the table, not taken from the list. Both
    // writers thus start from what the table holds, and a detail that the conversion might change
    // cannot show up as a difference between the writers.
    const auto table = ostrel_table::table_from_report(reports[r]);
    const auto report = ostrel_table::report_from_table(table);
    for (const auto layout : {JsonLayout::Compact, JsonLayout::Indented}) {
      SCOPED_TRACE("report " + std::to_string(r) + ", layout " +
                   std::to_string(static_cast<int>(layout)));
      std::ostringstream from_report;
      std::ostringstream from_table;
      const auto report_written = ostrel_io::write_profile_report(from_report, report, layout);
      const auto table_written = ostrel_io::write_profile_table(from_table, table, layout);
      // The first three reports are sound and the four after them carry bad UTF-8, so a new case
      // has to go on the right side of this 3, or the number has to move with it. The comparisons
      // below also hold for refusals: both writers must give the same error and must have written
      // the same bytes before it.
      EXPECT_EQ(report_written.has_value(), r < 3);
      EXPECT_EQ(table_written, report_written);
      EXPECT_EQ(from_table.str(), from_report.str());
    }
  }
}

// A table's tiles written in parts on several threads give the bytes of one thread, in every
// layout, and the first error in tile order when tiles of several parts are spoilt.
TEST(JsonWriter, WritesATableOnThreadsAsOnOne) {
  auto report = ostrel_io_test::generated_report(30, 1500);
  // Returns the text or, after a refusal, the message, so one comparison serves both uses below. A
  // refusal that happens on several threads only would show as a mismatch with the text of one
  // thread.
  const auto written = [](const ostrel_package::ProfileReport& profile, JsonLayout layout,
                          std::size_t threads) {
    std::ostringstream out;
    const auto result = ostrel_io::write_profile_table(
        out, ostrel_table::table_from_report(profile), layout, threads);
    return result ? out.str() : result.error().message;
  };
  for (const auto layout : {JsonLayout::Compact, JsonLayout::Indented, JsonLayout::Lines}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const std::string alone = written(report, layout, 1);
    // Stops the test if the generated table ever becomes so small that its text is a mebibyte or
    // less. A short document would say little about parts that are written on different threads
    // and joined.
    ASSERT_GT(alone.size(), std::size_t{1} << 20);
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{8}}) {
      EXPECT_EQ(written(report, layout, threads), alone) << threads;
    }
  }
  // Tile 26 fails early, at its fourth sample, while tile 12 fails only after 900 good ones. On
  // several threads the later tile's error may well be found first; the writer must still report
  // tile 12, as one thread going through the tiles in order does.
  report.tiles[26].samples[3].step.kernel = "\xC3";
  report.tiles[12].samples[900].step.metadata.front().value = "\xFF";
  const std::string refusal = written(report, JsonLayout::Compact, 1);
  EXPECT_NE(refusal.find("tiles[12].samples[900]"), std::string::npos) << refusal;
  for (const std::size_t threads : {std::size_t{2}, std::size_t{4}}) {
    EXPECT_EQ(written(report, JsonLayout::Compact, threads), refusal) << threads;
  }
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // `text` is a `std::string` and not a C string because one case contains a null character. That
  // case also gives its length, 3, since a string made from the bare literal would end before the
  // null.
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view json;
  };
  const Case cases[] = {
      {"plain", "gemm-f16", R"("gemm-f16")"},
      {"empty", "", R"("")"},
      {"quote and backslash", R"(say "a\b")", R"("say \"a\\b\"")"},
      {"slash", "a/b", R"("a/b")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001F\u0000")"},
      {"delete", "\x7f", "\"\x7f\""},
      {"non-ASCII UTF-8", "é 𝄞 中", "\"é 𝄞 中\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RoleGroup total{c.text, 0, 0, {}, {}};
    EXPECT_EQ(output_of([&](auto& out) { return ostrel_io::write_role_totals(out, {}, total); }),
              R"({"window":null,"groups":[],"total":{"name":)" + std::string(c.json) +
                  R"(,"dimensions":{},"sample_count":0,"window_cycles":0,"cycles":{"send":0,)"
                  R"("receive":0,"simultaneous":0,"partner_busy":0,"idle":0},"exclusive_cycles":)"
                  R"({"send_only":0,"receive_only":0,"send_and_receive":0,)"
                  R"("partner_busy_only":0,"idle":0}}})"
                  "\n");
  }
}

TEST(JsonWriter, WritesDoublesInTheirShortestExactForm) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The expected text is the shortest that reads back as the same double: 50.0 / 30.0 needs
  // seventeen digits, while the smallest denormal is told from its neighbours by "5e-324" alone.
  // Whole values lose their decimal point, and negative zero keeps its sign.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {25.0, "25"},
      {0.1, "0.1"},
      {1.0 / 3.0, "0.3333333333333333"},
      {50.0 / 30.0, "1.6666666666666667"},
      {2e-05, "2e-05"},
      {1e21, "1e+21"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QueryReport report;
    report.profile_span_ms = c.value;
    const std::string json =
        output_of([&](auto& out) { return ostrel_io::write_query_report(out, report); });
    const std::string_view key = R"("profile_span_ms":)";
    // Cuts the number out of the document, from behind the key to the next comma. That works while
    // another field follows `profile_span_ms`, as "at_offset" does now; as the last field it would
    // be ended by a brace instead.
    const auto begin = json.find(key) + key.size();
    const std::string text = json.substr(begin, json.find(',', begin) - begin);
    EXPECT_EQ(text, c.text);
    // Starts at 1.0, which is none of the values above, because `from_chars` leaves its output
    // alone when it finds no number; a failed parse then cannot pass for a match. The sign is
    // compared on its own since -0.0 == 0.0 is true.
    double back = 1.0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    EXPECT_EQ(back, c.value);
  }
}

TEST(JsonWriter, RefusesWhatJsonCannotHold) {
  const std::string bad_utf8 = "a\xC3\x28";
  // `write` is a `std::function` so that query reports, profiles, databases and tables fit in one
  // list, each writing to the stream it is handed. `message` is the full text expected, the path
  // of the value included.
  struct Case {
    std::string_view name;
    std::function<std::expected<void, ostrel_io::Error>(std::ostream&)> write;
    std::string_view message;
  };
  // Spoils one field of a sound report, so the error can have only that cause. The returned
  // function owns a copy of the report; a reference would dangle, because the local is gone by the
  // time the case runs.
  auto query_with = [](auto change) {
    QueryReport report = small_query_report();
    change(report);
    return [report](std::ostream& out) { return ostrel_io::write_query_report(out, report); };
  };
  // Builds two samples and changes the second, so a path must carry a real index: samples[1]
  // cannot come from a writer that reports 0 whatever the place.
  auto profile_with = [](auto change) {
    ostrel_package::ProfileReport report{1, {ostrel_test::tile(0, {})}};
    report.tiles[0].samples.push_back(ostrel_test::sample(0, ProfileStepKind::Idle, "", 0, 1));
    report.tiles[0].samples.push_back(ostrel_test::sample(1, ProfileStepKind::Compute, "k", 1, 2));
    change(report.tiles[0].samples[1].step);
    return [report](std::ostream& out) { return ostrel_io::write_profile_report(out, report); };
  };
  const Case cases[] = {
      {"a group name", query_with([&](QueryReport& r) { r.groups[0].name = bad_utf8; }),
       "groups[0].name: text is not valid UTF-8"},
      {"a dimension value",
       query_with([&](QueryReport& r) { r.groups[0].dimensions["metadataValue"] = bad_utf8; }),
       "groups[0].dimensions.metadataValue: text is not valid UTF-8"},
      {"a listed sample's metadata",
       query_with([&](QueryReport& r) { r.samples[0].metadata[1].value = bad_utf8; }),
       "samples[0].metadata[1].value: text is not valid UTF-8"},
      {"a surrogate code point",
       query_with([&](QueryReport& r) { r.samples[0].kernel = "\xED\xA0\x80"; }),
       "samples[0].kernel: text is not valid UTF-8"},
      {"a group average that is not a number",
       query_with([](QueryReport& r) { r.groups[0].mean_cycles = std::nan(""); }),
       "groups[0].mean_cycles: nan is not a finite number"},
      {"an infinite span", query_with([](QueryReport& r) {
         r.profile_span_ms = -std::numeric_limits<double>::infinity();
       }),
       "profile_span_ms: -inf is not a finite number"},
      {"a step operation",
       profile_with([&](ostrel_package::ProfileStep& step) { step.operation = bad_utf8; }),
       "tiles[0].samples[1].step.operation: text is not valid UTF-8"},
      {"a metadata name",
       profile_with([&](ostrel_package::ProfileStep& step) { step.metadata[0].name = bad_utf8; }),
       "tiles[0].samples[1].step.metadata[0].name: text is not valid UTF-8"},
      {"a step kind outside the enumeration", profile_with([](ostrel_package::ProfileStep& step) {
         // A value that no enumerator has must be refused with its number in the message, since
         // there is no name to write for it. The same goes for the activity kind below.
         step.kind = static_cast<ProfileStepKind>(9);
       }),
       "tiles[0].samples[1].step.kind: 9 is not a step kind"},
      {"an activity kind outside the enumeration",
       profile_with([](ostrel_package::ProfileStep& step) {
         step.exchange_activities.push_back({static_cast<ostrel_package::ExchangeActivityKind>(3)});
       }),
       "tiles[0].samples[1].step.exchange_activities[0].kind: 3 is not an activity kind"},
      {"a database target",
       [&](std::ostream& out) {
         return ostrel_io::write_calibration_database(out, {1, bad_utf8, "", 1, {}});
       },
       "target: text is not valid UTF-8"},
      {"a dimension of a measurement",
       [&](std::ostream& out) {
         return ostrel_io::write_calibration_database(
             out, {1, "", "", 1, {{{"k", {{"block", bad_utf8}}}, 1, 1, 1, 1, 1}}});
       },
       "measurements[0].key.dimensions.block: text is not valid UTF-8"},
      {"a table's text cut short",
       [](std::ostream& out) {
         // "\xE2" opens a three-byte sequence and the text ends after two, so the check must
         // notice the missing byte at the end of the text and not read past it. The path is the
         // one a report's writer would give, although the text comes from a table.
         ostrel_package::ProfileReport report{1, {ostrel_test::tile(0, {})}};
         report.tiles[0].samples.push_back(
             ostrel_test::sample(0, ProfileStepKind::Compute, "\xE2\x82", 0, 1));
         return ostrel_io::write_profile_table(out, ostrel_table::table_from_report(report));
       },
       "tiles[0].samples[0].step.kernel: text is not valid UTF-8"},
      {"a total's name",
       [&](std::ostream& out) {
         return ostrel_io::write_role_totals(out, {}, {bad_utf8, 0, 0, {}, {}});
       },
       "total.name: text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    const auto written = c.write(out);
    ASSERT_FALSE(written);
    // Compares kind and message together: a value that JSON cannot hold is a Content error, and a
    // stream that fails, as in the next test, an Io error. The assertion before it is needed
    // because `error()` may be read only when there is one.
    EXPECT_EQ(written.error(), (ostrel_io::Error{ErrorKind::Content, std::string(c.message)}));
  }
}

TEST(JsonWriter, ReportsAStreamThatFails) {
  std::ostringstream out;
  // The stream is broken before the first byte and the report itself is sound, so the failure can
  // come only from the output. The writer has to look at the stream's state, because a standard
  // stream does not throw by default.
  out.setstate(std::ios::badbit);
  const auto written = ostrel_io::write_query_report(out, small_query_report());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), (ostrel_io::Error{ErrorKind::Io, "writing the output failed"}));
}

}  // namespace

// Each compared figure is a pair of base and new value. Phase cycles of 10 and 4 give a change of
// -6 and a ratio of 0.4; 3 and 0 give a ratio of 0. With a base of 0 there is no ratio and null is
// written, both for 0 and 5 and for the untouched pairs in `zeros`. The helpers of the unnamed
// namespace closed above stay visible here.
TEST(JsonWriter, WritesAProfileComparisonWithTypedDimensions) {
  ostrel_profile::ProfileDiff diff;
  diff.sort_by = ostrel_profile::SortBy::Samples;
  diff.base.clock_hz = 1000;
  diff.base.sample_count = 7;
  diff.current.matched_sample_count = 3;
  ostrel_profile::GroupDiff group;
  group.name = "phase 2/0";
  group.presence = ostrel_profile::Presence::Both;
  group.dimensions = {{"epoch", "0"}, {"phase", "2"}};
  group.phase_cycles = {10, 4};
  group.sample_count = {0, 5};
  diff.groups.push_back(group);
  // `push_back` has copied the first group, so the same variable is changed into the second.
  // Whatever is not set again carries over, which is why the dimensions are cleared.
  group.name = "gemm";
  group.presence = ostrel_profile::Presence::Removed;
  group.dimensions.clear();
  group.phase_cycles = {3, 0};
  group.sample_count = {2, 0};
  diff.groups.push_back(group);
  const std::string zeros = R"({"base":0,"new":0,"change":0,"ratio":null})";
  const std::string json =
      output_of([&](std::ostream& out) { return ostrel_io::write_profile_diff(out, diff); });
  EXPECT_EQ(json, R"({"sort":"samples",)"
                  R"("base":{"clock_hz":1000,"sample_count":7,"matched_sample_count":0,)"
                  R"("profile_span_cycles":0},)"
                  R"("new":{"clock_hz":0,"sample_count":0,"matched_sample_count":3,)"
                  R"("profile_span_cycles":0},"groups":[)"
                  R"({"name":"phase 2/0","dimensions":{"epoch":0,"phase":2},"status":"changed",)"
                  R"("phase_cycles":{"base":10,"new":4,"change":-6,"ratio":0.4},"work_cycles":)" +
                      zeros + R"(,"sample_count":{"base":0,"new":5,"change":5,"ratio":null},)" +
                      R"("p50_cycles":)" + zeros + R"(,"p95_cycles":)" + zeros +
                      R"(,"maximum_cycles":)" + zeros + "}," +
                      R"({"name":"gemm","dimensions":{},"status":"removed",)"
                      R"("phase_cycles":{"base":3,"new":0,"change":-3,"ratio":0},"work_cycles":)" +
                      zeros + R"(,"sample_count":{"base":2,"new":0,"change":-2,"ratio":0},)" +
                      R"("p50_cycles":)" + zeros + R"(,"p95_cycles":)" + zeros +
                      R"(,"maximum_cycles":)" + zeros + "}]}\n");
  diff.groups[1].name = "a\xC3\x28";
  std::ostringstream out;
  const auto written = ostrel_io::write_profile_diff(out, diff);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "groups[1].name: text is not valid UTF-8");
}

// Every layout of the stream, and the same document through a writer of records and through the
// stream: one writer behind both.
TEST(JsonStream, LaysOutAsTheRecordWritersDo) {
  // The Lines layout breaks lines only around the elements of an array that is the value of a
  // top-level field: "samples" gets one line for each element, while the empty array and the list
  // inside "nested" stay in line. `number_text` puts "1.0004" down digit for digit.
  const auto write = [](JsonLayout layout) {
    std::ostringstream out;
    ostrel_io::JsonStream json(out, layout);
    json.begin_object().key("window").null().key("samples").begin_array();
    json.begin_object().key("a").number(1u).key("b").string("x").end_object();
    json.begin_array().number(std::int64_t{-2}).number(0.5).number_text("1.0004").end_array();
    json.end_array().key("empty").begin_array().end_array();
    json.key("nested").begin_object().key("list").begin_array().number(3u).end_array();
    json.end_object().end_object();
    EXPECT_TRUE(json.finish());
    return out.str();
  };
  EXPECT_EQ(write(JsonLayout::Compact),
            R"({"window":null,"samples":[{"a":1,"b":"x"},[-2,0.5,1.0004]],"empty":[],)"
            R"("nested":{"list":[3]}})"
            "\n");
  EXPECT_EQ(write(JsonLayout::Lines),
            "{\"window\":null,\"samples\":[\n{\"a\":1,\"b\":\"x\"},\n[-2,0.5,1.0004]\n],"
            "\"empty\":[],\"nested\":{\"list\":[3]}}\n");
  // The first 40 characters reach just to the brace of the first element: 2 for the opening line,
  // 18 for "window", 15 for "samples" and 5 for the indented brace. A changed indent or colon
  // spacing shows within them.
  EXPECT_EQ(write(JsonLayout::Indented).substr(0, 40),
            "{\n  \"window\": null,\n  \"samples\": [\n    {");
  // A sample list through its record writer and through the stream, in each layout.
  for (const auto layout : {JsonLayout::Compact, JsonLayout::Indented, JsonLayout::Lines}) {
    SCOPED_TRACE(static_cast<int>(layout));
    std::ostringstream records;
    ASSERT_TRUE(
        ostrel_io::write_sample_list(records, {}, ostrel_profile::CycleWindow{2, 9}, layout));
    std::ostringstream streamed;
    ostrel_io::JsonStream json(streamed, layout);
    json.begin_object().key("window").begin_object().key("from_cycle").number(2u);
    json.key("to_cycle").number(9u).end_object().key("samples").begin_array().end_array();
    json.end_object();
    ASSERT_TRUE(json.finish());
    EXPECT_EQ(streamed.str(), records.str());
  }
}

TEST(JsonStream, RefusesWhatJsonCannotHoldAndWritesNothingAfter) {
  struct Case {
    std::string_view name;
    std::function<void(ostrel_io::JsonStream&)> write;
    std::string_view message;
  };
  const Case cases[] = {
      {"a text that is not UTF-8", [](auto& json) { json.string("a\xC3\x28"); },
       "text is not valid UTF-8"},
      {"a key cut short", [](auto& json) { json.key("\xE2\x82").null(); },
       "text is not valid UTF-8"},
      {"a surrogate", [](auto& json) { json.string("\xED\xA0\x80"); }, "text is not valid UTF-8"},
      {"an infinite number",
       [](auto& json) { json.number(std::numeric_limits<double>::infinity()); },
       "inf is not a finite number"},
      {"a number text with a leading zero", [](auto& json) { json.number_text("01"); },
       "\"01\" is not a JSON number"},
      {"a number text without decimals", [](auto& json) { json.number_text("1."); },
       "\"1.\" is not a JSON number"},
      {"a number text that is a word", [](auto& json) { json.number_text("nan"); },
       "\"nan\" is not a JSON number"},
      {"an empty number text", [](auto& json) { json.number_text(""); },
       "\"\" is not a JSON number"},
      {"an open object", [](auto& json) { json.key("open").begin_object(); },
       "the document is not complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    ostrel_io::JsonStream json(out);
    json.begin_object();
    c.write(json);
    // The open object is no error until the document ends, so only `finish()` can refuse it. In
    // the other cases the refusal must show at once, and the calls after it must neither write
    // "after" nor replace the first error, which `finish()` still has to return.
    if (c.message != "the document is not complete") {
      EXPECT_TRUE(json.failed());
      json.key("after").string("more").end_object();
    }
    const auto written = json.finish();
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (ostrel_io::Error{ErrorKind::Content, std::string(c.message)}));
    EXPECT_EQ(out.str().find("after"), std::string::npos);
  }
  // Each text is a whole document of its own and must come out unchanged, including the capital E
  // and the zero in the exponent of "2.5E-07". Parsing and printing the number again would lose
  // such details.
  for (const std::string_view good : {"0", "-0", "12", "-1.5", "1e9", "2.5E-07", "10.0004"}) {
    std::ostringstream out;
    ostrel_io::JsonStream json(out);
    json.number_text(good);
    EXPECT_TRUE(json.finish()) << good;
    EXPECT_EQ(out.str(), std::string(good) + "\n");
  }
}

// The elements of a top-level field's array written in parts apart and spliced in order make
// the document that one stream writes, in every layout, whatever the parts hold: none, one, some,
// with elements written in the document between them.
TEST(JsonStream, SplicesElementsWrittenApartAsTheyWouldBeWritten) {
  const auto element = [](ostrel_io::JsonStream& json, int i) {
    json.begin_object().key("i").number(i).key("list").begin_array().number(i).end_array();
    json.end_object();
  };
  // Part sizes; a negative one is that many elements written by the document's own stream.
  const std::vector<std::vector<int>> cuts = {
      {}, {0}, {3}, {0, 2, 0}, {1, 1, 1}, {-2, 3}, {2, -1, 0, 2, -2}, {-3}};
  for (const auto layout : {JsonLayout::Compact, JsonLayout::Lines, JsonLayout::Indented}) {
    for (const auto& cut : cuts) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(layout) << " " << cut.size());
      int total = 0;
      for (const int part : cut) total += std::abs(part);
      std::ostringstream whole;
      {
        ostrel_io::JsonStream json(whole, layout);
        json.begin_object().key("head").number(1u).key("events").begin_array();
        for (int i = 0; i < total; ++i) element(json, i);
        json.end_array().key("tail").begin_array().end_array().end_object();
        ASSERT_TRUE(json.finish());
      }
      std::ostringstream spliced;
      ostrel_io::JsonStream json(spliced, layout);
      json.begin_object().key("head").number(1u).key("events").begin_array();
      // Numbers the elements across all parts, so they carry the same values in the same order as
      // in `whole`. Restarting for each part would make the two documents differ.
      int next = 0;
      for (const int part : cut) {
        if (part < 0) {
          for (int k = 0; k < -part; ++k) element(json, next++);
          continue;
        }
        // The part needs the layout of the document, since its line breaks and indents are fixed
        // while it is written; the next test shows another layout refused. `finish_elements()`
        // ends the part and gives its elements, which are then moved into the document.
        auto apart = ostrel_io::JsonStream::elements(layout);
        for (int k = 0; k < part; ++k) element(apart, next++);
        auto elements = apart.finish_elements();
        ASSERT_TRUE(elements) << elements.error().message;
        EXPECT_EQ(elements->count(), static_cast<std::uint64_t>(part));
        json.splice(std::move(*elements));
      }
      json.end_array().key("tail").begin_array().end_array().end_object();
      ASSERT_TRUE(json.finish());
      EXPECT_EQ(spliced.str(), whole.str());
    }
  }
}

TEST(JsonStream, RefusesElementsOutOfPlace) {
  const auto elements_of = [](JsonLayout layout, bool closed) {
    auto apart = ostrel_io::JsonStream::elements(layout);
    apart.begin_array().number(1u);
    if (closed) apart.end_array();
    return apart.finish_elements();
  };
  {
    const auto open = elements_of(JsonLayout::Compact, false);
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error(), (ostrel_io::Error{ErrorKind::Content, "an element is not complete"}));
    // A stream of elements and a stream of a document each have their own ending, and the other
    // one's must be refused, even when nothing is left open. A bad text in an element is likewise
    // reported when the part is finished, before it can reach a document.
    auto refused = ostrel_io::JsonStream::elements();
    refused.string("\xFF");
    EXPECT_FALSE(refused.finish_elements());
    auto not_a_document = ostrel_io::JsonStream::elements();
    EXPECT_FALSE(not_a_document.finish());
    std::ostringstream out;
    ostrel_io::JsonStream document(out);
    document.begin_array().end_array();
    EXPECT_FALSE(document.finish_elements());
  }
  struct Case {
    std::string_view name;
    std::function<void(ostrel_io::JsonStream&)> open;
    JsonLayout layout;
  };
  // Elements fit only in an array that is directly the value of a top-level field. The first four
  // cases miss that place in different ways; the last one opens the right place, so that only the
  // layout is left to refuse.
  const Case cases[] = {
      {"the top level", [](auto&) {}, JsonLayout::Compact},
      {"a top-level array", [](auto& json) { json.begin_array(); }, JsonLayout::Compact},
      {"an object", [](auto& json) { json.begin_object(); }, JsonLayout::Compact},
      {"an array deeper down",
       [](auto& json) { json.begin_object().key("a").begin_array().begin_array(); },
       JsonLayout::Compact},
      {"another layout", [](auto& json) { json.begin_object().key("a").begin_array(); },
       JsonLayout::Lines},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    ostrel_io::JsonStream json(out);
    c.open(json);
    auto elements = elements_of(c.layout, true);
    ASSERT_TRUE(elements);
    json.splice(std::move(*elements));
    // This is the check that catches the splice itself. The cases leave their objects and arrays
    // open, so `finish()` would refuse those documents even if the splice had been accepted.
    EXPECT_TRUE(json.failed());
    EXPECT_FALSE(json.finish());
  }
}

// Texts are written whole when nothing in them needs escaping, and character by character
// otherwise: every length around a word's, with a character that needs care at every place,
// comes out as JSON spells it, as a key and as a value, in every layout; one byte that is not
// UTF-8 at any place is refused.
TEST(JsonStream, EscapesAndRefusesWhateverTheTextsLengthAndPlace) {
  // Spells out the expected text one character at a time, apart from the code under test. It knows
  // only the escapes for the characters in `specials`; another control character added there needs
  // a case here, or the expectation would hold it raw.
  const auto spelled = [](std::string_view text) {
    std::string json = "\"";
    for (const char c : text) {
      switch (c) {
        case '"':
          json += "\\\"";
          break;
        case '\\':
          json += "\\\\";
          break;
        case '\n':
          json += "\\n";
          break;
        case '\x01':
          json += "\\u0001";
          break;
        default:
          json += c;
      }
    }
    return json + "\"";
  };
  {
    // An empty view that points nowhere, as a table's empty texts may.
    std::ostringstream out;
    ostrel_io::JsonStream json(out);
    json.begin_object().key(std::string_view()).string(std::string_view()).end_object();
    ASSERT_TRUE(json.finish());
    EXPECT_EQ(out.str(), "{\"\":\"\"}\n");
  }
  const std::string_view specials[] = {"\"", "\\", "\n", "\x01", "\x7f", "\xC3\xA9", " "};
  // Lengths 1 to 26 take in 8, 16 and 24 bytes, the lengths beside them and the remainders
  // between, with the special character at each place in turn. "\xC3\xA9" takes two bytes in the
  // place of one, so that text is a byte longer than `length`. Compact and Lines share one
  // expectation, because the object has no array whose elements would get lines.
  for (std::size_t length = 1; length <= 26; ++length) {
    for (std::size_t place = 0; place < length; ++place) {
      for (const std::string_view special : specials) {
        std::string text(length, 'k');
        text.replace(place, 1, special);
        for (const auto layout : {JsonLayout::Compact, JsonLayout::Lines}) {
          std::ostringstream out;
          ostrel_io::JsonStream json(out, layout);
          json.begin_object().key(text).string(text).end_object();
          ASSERT_TRUE(json.finish());
          ASSERT_EQ(out.str(), "{" + spelled(text) + ":" + spelled(text) + "}\n")
              << length << " " << place;
        }
      }
      std::string broken(length, 'k');
      // 0xFF occurs nowhere in UTF-8, so a single one must be found at any place. `failed()` is
      // asked right after the call, before `finish()`, so the refusal has to come with the text
      // itself.
      broken[place] = '\xFF';
      std::ostringstream out;
      ostrel_io::JsonStream json(out);
      json.string(broken);
      ASSERT_TRUE(json.failed()) << length << " " << place;
    }
  }
  // A text longer than what the writer gathers before handing it on, on top of some text.
  const std::string long_text(std::size_t{3} << 20, 'z');
  std::ostringstream out;
  ostrel_io::JsonStream json(out, JsonLayout::Indented);
  json.begin_array().string(std::string(1000, 'y')).string(long_text).end_array();
  ASSERT_TRUE(json.finish());
  EXPECT_EQ(out.str(), "[\n  \"" + std::string(1000, 'y') + "\",\n  \"" + long_text + "\"\n]\n");
}

// A document of many megabytes reaches the stream in pieces while it is written, so that the
// writer never holds it whole.
TEST(JsonStream, HandsLargeDocumentsOnInPieces) {
  std::ostringstream out;
  ostrel_io::JsonStream json(out, JsonLayout::Lines);
  json.begin_object().key("events").begin_array();
  std::size_t most_held = 0;
  // Counts the bytes the document has so far, starting with the 11 of its opening. An element adds
  // 116 bytes and the digits of its number: 9 up to the name's opening quote, 100 for the name, 6
  // up to the number and 1 for the brace. A line break comes before it, with a comma from the
  // second element on.
  std::size_t emitted = std::string_view(R"({"events":[)").size();
  const std::string text(100, 'x');
  for (int i = 0; i < 60'000; ++i) {
    json.begin_object().key("name").string(text).key("i").number(i).end_object();
    // ",\n" (or "\n" first), {"name":"x...x","i":N}
    emitted += (i == 0 ? 1 : 2) + 116 + std::to_string(i).size();
    const auto delivered = static_cast<std::size_t>(out.tellp());
    // Keeps the subtraction below from wrapping, as both values are unsigned. It would also catch
    // a change to the element's text that leaves the count above too low.
    ASSERT_LE(delivered, emitted);
    most_held = std::max(most_held, emitted - delivered);
  }
  json.end_array().end_object();
  // Asked before `finish()`, which hands on whatever is left and would hide a writer that kept
  // everything. The document comes to about 7.4 million bytes, so with less than 2 MiB held back,
  // well over 4 MiB must have arrived.
  EXPECT_GT(static_cast<std::size_t>(out.tellp()), std::size_t{4} << 20);
  EXPECT_LT(most_held, std::size_t{2} << 20);
  ASSERT_TRUE(json.finish());
  // One line break stands before each of the 60,000 elements, one before the closing bracket and
  // one after the document.
  EXPECT_EQ(std::ranges::count(out.str(), '\n'), 60'000 + 2);
}

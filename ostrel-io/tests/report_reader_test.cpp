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

#include "file_test.h"
#include "input_text.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_synth/synth.h"
#include "profile_builder.h"
#include "report_parser.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::read_report;
using ostrel_io::detail::InputText;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

// Returns where `actual` first differs from `expected`, as a path with both values, or "" when
// they are equal. The records' own equality decides; the walk only says where they differ.
std::string first_difference(const ProfileReport& expected, const ProfileReport& actual) {
  if (expected == actual) return "";
  std::string found;
  auto differ = [&](const std::string& where, const auto& want, const auto& got) {
    if (!found.empty() || want == got) return false;
    found = where + ": expected " + testing::PrintToString(want) + ", got " +
            testing::PrintToString(got);
    return true;
  };
  differ("clock_hz", expected.clock_hz, actual.clock_hz);
  if (differ("tile count", expected.tiles.size(), actual.tiles.size())) return found;
  for (std::size_t t = 0; t < expected.tiles.size(); ++t) {
    const auto& want_tile = expected.tiles[t];
    const auto& got_tile = actual.tiles[t];
    const std::string tile = "tiles[" + std::to_string(t) + "]";
    differ(tile + ".physical_tile", want_tile.physical_tile, got_tile.physical_tile);
    if (differ(tile + " sample count", want_tile.samples.size(), got_tile.samples.size())) {
      return found;
    }
    for (std::size_t s = 0; s < want_tile.samples.size(); ++s) {
      const auto& want = want_tile.samples[s];
      const auto& got = got_tile.samples[s];
      const std::string sample = tile + ".samples[" + std::to_string(s) + "]";
      differ(sample + ".start_cycle", want.start_cycle, got.start_cycle);
      differ(sample + ".end_cycle", want.end_cycle, got.end_cycle);
      const std::string step = sample + ".step";
      differ(step + ".local_index", want.step.local_index, got.step.local_index);
      differ(step + ".phase", want.step.phase, got.step.phase);
      differ(step + ".epoch", want.step.epoch, got.step.epoch);
      differ(step + ".operation", want.step.operation, got.step.operation);
      differ(step + ".kind", static_cast<int>(want.step.kind), static_cast<int>(got.step.kind));
      differ(step + ".kernel", want.step.kernel, got.step.kernel);
      differ(step + ".exchange_event_cycles", want.step.exchange_event_cycles,
             got.step.exchange_event_cycles);
      if (!differ(step + " metadata count", want.step.metadata.size(), got.step.metadata.size())) {
        for (std::size_t m = 0; m < want.step.metadata.size(); ++m) {
          const std::string entry = step + ".metadata[" + std::to_string(m) + "]";
          differ(entry + ".name", want.step.metadata[m].name, got.step.metadata[m].name);
          differ(entry + ".value", want.step.metadata[m].value, got.step.metadata[m].value);
        }
      }
      const auto& want_activities = want.step.exchange_activities;
      const auto& got_activities = got.step.exchange_activities;
      if (!differ(step + " activity count", want_activities.size(), got_activities.size())) {
        for (std::size_t a = 0; a < want_activities.size(); ++a) {
          const std::string activity = step + ".exchange_activities[" + std::to_string(a) + "]";
          differ(activity + ".kind", static_cast<int>(want_activities[a].kind),
                 static_cast<int>(got_activities[a].kind));
          differ(activity + ".start_cycle", want_activities[a].start_cycle,
                 got_activities[a].start_cycle);
          differ(activity + ".end_cycle", want_activities[a].end_cycle,
                 got_activities[a].end_cycle);
        }
      }
      if (!found.empty()) return found;
    }
  }
  return found.empty() ? "the reports differ in a field this walk does not name" : found;
}

std::string written(const ProfileReport& report, ostrel_io::JsonLayout layout) {
  std::ostringstream out;
  const auto result = ostrel_io::write_profile_report(out, report, layout);
  EXPECT_TRUE(result) << result.error().message;
  return out.str();
}

TEST(ReportReader, ReadsEveryFieldOfEveryRecord) {
  const auto report = read_report(R"({
    "clock_hz": 18446744073709551615,
    "tiles": [
      {"physical_tile": 4294967295, "samples": [
        {"start_cycle": 4294967291, "end_cycle": 5, "step": {
          "local_index": 7, "phase": 3, "epoch": 2, "operation": "layer 3/matmul",
          "kind": "exchange", "kernel": "",
          "metadata": [{"name": "block", "value": "3"}, {"name": "block", "value": "4"}],
          "exchange_activities": [
            {"kind": "send", "start_cycle": 0, "end_cycle": 4},
            {"kind": "receive", "start_cycle": 2, "end_cycle": 9},
            {"kind": "partner_busy", "start_cycle": 4294967295, "end_cycle": 0}],
          "exchange_event_cycles": 10}},
        {"step": {"kind": "idle"}, "end_cycle": 30, "start_cycle": 20}]},
      {"samples": [{"start_cycle": 0, "end_cycle": 0, "step": {"kind": "synchronization"}},
                   {"start_cycle": 1, "end_cycle": 2, "step": {"kind": "compute",
                    "kernel": "gemm"}}],
       "physical_tile": 0},
      {"physical_tile": 8, "samples": []}
    ]})");
  ASSERT_TRUE(report) << report.error().message;

  ProfileReport expected{std::numeric_limits<std::uint64_t>::max(), {}};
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
  expected.tiles.push_back({8, {}});
  EXPECT_EQ(first_difference(expected, *report), "");
}

TEST(ReportReader, OmittedFieldsKeepTheirRecordDefaults) {
  const auto report = read_report(R"({"clock_hz": 0, "tiles": [{"physical_tile": 1, "samples": [
      {"start_cycle": 1, "end_cycle": 2, "step": {"kind": "compute",
       "metadata": [{}, {"value": "v"}], "exchange_activities": [{}, {"end_cycle": 3}]}}]}]})");
  ASSERT_TRUE(report) << report.error().message;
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
    std::vector<std::size_t> sizes;
    for (const auto& tile : report->tiles) sizes.push_back(tile.samples.size());
    EXPECT_EQ(sizes, c.samples_per_tile);
  }
}

TEST(ReportReader, UnescapesStrings) {
  const auto report = read_report(R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [
      {"start_cycle": 0, "end_cycle": 1, "step": {"kind": "compute",
       "operation": "a\"b\\c\/d\n\t\b\f\r", "kernel": "\u00e9\ud834\udd1e\u0000é",
       "metadata": [{"name": "\u0041", "value": "\"{[]}\""}]}}]}]})");
  ASSERT_TRUE(report) << report.error().message;
  const auto& step = report->tiles[0].samples[0].step;
  EXPECT_EQ(step.operation, "a\"b\\c/d\n\t\b\f\r");
  EXPECT_EQ(step.kernel, std::string("\xC3\xA9\xF0\x9D\x84\x9E\0\xC3\xA9", 9));
  EXPECT_EQ(step.metadata[0].name, "A");
  EXPECT_EQ(step.metadata[0].value, "\"{[]}\"");
}

// Strings a writer must escape, numbers at their limits, every kind: what goes out comes back.
ProfileReport awkward_report() {
  using ostrel_test::sample;
  ProfileReport report{std::numeric_limits<std::uint64_t>::max(), {}};
  auto& tile = report.tiles.emplace_back(ostrel_package::TileProfile{kTop, {}});
  tile.samples.push_back(sample(0, ProfileStepKind::Exchange, "", kTop, 0));
  tile.samples.push_back(
      sample(1, ProfileStepKind::Compute, "quote \" backslash \\ slash /", 1, 2));
  tile.samples.push_back(sample(2, ProfileStepKind::Synchronization, "\x01\x1f\x7f\n\t", 3, 4));
  tile.samples.push_back(sample(3, ProfileStepKind::Idle, "é ü 𝄞 中", 5, 6));
  tile.samples[0].step.exchange_activities = {{ExchangeActivityKind::PartnerBusy, kTop, 0},
                                              {ExchangeActivityKind::Receive, 1, 2}};
  tile.samples[0].step.exchange_event_cycles = kTop;
  tile.samples[1].step.metadata.push_back({std::string("nul\0inside", 10), ""});
  tile.samples[2].step.local_index = kTop;
  tile.samples[2].step.epoch = kTop;
  report.tiles.push_back({0, {}});
  return report;
}

TEST(ReportReader, ReadsBackWhatTheWriterWrote) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 6;
  options.samples_per_tile = 80;
  const ProfileReport reports[] = {awkward_report(), ostrel_synth::generate_profile(options),
                                   ProfileReport{}};
  for (const auto& report : reports) {
    for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
      SCOPED_TRACE(static_cast<int>(layout));
      const std::string json = written(report, layout);
      const auto read = read_report(json);
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(first_difference(report, *read), "");
      EXPECT_EQ(written(*read, layout), json);
    }
  }
}

// The sample at tiles[3].samples[17], in a report whose tiles are each parsed on their own.
std::string report_with_sample(std::string_view sample) {
  std::string json = R"({"clock_hz": 1, "tiles": [)";
  for (int t = 0; t < 5; ++t) {
    json += t > 0 ? ",\n" : "\n";
    json += R"({"physical_tile": )" + std::to_string(t) + R"(, "samples": [)";
    for (int s = 0; s < 20; ++s) {
      json += s > 0 ? ", " : "";
      if (t == 3 && s == 17) {
        json += sample;
      } else {
        json += R"({"start_cycle": 1, "end_cycle": 2, "step": {"kind": "compute"}})";
      }
    }
    json += "]}";
  }
  return json + "\n]}";
}

struct Refusal {
  std::string_view name;
  std::string json;
  ErrorKind kind;
  std::string_view message;
};

void expect_refusals(std::span<const Refusal> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = read_report(c.json);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().message, c.message);
    EXPECT_EQ(report.error().kind, c.kind);
  }
}

// One tile of one sample whose step is `step`.
std::string report_with_step(std::string_view step) {
  return R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 1, )"
         R"("end_cycle": 2, "step": )" +
         std::string(step) + "}]}]}";
}

TEST(ReportReader, RefusesBadNumbersNamingThePlace) {
  const Refusal cases[] = {
      {"a counter beyond 32 bits",
       report_with_sample(
           R"({"start_cycle": 1, "end_cycle": 4294967296, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17].end_cycle: 4294967296 does not fit in 32 bits"},
      {"a negative counter",
       report_with_sample(R"({"start_cycle": -1, "end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17].start_cycle: -1 is negative"},
      {"negative zero", R"({"clock_hz": -0, "tiles": []})", ErrorKind::Content,
       "clock_hz: -0 is negative"},
      {"a fraction", report_with_step(R"({"kind": "idle", "phase": 1.5})"), ErrorKind::Content,
       "tiles[0].samples[0].step.phase: 1.5 has a fraction or exponent; expected a whole number"},
      {"a whole number with a fraction part", report_with_step(R"({"kind": "idle", "epoch": 2.0})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.epoch: 2.0 has a fraction or exponent; expected a whole number"},
      {"an exponent", R"({"clock_hz": 1e9, "tiles": []})", ErrorKind::Content,
       "clock_hz: 1e9 has a fraction or exponent; expected a whole number"},
      {"a clock beyond 64 bits", R"({"clock_hz": 18446744073709551616, "tiles": []})",
       ErrorKind::Content, "clock_hz: 18446744073709551616 does not fit in 64 bits"},
      {"a tile number beyond 32 bits",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 99999999999, "samples": []}]})",
       ErrorKind::Content, "tiles[0].physical_tile: 99999999999 does not fit in 32 bits"},
      {"an activity cycle beyond 32 bits",
       report_with_step(
           R"({"kind": "exchange", "exchange_activities": [{"end_cycle": 4294967296}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0].end_cycle: 4294967296 does not fit in 32 "
       "bits"},
      {"a leading zero", R"({"clock_hz": 01, "tiles": []})", ErrorKind::Syntax,
       "clock_hz: 01 is not a valid number"},
      {"a sign alone", R"({"clock_hz": -, "tiles": []})", ErrorKind::Syntax,
       "clock_hz: - is not a valid number"},
      {"letters after digits", R"({"clock_hz": 12ab, "tiles": []})", ErrorKind::Syntax,
       "clock_hz: 12ab is not a valid number"},
  };
  expect_refusals(cases);
}

TEST(ReportReader, RefusesWrongTypesAndKinds) {
  const Refusal cases[] = {
      {"an array at the top", "[]", ErrorKind::Content,
       "top level: expected an object, found an array"},
      {"a number at the top", "42", ErrorKind::Content,
       "top level: expected an object, found a number"},
      {"a string for the clock", R"({"clock_hz": "1", "tiles": []})", ErrorKind::Content,
       "clock_hz: expected a whole number, found a string"},
      {"an object for the tiles", R"({"clock_hz": 1, "tiles": {}})", ErrorKind::Content,
       "tiles: expected an array, found an object"},
      {"a number for a tile", R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": []},
                                                          7]})",
       ErrorKind::Content, "tiles[1]: expected an object, found a number"},
      {"null for the samples",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": null}]})", ErrorKind::Content,
       "tiles[0].samples: expected an array, found null"},
      {"an array for a sample", report_with_sample("[]"), ErrorKind::Content,
       "tiles[3].samples[17]: expected an object, found an array"},
      {"a string for a step", report_with_step(R"("compute")"), ErrorKind::Content,
       "tiles[0].samples[0].step: expected an object, found a string"},
      {"a number for a kind", report_with_step(R"({"kind": 1})"), ErrorKind::Content,
       "tiles[0].samples[0].step.kind: expected a string, found a number"},
      {"a boolean for an operation", report_with_step(R"({"kind": "idle", "operation": true})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.operation: expected a string, found a boolean"},
      {"an object for the metadata", report_with_step(R"({"kind": "idle", "metadata": {}})"),
       ErrorKind::Content, "tiles[0].samples[0].step.metadata: expected an array, found an object"},
      {"a string for a metadata entry", report_with_step(R"({"kind": "idle", "metadata": ["a"]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.metadata[0]: expected an object, found a string"},
      {"a number for a metadata value",
       report_with_step(R"({"kind": "idle", "metadata": [{"name": "a", "value": 1}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.metadata[0].value: expected a string, found a number"},
      {"null for an activity kind",
       report_with_step(R"({"kind": "exchange", "exchange_activities": [{"kind": null}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0].kind: expected a string, found null"},
      {"nesting where a number belongs", report_with_step(R"({"kind": "idle", "phase": [[1]]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.phase: expected a whole number, found an array"},
      {"an unknown step kind", report_with_step(R"({"kind": "Compute"})"), ErrorKind::Content,
       "tiles[0].samples[0].step.kind: unknown step kind \"Compute\"; expected \"exchange\", "
       "\"compute\", \"synchronization\" or \"idle\""},
      {"an unknown activity kind",
       report_with_step(
           R"({"kind": "exchange", "exchange_activities": [{"kind": "partner-busy"}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0].kind: unknown activity kind "
       "\"partner-busy\"; expected \"send\", \"receive\" or \"partner_busy\""},
      {"a kind text with an escape", report_with_step(R"({"kind": "id\nle"})"), ErrorKind::Content,
       "tiles[0].samples[0].step.kind: unknown step kind \"id\\nle\"; expected \"exchange\", "
       "\"compute\", \"synchronization\" or \"idle\""},
  };
  expect_refusals(cases);
}

TEST(ReportReader, RefusesUnknownDuplicateAndMissingFields) {
  const Refusal cases[] = {
      {"a misspelt top-level field", R"({"clock_hz": 1, "tile": []})", ErrorKind::Content,
       "top level: unknown field \"tile\""},
      {"a field name written with an escape", R"({"clock\u005fhz": 1, "tiles": []})",
       ErrorKind::Content, "top level: unknown field \"clock\\u005fhz\""},
      {"a misspelt tile field", R"({"clock_hz": 1, "tiles": [{"physicalTile": 0, "samples": []}]})",
       ErrorKind::Content, "tiles[0]: unknown field \"physicalTile\""},
      {"a misspelt sample field",
       report_with_sample(R"({"strat_cycle": 1, "end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17]: unknown field \"strat_cycle\""},
      {"a misspelt step field", report_with_step(R"({"knd": "idle"})"), ErrorKind::Content,
       "tiles[0].samples[0].step: unknown field \"knd\""},
      {"a misspelt metadata field",
       report_with_step(R"({"kind": "idle", "metadata": [{"nmae": "a"}]})"), ErrorKind::Content,
       "tiles[0].samples[0].step.metadata[0]: unknown field \"nmae\""},
      {"a misspelt activity field",
       report_with_step(R"({"kind": "exchange", "exchange_activities": [{"end": 1}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0]: unknown field \"end\""},
      {"a repeated top-level field", R"({"clock_hz": 1, "tiles": [], "clock_hz": 2})",
       ErrorKind::Content, "top level: duplicate field \"clock_hz\""},
      {"the tiles twice", R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": []}],
                             "tiles": [{"physical_tile": 1, "samples": []}]})",
       ErrorKind::Content, "top level: duplicate field \"tiles\""},
      {"a repeated tile field",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [], "physical_tile": 0}]})",
       ErrorKind::Content, "tiles[0]: duplicate field \"physical_tile\""},
      {"a repeated sample field",
       report_with_sample(R"({"start_cycle": 1, "end_cycle": 2, "start_cycle": 1, "step": {}})"),
       ErrorKind::Content, "tiles[3].samples[17]: duplicate field \"start_cycle\""},
      {"a repeated step field", report_with_step(R"({"kind": "idle", "kind": "idle"})"),
       ErrorKind::Content, "tiles[0].samples[0].step: duplicate field \"kind\""},
      {"a repeated metadata field",
       report_with_step(R"({"kind": "idle", "metadata": [{"name": "a", "name": "b"}]})"),
       ErrorKind::Content, "tiles[0].samples[0].step.metadata[0]: duplicate field \"name\""},
      {"no clock", R"({"tiles": []})", ErrorKind::Content, "top level: missing field \"clock_hz\""},
      {"no tiles", R"({"clock_hz": 1})", ErrorKind::Content, "top level: missing field \"tiles\""},
      {"no tile number", R"({"clock_hz": 1, "tiles": [{"samples": []}]})", ErrorKind::Content,
       "tiles[0]: missing field \"physical_tile\""},
      {"an empty tile", R"({"clock_hz": 1, "tiles": [{}]})", ErrorKind::Content,
       "tiles[0]: missing field \"physical_tile\""},
      {"no samples", R"({"clock_hz": 1, "tiles": [{"physical_tile": 0}]})", ErrorKind::Content,
       "tiles[0]: missing field \"samples\""},
      {"no start", report_with_sample(R"({"end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17]: missing field \"start_cycle\""},
      {"no end", report_with_sample(R"({"start_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17]: missing field \"end_cycle\""},
      {"no step", report_with_sample(R"({"start_cycle": 1, "end_cycle": 2})"), ErrorKind::Content,
       "tiles[3].samples[17]: missing field \"step\""},
      {"no kind", report_with_step(R"({"kernel": "gemm"})"), ErrorKind::Content,
       "tiles[0].samples[0].step: missing field \"kind\""},
  };
  expect_refusals(cases);
}

TEST(ReportReader, RefusesMalformedTextNamingTheByte) {
  const Refusal cases[] = {
      {"no text", "", ErrorKind::Syntax, "the input is empty"},
      {"only white space", " \n\t\r ", ErrorKind::Syntax, "the input is empty"},
      {"a missing comma at the top", "{\"clock_hz\": 1\n \"tiles\": []}", ErrorKind::Syntax,
       "invalid JSON at byte 16 (line 2, column 2): unexpected '\"'"},
      {"a missing comma in a sample",
       report_with_sample(R"({"start_cycle": 1 "end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Syntax, "invalid JSON at byte 5188 (line 5, column 1157): unexpected '\"'"},
      {"a missing comma at the top after the tiles",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": []}] "x": 1})",
       ErrorKind::Syntax, "invalid JSON at byte 63 (line 1, column 64): unexpected '\"'"},
      {"a missing colon", R"({"clock_hz" 1, "tiles": []})", ErrorKind::Syntax,
       "invalid JSON at byte 12 (line 1, column 13): unexpected '1'"},
      {"a comma before a closing brace", R"({"clock_hz": 1, "tiles": [],})", ErrorKind::Syntax,
       "invalid JSON at byte 28 (line 1, column 29): unexpected '}'"},
      {"a comma before a closing bracket",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [],}]})", ErrorKind::Syntax,
       "invalid JSON at byte 61 (line 1, column 62): unexpected '}'"},
      {"a misspelt literal", R"({"clock_hz": tru, "tiles": []})", ErrorKind::Syntax,
       "invalid JSON at byte 13 (line 1, column 14): invalid literal"},
      {"an unknown escape", report_with_step(R"({"kind": "idle", "kernel": "a\x"})"),
       ErrorKind::Syntax,
       "invalid JSON at byte 129 (line 1, column 130): invalid escape sequence in the string "
       "that starts here"},
      {"a raw line feed in a string",
       report_with_step("{\"kind\": \"idle\", \"kernel\": \"a\nb\"}"), ErrorKind::Syntax,
       "invalid JSON at byte 131 (line 1, column 132): a control character in a string must be "
       "escaped"},
      {"invalid UTF-8 in a tile",
       report_with_step("{\"kind\": \"idle\", \"kernel\": \"\xC3\x28\"}"), ErrorKind::Syntax,
       "invalid UTF-8 at byte 130 (line 1, column 131)"},
      {"invalid UTF-8 in the first of several tiles",
       "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, \"samples\": [], \"\xE2\x82\": 1},\n"
       "{\"physical_tile\": 1, \"samples\": []}]}",
       ErrorKind::Syntax, "invalid UTF-8 at byte 63 (line 1, column 64)"},
      {"invalid UTF-8 at the top",
       "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, "
       "\"samples\": []}], \"\xF0\x9F\x98\": 1}",
       ErrorKind::Syntax, "invalid UTF-8 at byte 65 (line 1, column 66)"},
      {"an overlong encoding", report_with_step("{\"kind\": \"idle\", \"kernel\": \"\xC0\xAF\"}"),
       ErrorKind::Syntax, "invalid UTF-8 at byte 130 (line 1, column 131)"},
      {"a string that never closes", "{\"clock_hz\": 1, \"tiles\": [], \"a\n: 1}",
       ErrorKind::Syntax,
       "invalid JSON at byte 29 (line 1, column 30): the string that starts here is never closed"},
      {"a bracket that does not match", report_with_step(R"({"kind": "idle"]})"), ErrorKind::Syntax,
       "invalid JSON at byte 117 (line 1, column 118): ']' does not close the object that starts "
       "at byte 102"},
      {"a cut-off file",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 1)",
       ErrorKind::Syntax,
       "invalid JSON at byte 76 (line 1, column 77): the input ends inside the object that "
       "starts at byte 59"},
      {"a second document", R"({"clock_hz": 1, "tiles": []} {"clock_hz": 2, "tiles": []})",
       ErrorKind::Syntax, "data after the document at byte 29 (line 1, column 30)"},
      {"a word after the document", "{\"clock_hz\": 1, \"tiles\": []}\n\nnull", ErrorKind::Syntax,
       "data after the document at byte 30 (line 3, column 1)"},
      {"nesting deeper than a report goes",
       report_with_step(R"({"kind": "idle", "metadata": [{"name": [[1]]}]})"), ErrorKind::Content,
       "nesting deeper than the 8 levels of a profile report at byte 141 (line 1, column 142)"},
  };
  expect_refusals(cases);
}

// A stream whose source fails while being read.
class FailingBuffer : public std::streambuf {
 protected:
  int_type underflow() override { throw std::ios_base::failure("device lost"); }
};

TEST(ReportReader, ReadsStreams) {
  std::istringstream good(R"({"clock_hz": 3, "tiles": [{"physical_tile": 2, "samples": []}]})");
  const auto report = read_report(good);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->clock_hz, 3u);
  EXPECT_EQ(report->tiles.at(0).physical_tile, 2u);

  std::istringstream bad_text(R"({"clock_hz": 3})");
  EXPECT_EQ(read_report(bad_text).error().message, "top level: missing field \"tiles\"");

  FailingBuffer buffer;
  std::istream failing(&buffer);
  const auto failed = read_report(failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ostrel_io::Error{ErrorKind::Io, "reading the input failed"}));
}

class ReportFile : public ostrel_io_test::FileTest {};

TEST_F(ReportFile, ReadsAFile) {
  const auto report = ostrel_io::read_report_file(
      file("report.json", written(awkward_report(), ostrel_io::JsonLayout::Indented)));
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(first_difference(awkward_report(), *report), "");
}

TEST_F(ReportFile, PutsThePathBeforeEveryError) {
  const auto missing = directory_ / "missing.json";
  struct Case {
    std::string_view name;
    std::filesystem::path path;
    ErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {"no such file", missing, ErrorKind::Io,
       missing.string() + ": cannot open: No such file or directory"},
      {"a directory", directory_, ErrorKind::Io,
       directory_.string() + ": cannot read: Is a directory"},
      {"an empty file", file("empty.json", ""), ErrorKind::Syntax,
       (directory_ / "empty.json").string() + ": the input is empty"},
      {"only white space", file("blank.json", " \n\t\r "), ErrorKind::Syntax,
       (directory_ / "blank.json").string() + ": the input is empty"},
      {"a page of white space", file("page.json", std::string(4096, ' ')), ErrorKind::Syntax,
       (directory_ / "page.json").string() + ": the input is empty"},
      {"bad content", file("bad.json", "{\"clock_hz\": 1,\n \"tiles\": 2}"), ErrorKind::Content,
       (directory_ / "bad.json").string() + ": tiles: expected an array, found a number"},
      {"bad text", file("cut.json", "{\"clock_hz\": 1,\n \"tiles\": [{"), ErrorKind::Syntax,
       (directory_ / "cut.json").string() +
           ": invalid JSON at byte 28 (line 2, column 13): the input ends inside the object that "
           "starts at byte 27"},
  };
  for (const auto& c : cases) {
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

std::string file_contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ProfileReport generated_report(std::uint32_t tiles, std::uint32_t samples_per_tile) {
  ostrel_synth::ProfileOptions options;
  options.tiles = tiles;
  options.samples_per_tile = samples_per_tile;
  return ostrel_synth::generate_profile(options);
}

TEST_F(ReportFile, ReadsWhatTheTextGives) {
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
  ASSERT_LT(report.size() + 40, kPage);
  // The last sample's fields but one, as written.
  const std::size_t last_step = report.rfind(",\"step\"");
  ASSERT_NE(last_step, std::string::npos);

  struct Case {
    std::string_view name;
    std::string document;  // filled up to the size with white space in front
    std::size_t cut;       // bytes taken off the end, after filling up
  };
  const Case cases[] = {
      {"a report", report, 0},
      {"a report and a line feed", report + "\n", 0},
      {"a report cut short", report, 30},
      {"a report cut after its last tile", report, 1},
      {"a missing comma in the last sample",
       report.substr(0, last_step) + " " + report.substr(last_step + 1), 0},
  };
  for (const std::size_t size :
       {kPage - 1, kPage, kPage + 1, 3 * kPage - 1, 3 * kPage, 3 * kPage + 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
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
  const std::size_t pages = (json.size() + kPage - 1) / kPage;
  ASSERT_GT(pages * kPage, 3 * kBehind);

  struct Case {
    std::string_view name;
    std::size_t stretch;
    std::size_t least_resident;
    std::size_t most_resident;  // the last stretch, and what was mapped in again behind it
  };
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
    const std::size_t resident = ostrel_io_test::resident_bytes(text->text().data());
    EXPECT_GE(resident, c.least_resident);
    EXPECT_LE(resident, c.most_resident);
  }
}

}  // namespace

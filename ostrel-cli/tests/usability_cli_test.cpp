// The questions a performance engineer asks, end to end: windows of the common axis on every
// command, the samples themselves, messages that name what was wrong, and exchange roles that
// say what their counts mean.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;

// One tile of four samples on the common axis: add [0, 20), add [20, 50), mul [50, 60), and an
// exchange [60, 100) whose window of 40 cycles sends in [0, 10), receives in [5, 20) and waits
// for its partner in [30, 35). A second tile at a clock of its own shows nothing else.
constexpr std::string_view kProfile = R"({"clock_hz": 1000000000, "tiles": [
  {"physical_tile": 1, "samples": [
    {"start_cycle": 100, "end_cycle": 120, "step": {"kind": "compute", "kernel": "add",
      "operation": "layer/add", "phase": 0, "metadata": [{"name": "block", "value": "0"},
      {"name": "reason", "value": "warm"}]}},
    {"start_cycle": 120, "end_cycle": 150, "step": {"kind": "compute", "kernel": "add",
      "operation": "layer/add", "phase": 1, "metadata": [{"name": "block", "value": "1"}]}},
    {"start_cycle": 150, "end_cycle": 160, "step": {"kind": "compute", "kernel": "mul",
      "operation": "layer/mul", "phase": 1, "metadata": [{"name": "block", "value": "2"}]}},
    {"start_cycle": 160, "end_cycle": 200, "step": {"kind": "exchange", "kernel": "",
      "operation": "layer/halo", "phase": 2, "exchange_event_cycles": 40,
      "exchange_activities": [{"kind": "send", "start_cycle": 0, "end_cycle": 10},
        {"kind": "receive", "start_cycle": 5, "end_cycle": 20},
        {"kind": "partner_busy", "start_cycle": 30, "end_cycle": 35}]}}]}]})";

// Fixture that puts kProfile on disk for a test, so that run() can be given a path. Most expected
// numbers below are worked out from that one profile: moving a sample or an exchange activity
// there shifts offsets, shares and orders in many tests.
class Usability : public ostrel_test::CliProcess {
 protected:
  // The base fixture is set up first, since the path is built from its scratch_. The stream is a
  // temporary, destroyed at the end of its statement, so the file is flushed and closed before the
  // test body starts a command.
  void SetUp() override {
    CliProcess::SetUp();
    profile_ = (scratch_ / "profile.json").string();
    std::ofstream(profile_) << kProfile;
  }

  // Kept as a string, not a path, because it goes into argument lists and into the expected text
  // of messages.
  std::string profile_;
};

// Converting the parse result to an element throws when the text is not JSON, which fails the
// calling test. The element points into memory owned by `parser`: the parser must outlive it, and
// a second parse with the same parser invalidates what the first returned.
simdjson::dom::element parsed(simdjson::dom::parser& parser, const std::string& text) {
  return parser.parse(text);
}

// Splits at line feeds and drops one carriage return before each, so CSV with CRLF ends and plain
// messages compare alike: "a\r\nb\r\n" gives "a" and "b", with no empty entry for the final line
// end. Empty text gives an empty vector, so a caller's at(0) throws when a command printed
// nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // back() on an empty string is undefined, so the emptiness test has to come first; blank lines
    // do occur in tables.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

// ---- windows ----------------------------------------------------------------------------------

TEST_F(Usability, QueryCountsOnlyWhatLiesInsideTheWindow) {
  // The window [10, 55) crops the first add to 10 cycles, keeps the second whole at 30 and crops
  // mul to 5. The exchange starts at 60, outside the window, so three samples match.
  const Outcome result =
      run({"query", profile_, "--from", "10", "--to", "55", "--format", "json", "--samples", "3"});
  ASSERT_EQ(result.status, 0) << result.err;
  simdjson::dom::parser parser;
  const auto answer = parsed(parser, result.out);
  EXPECT_EQ(std::uint64_t(answer["matched_sample_count"]), 3u);
  EXPECT_EQ(std::uint64_t(answer["profile_span_cycles"]), 100u);  // the whole profile
  // Index 0 relies on the default order, which puts add with 40 cycles ahead of mul with 5.
  const auto add = answer["groups"].at(0);
  EXPECT_EQ(std::string_view(add["name"]), "add");
  EXPECT_EQ(std::uint64_t(add["phase_cycles"]), 40u);  // [10, 20) and [20, 50)
  EXPECT_EQ(std::uint64_t(add["first_offset"]), 10u);
  const auto mul = answer["groups"].at(1);
  EXPECT_EQ(std::uint64_t(mul["phase_cycles"]), 5u);  // [50, 55)
  // The listed samples come longest first after cropping: 30, 10, 5. Index 1 is therefore the
  // first add, whose offset is the start of its cropped part, 10, and not its own start, 0.
  EXPECT_EQ(std::uint64_t(answer["samples"].at(1)["duration"]), 10u);
  EXPECT_EQ(std::uint64_t(answer["samples"].at(1)["offset"]), 10u);
}

// Runs one window through the commands and looks in each output for a fragment that holds cropped
// values, so a command that accepted the options but ignored them would fail.
TEST_F(Usability, EveryCommandTakesTheSameWindow) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string expected;  // found in the output
  };
  // In [50, 70) mul keeps its 10 cycles and the exchange is cropped to [60, 70), which is cycles 0
  // to 10 of its own window. There it sends for 10, receives in [5, 10) for 5, does both for those
  // same 5, and has neither partner-busy nor idle cycles, hence the roles row 10,5,5,0,0 and the
  // shares 1,0.5,0.5,0,0. The trace places that part at 60 and the timeline shows 2 of the 4
  // samples.
  const std::vector<Case> cases{
      {"query", {"query", profile_, "--from", "50", "--to", "70"}, "mul"},
      {"samples",
       {"samples", profile_, "--from", "50", "--to", "70", "--format", "csv"},
       "1,60,10,2,0,exchange,,layer/halo\r\n"},
      {"roles",
       {"roles", profile_, "--from", "50", "--to", "70", "--format", "csv"},
       "layer/halo,1,10,10,5,5,0,0,1,0.5,0.5,0,0\r\n"},
      {"trace",
       {"trace", profile_, "--from", "50", "--to", "70", "--cycles"},
       R"("ts":60,"dur":10)"},
      {"diff",
       {"diff", profile_, profile_, "--from", "50", "--to", "70", "--format", "csv"},
       "mul,unchanged,10,10,0,1,"},
      {"timeline", {"timeline", profile_, "--from", "50", "--to", "70"}, "4 samples, 2 shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome result = run(c.args);
    ASSERT_EQ(result.status, 0) << result.err;
    // Cropping samples is ordinary use, so it must leave standard error empty as well as succeed.
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(c.expected), std::string::npos) << result.out;
  }
}

TEST_F(Usability, AWindowThatEndsBeforeItStartsIsAUsageError) {
  // These commands take one report and can share an argument list; diff needs two and follows on
  // its own.
  for (const std::string command : {"query", "roles", "trace", "timeline", "samples"}) {
    SCOPED_TRACE(command);
    const Outcome result = run({command, profile_, "--from", "10", "--to", "5"});
    // Status 2 stands for arguments that are wrong in themselves; the tests expect 1 where the
    // input is at fault.
    EXPECT_EQ(result.status, 2);
    // The first line alone is compared, which leaves room for further text after the message.
    EXPECT_EQ(lines(result.err).at(0), "ostrel: --to: 5 must lie above --from 10");
    EXPECT_EQ(result.out, "");
  }
  // With no --from given, the message names 0 as the lower bound, so --to 0 is refused as an empty
  // window.
  const Outcome diff = run({"diff", profile_, profile_, "--to", "0"});
  EXPECT_EQ(diff.status, 2);
  EXPECT_EQ(lines(diff.err).at(0), "ostrel: --to: 0 must lie above --from 0");
}

// ---- samples ----------------------------------------------------------------------------------

TEST_F(Usability, SamplesAreListedLongestOrEarliestFirst) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> rows;  // offset,duration of each listed sample, in order
  };
  // Cropping precedes sorting: with --to 25 the second add shrinks to [20, 25) and is listed as
  // 20,5. A --per limit is applied before --limit: one per phase keeps 0,20 and 20,30 and 60,40,
  // and --limit 1 then leaves the longest. The exchange has an empty kernel name, which counts as
  // a kernel of its own in "one per kernel". Phase 1 holds just two samples, so two per phase
  // drops none.
  const std::vector<Case> cases{
      {"longest first", {}, {"60,40", "20,30", "0,20", "50,10"}},
      {"earliest first", {"--sort", "offset"}, {"0,20", "20,30", "50,10", "60,40"}},
      {"a limit", {"--limit", "2"}, {"60,40", "20,30"}},
      {"one per kernel", {"--per", "kernel", "1"}, {"60,40", "20,30", "50,10"}},
      {"two per phase, earliest",
       {"--per", "phase", "2", "--sort", "offset"},
       {"0,20", "20,30", "50,10", "60,40"}},
      {"one per phase, then one in all", {"--per", "phase", "1", "--limit", "1"}, {"60,40"}},
      {"a filter", {"--kind", "compute", "--sort", "offset", "--to", "25"}, {"0,20", "20,5"}},
      {"every one", {"--all", "--kernel", "add"}, {"20,30", "0,20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"samples", profile_, "--format", "csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto rows = lines(result.out);
    // The rows are cut by column position below, so the header is pinned first; a new column in
    // front of offset would otherwise compare the wrong fields.
    ASSERT_EQ(rows.at(0), "physical_tile,offset,duration,phase,epoch,kind,kernel,operation");
    std::vector<std::string> listed;
    // Starts at 1 to skip the header row.
    for (std::size_t i = 1; i < rows.size(); ++i) {
      // `first` is the character after the first comma and `second` is the third comma, so the
      // text between them is offset and duration. In "1,60,40,2,..." they are 2 and 7, which gives
      // "60,40". Plain finds suffice because the fields up to there are unquoted numbers.
      const auto first = rows[i].find(',') + 1;
      const auto second = rows[i].find(',', rows[i].find(',', first) + 1);
      listed.push_back(rows[i].substr(first, second - first));
    }
    EXPECT_EQ(listed, c.rows);
  }
}

TEST_F(Usability, SamplesShowChosenMetadataInEveryFormat) {
  // The metadata columns follow the order asked for, reason before block, although the profile
  // stores block first. The last two samples have no reason entry and show an empty field, which
  // keeps the columns aligned.
  const Outcome csv = run({"samples", profile_, "--kind", "compute", "--metadata", "reason,block",
                           "--format", "csv", "--sort", "offset"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "physical_tile,offset,duration,phase,epoch,kind,kernel,operation,metadata.reason,"
            "metadata.block\r\n"
            "1,0,20,0,0,compute,add,layer/add,warm,0\r\n"
            "1,20,30,1,0,compute,add,layer/add,,1\r\n"
            "1,50,10,1,0,compute,mul,layer/mul,,2\r\n");

  // The longest sample is the exchange, which has neither a kernel nor metadata, so both cells are
  // blank. The whole text is compared, padding included.
  const Outcome table = run({"samples", profile_, "--limit", "1", "--metadata", "block"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "4 of 4 samples matched, 1 shown, longest first\n\n"
            "tile  offset  duration  phase/epoch  kind      kernel  operation   block\n"
            "----  ------  --------  -----------  --------  ------  ----------  -----\n"
            "   1      60        40  2/0          exchange          layer/halo  \n");

  // From 55 on, mul is cropped to [55, 60) and the exchange stays whole. Longest first, the
  // exchange's 40 cycles lead and mul with 5 is at index 1.
  const Outcome json =
      run({"samples", profile_, "--format", "json", "--from", "55", "--metadata", "block"});
  ASSERT_EQ(json.status, 0) << json.err;
  simdjson::dom::parser parser;
  const auto answer = parsed(parser, json.out);
  EXPECT_EQ(std::uint64_t(answer["window"]["from_cycle"]), 55u);
  const auto samples = answer["samples"].get_array();
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(std::uint64_t(samples.at(1)["offset"]), 55u);
  EXPECT_EQ(std::uint64_t(samples.at(1)["duration"]), 5u);
  EXPECT_EQ(std::string_view(samples.at(1)["metadata"].at(0)["value"]), "2");
}

TEST_F(Usability, GenerateNamesItsOptionForWhatItCounts) {
  const Outcome result = run({"generate", "--tiles", "2", "--samples-per-tile", "7"});
  ASSERT_EQ(result.status, 0) << result.err;
  simdjson::dom::parser parser;
  // Reads the second tile, so the count is shown to apply to each tile and not to the profile as a
  // whole.
  EXPECT_EQ(parsed(parser, result.out)["tiles"].at(1)["samples"].get_array().size(), 7u);
  const Outcome help = run({"generate", "--help"});
  EXPECT_NE(help.out.find("--samples-per-tile"), std::string::npos);
  // The trailing space in the search text keeps "--samples-per-tile" from matching.
  EXPECT_EQ(help.out.find("--samples "), std::string::npos);
  // The former name still works for scripts that use it, unlisted.
  const Outcome former = run({"generate", "--tiles", "1", "--samples", "3"});
  ASSERT_EQ(former.status, 0) << former.err;
  EXPECT_EQ(parsed(parser, former.out)["tiles"].at(0)["samples"].get_array().size(), 3u);
}

// ---- messages and options ---------------------------------------------------------------------

TEST_F(Usability, AnInvalidChoiceNamesTheValueAndEveryValidOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The first eight cases give an option a value outside its list, and the message must quote that
  // value. The last two give valid values that do not fit together: grouping by metadata without a
  // key, and a key without that grouping. For --per, which takes two values, the choice is checked
  // although the count beside it is valid.
  const std::vector<Case> cases{
      {{"query", profile_, "--group-by", "tiles"},
       R"(--group-by: "tiles" is not one of kind, kernel, operation, phase, tile, metadata)"},
      {{"query", profile_, "--sort", "bogus"},
       R"(--sort: "bogus" is not one of phase-cycles, work-cycles, maximum-cycles, samples, name)"},
      {{"query", profile_, "--kind", "sleeping"},
       R"(--kind: "sleeping" is not one of exchange, compute, synchronization, idle)"},
      {{"query", profile_, "--format", "xml"}, R"(--format: "xml" is not one of table, json, csv)"},
      {{"roles", profile_, "--breakdown", "some"},
       R"(--breakdown: "some" is not one of overlapping, exclusive)"},
      {{"samples", profile_, "--per", "block", "2"},
       R"(--per: "block" is not one of tile, kernel, phase)"},
      {{"samples", profile_, "--sort", "size"}, R"(--sort: "size" is not one of duration, offset)"},
      {{"generate", "--durations", "wide"},
       R"(--durations: "wide" is not one of narrow, uniform, heavy-tailed)"},
      {{"query", profile_, "--group-by", "metadata"},
       "--group-by: metadata needs --metadata-key KEY, the entry whose value names the groups"},
      {{"roles", profile_, "--metadata-key", "block"},
       "--metadata-key: is only for --group-by metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, 2);
    // The cases leave out the program's prefix, which is added here.
    EXPECT_EQ(lines(result.err).at(0), "ostrel: " + c.message);
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(Usability, CalibrateSaysWhatItNeedsAndWhatItDoes) {
  const Outcome help = run({"calibrate", "--help"});
  ASSERT_EQ(help.status, 0);
  for (const std::string text : {"--target T (required)", "--build-id B (required)",
                                 "\"invocations\"", "dimensions", "rounded up", "\"reason\""}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // The arguments are well formed and the files readable, so the differing clock alone leads to
  // the refusal, with status 1 and not 2. An empty tile list is enough for that.
  const std::string slow = (scratch_ / "slow.json").string();
  std::ofstream(slow) << R"({"clock_hz": 1000, "tiles": []})";
  const Outcome refused =
      run({"calibrate", "--target", "t", "--build-id", "b", profile_, slow, profile_});
  EXPECT_EQ(refused.status, 1);
  // The files are listed in the order given, and profile_ appears twice because it was passed
  // twice; the numbered fields {0} and {1} let one argument fill both places. Comparing all of
  // standard error also shows that no usage text follows.
  EXPECT_EQ(refused.err,
            fmt::format("ostrel: profile clock frequencies differ, and calibration needs one "
                        "clock: {0} at 1,000,000,000 Hz, {1} at 1,000 Hz, {0} at 1,000,000,000 "
                        "Hz\n",
                        profile_, slow));
}

// ---- roles ------------------------------------------------------------------------------------

TEST_F(Usability, RolesGroupByOperationAndShowShares) {
  // Of the window's 40 cycles, send covers 10, receive 15, both at once [5, 10) 5, and the partner
  // 5. Their union is 25, so idle is 15. As the roles overlap, the percentages add up to 125, not
  // 100. With one group, the total row repeats its figures.
  const Outcome result = run({"roles", profile_, "--kind", "exchange"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "exchange roles of 1 matched samples, counted over each step's exchange window\n"
      "send, receive, simultaneous and partner busy overlap: a cycle of several roles counts in "
      "each, and only idle excludes the others (--breakdown exclusive splits them); % of each "
      "group's window\n\n"
      "group       samples  window  send      %  receive      %  simultaneous      %  partner busy"
      "      %  idle      %\n"
      "----------  -------  ------  ----  -----  -------  -----  ------------  -----  ------------"
      "  -----  ----  -----\n"
      "layer/halo        1      40    10  25.0%       15  37.5%             5  12.5%             5"
      "  12.5%    15  37.5%\n"
      "----------  -------  ------  ----  -----  -------  -----  ------------  -----  ------------"
      "  -----  ----  -----\n"
      "total             1      40    10  25.0%       15  37.5%             5  12.5%             5"
      "  12.5%    15  37.5%\n");
}

TEST_F(Usability, TheExclusiveBreakdownAddsUpToTheWindow) {
  // The compute samples end by cycle 60, so --from 65 leaves one row without a --kind filter.
  // Shares are taken of the cropped window: 10 of 35 is 0.2857..., where the full 40 would give
  // 0.25. The five counts 0, 10, 5, 5 and 15 add up to 35.
  const Outcome csv = run({"roles", profile_, "--breakdown", "exclusive", "--format", "csv",
                           "--group-by", "kind", "--from", "65"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // From cycle 65 on, the exchange's window keeps its cycles 5 to 40: send alone never, both in
  // [5, 10), receive alone in [10, 20), the partner alone in [30, 35), idle in the other 15.
  EXPECT_EQ(csv.out,
            "name,sample_count,window_cycles,send_only,receive_only,send_and_receive,"
            "partner_busy_only,idle,send_only_share,receive_only_share,send_and_receive_share,"
            "partner_busy_only_share,idle_share\r\n"
            "exchange,1,35,0,10,5,5,15,0,0.2857142857142857,0.14285714285714285,"
            "0.14285714285714285,0.42857142857142855\r\n");
  const Outcome table = run({"roles", profile_, "--breakdown", "exclusive", "--group-by", "kind"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("send only, receive only, send and receive, partner busy only and idle "
                           "add up to the window"),
            std::string::npos);
}

TEST_F(Usability, RolesSortAndLimitTheirGroupsAndKeepTheTotalOutOfCsv) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
    std::vector<std::string> names;
  };
  // The orders include ties, which fall to the name: by samples, add leads with 2, and halo and
  // mul have 1 each, so --limit 2 keeps halo and drops mul. Grouped by phase, the exchange's phase
  // 2/0 leads by idle cycles with 15.
  const std::vector<Case> cases{
      {"by window, largest first", {}, {"layer/halo", "layer/add", "layer/mul"}},
      {"by name", {"--sort", "name"}, {"layer/add", "layer/halo", "layer/mul"}},
      {"by samples, two", {"--sort", "samples", "--limit", "2"}, {"layer/add", "layer/halo"}},
      {"by idle",
       {"--sort", "idle", "--group-by", "phase"},
       {"phase 2/0", "phase 0/0", "phase 1/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"roles", profile_, "--format", "csv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> names;
    for (const auto& line : lines(result.out)) names.push_back(line.substr(0, line.find(',')));
    // The first entry is the header's own "name". What remains must be the groups and nothing
    // else, so a total row in the CSV would appear here as an extra name.
    names.erase(names.begin());
    EXPECT_EQ(names, c.names);
  }
}

}  // namespace

// The `ostrel` command run as a user runs it: a process, its exit status, its output and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "ostrel_io/calibration_reader.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_profile/query.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;
using ostrel_test::read_file;

using Cli = ostrel_test::CliProcess;

// Options given as text must lead to the same bytes as a `Query` filled in by hand. The whole
// output is compared, so a wrongly mapped option, a changed layout or a stray line on standard
// output fails it.
TEST_F(Cli, QueryJsonIsTheLibrarysAnswer) {
  const auto path = example("entry-skew.json");
  const Outcome result = run(
      {"query", path, "--format", "json", "--kind", "compute", "--samples", "2", "--shared-clock"});
  ASSERT_EQ(result.status, 0) << result.err;

  const auto report = ostrel_io::read_report_file(path);
  ASSERT_TRUE(report) << report.error().message;
  // Each field set here mirrors one option of the command above: `--kind`, `--samples` and
  // `--shared-clock`. Change both together, or the two answers are to different questions.
  ostrel_profile::Query query;
  query.kind = ostrel_package::ProfileStepKind::Compute;
  query.sample_limit = 2;
  query.shared_clock = true;
  std::ostringstream expected;
  ASSERT_TRUE(ostrel_io::write_query_report(expected, ostrel_profile::query(*report, query),
                                            ostrel_io::JsonLayout::Indented));
  EXPECT_EQ(result.out, expected.str());
  EXPECT_EQ(result.err, "");
}

TEST_F(Cli, QueryTableShowsGroupsAndSamples) {
  const Outcome result =
      run({"query", example("counter-wrap.json"), "--group-by", "tile", "--samples", "5"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Only fragments are looked for, so column widths may change freely. The first is this profile's
  // clock in Hz, with its digits grouped.
  EXPECT_NE(result.out.find("1,500,000,000"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("tile 9"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("exchange"), std::string::npos) << result.out;
}

TEST_F(Cli, QueryCsvHasAHeaderAndOneRowPerGroup) {
  const Outcome result = run({"query", example("repeated-gemm.json"), "--format", "csv"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Cuts the output at the first CRLF. If there were none, `find` would return `npos` and the
  // whole output would be compared, so bare line feeds fail too.
  EXPECT_EQ(result.out.substr(0, result.out.find("\r\n")),
            "name,sample_count,tile_count,phase_count,phase_cycles,phase_ms,"
            "work_cycles,average_active_tiles,mean_cycles,p50_cycles,p95_cycles,maximum_cycles,"
            "first_offset,last_offset");
  // The CRLF on both sides makes this match a complete row. Its figures hang together: 36 work
  // cycles over 20 phase cycles give 1.8 active tiles, 36 over 4 samples give a mean of 9, and 20
  // cycles taking 2e-05 ms mean a 1 GHz clock.
  EXPECT_NE(result.out.find("\r\ngemm,4,2,1,20,2e-05,36,1.8,9,8,10,10,0,20\r\n"), std::string::npos)
      << result.out;
}

TEST_F(Cli, CalibrateWritesADatabaseTheReaderLoads) {
  const fs::path output = scratch_ / "calibration.json";
  const Outcome result = run({"calibrate", "--target", "ostrel21", "--build-id", "test-build",
                              example("repeated-gemm.json"), "-o", output});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto database = ostrel_io::read_calibration_database_file(output);
  ASSERT_TRUE(database) << database.error().message;
  EXPECT_EQ(database->target, "ostrel21");
  // Must stop the test when it fails, since the next line indexes the first measurement.
  ASSERT_EQ(database->measurements.size(), 1u);
  EXPECT_EQ(database->measurements[0].samples, 4u);
}

TEST_F(Cli, CalibrateRefusesDifferingClocks) {
  const Outcome result = run({"calibrate", "--target", "t", "--build-id", "b",
                              example("counter-wrap.json"), example("entry-skew.json")});
  // The arguments are well formed and it is the profiles that disagree, hence 1 and not the 2 of a
  // usage error. The message lists the profiles in the order given.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "ostrel: profile clock frequencies differ, and calibration needs one clock: " +
                example("counter-wrap.json") + " at 1,500,000,000 Hz, " +
                example("entry-skew.json") + " at 1,000,000,000 Hz\n");
}

TEST_F(Cli, RolesSumPerGroup) {
  const fs::path report = scratch_ / "roles.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(report) << R"({"clock_hz": 1000, "tiles": [{"physical_tile": 0, "samples": [
    {"start_cycle": 0, "end_cycle": 10, "step": {"kind": "exchange", "exchange_event_cycles": 10,
     "exchange_activities": [{"kind": "send", "start_cycle": 2, "end_cycle": 6},
                             {"kind": "receive", "start_cycle": 4, "end_cycle": 9}]}}]}]})";
  const Outcome result = run({"roles", report, "--format", "csv", "--group-by", "kind"});
  ASSERT_EQ(result.status, 0) << result.err;
  // Sending covers cycles 2 to 6, so 4, and receiving 4 to 9, so 5. They overlap from 4 to 6, so
  // 2, and both totals include that overlap. Together they cover 4 + 5 - 2 = 7 of the 10 cycles,
  // leaving 3 idle. Shares are taken of the window of 10.
  EXPECT_EQ(result.out,
            "name,sample_count,window_cycles,send,receive,simultaneous,partner_busy,idle,"
            "send_share,receive_share,simultaneous_share,partner_busy_share,idle_share\r\n"
            "exchange,1,10,4,5,2,0,3,0.4,0.5,0.2,0,0.3\r\n");
}

TEST_F(Cli, ExitStatusesSayWhatWentWrong) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message_start;
  };
  // Status 2 goes with arguments the command cannot accept, 1 with an input it cannot read. The
  // absent file lies in the scratch folder, which `SetUp` empties, so no earlier run can have left
  // it there.
  const std::vector<Case> cases = {
      {"no command", {}, 2, "ostrel: "},
      {"unknown command", {"frobnicate"}, 2, "ostrel: "},
      {"unknown option", {"query", example("counter-wrap.json"), "--bogus"}, 2, "ostrel: "},
      {"bad choice",
       {"query", example("counter-wrap.json"), "--group-by", "colour"},
       2,
       "ostrel: "},
      {"missing file", {"query", (scratch_ / "absent.json").string()}, 1, "ostrel: "},
      {"directory", {"query", scratch_.string()}, 1, "ostrel: "},
      {"calibrate without target",
       {"calibrate", "--build-id", "b", example("counter-wrap.json")},
       2,
       "ostrel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err.substr(0, c.message_start.size()), c.message_start) << result.err;
  }
  EXPECT_EQ(run({"--version"}).status, 0);
  for (const std::string command : {"query", "roles", "calibrate"}) {
    const Outcome help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("--format"), std::string::npos) << command;
  }
}

TEST_F(Cli, RefusedInputLeavesTheOutputFileAsItWas) {
  const fs::path bad = scratch_ / "bad.json";
  std::ofstream(bad) << R"({"clock_hz": 1, "tiles": [)";
  const fs::path output = scratch_ / "answer.json";
  std::ofstream(output) << "previous answer";
  const Outcome result = run({"query", bad, "-o", output});
  EXPECT_EQ(result.status, 1);
  // `rfind` gives the last match, so 0 means that the message starts with this prefix and does not
  // repeat it later.
  EXPECT_EQ(result.err.rfind("ostrel: " + bad.string() + ": ", 0), 0u) << result.err;
  EXPECT_EQ(read_file(output), "previous answer");
  // Counts the folder's entries to catch a partly written or temporary file left beside the
  // output, which would make five. The two captured streams are there because `run` redirects into
  // the same folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(scratch_), {}), 4);  // bad, answer, stdout, stderr
}

}  // namespace

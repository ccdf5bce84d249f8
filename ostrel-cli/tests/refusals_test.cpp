// Every way a profile can be refused, end to end: the message that names the file and the place,
// exit status 1, and an earlier answer at the output path left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli_process.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;
using ostrel_test::read_file;

using Refusals = ostrel_test::CliProcess;

// Wraps one sample in an otherwise complete report, so that paths in messages start with
// tiles[0].samples[0]. The text put before the sample is 59 bytes long and shifts the byte
// offsets: in the invalid UTF-8 case the bad byte is the 74th after it, counted from 0, hence byte
// 133.
std::string one_sample(const std::string& sample) {
  return R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [)" + sample + "]}]}";
}

TEST_F(Refusals, EveryBadInputIsRefusedWithItsMessageAndTouchesNoOutput) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;  // what follows "ostrel: <path>: "
  };
  // The outer object is level 1 and the bracket at byte 25 opens level 2, so the one at byte 32
  // opens level 9 and is refused there, long before the 100,000th.
  const std::string deep =
      R"({"clock_hz": 1, "tiles": )" + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // Byte offsets count from 0 and columns from 1, so byte 26 is column 27. Input that ends too
  // early is reported one past its last byte, and trailing data at its first byte that is not a
  // space.
  const std::vector<Case> cases = {
      {"truncated", R"({"clock_hz": 1, "tiles": [)",
       "invalid JSON at byte 26 (line 1, column 27): the input ends inside the array that starts "
       "at byte 25"},
      {"empty", "", "the input is empty"},
      {"not JSON", "hello world", "invalid JSON at byte 0 (line 1, column 1): unexpected 'h'"},
      {"wrong type", R"({"clock_hz": "fast", "tiles": []})",
       "clock_hz: expected a whole number, found a string"},
      {"negative", R"({"clock_hz": -1, "tiles": []})", "clock_hz: -1 is negative"},
      {"fractional", R"({"clock_hz": 1.5, "tiles": []})",
       "clock_hz: 1.5 has a fraction or exponent; expected a whole number"},
      {"too large",
       one_sample(R"({"start_cycle": 1, "end_cycle": 4294967296, "step": {"kind": "compute"}})"),
       "tiles[0].samples[0].end_cycle: 4294967296 does not fit in 32 bits"},
      {"unknown kind",
       one_sample(R"({"start_cycle": 1, "end_cycle": 2, "step": {"kind": "comput"}})"),
       "tiles[0].samples[0].step.kind: unknown step kind \"comput\"; expected \"exchange\", "
       "\"compute\", \"synchronization\" or \"idle\""},
      {"unknown field", R"({"clock_hz": 1, "tiles": [], "tile": []})",
       "top level: unknown field \"tile\""},
      {"duplicate field", R"({"clock_hz": 1, "clock_hz": 2, "tiles": []})",
       "top level: duplicate field \"clock_hz\""},
      {"invalid UTF-8",
       one_sample("{\"start_cycle\": 1, \"end_cycle\": 2, \"step\": {\"kind\": \"compute\", "
                  "\"kernel\": \"\xff\"}}"),
       "invalid UTF-8 at byte 133 (line 1, column 134)"},
      {"nesting 100,000 deep", deep,
       "nesting deeper than the 8 levels of a profile report at byte 32 (line 1, column 33)"},
      {"trailing data", R"({"clock_hz": 1, "tiles": []} {})",
       "data after the document at byte 29 (line 1, column 30)"},
  };
  const fs::path output = scratch_ / "answer.txt";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path input = scratch_ / "input.json";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command runs.
    std::ofstream(input, std::ios::binary | std::ios::trunc) << c.text;
    // Written afresh for every case, so that an output damaged by one case cannot affect the next.
    std::ofstream(output, std::ios::trunc) << "earlier answer";

    const Outcome result = run({"query", input.string(), "-o", output.string()});
    EXPECT_EQ(result.status, 1);
    // The whole error output is compared, so an extra line or a missing path fails too.
    EXPECT_EQ(result.err, "ostrel: " + input.string() + ": " + c.message + "\n");
    EXPECT_EQ(read_file(output), "earlier answer");
  }
}

TEST_F(Refusals, FilesThatCannotBeReadAreRefusedToo) {
  const fs::path output = scratch_ / "answer.txt";
  // Written once before the loop, since neither case may change it.
  std::ofstream(output) << "earlier answer";
  struct Case {
    std::string name;
    fs::path input;
    std::string message;
  };
  // The texts after the colon are the system's own. A directory can be opened for reading and
  // fails at the read, hence the different wording of the two messages.
  const Case cases[] = {
      {"missing file", scratch_ / "absent.json", "cannot open: No such file or directory"},
      {"directory", scratch_, "cannot read: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome result = run({"query", c.input.string(), "-o", output.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ostrel: " + c.input.string() + ": " + c.message + "\n");
    EXPECT_EQ(read_file(output), "earlier answer");
  }
}

}  // namespace

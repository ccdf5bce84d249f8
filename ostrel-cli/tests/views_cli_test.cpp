// The commands that show and compare profiles (timeline, trace, diff, info) and the generator,
// run as a user runs them.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "cli_process.h"
#include "gzip_output.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_synth/synth.h"
#include "xml_tree.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;
using ostrel_test::read_file;

// Adds nothing to the base fixture, but gives these tests their own suite name. The tests work
// through what it inherits: run starts a command and yields its status, standard output and
// standard error, example names a sample report, and scratch_ is a directory for files written
// here.
class ViewCommands : public ostrel_test::CliProcess {};

// Seed 7 is run twice and seed 8 once, so equal files show repeatability and the differing one
// shows that the seed has an effect. The file is then compared with what the library writes in
// this process.
TEST_F(ViewCommands, GenerateWritesTheGeneratorsProfileTheSameForOneSeed) {
  const fs::path first = scratch_ / "first.json";
  const fs::path second = scratch_ / "second.json";
  const fs::path other = scratch_ / "other.json";
  const std::vector<std::string> options{"--tiles", "5", "--samples-per-tile", "30", "--seed", "7"};
  // Only the output path and the seed vary between runs, so a difference between two files can
  // come from nothing but the seed.
  auto args = [&](const fs::path& output, std::string seed) {
    return std::vector<std::string>{
        "generate", "--tiles", "5", "--samples-per-tile", "30", "--seed", seed, "-o", output};
  };
  ASSERT_EQ(run(args(first, "7")).status, 0);
  ASSERT_EQ(run(args(second, "7")).status, 0);
  ASSERT_EQ(run(args(other, "8")).status, 0);
  EXPECT_EQ(read_file(first), read_file(second));
  EXPECT_NE(read_file(first), read_file(other));

  const auto report = ostrel_io::read_report_file(first);
  ASSERT_TRUE(report) << report.error().message;
  ASSERT_EQ(report->tiles.size(), 5u);
  // These fields must repeat the flags given above. Fields left alone here have no flag there
  // either, so the byte comparison also holds the command's defaults to those of ProfileOptions.
  ostrel_synth::ProfileOptions options_7;
  options_7.tiles = 5;
  options_7.samples_per_tile = 30;
  options_7.seed = 7;
  std::ostringstream expected;
  ASSERT_TRUE(ostrel_io::write_profile_report(expected, ostrel_synth::generate_profile(options_7)));
  EXPECT_EQ(read_file(first), expected.str());
}

TEST_F(ViewCommands, GenerateOptionsReachTheGenerator) {
  const Outcome result = run({"generate", "--tiles", "2", "--samples-per-tile", "3", "--clock-hz",
                              "1000", "--no-wrap", "--indented"});
  ASSERT_EQ(result.status, 0) << result.err;
  const auto report = ostrel_io::read_report(result.out);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->clock_hz, 1000u);
  EXPECT_EQ(report->tiles[1].samples.size(), 3u);
  // A parser ignores white space between tokens, so indentation can only be checked on the raw
  // text.
  EXPECT_NE(result.out.find("\n  \"tiles\""), std::string::npos);
  for (const auto& tile : report->tiles) {
    // A sample during which the counter wraps would end on a smaller value than it starts on. With
    // --no-wrap, none may.
    for (const auto& sample : tile.samples) EXPECT_LE(sample.start_cycle, sample.end_cycle);
  }
}

// Each case pairs command line flags with the library options they should turn into. The two
// outputs must match byte for byte, so a flag that is dropped or mapped to the wrong value shows
// up as a difference.
TEST_F(ViewCommands, GenerateShapeOptionsReachTheGenerator) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    ostrel_synth::ProfileOptions options;
  };
  ostrel_synth::ProfileOptions base;
  // This and the next line must agree with the --tiles 3 and --samples-per-tile 40 that the loop
  // below puts in front of each case's flags.
  base.tiles = 3;
  base.samples_per_tile = 40;
  std::vector<Case> cases;
  cases.push_back({"uniform durations", {"--durations", "uniform"}, base});
  // Changes the copy of base held in the newest case. The shared base stays as it is, so settings
  // of one case don't leak into the next.
  cases.back().options.durations = ostrel_synth::DurationSpread::Uniform;
  cases.push_back({"heavy tails, drifting", {"--durations", "heavy-tailed", "--drift"}, base});
  cases.back().options.durations = ostrel_synth::DurationSpread::HeavyTailed;
  cases.back().options.alignment = ostrel_synth::TileAlignment::Drifting;
  cases.push_back(
      {"varying short names", {"--kernels", "50000", "--vary-kernels", "--names", "short"}, base});
  cases.back().options.kernels = 50'000;
  cases.back().options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
  cases.back().options.name_length = ostrel_synth::NameLength::Short;
  cases.push_back({"long names", {"--names", "long"}, base});
  cases.back().options.name_length = ostrel_synth::NameLength::Long;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"generate", "--tiles", "3", "--samples-per-tile", "40"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::ostringstream expected;
    ASSERT_TRUE(
        ostrel_io::write_profile_report(expected, ostrel_synth::generate_profile(c.options)));
    EXPECT_EQ(result.out, expected.str());
  }
}

TEST_F(ViewCommands, TimelineWritesAPictureOfTheExample) {
  const fs::path svg = scratch_ / "timeline.svg";
  const Outcome result = run({"timeline", example("entry-skew.json"), "-o", svg, "--width", "600"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  const auto root = ostrel_test::parse_xml(read_file(svg));
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ((*root)->attribute("width"), "600");
  // A bar is recognised as a rect with a title child. Rects of class row are left out because they
  // are not counted as bars even when they carry a title.
  const auto bars = (*root)->find_all([](const ostrel_test::XmlElement& e) {
    return e.name == "rect" && e.child("title") != nullptr && e.attribute("class") != "row";
  });
  EXPECT_EQ(bars.size(), 4u);
}

TEST_F(ViewCommands, TraceWritesJsonThatParses) {
  const Outcome result = run({"trace", example("entry-skew.json"), "--kind", "compute"});
  ASSERT_EQ(result.status, 0) << result.err;
  // The elements taken from a document point into memory owned by the parser, so the parser has to
  // outlive root.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(result.out).get(root), simdjson::SUCCESS) << result.out;
  std::size_t complete = 0;
  for (simdjson::dom::element event : root["traceEvents"].get_array()) {
    // In the trace event format, X marks a complete event, one with both a start and a duration.
    // Events of other phases may be present and don't count towards the two expected.
    if (event["ph"].get_string().value() == "X") ++complete;
  }
  EXPECT_EQ(complete, 2u);
}

// Returns the bytes that the gzip text `compressed` holds, or nothing when it is not whole.
std::optional<std::string> gunzip(const std::string& compressed) {
  z_stream stream{};
  // 15 asks for the largest window, and adding 16 makes zlib expect a gzip header and trailer
  // instead of its own. The trailer's checksum and length are thereby verified as well.
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  std::string text;
  std::array<char, 1 << 14> chunk{};
  // The cast is there for zlib's pointer type, which is not const by default; inflate only reads
  // its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // Each pass appends what inflate produced, the chunk size less the room left over: 20000 bytes
  // arrive as 16384 and then 3616. Truncated or empty input can't loop forever, since a call that
  // makes no progress returns Z_BUF_ERROR.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&stream, Z_NO_FLUSH);
    text.append(chunk.data(), chunk.size() - stream.avail_out);
  }
  // Inflate stops at the end of the first member, so input left over means that something follows
  // it. Requiring none is what lets the callers conclude that there is exactly one member.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return text;
}

// Compressed in blocks, on one thread or several, an answer is one gzip member that holds it,
// the same member on any number of threads, whatever its length against the blocks'.
TEST(GzipOutput, IsOneMemberHoldingTheAnswerOnAnyNumberOfThreads) {
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  // The seed is fixed and this engine's sequence is set by the standard, so the text is the same
  // on every run and platform.
  std::mt19937_64 random(5);
  std::string text;
  while (text.size() < 4 * kBlock) text += "{\"ts\":" + std::to_string(random() % 100000) + "},\n";
  for (const std::size_t length :
       {std::size_t{0}, std::size_t{1}, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock + kBlock / 2}) {
    SCOPED_TRACE(length);
    // A view of the first length bytes of text. The longest, three and a half blocks, stays within
    // the four or more generated above.
    const std::string_view answer(text.data(), length);
    std::string first;
    // One thread has to come first, because its output becomes the reference for the other counts.
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      std::ostringstream out;
      ostrel_cli::write_gzip(
          out,
          [&](std::ostream& into) {
            // In writes of uneven lengths, as a writer's come.
            for (std::size_t at = 0; at < answer.size();) {
              // Pieces grow with the position, then start small again at each multiple of 7919: at
              // 0 one byte is written, at 1 two, at 3 four, at 7 eight. A piece is at least one
              // byte, so the loop ends, and the last is cut to what remains.
              const std::size_t piece = std::min<std::size_t>(answer.size() - at, 1 + at % 7919);
              into.write(answer.data() + at, static_cast<std::streamsize>(piece));
              at += piece;
            }
          },
          threads);
      const std::string member = out.str();
      EXPECT_EQ(gunzip(member), std::string(answer)) << threads;
      if (threads == 1) {
        first = member;
      } else {
        EXPECT_EQ(member, first) << threads;
      }
    }
  }
}

// A trace written to a name ending in .gz is gzip holding the trace that standard output gets;
// a refused trace leaves the earlier file as it was.
TEST_F(ViewCommands, TraceToANameEndingInGzIsGzip) {
  const std::string report = example("bsp-8-tiles.json");
  const Outcome plain = run({"trace", report});
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const std::string name : {"trace.json.gz", "trace.gz"}) {
    SCOPED_TRACE(name);
    const fs::path output = scratch_ / name;
    const Outcome result = run({"trace", report, "-o", output});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string written = read_file(output);
    ASSERT_GE(written.size(), 2u);
    // The two bytes with which every gzip member begins.
    EXPECT_EQ(written.substr(0, 2), "\x1f\x8b");
    // Decompressing correctly would not show that anything got smaller, since gzip can also store
    // data as it is.
    EXPECT_LT(written.size(), plain.out.size() / 4);
    EXPECT_EQ(gunzip(written), plain.out);
  }
  const fs::path bad = scratch_ / "bad.json";
  // The JSON is complete, but the kernel name is an unpaired low surrogate, which has no valid
  // UTF-8 form. The raw string keeps the backslash, so the report holds the escape itself.
  std::ofstream(bad, std::ios::binary)
      << R"({"clock_hz": 1, "tiles": [{"physical_tile": 1, "samples": [)"
      << R"({"start_cycle": 0, "end_cycle": 2, "step": {"kind": "compute", "kernel": "\udc00"}}]}]})";
  const fs::path output = scratch_ / "kept.json.gz";
  // The temporary stream is destroyed at the end of the statement, so the text is on disk before
  // the command starts.
  std::ofstream(output) << "previous";
  const Outcome refused = run({"trace", bad, "-o", output});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(read_file(output), "previous");
}

// Turning cycles into time divides by the clock rate, which is impossible at 0 Hz. Counting in
// cycles needs no rate, so --cycles makes the same report usable.
TEST_F(ViewCommands, TraceOfAReportWithoutAClockNeedsCycles) {
  const fs::path report = scratch_ / "no-clock.json";
  std::ofstream(report) << R"({"clock_hz": 0, "tiles": [{"physical_tile": 1, "samples": [
    {"start_cycle": 10, "end_cycle": 30, "step": {"kind": "compute", "kernel": "k"}}]}]})";
  const fs::path output = scratch_ / "trace.json";
  std::ofstream(output) << "previous";
  const Outcome refused = run({"trace", report, "-o", output});
  EXPECT_EQ(refused.status, 1);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(refused.err.rfind("ostrel: " + report.string() + ": the report's clock is 0 Hz", 0), 0u)
      << refused.err;
  EXPECT_EQ(read_file(output), "previous");

  const Outcome cycles = run({"trace", report, "--cycles", "-o", output});
  ASSERT_EQ(cycles.status, 0) << cycles.err;
  // Times count from the earliest start: the sample from 10 to 30 begins at 0 and lasts 20.
  EXPECT_NE(read_file(output).find(R"("ts":0,"dur":20,)"), std::string::npos) << read_file(output);
}

TEST_F(ViewCommands, DiffOfAProfileWithItselfShowsNoChange) {
  const Outcome result = run({"diff", example("repeated-gemm.json"), example("repeated-gemm.json"),
                              "--format", "csv", "--group-by", "tile"});
  ASSERT_EQ(result.status, 0) << result.err;
  // After the status, each measure has four fields: base, new, difference and ratio. Comparing
  // equals gives rows such as 20,20,0,1. The leading line break ties the match to the start of a
  // row.
  EXPECT_NE(result.out.find("\r\ntile 2,2,unchanged,20,20,0,1,20,20,0,1,2,2,0,1,10,10,0,1,"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("\r\ntile 3,3,unchanged,16,16,0,1,"), std::string::npos) << result.out;
  // The commas matter: without them, the search would also find the end of unchanged.
  EXPECT_EQ(result.out.find(",changed,"), std::string::npos) << result.out;
}

TEST_F(ViewCommands, DiffShowsWhatGotSlower) {
  const Outcome table = run({"diff", example("repeated-gemm.json"), example("entry-skew.json")});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("phase cycles from base to new"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("(no kernel)  added"), std::string::npos) << table.out;
  // Sorting by samples also changes which measure the table shows, as its heading tells.
  const Outcome by_samples =
      run({"diff", example("repeated-gemm.json"), example("entry-skew.json"), "--sort", "samples"});
  ASSERT_EQ(by_samples.status, 0) << by_samples.err;
  EXPECT_NE(by_samples.out.find("samples from base to new"), std::string::npos) << by_samples.out;
  // Going from 4 samples to 2 is a difference of -2 and a ratio of 2 / 4 = 0.500.
  EXPECT_NE(by_samples.out.find("gemm         changed     4    2      -2  0.500"),
            std::string::npos)
      << by_samples.out;
  const Outcome none =
      run({"diff", example("repeated-gemm.json"), example("entry-skew.json"), "--kind", "idle"});
  EXPECT_NE(none.out.find("no groups to compare"), std::string::npos) << none.out;

  const Outcome json = run({"diff", example("repeated-gemm.json"), example("entry-skew.json"),
                            "--format", "json", "--limit", "1"});
  ASSERT_EQ(json.status, 0) << json.err;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json.out).get(root), simdjson::SUCCESS) << json.out;
  const auto groups = root["groups"].get_array().value();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups.at(0)["name"].get_string().value(), "(no kernel)");
  EXPECT_EQ(groups.at(0)["status"].get_string().value(), "added");
  // An added group has no base value to divide by, so its ratio is null, not zero or infinity.
  EXPECT_TRUE(groups.at(0)["phase_cycles"]["ratio"].is_null());
  EXPECT_EQ(root["new"]["profile_span_cycles"].get_uint64().value(), 40u);
}

TEST_F(ViewCommands, InfoShowsTheTimeAxis) {
  const Outcome table = run({"info", example("entry-skew.json")});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("common origin         counter value 100\n"), std::string::npos)
      << table.out;
  // 20 cycles in 2e-05 ms, or 2e-08 s, corresponds to a clock of 1 GHz.
  EXPECT_NE(table.out.find("initial entry span    20 cycles (2e-05 ms), cropped\n"),
            std::string::npos)
      << table.out;

  const Outcome json = run({"info", example("counter-wrap.json"), "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_EQ(parser.parse(json.out).get(root), simdjson::SUCCESS) << json.out;
  // This is 2^32 - 5, so a 32-bit counter wraps five cycles after the common origin.
  EXPECT_EQ(root["origin"].get_uint64().value(), 4294967291u);
  EXPECT_EQ(root["wrapping_tiles"].get_array().at(0).get_uint64().value(), 9u);
}

// Status 2 is for arguments refused as such, and status 1 for a valid command that fails on its
// report or its output. That is why --from 40 gives 1: only the profile's length of 40 cycles
// rules it out.
TEST_F(ViewCommands, ExitStatusesSayWhatWentWrong) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string message;  // what standard error starts with
  };
  const std::string skew = example("entry-skew.json");
  const std::string absent = (scratch_ / "absent.json").string();
  const std::vector<Case> cases = {
      {"timeline: to not above from",
       {"timeline", skew, "--from", "10", "--to", "10"},
       2,
       "ostrel: --to: 10 must lie above --from 10"},
      {"timeline: from beyond the profile",
       {"timeline", skew, "--from", "40"},
       1,
       "ostrel: --from 40 lies at or beyond the end of the profile (40 cycles)"},
      {"timeline: narrow", {"timeline", skew, "--width", "299"}, 2, "ostrel: "},
      {"timeline: grouping is not its business",
       {"timeline", skew, "--group-by", "tile"},
       2,
       "ostrel: "},
      {"timeline: missing report", {"timeline", absent}, 1, "ostrel: " + absent},
      {"trace: samples is not its business", {"trace", skew, "--samples", "3"}, 2, "ostrel: "},
      {"trace: missing report", {"trace", absent}, 1, "ostrel: " + absent},
      {"diff: one report", {"diff", skew}, 2, "ostrel: "},
      {"diff: missing base", {"diff", absent, skew}, 1, "ostrel: " + absent},
      {"diff: missing new", {"diff", skew, absent}, 1, "ostrel: " + absent},
      {"info: svg", {"info", skew, "--format", "svg"}, 2, "ostrel: "},
      {"info: missing report", {"info", absent}, 1, "ostrel: " + absent},
      {"generate: negative tiles", {"generate", "--tiles", "-1"}, 2, "ostrel: "},
      {"generate: no kernels", {"generate", "--kernels", "0"}, 2, "ostrel: "},
      {"generate: an unknown spread", {"generate", "--durations", "wide"}, 2, "ostrel: "},
      {"generate: an unknown name length", {"generate", "--names", "medium"}, 2, "ostrel: "},
      {"generate: into a directory", {"generate", "-o", scratch_.string()}, 1, "ostrel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome result = run(c.args);
    EXPECT_EQ(result.status, c.status);
    // Only the start is compared, so most cases pin just the program's prefix or the file at
    // fault. Taking the substring also copes with an error text shorter than expected.
    EXPECT_EQ(result.err.substr(0, c.message.size()), c.message) << result.err;
  }
  for (const std::string command : {"timeline", "trace", "diff", "info", "generate"}) {
    const Outcome help = run({command, "--help"});
    EXPECT_EQ(help.status, 0) << command;
    EXPECT_NE(help.out.find("-o,--output"), std::string::npos) << command;
  }
}

TEST_F(ViewCommands, RefusedInputLeavesTheOutputFileAsItWas) {
  const fs::path bad = scratch_ / "bad.json";
  // The JSON breaks off inside the tiles array, so reading it fails.
  std::ofstream(bad) << R"({"clock_hz": 1, "tiles": [)";
  for (const std::string command : {"timeline", "trace", "info"}) {
    SCOPED_TRACE(command);
    const fs::path output = scratch_ / "answer";
    // Written anew for each command, so that every round starts from the same content and can't
    // pass or fail because of the one before.
    std::ofstream(output) << "previous answer";
    const Outcome result = run({command, bad, "-o", output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(output), "previous answer");
  }
}

}  // namespace

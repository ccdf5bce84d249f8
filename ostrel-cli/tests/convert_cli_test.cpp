// ostrel convert, and the form ostrel generate writes, run as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;
using ostrel_test::read_file;

// Adds nothing to the fixture; a class of its own gives these tests their own suite name.
class ConvertCommand : public ostrel_test::CliProcess {};

TEST_F(ConvertCommand, JsonComesOutAsTheWriterWritesTheSameReport) {
  for (const std::string name : {"bsp-8-tiles.json", "counter-wrap.json", "entry-skew.json"}) {
    SCOPED_TRACE(name);
    // The same path serves all three profiles, so from the second on the command also has to
    // replace an existing file completely.
    const fs::path output = scratch_ / "converted.json";
    const Outcome result = run({"convert", example(name), "-o", output});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const auto report = ostrel_io::read_report_file(example(name));
    ASSERT_TRUE(report) << report.error().message;
    std::ostringstream expected;
    ASSERT_TRUE(ostrel_io::write_profile_report(expected, *report));
    EXPECT_EQ(read_file(output), expected.str());
  }
}

TEST_F(ConvertCommand, TheFormComesFromTheFormatOrTheName) {
  const std::string input = example("entry-skew.json");
  // The reference for every successful case below. The check inside is an EXPECT because a failing
  // ASSERT returns without a value, which a lambda returning a string does not allow.
  const std::string compact = [&] {
    std::ostringstream out;
    EXPECT_TRUE(ostrel_io::write_profile_report(out, *ostrel_io::read_report_file(input)));
    return out.str();
  }();
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;  // what standard error starts with
  };
  const std::string text = (scratch_ / "profile.txt").string();
  // `--format` decides when given, even against the name; otherwise the extension does. Standard
  // output has no name to go by, so `-` works only with a format. In a successful case the output
  // must stay the last argument, as the loop reads it from there.
  const std::vector<Case> cases = {
      {"json by name", {"-o", (scratch_ / "a.json").string()}, 0, ""},
      {"json by format, whatever the name",
       {"--format", "json", "-o", (scratch_ / "by-format.txt").string()},
       0,
       ""},
      {"standard output", {"--format", "json", "-o", "-"}, 0, ""},
      {"a name that names no form",
       {"-o", text},
       2,
       "ostrel: cannot tell the form to write from the name " + text +
           ": name it .json or .ostrel, or give --format json|binary"},
      {"standard output names no form", {"-o", "-"}, 2, "ostrel: cannot tell the form"},
      {"an unknown format", {"--format", "xml", "-o", text}, 2, "ostrel: --format: xml"},
      {"no output", {}, 2, "ostrel: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"convert", input};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome result = run(args);
    EXPECT_EQ(result.status, c.status);
    // Compares only as much as the case expects, so an empty expectation matches anything; the
    // refused cases are the ones that pin a message down.
    EXPECT_EQ(result.err.substr(0, c.err.size()), c.err) << result.err;
    // Has to come before `back()`: the case without an output has no arguments, and `back()` on an
    // empty vector is undefined.
    if (c.status != 0) continue;
    const std::string output = c.args.back();
    EXPECT_EQ(output == "-" ? result.out : read_file(output), compact);
  }
  // Two refused cases name this path, one with an unknown extension and one with an unknown
  // format. Neither may have created it.
  EXPECT_FALSE(fs::exists(text));
}

TEST_F(ConvertCommand, ARefusedInputLeavesTheOutputAsItWas) {
  const fs::path bad = scratch_ / "bad.json";
  std::ofstream(bad) << R"({"clock_hz": 1, "tiles": [)";
  const fs::path output = scratch_ / "out.json";
  std::ofstream(output) << "previous";
  const Outcome result = run({"convert", bad, "-o", output});
  // The input breaks off inside its `tiles` array, so the failure comes from the content, with
  // status 1, while the output already exists.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind("ostrel: " + bad.string() + ": ", 0), 0u) << result.err;
  EXPECT_EQ(read_file(output), "previous");
}

TEST_F(ConvertCommand, AProfileIsKnownByItsContentNotItsName) {
  // JSON under a binary table's name: read as what it holds.
  const fs::path misnamed = scratch_ / "profile.ostrel";
  // The explicit format overrides the `.ostrel` extension, which is what puts JSON under that
  // name.
  ASSERT_EQ(
      run({"convert", example("repeated-gemm.json"), "--format", "json", "-o", misnamed}).status,
      0);
  const Outcome from_misnamed = run({"query", misnamed, "--group-by", "tile"});
  const Outcome from_example = run({"query", example("repeated-gemm.json"), "--group-by", "tile"});
  ASSERT_EQ(from_misnamed.status, 0) << from_misnamed.err;
  // Equal tables also show that the answer does not depend on the path it was read from.
  EXPECT_EQ(from_misnamed.out, from_example.out);
  // And a binary table under a JSON report's name.
  const fs::path binary = scratch_ / "binary.json";
  ASSERT_EQ(
      run({"convert", example("repeated-gemm.json"), "--format", "binary", "-o", binary}).status,
      0);
  const Outcome from_binary = run({"query", binary, "--group-by", "tile"});
  ASSERT_EQ(from_binary.status, 0) << from_binary.err;
  EXPECT_EQ(from_binary.out, from_example.out);
}

TEST_F(ConvertCommand, GenerateWritesJsonUnlessTheNameOrFormatAsksForBinary) {
  const std::vector<std::string> small{"generate", "--tiles", "2", "--samples", "3"};
  // The reference for the runs below. They give no seed either, so the comparisons hold only while
  // `generate` produces the same profile each time.
  const Outcome to_standard_output = run(small);
  ASSERT_EQ(to_standard_output.status, 0) << to_standard_output.err;
  // Unlike `convert`, which refuses a name that tells it no form, `generate` falls back to JSON
  // for `g.txt` and for a name without an extension.
  for (const std::string name : {"g.json", "g.txt", "g"}) {
    SCOPED_TRACE(name);
    auto args = small;
    args.insert(args.end(), {"-o", (scratch_ / name).string()});
    const Outcome result = run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(scratch_ / name), to_standard_output.out);
  }
  // An explicit format wins over the extension here as well, so a `.ostrel` file receives the same
  // JSON bytes.
  auto json_by_format = small;
  json_by_format.insert(json_by_format.end(),
                        {"--format", "json", "-o", (scratch_ / "g.ostrel").string()});
  ASSERT_EQ(run(json_by_format).status, 0);
  EXPECT_EQ(read_file(scratch_ / "g.ostrel"), to_standard_output.out);
  auto unknown = small;
  unknown.insert(unknown.end(), {"--format", "yaml"});
  EXPECT_EQ(run(unknown).status, 2);
}

}  // namespace

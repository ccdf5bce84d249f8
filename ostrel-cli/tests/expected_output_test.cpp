// Every subcommand's answer on the example profiles, on generated ones and on a report of odd
// shapes, compared with the answer recorded from the command before profiles were held as
// tables: byte for byte for small answers, by size and digest for large ones. A change in how a
// profile is loaded, held or converted must change none of them.
//
// Standard error is compared too: it holds nothing but the warnings about a profile, recorded
// in NAME.err where there are any.
//
// To record anew (only after a change of an answer that is meant), run this test with
// OSTREL_RECORD_EXPECTED=1: it then writes what the command answers into data/expected/.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::read_file;
using ostrel_test::shell_quoted;

// Answers up to this size are kept as files; larger ones by size and digest.
constexpr std::size_t kKeptWhole = 8 * 1024;

struct Case {
  std::string name;
  std::vector<std::string> args;  // "@name" stands for the profile of that name
  std::string input = {};         // a profile given on standard input, or empty
};

// The profiles the cases read: the examples, a report of odd shapes (tiles without samples or
// listed twice, repeated metadata names, zero-length, cropped and backward samples, texts that
// need escaping) and two generated ones of different shapes and clocks.
const std::map<std::string, std::vector<std::string>>& generated_profiles() {
  static const std::map<std::string, std::vector<std::string>> profiles{
      {"gen", {"--tiles", "12", "--samples-per-tile", "150", "--seed", "3"}},
      {"genb",
       {"--tiles", "5", "--samples-per-tile", "400", "--seed", "11", "--no-wrap", "--clock-hz",
        "1000000"}},
  };
  return profiles;
}

std::map<std::string, fs::path> fixed_profiles() {
  const fs::path examples = OSTREL_EXAMPLES;
  return {{"bsp", examples / "bsp-8-tiles.json"},
          {"wrap", examples / "counter-wrap.json"},
          {"skew", examples / "entry-skew.json"},
          {"gemm", examples / "repeated-gemm.json"},
          {"odd", fs::path(OSTREL_CLI_TEST_DATA) / "odd-shapes.json"}};
}

std::vector<Case> cases() {
  std::vector<Case> all;
  const std::vector<std::string> every{"bsp", "wrap", "skew", "gemm", "odd", "gen", "genb"};
  for (const auto& profile : every) {
    all.push_back({"query-" + profile, {"query", "@" + profile}});
    all.push_back({"info-" + profile, {"info", "@" + profile}});
    all.push_back({"timeline-" + profile, {"timeline", "@" + profile}});
    all.push_back({"trace-" + profile, {"trace", "@" + profile}});
  }
  for (const auto& profile : {"bsp", "odd", "gen"}) {
    all.push_back({fmt::format("roles-{}", profile), {"roles", fmt::format("@{}", profile)}});
    all.push_back({fmt::format("info-{}-json", profile),
                   {"info", fmt::format("@{}", profile), "--format", "json"}});
    all.push_back({fmt::format("calibrate-{}", profile),
                   {"calibrate", "--target", "t", "--build-id", "b", fmt::format("@{}", profile),
                    "--format", "table"}});
  }
  const std::vector<Case> chosen{
      {"query-bsp-tile-samples", {"query", "@bsp", "--group-by", "tile", "--samples", "5"}},
      {"query-gen-metadata-json",
       {"query", "@gen", "--group-by", "metadata", "--metadata-key", "layer", "--samples", "4",
        "--format", "json"}},
      {"query-gen-operation-csv",
       {"query", "@gen", "--group-by", "operation", "--sort", "name", "--format", "csv"}},
      {"query-gen-filters",
       {"query",   "@gen", "--kind",     "compute", "--meta",    "block", "--operation", "conv",
        "--tile",  "3",    "--tile",     "5",       "--phase",   "0",     "--phase",     "9",
        "--phase", "20",   "--group-by", "phase",   "--samples", "3"}},
      {"query-genb-at",
       {"query", "@genb", "--at", "200000", "--group-by", "tile", "--shared-clock", "--sort",
        "samples", "--limit", "3", "--samples", "5"}},
      {"query-genb-kind-work",
       {"query", "@genb", "--group-by", "kind", "--sort", "work-cycles", "--format", "csv"}},
      {"query-odd-no-kernel",
       {"query", "@odd", "--kernel", "", "--group-by", "kind", "--samples", "5", "--shared-clock"}},
      {"query-odd-meta-value",
       {"query", "@odd", "--meta", "block=1", "--group-by", "metadata", "--metadata-key", "block",
        "--format", "json", "--samples", "5"}},
      {"query-odd-kernel-max",
       {"query", "@odd", "--kernel", "gemm", "--sort", "maximum-cycles", "--samples", "9"}},
      {"query-wrap-json", {"query", "@wrap", "--format", "json", "--samples", "3"}},
      {"query-stdin", {"query", "-", "--group-by", "tile", "--samples", "2"}, "gemm"},
      {"roles-gen-tile-csv",
       {"roles", "@gen", "--kind", "exchange", "--group-by", "tile", "--format", "csv"}},
      {"roles-genb-metadata-json",
       {"roles", "@genb", "--group-by", "metadata", "--metadata-key", "block", "--format", "json"}},
      {"roles-odd-operation", {"roles", "@odd", "--group-by", "operation", "--shared-clock"}},
      {"roles-bsp-exclusive-window",
       {"roles", "@bsp", "--breakdown", "exclusive", "--from", "20000", "--to", "60000", "--sort",
        "send-and-receive", "--limit", "6"}},
      {"query-gen-window", {"query", "@gen", "--from", "30000", "--to", "50000", "--samples", "4"}},
      {"samples-bsp", {"samples", "@bsp", "--per", "tile", "2", "--metadata", "block,reason"}},
      {"samples-gen-window-csv",
       {"samples", "@gen", "--sort", "offset", "--from", "30000", "--to", "31000", "--all",
        "--format", "csv"}},
      {"samples-odd-json", {"samples", "@odd", "--shared-clock", "--format", "json"}},
      {"calibrate-gen-json", {"calibrate", "--target", "ostrel21", "--build-id", "g", "@gen"}},
      {"calibrate-gen-twice",
       {"calibrate", "--target", "t", "--build-id", "b", "@gen", "@gen", "--format", "table"}},
      {"calibrate-examples",
       {"calibrate", "--target", "t", "--build-id", "b", "@bsp", "@bsp", "--format", "json"}},
      {"info-odd-shared", {"info", "@odd", "--shared-clock"}},
      {"info-gen-shared-json", {"info", "@gen", "--shared-clock", "--format", "json"}},
      {"info-stdin", {"info", "-"}, "odd"},
      {"timeline-gen-compute",
       {"timeline", "@gen", "--kind", "compute", "--width", "600", "--merge-below", "1"}},
      {"timeline-gen-window",
       {"timeline", "@gen", "--from", "20000", "--to", "90000", "--width", "900", "--row-height",
        "6"}},
      {"timeline-odd-shared", {"timeline", "@odd", "--shared-clock", "--width", "400"}},
      {"timeline-genb-tiles",
       {"timeline", "@genb", "--tile", "1", "--tile", "3", "--meta", "block"}},
      {"trace-gen-exchange", {"trace", "@gen", "--kind", "exchange", "--tile", "2"}},
      {"trace-genb-cycles", {"trace", "@genb", "--cycles", "--phase", "3"}},
      {"trace-odd-shared", {"trace", "@odd", "--shared-clock"}},
      {"diff-gemm-skew", {"diff", "@gemm", "@skew"}},
      {"diff-bsp-gen-csv", {"diff", "@bsp", "@gen", "--format", "csv"}},
      {"diff-gen-genb-json",
       {"diff", "@gen", "@genb", "--group-by", "tile", "--sort", "samples", "--format", "json"}},
      {"diff-gen-itself", {"diff", "@gen", "@gen", "--group-by", "operation", "--limit", "5"}},
      {"diff-odd-skew", {"diff", "@odd", "@skew", "--group-by", "kind", "--sort", "name"}},
      {"diff-odd-gen", {"diff", "@odd", "@gen", "--sort", "maximum-cycles", "--format", "csv"}},
      {"query-gen-wide", {"query", "@gen", "--wide", "--limit", "5"}},
      {"query-odd-phase-csv", {"query", "@odd", "--group-by", "phase", "--format", "csv"}},
      {"info-odd-csv", {"info", "@odd", "--format", "csv"}},
      {"calibrate-odd-csv",
       {"calibrate", "--target", "t", "--build-id", "b", "@odd", "--format", "csv"}},
      {"timeline-gen-kernel", {"timeline", "@gen", "--color-by", "kernel", "--row-height", "3"}},
      {"timeline-genb-operation",
       {"timeline", "@genb", "--color-by", "operation", "--width", "800"}},
      {"generate-gen", {"generate", "--tiles", "12", "--samples-per-tile", "150", "--seed", "3"}},
      {"generate-indented",
       {"generate", "--tiles", "2", "--samples-per-tile", "4", "--seed", "9", "--indented"}},
  };
  all.insert(all.end(), chosen.begin(), chosen.end());
  return all;
}

// FNV-1a, 64 bits: enough to tell a changed answer from the recorded one.
std::string digest(const std::string& bytes) {
  std::uint64_t hash = 0xcbf2'9ce4'8422'2325u;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100'0000'01b3u;
  }
  return fmt::format("{:016x}", hash);
}

struct Answer {
  int status = -1;
  std::string out;
  std::string err;
};

class ExpectedOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new fs::path(fs::temp_directory_path() /
                            fmt::format("ostrel-expected-output-{}", ::getpid()));
    fs::remove_all(*scratch_);
    fs::create_directories(*scratch_);
    profiles_ = new std::map<std::string, fs::path>(fixed_profiles());
    for (const auto& [name, options] : generated_profiles()) {
      const fs::path path = *scratch_ / (name + ".json");
      std::vector<std::string> args{"generate"};
      args.insert(args.end(), options.begin(), options.end());
      args.insert(args.end(), {"-o", path.string()});
      const Answer made = run(args);
      ASSERT_EQ(made.status, 0) << made.err;
      (*profiles_)[name] = path;
    }
  }
  static void TearDownTestSuite() {
    fs::remove_all(*scratch_);
    delete scratch_;
    delete profiles_;
  }

  static Answer run(const std::vector<std::string>& args, const fs::path& input = {}) {
    std::string command = shell_quoted(OSTREL_BINARY);
    for (const auto& arg : args) command += " " + shell_quoted(arg);
    const fs::path out = *scratch_ / "stdout";
    const fs::path err = *scratch_ / "stderr";
    if (!input.empty()) command += " <" + shell_quoted(input);
    command += " >" + shell_quoted(out) + " 2>" + shell_quoted(err);
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
  }

  // Runs `c` on the profiles in `profiles`, named as in the cases; in what it says on standard
  // error, a profile's path reads "@name" too, so that copies of the profiles say the same.
  static Answer run(const Case& c, const std::map<std::string, fs::path>& profiles) {
    std::vector<std::string> args;
    for (const auto& arg : c.args) {
      args.push_back(arg.starts_with('@') ? profiles.at(arg.substr(1)).string() : arg);
    }
    Answer answer = run(args, c.input.empty() ? fs::path{} : profiles.at(c.input));
    for (const auto& [name, path] : profiles) {
      const std::string text = path.string();
      for (std::size_t at = answer.err.find(text); at != std::string::npos;
           at = answer.err.find(text, at)) {
        answer.err.replace(at, text.size(), "@" + name);
      }
    }
    return answer;
  }

  // Checks every case's answer on `profiles` against the recorded one, or records it.
  static void check_every_case(const std::map<std::string, fs::path>& profiles) {
    const fs::path expected = fs::path(OSTREL_CLI_TEST_DATA) / "expected";
    const bool recording = std::getenv("OSTREL_RECORD_EXPECTED") != nullptr;
    std::map<std::string, std::string> digests;
    {
      std::ifstream in(expected / "digests.txt");
      std::string name;
      std::string size_and_digest;
      while (in >> name && std::getline(in >> std::ws, size_and_digest)) {
        digests[name] = size_and_digest;
      }
    }
    for (const Case& c : cases()) {
      SCOPED_TRACE(c.name);
      const Answer answer = run(c, profiles);
      ASSERT_EQ(answer.status, 0) << answer.err;
      // Standard error holds the warnings about a profile, recorded where there are any.
      const fs::path warned = expected / (c.name + ".err");
      const std::string summary = fmt::format("{} {}", answer.out.size(), digest(answer.out));
      const fs::path whole = expected / (c.name + ".out");
      if (recording) {
        if (!answer.err.empty()) std::ofstream(warned, std::ios::binary) << answer.err;
        if (answer.out.size() <= kKeptWhole) {
          std::ofstream(whole, std::ios::binary) << answer.out;
        } else {
          digests[c.name] = summary;
        }
        continue;
      }
      EXPECT_EQ(answer.err, fs::exists(warned) ? read_file(warned) : std::string());
      if (fs::exists(whole)) {
        EXPECT_EQ(answer.out, read_file(whole));
      } else {
        ASSERT_TRUE(digests.contains(c.name)) << "nothing recorded";
        EXPECT_EQ(summary, digests[c.name]) << "size and digest differ from the recorded ones";
      }
    }
    if (recording) {
      std::ofstream out(expected / "digests.txt");
      for (const auto& [name, summary] : digests) out << name << ' ' << summary << '\n';
    }
  }

  static fs::path* scratch_;
  static std::map<std::string, fs::path>* profiles_;
};

fs::path* ExpectedOutput::scratch_ = nullptr;
std::map<std::string, fs::path>* ExpectedOutput::profiles_ = nullptr;

TEST_F(ExpectedOutput, EveryCommandAnswersAsRecorded) { check_every_case(*profiles_); }

// The profiles written anew by `ostrel convert` answer as the originals did.
TEST_F(ExpectedOutput, ConvertedProfilesAnswerAlike) {
  if (std::getenv("OSTREL_RECORD_EXPECTED") != nullptr) GTEST_SKIP() << "recording";
  for (const std::string extension : {".json", ".ostrel"}) {
    SCOPED_TRACE(extension);
    std::map<std::string, fs::path> converted;
    for (const auto& [name, path] : *profiles_) {
      const fs::path copy = *scratch_ / ("converted-" + name + extension);
      const Answer made = run({"convert", path.string(), "-o", copy.string()});
      ASSERT_EQ(made.status, 0) << made.err;
      converted[name] = copy;
    }
    check_every_case(converted);
  }
}

}  // namespace

// Hostile files, options and output paths, end to end: for each, the message on standard error,
// the exit status, and what is at the output path afterwards (the earlier answer untouched, a
// whole new answer, or what the path pointed to, written through), with no temporary file left
// beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_process.h"
#include "xml_tree.h"

namespace {

namespace fs = std::filesystem;
using ostrel_test::Outcome;
using ostrel_test::read_file;

constexpr std::string_view kEarlier = "earlier answer";
constexpr std::string_view kRunWithHelp = "\nRun with --help for more information.\n";

// What the output path holds after the command.
enum class Output {
  Untouched,  // the earlier answer, as it was
  Svg,        // a picture that an XML parser reads
  Json,       // a JSON document, whole: it starts with '{' and ends with "}\n"
  Table,      // some text
};

struct Case {
  Case(std::string name_, std::vector<std::string> args_, int status_, std::string err_,
       Output output_ = Output::Untouched)
      : name(std::move(name_)),
        args(std::move(args_)),
        status(status_),
        err(std::move(err_)),
        output(output_) {}

  std::string name;
  std::vector<std::string> args;  // "OUT" stands for the output path, "DIR" for the scratch folder
  int status;
  std::string err;  // standard error exactly; "DIR" stands for the scratch folder
  Output output;
};

class Hostile : public ostrel_test::CliProcess {
 protected:
  std::string expanded(std::string text) const {
    for (const auto& [word, value] :
         {std::pair<std::string, std::string>{"OUT", (scratch_ / "out" / "answer").string()},
          {"DIR", scratch_.string()}}) {
      for (std::size_t at = text.find(word); at != std::string::npos;
           at = text.find(word, at + value.size())) {
        text.replace(at, word.size(), value);
      }
    }
    return text;
  }

  // Runs every case with an earlier answer at the output path, in a folder of its own.
  void run_cases(const std::vector<Case>& cases) {
    const fs::path folder = scratch_ / "out";
    const fs::path answer = folder / "answer";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::ofstream(answer, std::ios::binary) << kEarlier;
      std::vector<std::string> args;
      for (const auto& arg : c.args) args.push_back(expanded(arg));

      const Outcome result = run(args);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.err, expanded(c.err));
      check_output(answer, c.output);
    }
  }

  // Checks what the output path holds, and that nothing else was left in its folder.
  static void check_output(const fs::path& answer, Output expected) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(answer.parent_path())) {
      entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{answer.filename().string()});
    const std::string text = read_file(answer);
    switch (expected) {
      case Output::Untouched:
        EXPECT_EQ(text, kEarlier);
        break;
      case Output::Svg: {
        const auto root = ostrel_test::parse_xml(text);
        EXPECT_TRUE(root) << root.error();
        break;
      }
      case Output::Json:
        EXPECT_TRUE(text.starts_with("{") && text.ends_with("}\n")) << text.substr(0, 200);
        break;
      case Output::Table:
        EXPECT_NE(text, kEarlier);
        EXPECT_FALSE(text.empty());
        break;
    }
  }
};

std::string usage(std::string message) { return "ostrel: " + message + std::string(kRunWithHelp); }

std::string not_a_number(const std::string& option, const std::string& value,
                         const std::string& range) {
  return usage(option + ": \"" + value + "\" is not a whole number from " + range);
}

constexpr std::string_view k64 = "0 to 18446744073709551615";
constexpr std::string_view k32 = "0 to 4294967295";

TEST_F(Hostile, OptionValues) {
  const std::string report = example("bsp-8-tiles.json");
  const std::string all64(k64);
  const std::string all32(k32);
  const std::vector<Case> cases = {
      // Timelines up to the end of the 64-bit range: a picture, drawn in time.
      {"timeline to 2^64 - 1",
       {"timeline", report, "--to", "18446744073709551615", "-o", "OUT"},
       0,
       "",
       Output::Svg},
      {"timeline to 2^64 - 2",
       {"timeline", report, "--to", "18446744073709551614", "-o", "OUT"},
       0,
       "",
       Output::Svg},
      {"timeline to 18e18",
       {"timeline", report, "--to", "18000000000000000000", "-o", "OUT"},
       0,
       "",
       Output::Svg},
      {"timeline of the last cycle",
       {"timeline", report, "--from", "18446744073709551614", "--to", "18446744073709551615", "-o",
        "OUT"},
       0,
       "",
       Output::Svg},
      {"timeline to 2^64",
       {"timeline", report, "--to", "18446744073709551616", "-o", "OUT"},
       2,
       not_a_number("--to", "18446744073709551616", all64)},
      {"timeline from -1",
       {"timeline", report, "--from", "-1", "-o", "OUT"},
       2,
       not_a_number("--from", "-1", all64)},
      {"timeline too narrow",
       {"timeline", report, "--width", "299", "-o", "OUT"},
       2,
       not_a_number("--width", "299", "300 to 1000000")},
      {"timeline too wide",
       {"timeline", report, "--width", "1000001", "-o", "OUT"},
       2,
       not_a_number("--width", "1000001", "300 to 1000000")},
      {"timeline rows too low",
       {"timeline", report, "--row-height", "2", "-o", "OUT"},
       2,
       not_a_number("--row-height", "2", "3 to 1000")},
      {"timeline merging nothing",
       {"timeline", report, "--merge-below", "0", "-o", "OUT"},
       2,
       not_a_number("--merge-below", "0", "1 to 1000")},
      // Every number option of generate, at and past the end of its range.
      {"clock of 2^64 Hz",
       {"generate", "--clock-hz", "18446744073709551616", "-o", "OUT"},
       2,
       not_a_number("--clock-hz", "18446744073709551616", all64)},
      {"23 digits of samples",
       {"generate", "--samples-per-tile", "99999999999999999999999", "-o", "OUT"},
       2,
       not_a_number("--samples-per-tile", "99999999999999999999999", all32)},
      {"2^32 tiles",
       {"generate", "--tiles", "4294967296", "-o", "OUT"},
       2,
       not_a_number("--tiles", "4294967296", all32)},
      {"seed of 2^64",
       {"generate", "--seed", "18446744073709551616", "-o", "OUT"},
       2,
       not_a_number("--seed", "18446744073709551616", all64)},
      {"a hexadecimal seed",
       {"generate", "--seed", "0x10", "-o", "OUT"},
       2,
       not_a_number("--seed", "0x10", all64)},
      {"tiles with a space",
       {"generate", "--tiles", " 5", "-o", "OUT"},
       2,
       not_a_number("--tiles", " 5", all32)},
      {"tiles with a plus",
       {"generate", "--tiles", "+5", "-o", "OUT"},
       2,
       not_a_number("--tiles", "+5", all32)},
      {"tiles with an exponent",
       {"generate", "--tiles", "1e3", "-o", "OUT"},
       2,
       not_a_number("--tiles", "1e3", all32)},
      {"no tiles at all",
       {"generate", "--tiles", "", "-o", "OUT"},
       2,
       not_a_number("--tiles", "", all32)},
      {"a long number is shortened",
       {"generate", "--seed", std::string(50, '9'), "-o", "OUT"},
       2,
       not_a_number("--seed", std::string(40, '9') + "...", all64)},
      {"the largest of each",
       {"generate", "--clock-hz", "18446744073709551615", "--seed", "18446744073709551615",
        "--tiles", "0", "-o", "OUT"},
       0,
       "",
       Output::Json},
      // The query options.
      {"tile 2^32",
       {"query", report, "--tile", "4294967296", "-o", "OUT"},
       2,
       not_a_number("--tile", "4294967296", all32)},
      {"a second tile of -1",
       {"query", report, "--tile", "1", "--tile", "-1", "-o", "OUT"},
       2,
       not_a_number("--tile", "-1", all32)},
      {"phase 1.5",
       {"query", report, "--phase", "1.5", "-o", "OUT"},
       2,
       not_a_number("--phase", "1.5", all32)},
      {"at -5", {"query", report, "--at", "-5", "-o", "OUT"}, 2, not_a_number("--at", "-5", all64)},
      {"limit x",
       {"query", report, "--limit", "x", "-o", "OUT"},
       2,
       not_a_number("--limit", "x", all64)},
      {"samples 2^64",
       {"query", report, "--samples", "18446744073709551616", "-o", "OUT"},
       2,
       not_a_number("--samples", "18446744073709551616", all64)},
      {"a control byte is shown as such",
       {"query", report, "--limit", "1\x01", "-o", "OUT"},
       2,
       not_a_number("--limit", "1\\x01", all64)},
      {"no threads",
       {"query", report, "--threads", "0", "-o", "OUT"},
       2,
       not_a_number("--threads", "0", "1 to 4294967295")},
      {"a hexadecimal thread count",
       {"query", report, "--threads", "0x3", "-o", "OUT"},
       2,
       not_a_number("--threads", "0x3", "1 to 4294967295")},
      {"a diff on 1.5 threads",
       {"diff", report, report, "--threads", "1.5", "-o", "OUT"},
       2,
       not_a_number("--threads", "1.5", "1 to 4294967295")},
      {"a diff on 3 threads",
       {"diff", report, report, "--threads", "3", "-o", "OUT"},
       0,
       "",
       Output::Table},
      {"roles on 99999999999999999999 threads",
       {"roles", report, "--threads", "99999999999999999999", "-o", "OUT"},
       2,
       not_a_number("--threads", "99999999999999999999", "1 to 4294967295")},
      {"roles on 2 threads",
       {"roles", report, "--threads", "2", "-o", "OUT"},
       0,
       "",
       Output::Table},
      {"no kernels",
       {"generate", "--kernels", "0", "-o", "OUT"},
       2,
       not_a_number("--kernels", "0", "1 to 4294967295")},
      {"the largest of each query option",
       {"query", report, "--tile", "4294967295", "--phase", "4294967295", "--at",
        "18446744073709551615", "--limit", "18446744073709551615", "--samples",
        "18446744073709551615", "-o", "OUT"},
       0,
       "",
       Output::Table},
      // Texts that go into the output as they are must be UTF-8: the option is at fault.
      {"target not UTF-8",
       {"calibrate", "--target", "\xff", "--build-id", "b", report, "-o", "OUT"},
       2,
       usage("--target: the text is not valid UTF-8")},
      {"build not UTF-8",
       {"calibrate", "--target", "t", "--build-id", "\xc0\xaf", report, "-o", "OUT"},
       2,
       usage("--build-id: the text is not valid UTF-8")},
      {"UTF-8 target",
       {"calibrate", "--target", "añadir → 計算", "--build-id", "b", report, "-o", "OUT"},
       0,
       "",
       Output::Json},
  };
  run_cases(cases);
}

// What `-o` names decides how the answer is written: through to devices, FIFOs and open
// descriptors; into the file a link names, replaced whole with its mode kept; never a temporary
// file left behind, not even when the process is killed in the middle (here by going over the
// file size limit, which sends SIGXFSZ). Devices and descriptors are reached through paths in the
// scratch folder (or /dev/fd, a link into /proc, where nothing can be made): run as root, a faulty
// writer given /dev/null or /dev/stdout itself would replace the machine's own.
TEST_F(Hostile, OutputPaths) {
  struct PathCase {
    std::string name;
    std::function<std::string(const fs::path&)> set_up;  // returns the -o value
    std::string shell_prefix;
    int status;
    int signal;
    std::string err;
    std::function<void(const fs::path&, const Outcome&)> check;
    std::set<std::string> names;  // in the folder after; nothing else
  };
  const std::string report = example("bsp-8-tiles.json");
  std::ostringstream expected_out;
  {
    const Outcome reference = run({"query", report, "--format", "json"});
    ASSERT_EQ(reference.status, 0) << reference.err;
    expected_out << reference.out;
  }
  const std::string answer = expected_out.str();
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
  };
  const auto earlier = [](const fs::path& path) {
    std::ofstream(path, std::ios::binary) << kEarlier;
    return path.string();
  };
  const std::string long_name(255, 'n');
  const std::vector<PathCase> cases = {
      {"a device node of the null device, where root may make one",
       [&](const fs::path& d) {
         if (::geteuid() != 0) return std::string("/dev/null");
         EXPECT_EQ(::mknod((d / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         return (d / "null").string();
       },
       "", 0, 0, "",
       [&](const fs::path& d, const Outcome&) {
         if (::geteuid() == 0) {
           EXPECT_TRUE(S_ISCHR(mode(d / "null")));
         }
       },
       ::geteuid() == 0 ? std::set<std::string>{"null"} : std::set<std::string>{}},
      {"a symbolic link",
       [&](const fs::path& d) {
         earlier(d / "target");
         fs::create_symlink("target", d / "link");
         return (d / "link").string();
       },
       "",
       0,
       0,
       "",
       [&](const fs::path& d, const Outcome&) {
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(read_file(d / "target"), answer);
       },
       {"link", "target"}},
      {"a dangling symbolic link",
       [&](const fs::path& d) {
         fs::create_symlink("made", d / "link");
         return (d / "link").string();
       },
       "",
       0,
       0,
       "",
       [&](const fs::path& d, const Outcome&) {
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(read_file(d / "made"), answer);
       },
       {"link", "made"}},
      {"a FIFO with a reader",
       [&](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
         return (d / "fifo").string();
       },
       "",
       0,
       0,
       "",
       [&](const fs::path& d, const Outcome&) {
         EXPECT_TRUE(S_ISFIFO(mode(d / "fifo")));
         EXPECT_EQ(read_file(d / "from-fifo"), answer);
       },
       {"fifo", "from-fifo"}},
      {"a hard link",
       [&](const fs::path& d) {
         earlier(d / "one");
         fs::create_hard_link(d / "one", d / "two");
         return (d / "one").string();
       },
       "",
       0,
       0,
       "",
       [&](const fs::path& d, const Outcome&) {
         EXPECT_EQ(read_file(d / "one"), answer);
         EXPECT_EQ(read_file(d / "two"), answer);
       },
       {"one", "two"}},
      {"a file of mode 600",
       [&](const fs::path& d) {
         earlier(d / "private");
         fs::permissions(d / "private", fs::perms::owner_read | fs::perms::owner_write);
         return (d / "private").string();
       },
       "",
       0,
       0,
       "",
       [&](const fs::path& d, const Outcome&) {
         EXPECT_EQ(mode(d / "private") & 07777, 0600u);
         EXPECT_EQ(read_file(d / "private"), answer);
       },
       {"private"}},
      {"standard output as -",
       [](const fs::path&) { return std::string("-"); },
       "",
       0,
       0,
       "",
       [&](const fs::path&, const Outcome& result) { EXPECT_EQ(result.out, answer); },
       {}},
      {"standard output through a link like /dev/stdout",
       [](const fs::path& d) {
         fs::create_symlink("/proc/self/fd/1", d / "stdout");
         return (d / "stdout").string();
       },
       "",
       0,
       0,
       "",
       [&](const fs::path&, const Outcome& result) { EXPECT_EQ(result.out, answer); },
       {"stdout"}},
      {"standard output as /dev/fd/1",
       [](const fs::path&) { return std::string("/dev/fd/1"); },
       "",
       0,
       0,
       "",
       [&](const fs::path&, const Outcome& result) { EXPECT_EQ(result.out, answer); },
       {}},
      {"a name as long as a name may be",
       [&](const fs::path& d) { return earlier(d / long_name); },
       "",
       0,
       0,
       "",
       [&](const fs::path& d, const Outcome&) { EXPECT_EQ(read_file(d / long_name), answer); },
       {long_name}},
      {"killed by SIGXFSZ in the middle of the answer",
       [&](const fs::path& d) { return earlier(d / "answer.json"); },
       "ulimit -f 8; ",
       -1,
       SIGXFSZ,
       "",
       [&](const fs::path& d, const Outcome&) {
         EXPECT_EQ(read_file(d / "answer.json"), kEarlier);
       },
       {"answer.json"}},
  };
  const fs::path folder = scratch_ / "out";
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = c.set_up(folder);
    std::thread reader;
    // Only a FIFO made here needs a reader; a link to this process's own standard output may
    // lead to a pipe too, whose reader is whoever runs the tests.
    if (fs::is_fifo(fs::symlink_status(path))) {
      reader = std::thread([&] {
        const std::string got = read_file(path);
        std::ofstream(folder / "from-fifo", std::ios::binary) << got;
      });
    }
    // A large answer for the size limit to cut; the example's for the others.
    const Outcome result =
        c.signal == SIGXFSZ
            ? run_program(OSTREL_BINARY,
                          {"generate", "--tiles", "64", "--samples-per-tile", "2000", "-o", path},
                          {}, c.shell_prefix)
            : run_program(OSTREL_BINARY, {"query", report, "--format", "json", "-o", path}, {},
                          c.shell_prefix);
    if (reader.joinable()) reader.join();
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.signal, c.signal);
    EXPECT_EQ(result.err, c.err);
    c.check(folder, result);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, c.names);
  }
}

// A report that shrinks while a command reads it: a copy of the command whose mappings are cut
// right after they are made (see shrinking_mmap.cpp) says which file changed and exits with 1,
// instead of dying of SIGBUS without a word; the earlier answer stays.
TEST_F(Hostile, InputsThatShrinkWhileRead) {
  struct ShrinkCase {
    std::string name;
    std::vector<std::string> args;  // "REPORT" stands for the report, "OUT" for the output
    // Bytes of each mapped file left: whole pages, as the rest of a page cut in its middle reads
    // as zeros, which the reader refuses as NUL bytes before it reaches the missing pages.
    std::string keep;
  };
  const std::vector<ShrinkCase> cases = {
      {"query, cut to nothing", {"query", "REPORT", "-o", "OUT"}, "0"},
      {"query, cut after the first page",
       {"query", "REPORT", "--format", "json", "-o", "OUT"},
       "4096"},
      {"info", {"info", "REPORT", "-o", "OUT"}, "0"},
      {"timeline", {"timeline", "REPORT", "-o", "OUT"}, "8192"},
      {"trace", {"trace", "REPORT", "-o", "OUT"}, "0"},
      {"calibrate", {"calibrate", "--target", "t", "--build-id", "b", "REPORT", "-o", "OUT"}, "0"},
      {"diff", {"diff", "REPORT", "REPORT", "-o", "OUT"}, "0"},
      {"roles", {"roles", "REPORT", "-o", "OUT"}, "0"},
  };
  // A JSON report is mapped while it is parsed, a binary table for the whole run.
  for (const std::string name : {"report.json", "report.ostrel"}) {
    const fs::path report = scratch_ / name;
    const fs::path folder = scratch_ / "out";
    const fs::path answer = folder / "answer";
    for (const ShrinkCase& c : cases) {
      SCOPED_TRACE(c.name + " of " + name);
      ASSERT_EQ(run({"generate", "--tiles", "4", "--samples-per-tile", "300", "-o", report}).status,
                0);
      ASSERT_GT(fs::file_size(report), std::uintmax_t{3} * 4096);
      fs::remove_all(folder);
      fs::create_directories(folder);
      std::ofstream(answer, std::ios::binary) << kEarlier;
      std::vector<std::string> args;
      for (const auto& arg : c.args) {
        args.push_back(arg == "REPORT" ? report.string() : arg == "OUT" ? answer.string() : arg);
      }
      const Outcome result = run_program(OSTREL_SHRINKING_BINARY, args, {},
                                         "OSTREL_TEST_SHRINK_MAPPED_FILES=" + c.keep + " ");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.signal, 0);
      // A binary table cut inside its first page reads as zeros there: its header then fails
      // its checksum, a refusal of its own.
      const bool within_first_page = name == "report.ostrel" && c.keep == "100";
      const std::string changed =
          within_first_page
              ? "ostrel: " + report.string() + ": header: checksum mismatch"
              : "ostrel: " + report.string() + ": the file changed while it was being read\n";
      EXPECT_EQ(result.err.substr(0, changed.size()), changed);
      check_output(answer, Output::Untouched);
    }
  }
  const fs::path report = scratch_ / "report.json";
  // Without the cut, the same copy of the command reads the report.
  ASSERT_EQ(run({"generate", "--tiles", "4", "--samples-per-tile", "300", "-o", report}).status, 0);
  const Outcome whole = run_program(OSTREL_SHRINKING_BINARY, {"info", report.string()});
  EXPECT_EQ(whole.status, 0) << whole.err;
}

// Inputs that must fail at once: endless or huge inputs of NUL bytes, text in another encoding,
// files and pipes that tell no size, and read errors, each with its message and exit status 1,
// the earlier answer untouched. A binary table holds NUL bytes of its own: read from a file or a
// pipe it answers, and cut short it is refused for what it lacks.
TEST_F(Hostile, InputsThatFailEarly) {
  struct InputCase {
    std::string name;
    std::string report;  // the REPORT argument; "FILE" stands for DIR/input.json
    std::string stdin_path;
    std::string contents;      // of DIR/input.json, when not empty
    std::uintmax_t zeros = 0;  // or DIR/input.json as a sparse file of this many NUL bytes
    std::string message;       // after "ostrel: "; none when the query answers
  };
  const std::string file = (scratch_ / "input.json").string();
  const std::string nul_at_0 = "invalid JSON at byte 0 (line 1, column 1): unexpected byte 0x00";
  const fs::path binary = scratch_ / "binary.ostrel";
  ASSERT_EQ(run({"convert", example("bsp-8-tiles.json"), "-o", binary}).status, 0);
  const std::string table = read_file(binary);
  ASSERT_NE(table.find('\0'), std::string::npos);
  const std::vector<InputCase> cases = {
      {"300 MB of NUL bytes", "FILE", "", "", std::uintmax_t{300} << 20, file + ": " + nul_at_0},
      {"300 MB of NUL bytes on standard input", "-", file, "", std::uintmax_t{300} << 20,
       "standard input: " + nul_at_0},
      {"the zero device", "/dev/zero", "", "", 0, "/dev/zero: " + nul_at_0},
      {"the zero device on standard input", "-", "/dev/zero", "", 0, "standard input: " + nul_at_0},
      {"a NUL byte after the start", "FILE", "", std::string("{\"clock_hz\": 1,\0 ", 17), 0,
       file + ": invalid JSON at byte 15 (line 1, column 16): unexpected byte 0x00"},
      {"a NUL byte after the start, piped", "-", file, std::string("{\"clock_hz\": 1,\0 ", 17), 0,
       "standard input: invalid JSON at byte 15 (line 1, column 16): unexpected byte 0x00"},
      {"UTF-16 with its byte order mark", "FILE", "", std::string("\xff\xfe{\0\"\0c\0", 7), 0,
       file + ": invalid UTF-8 at byte 0 (line 1, column 1): the text starts with the byte order "
              "mark of UTF-16 (little-endian); expected UTF-8"},
      {"big-endian UTF-16", "FILE", "", std::string("\xfe\xff\0{\0\"", 6), 0,
       file + ": invalid UTF-8 at byte 0 (line 1, column 1): the text starts with the byte order "
              "mark of UTF-16 (big-endian); expected UTF-8"},
      {"UTF-32", "FILE", "", std::string("\xff\xfe\0\0{\0\0\0", 8), 0,
       file + ": invalid UTF-8 at byte 0 (line 1, column 1): the text starts with the byte order "
              "mark of UTF-32 (little-endian); expected UTF-8"},
      {"UTF-16 without a mark", "FILE", "", std::string("{\0\"\0c\0", 6), 0,
       file + ": invalid JSON at byte 1 (line 1, column 2): unexpected byte 0x00"},
      {"a UTF-8 byte order mark", "FILE", "", "\xef\xbb\xbf{\"clock_hz\": 1, \"tiles\": []}", 0,
       file + ": invalid JSON at byte 0 (line 1, column 1): a byte order mark, which JSON text has "
              "none of"},
      {"a file of /proc, which tells a size of 0", "/proc/self/status", "", "", 0,
       "/proc/self/status: invalid JSON at byte 0 (line 1, column 1): unexpected 'N'"},
      {"a directory on standard input", "-", scratch_.string(), "", 0,
       "standard input: reading the input failed: Is a directory"},
      {"an empty file", "FILE", "", "", 0, file + ": the input is empty"},
      {"a binary table", "FILE", "", table, 0, ""},
      {"a binary table on standard input", "-", file, table, 0, ""},
      {"a binary table cut inside its section table", "FILE", "", table.substr(0, 100), 0,
       file + ": truncated: the section table ends at byte 904 of a 100-byte file"},
      {"the same, piped", "-", file, table.substr(0, 100), 0,
       "standard input: truncated: the section table ends at byte 904 of a 100-byte file"},
      {"a binary table cut inside a column", "FILE", "", table.substr(0, 5000), 0,
       file + ": truncated: section \"phase\" ends at byte 6144 of a 5000-byte file"},
  };
  const fs::path folder = scratch_ / "out";
  const fs::path answer = folder / "answer";
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::ofstream(answer, std::ios::binary) << kEarlier;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.contents;
    if (c.zeros != 0) fs::resize_file(file, c.zeros);  // sparse: no disk taken

    const Outcome result = run_program(
        OSTREL_BINARY, {"query", c.report == "FILE" ? file : c.report, "-o", answer}, c.stdin_path);
    EXPECT_EQ(result.status, c.message.empty() ? 0 : 1);
    EXPECT_EQ(result.err, c.message.empty() ? "" : "ostrel: " + c.message + "\n");
    check_output(answer, c.message.empty() ? Output::Table : Output::Untouched);
  }
}

// A report that every command reads as the rules say, but not as its writer meant: each command
// says so on standard error, once for each kind, and goes on; `info` says so in its answer. The
// same report as a binary table is warned about alike.
TEST_F(Hostile, MisreadingsAreWarnedAboutOnce) {
  const auto compute = [](std::uint64_t start, const std::string& kernel,
                          const std::string& metadata) {
    return R"({"start_cycle": )" + std::to_string(start) + R"(, "end_cycle": )" +
           std::to_string((start + 1) % (std::uint64_t{1} << 32)) +
           R"(, "step": {"kind": "compute", "kernel": ")" + kernel + R"(", "metadata": [)" +
           metadata + "]}}";
  };
  const std::string missing = R"json({"name": "block", "value": "(missing)"})json";
  const std::string report =
      R"({"clock_hz": 1000, "tiles": [{"physical_tile": 1, "samples": [)" +
      compute(0, "(no kernel)", missing) + "," + compute(0x7FFF'FFFF, "(no kernel)", missing) +
      "," + compute(0xFFFF'FFFE, "gemm", "") + "," + compute(4, "gemm", "") +
      R"(]}, {"physical_tile": 1, "samples": []}, {"physical_tile": 2, "samples": []}]})";
  const fs::path json = scratch_ / "misread.json";
  std::ofstream(json, std::ios::binary) << report;
  const fs::path binary = scratch_ / "misread.ostrel";
  ASSERT_EQ(run({"convert", json.string(), "-o", binary.string()}).status, 0);
  for (const fs::path& input : {json, binary}) {
    SCOPED_TRACE(input.filename().string());
    const std::string warned =
        "ostrel: warning: " + input.string() +
        ": physical tiles listed more than once: 1; their samples count as one tile's\n"
        "ostrel: warning: " +
        input.string() +
        ": tiles whose samples reach 2^32 cycles past the common origin: 1; the counter's "
        "wrap-aware offsets fold their later samples onto earlier ones\n"
        "ostrel: warning: " +
        input.string() +
        ": 2 samples name their kernel \"(no kernel)\"; grouped by kernel, they share the group "
        "of the samples without one\n"
        "ostrel: warning: " +
        input.string() +
        ": 2 metadata values read \"(missing)\"; grouped by their entry, their samples share the "
        "group of the samples without it\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"query", input.string()},
          {"query", input.string(), "--group-by", "metadata", "--metadata-key", "block"},
          {"timeline", input.string(), "-o", (scratch_ / "t.svg").string()},
          {"trace", input.string(), "-o", (scratch_ / "t.json").string()},
          {"roles", input.string()},
          {"calibrate", "--target", "t", "--build-id", "b", input.string()}}) {
      SCOPED_TRACE(args[0] + (args.size() > 2 ? " " + args[2] : ""));
      const Outcome result = run(args);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.err, warned);
    }
    const Outcome piped = run_program(OSTREL_BINARY, {"query", "-"}, input);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err.substr(0, 43), "ostrel: warning: standard input: physical t");

    const Outcome info = run({"info", input.string(), "--format", "json"});
    EXPECT_EQ(info.status, 0);
    for (const std::string_view field :
         {R"("repeated_tiles": [)", R"("folding_tiles": [)", R"("kernels_named_as_none": 2)",
          R"("values_named_as_missing": 2)", "physical tiles listed more than once: 1"}) {
      EXPECT_NE(info.out.find(field), std::string::npos) << field << "\n" << info.out;
    }
    const Outcome table = run({"info", input.string()});
    EXPECT_NE(table.out.find("warnings              physical tiles listed more than once: 1"),
              std::string::npos)
        << table.out;
  }
}

}  // namespace

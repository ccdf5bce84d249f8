/*
 * Checks that write_output replaces a regular file whole or leaves it as it was, and that it
 * writes through links, FIFOs, devices and open descriptors without replacing them. A test
 * prepares a folder of its own, passes write_output a path and a function that fills a stream, and
 * then compares the target's bytes and the names left in the folder, where a forgotten temporary
 * file would show. The two tables of cases empty that folder before an entry is set up, so that
 * its expected names can be exact. Writers that throw or raise a signal stand for failures in the
 * middle of an answer.
 */
#include "output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        fs::temp_directory_path() /
        ("ostrel-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted earlier run may have left, since the tests compare the folder's
    // whole content.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  static std::string read(const fs::path& path) {
    // Reads to the end of the file; on a FIFO that comes when the writer closes it. A file that
    // cannot be opened reads as empty text, so a missing answer shows as a difference in content.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Only the target itself may be left behind: no temporary file.
  std::size_t entries() const {
    // Counts direct children only; the default-constructed iterator is the end.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory_), {}));
  }

  // The names in the folder, links and special files included.
  std::set<std::string> names() const {
    // Links are listed by their own name and not followed, so a dangling one appears too. The
    // content of subfolders is not listed.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      found.insert(entry.path().filename().string());
    }
    return found;
  }

  fs::path directory_;
};

// Every byte value, so that nothing on the way may translate one.
std::string all_bytes() {
  std::string bytes;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  }
  // 772 bytes in all: 3 times 256, plus four that put line ends in mixed order at the very end.
  return bytes + "\r\n\n\r";
}

void write_bytes(std::ostream& out) { out << all_bytes(); }

TEST_F(OutputFile, ReplacesTheFileWhole) {
  const fs::path target = directory_ / "answer.txt";
  std::ofstream(target) << "old";
  ASSERT_TRUE(ostrel_cli::write_output(target, [](std::ostream& out) { out << "new"; }));
  EXPECT_EQ(read(target), "new");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFile, FailureLeavesTheOldFileAsItWas) {
  const fs::path target = directory_ / "answer.txt";
  std::ofstream(target) << "old";
  // The writer fails after it has produced output. The exception must not leave write_output: it
  // comes back as an error that contains the exception's text.
  const auto written = ostrel_cli::write_output(target, [](std::ostream& out) {
    out << "half of it";
    throw std::runtime_error("disk full");
  });
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("disk full"), std::string::npos);
  EXPECT_EQ(read(target), "old");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(OutputFile, RefusesADirectoryAndAMissingFolder) {
  EXPECT_FALSE(ostrel_cli::write_output(directory_, [](std::ostream& out) { out << "x"; }));
  EXPECT_FALSE(ostrel_cli::write_output(directory_ / "no" / "such" / "file",
                                        [](std::ostream& out) { out << "x"; }));
  // Zero entries also shows that the missing folders "no" and "such" were not created on the way.
  EXPECT_EQ(entries(), 0u);
}

// Where the path leads decides how the answer is written: the table sets up the folder, names the
// path to write, and checks what the folder holds after. Devices and descriptors are reached
// through paths in the folder only: run as root, a faulty writer given /dev/null or /dev/stdout
// itself would replace the machine's own.
TEST_F(OutputFile, WritesWhereThePathLeads) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path&)> set_up;  // returns the path to write to
    std::function<void(const fs::path&)> check;
    std::set<std::string> names;  // in the folder after; nothing else, no temporary file
  };
  const std::string answer = all_bytes();
  // Uses lstat, so a link is described itself and not what it names. The result holds the type
  // bits as well as the permissions; comparisons of permissions therefore mask it with 07777.
  const auto mode = [](const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode;
  };
  const std::string long_name(NAME_MAX, 'n');
  // The temporary name keeps 244 bytes of it: the cut falls inside the "é".
  const std::string near_long_name = std::string(243, 'x') + "\xc3\xa9.txt";
  const std::vector<Case> cases = {
      {"a new file",
       [](const fs::path& d) { return d / "new.bin"; },
       [&](const fs::path& d) { EXPECT_EQ(read(d / "new.bin"), answer); },
       {"new.bin"}},
      {"a symbolic link: the file it names is replaced, the link stays",
       [](const fs::path& d) {
         std::ofstream(d / "target") << "old";
         // The target of a relative link is resolved from the folder the link is in, not from the
         // working directory.
         fs::create_symlink("target", d / "link");
         return d / "link";
       },
       [&](const fs::path& d) {
         // Renaming a finished file onto the link's own path would fail here, as the link would
         // have become a regular file.
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(read(d / "target"), answer);
       },
       {"link", "target"}},
      {"a dangling symbolic link: the file is made where it points",
       [](const fs::path& d) {
         // The folder exists and only the file in it is absent, so the answer can be created
         // without making folders.
         fs::create_directories(d / "sub");
         fs::create_symlink("sub/absent", d / "link");
         return d / "link";
       },
       [&](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "link"));
         EXPECT_EQ(read(d / "sub" / "absent"), answer);
         EXPECT_EQ(fs::read_symlink(d / "link"), "sub/absent");
       },
       {"link", "sub"}},
      {"a chain of links, relative to each link's own folder",
       [](const fs::path& d) {
         fs::create_directories(d / "a" / "b");
         std::ofstream(d / "a" / "b" / "file") << "old";
         // The chain runs first, a/second, a/b/file. Resolved from the top folder instead of from
         // "a", this link would lead to b/file, which does not exist.
         fs::create_symlink("b/file", d / "a" / "second");
         fs::create_symlink("a/second", d / "first");
         return d / "first";
       },
       [&](const fs::path& d) {
         EXPECT_TRUE(fs::is_symlink(d / "first"));
         EXPECT_TRUE(fs::is_symlink(d / "a" / "second"));
         EXPECT_EQ(read(d / "a" / "b" / "file"), answer);
         // names() sees the top folder only, so a temporary file left beside the real one has to
         // be looked for here.
         EXPECT_EQ(std::distance(fs::directory_iterator(d / "a" / "b"), {}), 1);
       },
       {"a", "first"}},
      {"a hard link: every name sees the answer",
       [](const fs::path& d) {
         // The old content is over 2000 bytes and the answer 772, so writing over it without
         // truncating would leave a tail of dots.
         std::ofstream(d / "one") << "an old answer, longer than the new one could ever be: " +
                                         std::string(2000, '.');
         fs::create_hard_link(d / "one", d / "two");
         return d / "one";
       },
       [&](const fs::path& d) {
         EXPECT_EQ(read(d / "one"), answer);
         EXPECT_EQ(read(d / "two"), answer);
         // Two links show that both names still share one file. Replacing "one" by a rename would
         // give it a file of its own and leave "two" with the old text.
         EXPECT_EQ(fs::hard_link_count(d / "one"), 2u);
       },
       {"one", "two"}},
      {"a private file stays private",
       [](const fs::path& d) {
         std::ofstream(d / "private") << "old";
         fs::permissions(d / "private", fs::perms::owner_read | fs::perms::owner_write);
         return d / "private";
       },
       [&](const fs::path& d) {
         // A newly created file does not take over the old one's permissions by itself; they have
         // to be carried across to it.
         EXPECT_EQ(mode(d / "private") & 07777, 0600u);
         EXPECT_EQ(read(d / "private"), answer);
       },
       {"private"}},
      {"an executable stays executable",
       [](const fs::path& d) {
         std::ofstream(d / "script") << "old";
         // Owner read, write and execute with group read is 0700 plus 0040, the 0740 checked
         // below.
         fs::permissions(d / "script", fs::perms::owner_all | fs::perms::group_read);
         return d / "script";
       },
       [&](const fs::path& d) { EXPECT_EQ(mode(d / "script") & 07777, 0740u); },
       {"script"}},
      {"a FIFO: its reader gets the answer, and it stays a FIFO",
       [&](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
         return d / "fifo";
       },
       [&](const fs::path& d) { EXPECT_TRUE(S_ISFIFO(mode(d / "fifo"))); },
       {"fifo"}},
      {"an open descriptor is written where it stands",
       [](const fs::path& d) {
         std::ofstream(d / "log") << "before;";
         // Opened for appending and left open: the /dev/fd path exists only as long as the
         // descriptor does.
         const int fd = ::open((d / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         EXPECT_GE(fd, 0);
         return fs::path("/dev/fd") / std::to_string(fd);
       },
       [&](const fs::path& d) { EXPECT_EQ(read(d / "log"), "before;" + answer); },
       {"log"}},
      {"a name as long as a name may be",
       [&](const fs::path& d) { return d / long_name; },
       [&](const fs::path& d) { EXPECT_EQ(read(d / long_name), answer); },
       {long_name}},
      {"a name near the limit, ending in a two-byte character",
       [&](const fs::path& d) {
         // The name is 249 bytes: 243, then 2 for the "é", then 4. Its 244th byte is the first
         // half of that character.
         std::ofstream(d / near_long_name) << "old";
         return d / near_long_name;
       },
       [&](const fs::path& d) { EXPECT_EQ(read(d / near_long_name), answer); },
       {near_long_name}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    const fs::path path = c.set_up(directory_);
    // A FIFO's reader, so that opening it for writing does not wait for ever.
    std::future<std::string> reader;
    if (fs::symlink_status(path).type() == fs::file_type::fifo) {
      // It needs a thread of its own, since opening a FIFO blocks until the other end is opened as
      // well. A deferred task would start only at get(), which comes after write_output.
      reader = std::async(std::launch::async, [path] { return read(path); });
    }
    const auto written = ostrel_cli::write_output(path, write_bytes);
    ASSERT_TRUE(written) << written.error();
    if (reader.valid()) {
      // get() waits for the reader to meet the end of the FIFO, so this also needs write_output to
      // have closed it.
      EXPECT_EQ(reader.get(), answer);
    }
    c.check(directory_);
    EXPECT_EQ(names(), c.names);
  }
}

TEST_F(OutputFile, AsRootADeviceNodeIsWrittenThroughNotReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device node takes root";
  const fs::path node = directory_ / "null";
  ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  ASSERT_TRUE(ostrel_cli::write_output(node, write_bytes));
  struct stat status {};
  ASSERT_EQ(::lstat(node.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  // Type and device numbers are both compared, so neither a regular file nor another device in its
  // place would pass.
  EXPECT_EQ(status.st_rdev, ::makedev(1, 3));
  EXPECT_EQ(names(), std::set<std::string>{"null"});
}

TEST_F(OutputFile, RefusesWhatItCannotWriteAndLeavesNothing) {
  struct Case {
    std::string name;
    std::function<fs::path(const fs::path&)> set_up;
    // Only the end is compared, because the message also holds a path that differs from run to
    // run.
    std::string message_end;
    std::set<std::string> names;
  };
  const std::vector<Case> cases = {
      {"a loop of links",
       [](const fs::path& d) {
         // a leads to b and b back to a, so following the links never reaches a file.
         fs::create_symlink("b", d / "a");
         fs::create_symlink("a", d / "b");
         return d / "a";
       },
       ": Too many levels of symbolic links",
       {"a", "b"}},
      {"a link to a directory",
       [](const fs::path& d) {
         fs::create_directories(d / "sub");
         fs::create_symlink("sub", d / "link");
         return d / "link";
       },
       ": it is a directory",
       {"link", "sub"}},
      {"a name longer than a name may be",
       [](const fs::path& d) { return d / std::string(NAME_MAX + 1, 'n'); },
       ": File name too long",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(directory_);
    fs::create_directories(directory_);
    const fs::path path = c.set_up(directory_);
    const auto written = ostrel_cli::write_output(path, write_bytes);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().ends_with(c.message_end)) << written.error();
    // The links and folders that were set up must survive the refusal, and nothing may be added to
    // them.
    EXPECT_EQ(names(), c.names);
  }
}

TEST_F(OutputFile, AFileThisProcessMayNotWriteIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  const fs::path target = directory_ / "answer.txt";
  std::ofstream(target) << "old";
  // The folder itself stays writable, so a rename over the file would succeed. The refusal
  // therefore depends on the file's own permission being checked.
  fs::permissions(target, fs::perms::owner_read);
  const auto written = ostrel_cli::write_output(target, write_bytes);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "cannot write " + target.string() + ": Permission denied");
  EXPECT_EQ(read(target), "old");
}

// A signal that ends the process in the middle of the answer: the process ends by that signal,
// the temporary file is gone and the old answer stays. The writer raises the signal itself, so
// that it comes exactly there.
TEST_F(OutputFile, ASignalDuringTheWriteLeavesNoTemporaryFile) {
  const fs::path target = directory_ / "answer.txt";
  // By default each of these signals ends a process. The old content is written again for each
  // one, so one round cannot lean on the last.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signal));
    std::ofstream(target) << "old";
    // The child must die by the signal itself, so cleaning up and then exiting normally would
    // fail. Status 0 or 3 would mean that the signal was survived and write_output returned.
    EXPECT_EXIT(
        {
          const auto written = ostrel_cli::write_output(target, [&](std::ostream& out) {
            // One mebibyte and a flush, so that a good part of the answer has left the stream
            // before the signal comes.
            out << std::string(std::size_t{1} << 20, 'x');
            out.flush();
            ::raise(signal);
          });
          std::exit(written ? 0 : 3);
        },
        ::testing::KilledBySignal(signal), "");
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(names(), std::set<std::string>{"answer.txt"});
  }
}

}  // namespace

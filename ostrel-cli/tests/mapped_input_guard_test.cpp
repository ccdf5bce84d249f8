/*
 * Checks that reading a memory-mapped input which has shrunk since it was mapped ends the process
 * with a message naming that input, not with a bare bus error. A test maps and truncates its files
 * first, then registers and reads the mapping inside the child process of EXPECT_EXIT, so the
 * registrations end with that child and the next statement starts without them. The byte read
 * becomes the child's exit status: if the read went through, the status would be 120, the code of
 * 'x', and not the expected 1. The last tests cover faults that belong to no input, and what a
 * fault in the middle of writing an answer leaves on disk.
 */
#include "mapped_input_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "output.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSize = std::size_t{64} << 10;

// Files of 64 KiB mapped read-only, then cut to nothing: reading them raises SIGBUS.
class MappedInputGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("ostrel-guard-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Maps a new file `name` of `kSize` bytes and cuts it to nothing.
  const char* shrunk_mapping(const std::string& name) const {
    // The order matters: the file must have its full size when it is mapped, and must be cut only
    // afterwards. The mapping is left in place, as the child that reads it inherits it from this
    // process.
    const fs::path path = directory_ / name;
    // The unnamed stream is destroyed at the end of this statement, so all 65536 bytes are in the
    // file before it is opened for mapping.
    std::ofstream(path, std::ios::binary) << std::string(kSize, 'x');
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    void* mapping = ::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, fd, 0);
    EXPECT_NE(mapping, MAP_FAILED);
    ::close(fd);
    // The mapping stays valid after close and after the cut, but no page of it has file data
    // behind it now, so a load at any offset faults.
    fs::resize_file(path, 0);
    return static_cast<const char*>(mapping);
  }

  static int read_byte(const char* mapping, std::size_t at) {
    // Volatile forces a real load here.
    return static_cast<const volatile char*>(mapping)[at];
  }

  fs::path directory_;
};

std::string changed(const fs::path& path) {
  // Anchored at both ends, so this one line has to be the whole of what the child writes to
  // stderr.
  return "^ostrel: " + path.string() + ": the file changed while it was being read\n$";
}

TEST_F(MappedInputGuard, AFaultInAGuardedRangeNamesItsFile) {
  const char* first = shrunk_mapping("first.json");
  const char* second = shrunk_mapping("second.json");
  EXPECT_EXIT(
      {
        ostrel_cli::guard_mapped_range(first, kSize, (directory_ / "first.json").string());
        ostrel_cli::guard_mapped_range(second, kSize, (directory_ / "second.json").string());
        std::exit(read_byte(second, kSize / 2));
      },
      ::testing::ExitedWithCode(1), changed(directory_ / "second.json"));
  // Offset 65535 is the last byte of a range of 65536, so the end of the range is covered, and the
  // range registered first is still found after a second one.
  EXPECT_EXIT(
      {
        ostrel_cli::guard_mapped_range(first, kSize, (directory_ / "first.json").string());
        ostrel_cli::guard_mapped_range(second, kSize, (directory_ / "second.json").string());
        std::exit(read_byte(first, kSize - 1));
      },
      ::testing::ExitedWithCode(1), changed(directory_ / "first.json"));
}

TEST_F(MappedInputGuard, AFaultWhileAFileLoadsNamesThatFile) {
  const char* mapping = shrunk_mapping("report.json");
  EXPECT_EXIT(
      {
        const ostrel_cli::FileBeingLoaded loading((directory_ / "report.json").string());
        std::exit(read_byte(mapping, 0));
      },
      ::testing::ExitedWithCode(1), changed(directory_ / "report.json"));
  // A guarded range is preferred to the file being loaded.
  EXPECT_EXIT(
      {
        const ostrel_cli::FileBeingLoaded loading("another.json");
        ostrel_cli::guard_mapped_range(mapping, kSize, (directory_ / "report.json").string());
        std::exit(read_byte(mapping, 0));
      },
      ::testing::ExitedWithCode(1), changed(directory_ / "report.json"));
}

// What a fault no input claims ends in is whatever handled it before the guard: the system's
// default, or the address sanitizer's report when the tests run under it.
#if defined(__SANITIZE_ADDRESS__)
// It exits or aborts as ASAN_OPTIONS say; its report tells it from any other end.
const auto kDefaultFaultEnd = [](int status) {
  // A read that went through would exit with 120 and satisfy this condition, which is why the
  // report's text is matched as well.
  return (WIFEXITED(status) && WEXITSTATUS(status) != 0) ||
         (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
};
constexpr const char* kDefaultFaultText = "AddressSanitizer: BUS";
#else
const auto kDefaultFaultEnd = ::testing::KilledBySignal(SIGBUS);
constexpr const char* kDefaultFaultText = "";
#endif

TEST_F(MappedInputGuard, AFaultOutsideEveryInputKeepsItsDefault) {
  const char* mapping = shrunk_mapping("report.json");
  // Both claims are withdrawn before the read: the range by the call, the file being loaded by the
  // end of its inner block.
  EXPECT_EXIT(
      {
        ostrel_cli::guard_mapped_range(mapping, kSize, "report.json");
        ostrel_cli::unguard_mapped_range(mapping);
        { const ostrel_cli::FileBeingLoaded loading("report.json"); }
        std::exit(read_byte(mapping, 0));
      },
      kDefaultFaultEnd, kDefaultFaultText);
  // The guarded range runs from offset 4096 to 65535; offset 0 lies below it, though it is in the
  // same mapping.
  EXPECT_EXIT(
      {
        ostrel_cli::guard_mapped_range(mapping + 4096, kSize - 4096, "report.json");
        std::exit(read_byte(mapping, 0));
      },
      kDefaultFaultEnd, kDefaultFaultText);
}

// The fault comes while an answer is being written: its temporary file goes too.
TEST_F(MappedInputGuard, AFaultLeavesNoTemporaryOutput) {
  const char* mapping = shrunk_mapping("report.json");
  const fs::path answer = directory_ / "answer.txt";
  std::ofstream(answer) << "earlier";
  EXPECT_EXIT(
      {
        ostrel_cli::guard_mapped_range(mapping, kSize, "report.json");
        const auto written = ostrel_cli::write_output(answer, [&](std::ostream& out) {
          out << "part of it";
          // Pushes the first part out of the stream's buffer before the fault.
          out.flush();
          out << read_byte(mapping, 100);
        });
        std::exit(written ? 0 : 3);
      },
      ::testing::ExitedWithCode(1), "the file changed while it was being read");
  // An exact set: an extra name would be a temporary file left behind.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory_)) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"answer.txt", "report.json"}));
  std::ifstream in(answer);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "earlier");
}

}  // namespace

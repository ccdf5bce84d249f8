// Files on disk for the tests of reading them: a directory of its own for each test, and how much
// of a file mapped into this process the process holds.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ostrel_io_test {

class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::temp_directory_path() /
                 ("ostrel-io-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  /// Returns the path of a new file `name` in the test's directory that holds `contents`.
  std::filesystem::path file(std::string_view name, std::string_view contents) const {
    const auto path = directory_ / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::filesystem::path directory_;
};

/// The most that reading one page of a mapped file may map in again behind it: a fault maps a
/// whole large folio of the page cache where it can, released pages included, and folios go up
/// to a huge page, 2 MiB. A pass that releases behind it holds this much more than its stretch.
inline constexpr std::size_t kRefaultedBehind = std::size_t{2} << 20;

/// Returns the bytes of the mapping that starts at `start` that are resident in this process, as
/// /proc/self/smaps tells them; fails the test when there is no such mapping.
inline std::size_t resident_bytes(const void* start) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(start);
  std::ifstream smaps("/proc/self/smaps");
  bool in_mapping = false;
  for (std::string line; std::getline(smaps, line);) {
    // A mapping opens with its address range, "7f12a000-7f12b000 r--p ..."; its fields follow
    // as "Name: value" lines.
    std::uintptr_t begin = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), begin, 16);
    if (error == std::errc() && end != line.data() + line.size() && *end == '-') {
      in_mapping = begin == wanted;
    } else if (in_mapping && line.starts_with("Rss:")) {
      const std::size_t digits = line.find_first_of("0123456789");
      std::size_t kib = 0;
      std::from_chars(line.data() + digits, line.data() + line.size(), kib);
      return kib * 1024;
    }
  }
  ADD_FAILURE() << "no mapping starts at " << start;
  return 0;
}

}  // namespace ostrel_io_test

#include "output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        fs::temp_directory_path() /
        ("ostrel-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Only the target itself may be left behind: no temporary file.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory_), {}));
  }

  fs::path directory_;
};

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
  EXPECT_EQ(entries(), 0u);
}

}  // namespace

// Runs the `ostrel` command as a user runs it: a process, its exit status, its output and files,
// in a scratch folder of its own per test.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel_test {

struct Outcome {
  int status = -1;  ///< the exit status, or -1 when a signal ended the command
  std::string out;
  std::string err;
  int signal = 0;  ///< the signal that ended the command, if one did
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string shell_quoted(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class CliProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = std::filesystem::temp_directory_path() /
               (std::string("ostrel-cli-") +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                std::to_string(::getpid()));
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
  }
  void TearDown() override { std::filesystem::remove_all(scratch_); }

  Outcome run(const std::vector<std::string>& args) const {
    return run_program(OSTREL_BINARY, args);
  }

  /// Runs `binary` with `args`, its standard input read from `input` (the null device when
  /// empty), for at most two minutes: a command that hangs is killed and its status is 137.
  /// `shell_prefix` goes in front of the command, as in "ulimit -f 64; ".
  Outcome run_program(const std::string& binary, const std::vector<std::string>& args,
                      const std::filesystem::path& input = {},
                      const std::string& shell_prefix = {}) const {
    std::string command = shell_prefix + "exec timeout -s KILL 120 " + shell_quoted(binary);
    for (const auto& arg : args) command += " " + shell_quoted(arg);
    const std::filesystem::path out = scratch_ / "stdout";
    const std::filesystem::path err = scratch_ / "stderr";
    command += " <" + shell_quoted(input.empty() ? "/dev/null" : input.string()) + " >" +
               shell_quoted(out) + " 2>" + shell_quoted(err);
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err),
            WIFSIGNALED(raw) ? WTERMSIG(raw) : 0};
  }

  static std::string example(const std::string& name) {
    return std::string(OSTREL_EXAMPLES) + "/" + name;
  }

  std::filesystem::path scratch_;
};

}  // namespace ostrel_test

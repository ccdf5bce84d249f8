#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace ostrel_cli {

namespace {

std::string describe_errno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// A temporary file made with mkstemp, so that an existing file or link of a guessed name is
// never followed; removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : name_(target + ".tmp-XXXXXX") {
    const int fd = ::mkstemp(name_.data());
    if (fd < 0) {
      name_.clear();
      return;
    }
    // mkstemp makes the file private; give it the mode a plain new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  [[nodiscard]] bool made() const noexcept { return !name_.empty(); }
  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  void keep() noexcept { name_.clear(); }

 private:
  std::string name_;
};

}  // namespace

std::expected<void, std::string> write_output(const std::string& path,
                                              const std::function<void(std::ostream&)>& write) {
  if (path.empty() || path == "-") {
    write(std::cout);
    std::cout.flush();
    if (!std::cout) return std::unexpected("cannot write to standard output");
    return {};
  }
  if (std::filesystem::is_directory(path)) {
    return std::unexpected("cannot write " + path + ": it is a directory");
  }
  TemporaryFile temporary(path);
  if (!temporary.made())
    return std::unexpected(describe_errno("cannot create a file beside", path));
  {
    std::ofstream out(temporary.name(), std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(describe_errno("cannot write", path));
    try {
      write(out);
    } catch (const std::exception& error) {
      return std::unexpected("cannot write " + path + ": " + error.what());
    }
    out.flush();
    if (!out) return std::unexpected(describe_errno("cannot write", path));
  }
  if (std::rename(temporary.name().c_str(), path.c_str()) != 0) {
    return std::unexpected(describe_errno("cannot replace", path));
  }
  temporary.keep();
  return {};
}

}  // namespace ostrel_cli

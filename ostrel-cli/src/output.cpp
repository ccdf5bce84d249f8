#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <streambuf>
#include <variant>
#include <vector>

namespace ostrel_cli {

namespace {

namespace fs = std::filesystem;

std::string describe(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// Writes all of `size` bytes, through interruptions and short writes; false with errno set when
// the descriptor refuses.
bool write_all(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// A stream buffer that writes to a descriptor, bytes as they are, and keeps the first error.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd), buffer_(std::size_t{1} << 16) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  // The errno of the first write that failed, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    const auto size = static_cast<std::size_t>(count);
    if (size <= static_cast<std::size_t>(epptr() - pptr())) {
      std::memcpy(pptr(), data, size);
      pbump(static_cast<int>(size));
      return count;
    }
    // Too much for the room left: what is buffered goes first, then this straight through.
    if (!drain() || !put(data, size)) return 0;
    return count;
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return put(buffer_.data(), size);
  }

  bool put(const char* data, std::size_t size) {
    if (error_ != 0) return false;
    if (!write_all(fd_, data, size)) {
      error_ = errno;
      return false;
    }
    return true;
  }

  int fd_;
  std::vector<char> buffer_;
  int error_ = 0;
};

// Closes a descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// --- The temporary file a signal must not leave behind -------------------------------------

// Its folder's descriptor while it exists, else -1; its name, set before the descriptor.
std::atomic<int> unfinished_folder{-1};
std::array<char, NAME_MAX + 1> unfinished_name{};
static_assert(std::atomic<int>::is_always_lock_free);

// The signals whose default ends the process and that a handler may catch; those that report a
// fault in the program itself are left to their default and to the sanitizers.
constexpr std::array kEndingSignals{SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                                    SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// Removes the temporary file, then ends the process by the same signal, its default restored.
void on_ending_signal(int signal) {
  remove_unfinished_output();
  ::raise(signal);  // blocked until this handler returns, then taken by the default action
}

// Catches the ending signals, once; a signal the process was started to ignore stays ignored.
void catch_ending_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const int signal : kEndingSignals) {
      struct sigaction old {};
      if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = on_ending_signal;
      ::sigemptyset(&action.sa_mask);
      action.sa_flags = static_cast<int>(SA_RESETHAND);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

// A new file in the folder `folder` named after `base`, made with O_EXCL, so that an existing
// file or link of a guessed name is never followed; removed unless it was renamed into place.
// Signals that end the process remove it too.
class TemporaryFile {
 public:
  TemporaryFile(int folder, const std::string& base) : folder_(folder) {
    // "BASE.tmp-XXXXXX", BASE shortened where the whole would be too long a name.
    constexpr std::string_view kSuffix = ".tmp-XXXXXX";
    long longest = ::fpathconf(folder, _PC_NAME_MAX);
    if (longest <= 0 || longest > NAME_MAX) longest = NAME_MAX;
    std::size_t kept = std::min(base.size(), static_cast<std::size_t>(longest) - kSuffix.size());
    // Not in the middle of a UTF-8 character.
    while (kept > 0 && kept < base.size() &&
           (static_cast<unsigned char>(base[kept]) & 0xC0) == 0x80)
      --kept;
    constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    std::mt19937_64 random((std::uint64_t{entropy()} << 32) ^ entropy() ^
                           static_cast<std::uint64_t>(::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt) {
      name_ = base.substr(0, kept) + ".tmp-";
      for (int i = 0; i < 6; ++i) name_ += kLetters[random() % kLetters.size()];
      // Private until it is complete; the mode the answer keeps is given after.
      fd_ = ::openat(folder, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd_ >= 0 || errno != EEXIST) break;
    }
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    catch_ending_signals();
    std::memcpy(unfinished_name.data(), name_.c_str(), name_.size() + 1);
    unfinished_folder.store(folder);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ < 0) return;
    ::close(fd_);
    if (!kept_) {
      unfinished_folder.store(-1);
      ::unlinkat(folder_, name_.c_str(), 0);
    }
  }

  [[nodiscard]] int fd() const noexcept { return fd_; }
  // The errno of the failure to make it, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

  // Renames it to `base` in its folder; errno is set when that fails.
  bool rename_to(const std::string& base) {
    if (::renameat(folder_, name_.c_str(), folder_, base.c_str()) != 0) return false;
    kept_ = true;
    unfinished_folder.store(-1);
    return true;
  }

 private:
  int folder_;
  std::string name_;
  int fd_ = -1;
  int error_ = 0;
  bool kept_ = false;
};

// --- Where the answer goes ---------------------------------------------------------------------

// One of this process's open descriptors.
struct OpenDescriptor {
  int fd;
};
// A device, FIFO or socket, at the end of the links.
struct Special {
  std::string path;
};
// A regular file at the end of the links, or the place of a new one.
struct RegularFile {
  std::string path;
  std::optional<struct stat> existing;
};
using Destination = std::variant<OpenDescriptor, Special, RegularFile>;

// The descriptor that `path` names when it is one of this process's /proc/PID/fd/N entries,
// reached by any name (/dev/stdout, /dev/fd/N, /proc/self/fd/N).
std::optional<int> own_descriptor(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name.size() > 9 ||
      name.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  std::error_code error;
  const fs::path folder =
      fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), error);
  if (error || folder != fs::path("/proc") / std::to_string(::getpid()) / "fd") return std::nullopt;
  const int fd = std::stoi(name);
  if (::fcntl(fd, F_GETFD) == -1) return std::nullopt;
  return fd;
}

// Follows the links of `path` to what it names in the end.
std::expected<Destination, std::string> destination(const std::string& path) {
  constexpr int kMostLinks = 40;  // as the kernel allows in one path
  fs::path current = path;
  for (int link = 0; link <= kMostLinks; ++link) {
    if (const auto fd = own_descriptor(current)) return OpenDescriptor{*fd};
    struct stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return RegularFile{current.string(), std::nullopt};
      return std::unexpected(describe("cannot write", path, errno));
    }
    if (S_ISLNK(status.st_mode)) {
      std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX),
                         '\0');
      const ssize_t size = ::readlink(current.c_str(), target.data(), target.size());
      if (size < 0) return std::unexpected(describe("cannot write", path, errno));
      target.resize(static_cast<std::size_t>(size));
      current = current.parent_path() / target;  // an absolute target replaces the whole
      continue;
    }
    if (S_ISDIR(status.st_mode))
      return std::unexpected("cannot write " + path + ": it is a directory");
    if (S_ISREG(status.st_mode)) return RegularFile{current.string(), status};
    return Special{current.string()};
  }
  return std::unexpected(describe("cannot write", path, ELOOP));
}

// Writes the answer to `fd` as it comes.
std::expected<void, std::string> write_through(int fd, const std::string& path,
                                               const std::function<void(std::ostream&)>& write) {
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  try {
    write(out);
  } catch (const std::exception& error) {
    return std::unexpected("cannot write " + path + ": " + error.what());
  }
  out.flush();
  if (buffer.error() != 0) return std::unexpected(describe("cannot write", path, buffer.error()));
  if (!out) return std::unexpected("cannot write " + path);
  return {};
}

// Copies the whole of `from` over `to`, whose length it then takes.
bool copy_all(int from, int to) {
  std::vector<char> chunk(std::size_t{1} << 20);
  if (::lseek(from, 0, SEEK_SET) != 0) return false;
  off_t length = 0;
  for (;;) {
    const ssize_t got = ::read(from, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return ::ftruncate(to, length) == 0;
    if (!write_all(to, chunk.data(), static_cast<std::size_t>(got))) return false;
    length += got;
  }
}

std::expected<void, std::string> replace_file(const std::string& shown, const RegularFile& file,
                                              const std::function<void(std::ostream&)>& write) {
  const fs::path target = file.path;
  const std::string base = target.filename().string();
  if (base.empty() || base == "." || base == "..") {
    return std::unexpected("cannot write " + shown + ": it is a directory");
  }
  if (file.existing && ::access(file.path.c_str(), W_OK) != 0) {
    return std::unexpected(describe("cannot write", shown, errno));
  }
  const Descriptor folder(::open(target.has_parent_path() ? target.parent_path().c_str() : ".",
                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0)
    return std::unexpected(describe("cannot create a file beside", shown, errno));
  TemporaryFile temporary(folder.get(), base);
  if (temporary.fd() < 0) {
    return std::unexpected(describe("cannot create a file beside", shown, temporary.error()));
  }
  if (file.existing) {
    // Owner first: changing it clears the set-user and set-group bits the mode then restores.
    [[maybe_unused]] const int owned =
        ::fchown(temporary.fd(), file.existing->st_uid, file.existing->st_gid);
    ::fchmod(temporary.fd(), file.existing->st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(temporary.fd(), 0666 & ~mask);
  }
  if (auto written = write_through(temporary.fd(), shown, write); !written) return written;
  // On the disk before it takes the old file's place: a power loss must not leave an empty file.
  if (::fsync(temporary.fd()) != 0) return std::unexpected(describe("cannot write", shown, errno));

  if (file.existing && file.existing->st_nlink > 1) {
    // A rename would cut this name from the others; the complete answer is copied over instead.
    const Descriptor out(::open(file.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (out.get() < 0 || !copy_all(temporary.fd(), out.get()) || ::fsync(out.get()) != 0) {
      return std::unexpected(describe("cannot write", shown, errno));
    }
    return {};
  }
  if (!temporary.rename_to(base)) return std::unexpected(describe("cannot replace", shown, errno));
  // The rename itself on the disk; only a hint, as some file systems cannot sync a folder.
  const Descriptor synced(::open(target.has_parent_path() ? target.parent_path().c_str() : ".",
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.get() >= 0) ::fsync(synced.get());
  return {};
}

}  // namespace

void remove_unfinished_output() noexcept {
  const int saved = errno;
  const int folder = unfinished_folder.exchange(-1);
  if (folder >= 0) ::unlinkat(folder, unfinished_name.data(), 0);
  errno = saved;
}

std::expected<void, std::string> write_output(const std::string& path,
                                              const std::function<void(std::ostream&)>& write) {
  if (path.empty() || path == "-") {
    write(std::cout);
    std::cout.flush();
    if (!std::cout) return std::unexpected("cannot write to standard output");
    return {};
  }
  const auto target = destination(path);
  if (!target) return std::unexpected(target.error());
  if (const auto* open = std::get_if<OpenDescriptor>(&*target)) {
    return write_through(open->fd, path, write);
  }
  if (const auto* special = std::get_if<Special>(&*target)) {
    const Descriptor out(::open(special->path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (out.get() < 0) return std::unexpected(describe("cannot write", path, errno));
    return write_through(out.get(), path, write);
  }
  return replace_file(path, std::get<RegularFile>(*target), write);
}

}  // namespace ostrel_cli

#include "input_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <system_error>
#include <utility>

namespace ostrel_io::detail {

namespace {

Error io_error(const std::filesystem::path& path, std::string_view action, int code) {
  return {ErrorKind::Io, path.string() + ": cannot " + std::string(action) + ": " +
                             std::generic_category().message(code)};
}

// Closes the descriptor on every way out of `read_file`.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// Reads until `size` bytes are in `out` or the file ends; returns the number read, or -1 with
// errno set.
ssize_t read_fully(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

InputText InputText::borrow(std::string_view text) noexcept { return InputText(text); }

void InputText::Unmap::operator()(const char* mapping) const noexcept {
  ::munmap(const_cast<char*>(mapping), size);
}

void InputText::begin_pass() noexcept {
  released_ = 0;
  // The new pass faults in what it reads again; whatever else is still mapped is of no use.
  if (mapping_) ::madvise(const_cast<char*>(mapping_.get()), size_, MADV_DONTNEED);
}

void InputText::release_pages(std::size_t offset) noexcept {
  const std::size_t end = offset / page_size_ * page_size_;
  if (end <= released_) return;
  // Only a hint: should it fail, the pages stay until the text is unmapped.
  ::madvise(const_cast<char*>(mapping_.get()) + released_, end - released_, MADV_DONTNEED);
  released_ = end;
}

std::size_t InputText::release_range(std::size_t begin, std::size_t end) const noexcept {
  if (!mapping_) return begin;
  const std::size_t first = (begin + page_size_ - 1) / page_size_ * page_size_;
  const std::size_t last = std::min(end, size_) / page_size_ * page_size_;
  if (last <= first) return begin;
  ::madvise(const_cast<char*>(mapping_.get()) + first, last - first, MADV_DONTNEED);
  return last;
}

simdjson::padded_string_view InputText::padded(std::size_t begin, std::size_t end,
                                               std::string& scratch) const {
  if (end + simdjson::SIMDJSON_PADDING <= readable_) {
    return simdjson::padded_string_view(text().data() + begin, end - begin, readable_ - begin);
  }
  scratch.reserve(end - begin + simdjson::SIMDJSON_PADDING);  // one copy, not two
  scratch.assign(text().substr(begin, end - begin));
  scratch.append(simdjson::SIMDJSON_PADDING, '\0');
  return simdjson::padded_string_view(scratch.data(), end - begin, scratch.size());
}

std::expected<InputText, Error> InputText::read_stream(std::istream& input) {
  std::string storage;
  char chunk[1 << 16];
  while (input.read(chunk, sizeof chunk) || input.gcount() > 0) {
    storage.append(chunk, static_cast<std::size_t>(input.gcount()));
  }
  if (input.bad()) return std::unexpected(Error{ErrorKind::Io, "reading the input failed"});
  const std::size_t size = storage.size();
  storage.append(simdjson::SIMDJSON_PADDING, '\0');
  return InputText(std::move(storage), size);
}

std::expected<InputText, Error> InputText::read_file(const std::filesystem::path& path,
                                                     std::size_t release_stretch) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(io_error(path, "open", errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(io_error(path, "read", errno));
  if (S_ISDIR(status.st_mode)) return std::unexpected(io_error(path, "read", EISDIR));

  if (!S_ISREG(status.st_mode) || status.st_size == 0) {
    // A pipe or device tells no size, nor do the special files that call themselves regular
    // and empty (those of /proc): read it in chunks.
    std::string storage;
    for (;;) {
      const std::size_t used = storage.size();
      storage.resize_and_overwrite(used + (1 << 16), [](char*, std::size_t size) { return size; });
      const ssize_t got = read_fully(file.get(), storage.data() + used, 1 << 16);
      if (got < 0) return std::unexpected(io_error(path, "read", errno));
      storage.resize(used + static_cast<std::size_t>(got));
      if (got < (1 << 16)) break;
    }
    const std::size_t size = storage.size();
    storage.append(simdjson::SIMDJSON_PADDING, '\0');
    return InputText(std::move(storage), size);
  }

  const auto size = static_cast<std::size_t>(status.st_size);
  if (size > 0) {
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (mapping != MAP_FAILED) {
      ::madvise(mapping, size, MADV_SEQUENTIAL);
      return InputText(static_cast<const char*>(mapping), size,
                       static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)),
                       std::max<std::size_t>(release_stretch, 1));
    }
    // Not every file system maps files, nor is there always room for the whole file; its own
    // faults show when it is read.
  }

  std::string storage;
  int read_error = 0;
  std::size_t got = 0;
  // Read straight into the buffer that will be parsed; only the padding is ever written twice.
  storage.resize_and_overwrite(size + simdjson::SIMDJSON_PADDING, [&](char* data, std::size_t n) {
    const ssize_t result = read_fully(file.get(), data, size);
    if (result < 0) {
      read_error = errno;
      return std::size_t{0};
    }
    got = static_cast<std::size_t>(result);
    std::memset(data + got, 0, n - got);
    return got + simdjson::SIMDJSON_PADDING;
  });
  if (read_error != 0) return std::unexpected(io_error(path, "read", read_error));
  return InputText(std::move(storage), got);
}

bool is_blank(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

Error empty_input_error() { return {ErrorKind::Syntax, "the input is empty"}; }

Error syntax_error(std::string_view text, std::size_t offset, std::string_view what,
                   std::string_view detail) {
  offset = std::min(offset, text.size());
  const std::string_view before = text.substr(0, offset);
  const std::size_t line_start = before.rfind('\n') + 1;  // 0 when there is no line feed
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  // Continuation bytes (10xxxxxx) belong to the character before them.
  const auto column =
      1 + std::count_if(before.begin() + static_cast<std::ptrdiff_t>(line_start), before.end(),
                        [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  std::string message = std::string(what) + " at byte " + std::to_string(offset) + " (line " +
                        std::to_string(line) + ", column " + std::to_string(column) + ")";
  if (!detail.empty()) {
    message += ": ";
    message += detail;
  }
  return {ErrorKind::Syntax, std::move(message)};
}

Error in_file(Error error, const std::filesystem::path& path) {
  error.message = path.string() + ": " + error.message;
  return error;
}

}  // namespace ostrel_io::detail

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

#include "binary_layout.h"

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

constexpr std::size_t kChunk = std::size_t{1} << 16;

// A text read chunk by chunk: the chunks go straight into the buffer that will be parsed, and
// reading stops after the first chunk when it holds a NUL byte, which no JSON text holds: an
// endless stream of them, as /dev/zero gives, ends at once. Later chunks are read to the end
// whatever they hold, so that the parser finds the first problem of the whole text, as it does in
// a text read whole; `early_error` looks at the first chunk of every text alike.
class ChunkedText {
 public:
  // Room for the next chunk, to be filled and then `commit`ed.
  char* room() {
    storage_.resize_and_overwrite(size_ + kChunk, [](char*, std::size_t n) { return n; });
    return storage_.data() + size_;
  }

  // Takes the `got` bytes written into `room()`; false when reading should stop at a NUL byte.
  // A binary table holds NUL bytes of its own and is read whole.
  bool commit(std::size_t got) {
    const bool first = size_ == 0;
    const char* const chunk = storage_.data() + size_;
    size_ += got;
    if (!first || std::string_view(chunk, got).starts_with(binary::kMagic)) return true;
    if (const void* nul = std::memchr(chunk, '\0', got)) {
      nul_byte_ = static_cast<std::size_t>(static_cast<const char*>(nul) - chunk);
    }
    return !nul_byte_;
  }

  [[nodiscard]] InputText finish() && {
    storage_.resize(size_);
    storage_.append(simdjson::SIMDJSON_PADDING, '\0');
    return InputText::from_buffer(std::move(storage_), size_, nul_byte_);
  }

 private:
  std::string storage_;
  std::size_t size_ = 0;
  std::optional<std::size_t> nul_byte_;
};

// Reads `fd` to its end, or stops for a NUL byte as `ChunkedText` does.
std::expected<InputText, Error> read_chunks(int fd, const std::filesystem::path& path) {
  ChunkedText text;
  for (;;) {
    const ssize_t got = read_fully(fd, text.room(), kChunk);
    if (got < 0) return std::unexpected(io_error(path, "read", errno));
    if (!text.commit(static_cast<std::size_t>(got)) || static_cast<std::size_t>(got) < kChunk) {
      break;
    }
  }
  return std::move(text).finish();
}

}  // namespace

InputText InputText::from_buffer(std::string storage, std::size_t size,
                                 std::optional<std::size_t> nul_byte) noexcept {
  return InputText(std::move(storage), size, nul_byte);
}

InputText InputText::borrow(std::string_view text) noexcept { return InputText(text); }

void InputText::Unmap::operator()(const char* mapping) const noexcept {
  ::munmap(const_cast<char*>(mapping), size);
}

void InputText::map_whole() const noexcept {
#ifdef MADV_POPULATE_READ
  // One call instead of a fault every few pages: opening a binary table of 36.7 MiB, whose check
  // sums read it whole, took 25 ms faulted and 21 ms populated (python/bench/fleet.py's
  // profiles). Kernels before 5.14 refuse the advice, and pages past a shrunk file's end fail it:
  // both are left to the reads, as without it.
  if (mapping_) ::madvise(const_cast<char*>(mapping_.get()), size_, MADV_POPULATE_READ);
#endif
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
  ChunkedText text;
  // A stream tells no reason when it fails; the read under it leaves one in errno.
  errno = 0;
  for (;;) {
    input.read(text.room(), static_cast<std::streamsize>(kChunk));
    const auto got = static_cast<std::size_t>(input.gcount());
    if (!text.commit(got) || got < kChunk) break;
  }
  if (input.bad()) {
    const int reason = errno;
    std::string message = "reading the input failed";
    if (reason != 0) message += ": " + std::generic_category().message(reason);
    return std::unexpected(Error{ErrorKind::Io, std::move(message)});
  }
  return std::move(text).finish();
}

std::expected<InputText, Error> InputText::read_file(const std::filesystem::path& path,
                                                     std::size_t release_stretch) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(io_error(path, "open", errno));
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(io_error(path, "read", errno));
  if (S_ISDIR(status.st_mode)) return std::unexpected(io_error(path, "read", EISDIR));

  // A pipe or device tells no size, nor do the files of /proc, whose text is made as they are
  // read: read them in chunks.
  if (!S_ISREG(status.st_mode) || status.st_size == 0) return read_chunks(file.get(), path);

  const auto size = static_cast<std::size_t>(status.st_size);
  void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
  if (mapping != MAP_FAILED) {
    ::madvise(mapping, size, MADV_SEQUENTIAL);
    return InputText(static_cast<const char*>(mapping), size,
                     static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)),
                     std::max<std::size_t>(release_stretch, 1));
  }
  // Not every file system maps files, nor is there always room for the whole file; its own
  // faults show when it is read.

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
  return InputText(std::move(storage), got, std::nullopt);
}

bool is_blank(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

Error empty_input_error() { return {ErrorKind::Syntax, "the input is empty"}; }

std::string describe_byte(std::string_view document, std::size_t offset) {
  if (offset >= document.size()) return "unexpected end of input";
  const auto byte = static_cast<unsigned char>(document[offset]);
  if (byte > 0x20 && byte < 0x7F) return std::string("unexpected '") + document[offset] + "'";
  constexpr char kHex[] = "0123456789abcdef";
  return std::string("unexpected byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

std::optional<Error> early_error(const InputText& input) {
  const std::string_view text = input.text();
  // Byte order marks: a text in UTF-16 or UTF-32 is no UTF-8 from its first byte on.
  struct Mark {
    std::string_view bytes;
    std::string_view encoding;
  };
  using namespace std::string_view_literals;
  constexpr Mark kMarks[] = {
      {"\xFF\xFE\x00\x00"sv, "UTF-32 (little-endian)"},
      {"\x00\x00\xFE\xFF"sv, "UTF-32 (big-endian)"},
      {"\xFF\xFE"sv, "UTF-16 (little-endian)"},
      {"\xFE\xFF"sv, "UTF-16 (big-endian)"},
  };
  for (const Mark& mark : kMarks) {
    if (text.starts_with(mark.bytes)) {
      return syntax_error(text, 0, "invalid UTF-8",
                          "the text starts with the byte order mark of " +
                              std::string(mark.encoding) + "; expected UTF-8");
    }
  }
  if (text.starts_with("\xEF\xBB\xBF")) {
    return syntax_error(text, 0, "invalid JSON", "a byte order mark, which JSON text has none of");
  }
  // Every JSON value begins with one of these; a byte of 0x80 or above is left to the parser,
  // which tells bytes that are not UTF-8 from characters that are.
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first != std::string_view::npos) {
    const auto byte = static_cast<unsigned char>(text[first]);
    if (byte < 0x80 &&
        std::string_view("{[\"-0123456789tfn").find(text[first]) == std::string_view::npos) {
      return syntax_error(text, first, "invalid JSON", describe_byte(text, first));
    }
  }
  // A NUL byte where reading stopped, or in the first chunk of a text read whole: text in
  // UTF-16 or UTF-32 without a mark, or no text at all, is told at once, not after a pass over
  // all of it.
  std::optional<std::size_t> nul = input.nul_byte();
  if (!nul) {
    const std::size_t found = text.substr(0, kChunk).find('\0');
    if (found != std::string_view::npos) nul = found;
  }
  if (nul) return syntax_error(text, *nul, "invalid JSON", describe_byte(text, *nul));
  return std::nullopt;
}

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

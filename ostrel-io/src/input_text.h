// The bytes of one document, as one contiguous text: borrowed from the caller, read from a stream
// into a buffer followed by the zero padding that simdjson may read past the end, or a file mapped
// read-only, whose pages the passes over it let go behind them. Also the wording of errors that
// point at a byte of the text.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ostrel_io/error.h"

namespace ostrel_io::detail {

class InputText {
 public:
  /// Bytes a pass over a mapped file moves on between two releases of the pages behind it: few
  /// enough calls to cost nothing, a window small beside any report worth mapping.
  static constexpr std::size_t kReleaseStretch = std::size_t{64} << 20;

  /// Returns the first `size` bytes of `storage` as the text, followed there by at least
  /// SIMDJSON_PADDING zero bytes; `nul_byte` as `nul_byte()` tells it.
  [[nodiscard]] static InputText from_buffer(std::string storage, std::size_t size,
                                             std::optional<std::size_t> nul_byte) noexcept;
  /// Returns `text` as it is, without a copy; it must outlive the result.
  [[nodiscard]] static InputText borrow(std::string_view text) noexcept;
  /// Returns the rest of `input`, or an `ErrorKind::Io` error "reading the input failed" (with
  /// ": REASON" when the read under the stream left one in errno) when the stream fails. Reading
  /// stops after the first chunk of 64 KiB when that holds a NUL byte, which no JSON text holds
  /// (see `nul_byte`): an endless stream of them, as /dev/zero gives, ends at once. A binary
  /// table (its first bytes are the binary magic) is read whole.
  [[nodiscard]] static std::expected<InputText, Error> read_stream(std::istream& input);
  /// Returns the contents of the file at `path`, or an `ErrorKind::Io` error (missing file,
  /// directory, read failure) whose message starts with `path`. A regular file is mapped
  /// read-only and `release_before` lets its pages go, once a pass has moved `release_stretch`
  /// bytes on; one that cannot be mapped (a file system without mappings) is read into one
  /// padded buffer. A pipe, a device, or a file that tells a size of 0 (as those of /proc do) is
  /// read to its end in chunks, stopping as `read_stream` does at a NUL byte. The file must not
  /// shrink while mapped: reading a page that is gone ends the process.
  [[nodiscard]] static std::expected<InputText, Error> read_file(
      const std::filesystem::path& path, std::size_t release_stretch = kReleaseStretch);

  // A mapping is unmapped once, by whichever text holds it last.
  InputText(InputText&&) noexcept = default;
  InputText& operator=(InputText&&) noexcept = default;

  /// Returns where the first NUL byte lies when reading stopped after the first chunk for it,
  /// leaving the rest unread; the text then holds that chunk.
  [[nodiscard]] std::optional<std::size_t> nul_byte() const noexcept { return nul_byte_; }
  /// Returns whether the text is a file mapped into memory, rather than bytes in a buffer.
  [[nodiscard]] bool mapped() const noexcept { return static_cast<bool>(mapping_); }
  /// Maps every page of a mapped text at once, for a text about to be read whole; a hint that
  /// may do nothing.
  void map_whole() const noexcept;

  /// The document's bytes.
  [[nodiscard]] std::string_view text() const noexcept {
    return {mapping_ ? mapping_.get() : borrowed_ != nullptr ? borrowed_ : storage_.data(), size_};
  }

  /// Returns the bytes [`begin`, `end`) of the text ready for simdjson, which reads up to
  /// SIMDJSON_PADDING bytes past the end: in place when that much of the text or of the padding
  /// follows them, else copied into `scratch`. So a borrowed or mapped text is copied only for a
  /// piece that ends right before its end.
  [[nodiscard]] simdjson::padded_string_view padded(std::size_t begin, std::size_t end,
                                                    std::string& scratch) const;

  /// Starts a pass over the text from the front, releasing what earlier passes left of a mapped
  /// text; see `release_before`.
  void begin_pass() noexcept;

  /// Tells a mapped text that the current pass over it will not come back before `offset`: once
  /// the pass has moved `release_stretch` bytes on since the last release, the whole pages behind
  /// it are dropped from the process. They stay in the page cache, and reading them again reads
  /// the file again, so this changes nothing that `text()` gives. No effect on other texts.
  void release_before(std::size_t offset) noexcept {
    if (offset >= released_ && offset - released_ >= release_stretch_) release_pages(offset);
  }

  /// Bytes a pass moves on between two releases: `kReleaseStretch` or as `read_file` was told for
  /// a mapped text, the largest size for others.
  [[nodiscard]] std::size_t release_stretch() const noexcept { return release_stretch_; }

  /// For passes over parts of a mapped text made at once, each keeping its own place: drops the
  /// whole pages inside [`begin`, `end`) from the process, as `release_before` does, and returns
  /// the end of the last page dropped, or `begin` when none was. No effect on other texts.
  std::size_t release_range(std::size_t begin, std::size_t end) const noexcept;

 private:
  struct Unmap {
    std::size_t size;  // an initializer would make it not default-constructible inside InputText
    void operator()(const char* mapping) const noexcept;
  };

  InputText(std::string storage, std::size_t size, std::optional<std::size_t> nul_byte) noexcept
      : storage_(std::move(storage)),
        size_(size),
        readable_(storage_.size()),
        nul_byte_(nul_byte) {}
  explicit InputText(std::string_view borrowed) noexcept
      : borrowed_(borrowed.data()), size_(borrowed.size()), readable_(borrowed.size()) {}
  // Reading past the end of a mapping may fault, so only its own bytes are readable.
  InputText(const char* mapping, std::size_t size, std::size_t page_size,
            std::size_t release_stretch) noexcept
      : mapping_(mapping, Unmap{size}),
        size_(size),
        readable_(size),
        page_size_(page_size),
        release_stretch_(release_stretch) {}

  void release_pages(std::size_t offset) noexcept;

  std::string storage_;             // when owned: the text, then SIMDJSON_PADDING zero bytes
  const char* borrowed_ = nullptr;  // when borrowed: the text
  std::unique_ptr<const char, Unmap> mapping_;  // when mapped: the text
  std::size_t size_ = 0;
  std::size_t readable_ = 0;  // bytes that may be read from the text's first on
  std::size_t page_size_ = 0;
  std::size_t release_stretch_ = static_cast<std::size_t>(-1);  // never, unless mapped
  std::size_t released_ = 0;             // the pages before this were dropped in the current pass
  std::optional<std::size_t> nul_byte_;  // where reading stopped at a NUL byte
};

/// Returns whether `text` holds nothing but JSON white space (space, tab, line feed, return).
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

/// Returns the error for an input without a document: "the input is empty".
[[nodiscard]] Error empty_input_error();

/// Returns "unexpected end of input" when `offset` lies at or past the end of `document`, else
/// "unexpected 'C'" for a printable ASCII character, else "unexpected byte 0xHH".
[[nodiscard]] std::string describe_byte(std::string_view document, std::size_t offset);

/// Returns the error that the start of `input` shows at once, without a pass over the rest: a
/// byte order mark (of UTF-16 or UTF-32: "invalid UTF-8 at byte 0"; of UTF-8, which JSON text
/// does not begin with), a first character after white space that begins no JSON value, or a
/// NUL byte in the first 64 KiB, where reading stopped for it or not; a later one is the
/// parser's to find, as it is in a text read whole.
/// A text that is not blank is expected.
[[nodiscard]] std::optional<Error> early_error(const InputText& input);

/// Returns an `ErrorKind::Syntax` error "`what` at byte N (line L, column C)", followed by
/// ": `detail`" unless `detail` is empty. Lines and columns count from 1; a column counts
/// characters, not bytes.
[[nodiscard]] Error syntax_error(std::string_view text, std::size_t offset, std::string_view what,
                                 std::string_view detail);

/// Returns `error` with "`path`: " put in front of its message.
[[nodiscard]] Error in_file(Error error, const std::filesystem::path& path);

/// Returns what `parse` makes of the text of `input`, read whole, or the error of reading it.
/// `parse` takes an `InputText&` and returns a `std::expected<T, Error>`.
template <class Parse>
[[nodiscard]] std::invoke_result_t<Parse&, InputText&> parse_stream(std::istream& input,
                                                                    Parse parse) {
  auto text = InputText::read_stream(input);
  if (!text) return std::unexpected(std::move(text).error());
  return parse(*text);
}

/// Returns what `parse` makes of the text of the file at `path`, or the error of reading it;
/// either error names the file.
template <class Parse>
[[nodiscard]] std::invoke_result_t<Parse&, InputText&> parse_file(const std::filesystem::path& path,
                                                                  Parse parse) {
  auto text = InputText::read_file(path);
  if (!text) return std::unexpected(std::move(text).error());
  auto result = parse(*text);
  if (!result) return std::unexpected(in_file(std::move(result).error(), path));
  return result;
}

}  // namespace ostrel_io::detail

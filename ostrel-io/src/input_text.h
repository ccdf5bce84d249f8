// The bytes of one document, held for parsing in a single buffer followed by the zero padding
// that simdjson may read past the end; loaded from memory, a stream or a file. Also the wording of
// errors that point at a byte of the text.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel_io/error.h"

namespace ostrel_io::detail {

class InputText {
 public:
  /// Returns `text` as it is, without a copy; it must outlive the result.
  [[nodiscard]] static InputText borrow(std::string_view text) noexcept;
  /// Returns the rest of `input`, or an `ErrorKind::Io` error when the stream fails.
  [[nodiscard]] static std::expected<InputText, Error> read_stream(std::istream& input);
  /// Returns the contents of the file at `path`, read into one padded buffer, or an
  /// `ErrorKind::Io` error (missing file, directory, read failure) whose message starts with
  /// `path`.
  [[nodiscard]] static std::expected<InputText, Error> read_file(const std::filesystem::path& path);

  /// The document's bytes.
  [[nodiscard]] std::string_view text() const noexcept {
    return {borrowed_ != nullptr ? borrowed_ : storage_.data(), size_};
  }

  /// Returns the bytes [`begin`, `end`) of the text ready for simdjson, which reads up to
  /// SIMDJSON_PADDING bytes past the end: in place when that much of the text or of the padding
  /// follows them, else copied into `scratch`. So a borrowed text is copied only for a piece
  /// that ends right before its end.
  [[nodiscard]] simdjson::padded_string_view padded(std::size_t begin, std::size_t end,
                                                    std::string& scratch) const;

 private:
  InputText(std::string storage, std::size_t size) noexcept
      : storage_(std::move(storage)), size_(size), readable_(storage_.size()) {}
  explicit InputText(std::string_view borrowed) noexcept
      : borrowed_(borrowed.data()), size_(borrowed.size()), readable_(borrowed.size()) {}

  std::string storage_;  // when owned: the text, then SIMDJSON_PADDING zero bytes
  const char* borrowed_ = nullptr;
  std::size_t size_ = 0;
  std::size_t readable_ = 0;  // bytes that may be read from the text's first on
};

/// Returns whether `text` holds nothing but JSON white space (space, tab, line feed, return).
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

/// Returns the error for an input without a document: "the input is empty".
[[nodiscard]] Error empty_input_error();

/// Returns an `ErrorKind::Syntax` error "`what` at byte N (line L, column C)", followed by
/// ": `detail`" unless `detail` is empty. Lines and columns count from 1; a column counts
/// characters, not bytes.
[[nodiscard]] Error syntax_error(std::string_view text, std::size_t offset, std::string_view what,
                                 std::string_view detail);

/// Returns `error` with "`path`: " put in front of its message.
[[nodiscard]] Error in_file(Error error, const std::filesystem::path& path);

}  // namespace ostrel_io::detail

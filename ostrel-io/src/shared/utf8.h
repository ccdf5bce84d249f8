// The one UTF-8 decoder of ostrel, shared by the io library (reading and writing JSON) and the
// command (display widths, escaping): well-formed sequences only, no overlong forms, no
// surrogates, nothing beyond U+10FFFF. Never installed.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel_io::detail {

/// One character of a text.
struct Utf8Character {
  std::size_t length = 0;  ///< bytes; 0 when the bytes at the position are not UTF-8
  char32_t code = 0;       ///< the code point, when `length` is not 0

  friend bool operator==(const Utf8Character&, const Utf8Character&) = default;
};

/// Returns the character that starts at byte `at` of `text`, which must lie inside it; a length of
/// 0 when the bytes there are no well-formed UTF-8 character. Never reads past the end of `text`,
/// however a sequence is cut short.
[[nodiscard]] Utf8Character utf8_character_at(std::string_view text, std::size_t at) noexcept;

/// Returns the offset of the first byte of `text` that begins no well-formed UTF-8 character, or
/// `text.size()` when the whole of it is well-formed.
[[nodiscard]] std::size_t first_invalid_utf8(std::string_view text) noexcept;

/// Returns whether the whole of `text` is well-formed UTF-8.
[[nodiscard]] inline bool is_utf8(std::string_view text) noexcept {
  return first_invalid_utf8(text) == text.size();
}

}  // namespace ostrel_io::detail

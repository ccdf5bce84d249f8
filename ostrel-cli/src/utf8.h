// UTF-8 as the outputs require it: well-formed sequences only, no overlong forms, no surrogates,
// nothing beyond U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace ostrel_cli {

/// One character of a text.
struct Utf8Character {
  std::size_t length = 0;  ///< bytes; 0 when the bytes at the position are not UTF-8
  char32_t code = 0;       ///< the code point, when `length` is not 0
};

/// Returns the character that starts at byte `at` of `text`, which must lie inside it; a length of
/// 0 when the bytes there are no well-formed UTF-8 character.
[[nodiscard]] Utf8Character utf8_character_at(std::string_view text, std::size_t at) noexcept;

/// Returns whether the whole of `text` is well-formed UTF-8.
[[nodiscard]] bool is_utf8(std::string_view text) noexcept;

}  // namespace ostrel_cli

/*
 * Decodes single UTF-8 characters and finds where a text stops being well-formed, leaving to the
 * decoder only what the eight-byte ASCII steps cannot skip.
 */
#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace ostrel_io::detail {

Utf8Character utf8_character_at(std::string_view text, std::size_t at) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, lead};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1Fu, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0Fu, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07u, smallest = 0x10000;
  }
  // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up matched no branch above, so `length`
  // is still 0.
  if (length == 0 || text.size() - at < length) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: for E2 82 AC, `code` goes 0x2, 0x82, 0x20AC.
    code = (code << 6) | (next & 0x3Fu);
  }
  // Overlong forms and surrogates are no UTF-8.
  if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {length, code};
}

std::size_t first_invalid_utf8(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    // Most texts are ASCII: eight bytes at a time while none has its top bit set.
    while (text.size() - at >= 8) {
      std::uint64_t bytes = 0;
      std::memcpy(&bytes, text.data() + at, sizeof bytes);
      if ((bytes & 0x8080'8080'8080'8080u) != 0) break;
      at += 8;
    }
    // Steps of eight can land exactly on the end, where the decoder has no byte to read.
    if (at == text.size()) break;
    const std::size_t length = utf8_character_at(text, at).length;
    if (length == 0) return at;
    at += length;
  }
  return text.size();
}

}  // namespace ostrel_io::detail

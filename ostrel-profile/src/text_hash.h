// A hash of short byte strings for the working tables of queries and calibration: group names
// and encoded calibration keys. Read a word at a time; no state, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel_profile::detail {

/// Returns a 64-bit hash of the bytes of `text` whose upper bits are well mixed: a table of 2^k
/// slots should take its slot from the top k bits.
[[nodiscard]] inline std::uint64_t hash_text(std::string_view text) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9e37'79b9'7f4a'7c15u;
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  std::uint64_t hash = text.size() * kMultiplier;
  auto mix = [&hash](std::uint64_t word) {
    hash = (hash ^ word) * kMultiplier;
    hash ^= hash >> 32;
  };
  auto word_at = [&text](std::size_t position) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + position, kWord);
    return word;
  };
  if (text.size() >= kWord) {
    for (std::size_t position = 0; position + kWord <= text.size(); position += kWord) {
      mix(word_at(position));
    }
    // The last word may overlap the one before; the length is in the hash already.
    if (text.size() % kWord != 0) mix(word_at(text.size() - kWord));
  } else {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data(), text.size());
    mix(word);
  }
  return hash * kMultiplier;
}

}  // namespace ostrel_profile::detail

// Working tables keyed by short byte strings, for queries (group names) and calibration (encoded
// keys): a hash read a word at a time, and an index that numbers distinct texts. No state beyond
// one call's table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_table::detail {

/// Returns a 64-bit hash of the bytes of `text` whose upper bits are well mixed.
[[nodiscard]] inline std::uint64_t hash_text(std::string_view text) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9e37'79b9'7f4a'7c15u;
  constexpr std::uint64_t kOtherMultiplier = 0xc2b2'ae3d'27d4'eb4fu;
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  auto word_at = [&text](std::size_t position) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + position, kWord);
    return word;
  };
  // Two lanes take alternate words, so that their multiplications overlap instead of waiting on
  // each other; a multiplication carries every bit of its input into the upper bits.
  std::uint64_t even = text.size() * kMultiplier;
  std::uint64_t odd = ~text.size();
  if (text.size() < kWord) {
    std::uint64_t word = 0;
    // An empty text may view no memory at all, which not even zero bytes may be copied from.
    if (!text.empty()) std::memcpy(&word, text.data(), text.size());
    even = (even ^ word) * kMultiplier;
  } else if (text.size() <= 4 * kWord) {
    // Most names: the first and last two words, overlapping where the text is shorter, cover
    // every byte without a loop. The length is in the hash already.
    even = (even ^ word_at(0)) * kMultiplier;
    odd = (odd ^ word_at(text.size() - kWord)) * kOtherMultiplier;
    if (text.size() > 2 * kWord) {
      even = (even ^ word_at(kWord)) * kMultiplier;
      odd = (odd ^ word_at(text.size() - 2 * kWord)) * kOtherMultiplier;
    }
  } else {
    std::size_t position = 0;
    for (; position + 2 * kWord <= text.size(); position += 2 * kWord) {
      even = (even ^ word_at(position)) * kMultiplier;
      odd = (odd ^ word_at(position + kWord)) * kOtherMultiplier;
    }
    if (position + kWord <= text.size()) {
      even = (even ^ word_at(position)) * kMultiplier;
      position += kWord;
    }
    // The last word may overlap the one before.
    if (position < text.size()) odd = (odd ^ word_at(text.size() - kWord)) * kOtherMultiplier;
  }
  std::uint64_t hash = even ^ std::rotl(odd, 29);
  hash ^= hash >> 32;
  return hash * kMultiplier;
}

/// Returns whether `left` and `right` hold the same bytes. Texts of a few words (group names,
/// metadata values) are compared inline, a word at a time: a library call costs more than they.
[[nodiscard, gnu::always_inline]] inline bool same_text(std::string_view left,
                                                        std::string_view right) noexcept {
  if (left.size() != right.size()) return false;
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  constexpr std::size_t kInline = 8 * kWord;
  const std::size_t size = left.size();
  if (size > kInline) return left == right;
  if (size < kWord) {
    // Names and values of metadata are mostly this short: two half words, overlapping where the
    // text is shorter, or the few bytes of a shorter one.
    if (size >= kWord / 2) {
      auto half_difference_at = [&](std::size_t position) {
        std::uint32_t a;
        std::uint32_t b;
        std::memcpy(&a, left.data() + position, kWord / 2);
        std::memcpy(&b, right.data() + position, kWord / 2);
        return a ^ b;
      };
      return (half_difference_at(0) | half_difference_at(size - kWord / 2)) == 0;
    }
    for (std::size_t i = 0; i < size; ++i) {
      if (left[i] != right[i]) return false;
    }
    return true;
  }
  auto difference_at = [&](std::size_t position) {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, left.data() + position, kWord);
    std::memcpy(&b, right.data() + position, kWord);
    return a ^ b;
  };
  if (size <= 4 * kWord) {
    // The first and last two words, overlapping where the text is shorter, without a branch on
    // each.
    std::uint64_t difference = difference_at(0) | difference_at(size - kWord);
    if (size > 2 * kWord) difference |= difference_at(kWord) | difference_at(size - 2 * kWord);
    return difference == 0;
  }
  for (std::size_t position = 0; position + kWord <= size; position += kWord) {
    if (difference_at(position) != 0) return false;
  }
  // The last word may overlap the one before.
  return difference_at(size - kWord) == 0;
}

/// A number no text is given: marks a place whose number is not known yet.
inline constexpr std::uint32_t kNoNumber = ~std::uint32_t{0};

/// Numbers distinct texts 0, 1, 2, ... in the order they are first seen. Open addressing over
/// the texts' hashes, looked up with a view so that finding a known text allocates nothing; the
/// text found last is tried first, as neighbouring lookups often repeat it.
class TextIndex {
 public:
  struct Found {
    std::size_t number;
    bool added;
  };

  /// Returns the number of `text`, whose `hash_text` is `hash`; a new text is copied and gets the
  /// next number.
  Found find_or_add(std::string_view text, std::uint64_t hash) {
    if (last_ < entries_.size() && entries_[last_].hash == hash &&
        same_text(entries_[last_].text, text)) {
      return {last_, false};
    }
    if (2 * (entries_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t position = hash >> shift_;
    for (;; position = (position + 1) & mask) {
      const std::size_t slot = slots_[position];
      if (slot == kEmpty) break;
      if (entries_[slot].hash == hash && same_text(entries_[slot].text, text)) {
        last_ = slot;
        return {slot, false};
      }
    }
    slots_[position] = last_ = entries_.size();
    entries_.push_back({std::string(text), hash});
    return {last_, true};
  }

  /// Returns how many texts are numbered.
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

  /// Returns the text numbered `number`.
  [[nodiscard]] std::string& text(std::size_t number) { return entries_[number].text; }

 private:
  static constexpr std::size_t kEmpty = ~std::size_t{0};

  struct Entry {
    std::string text;
    std::uint64_t hash = 0;
  };

  void grow() {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    slots_.assign(size, kEmpty);
    const std::size_t mask = size - 1;
    for (std::size_t number = 0; number < entries_.size(); ++number) {
      std::size_t position = entries_[number].hash >> shift_;
      while (slots_[position] != kEmpty) position = (position + 1) & mask;
      slots_[position] = number;
    }
  }

  std::vector<Entry> entries_;
  std::vector<std::size_t> slots_;  // numbers of entries; the top bits of a hash pick the slot
  unsigned shift_ = 58;             // a table of 64 slots; set for real by the first `grow`
  std::size_t last_ = kEmpty;
};

}  // namespace ostrel_table::detail

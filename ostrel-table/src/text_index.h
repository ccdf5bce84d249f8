// Working tables keyed by short byte strings, for queries (group names) and calibration (encoded
// keys): a hash read a word at a time, and an index that numbers distinct texts. No state beyond
// one call's table.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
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
///
/// A slot holds where its text is kept and the upper half of its hash, and the texts are kept
/// one after another in large blocks, each behind its length: finding a known text reads its
/// slot and its bytes and nothing else. With 50,000 group names (bench/run, query/bare on
/// kernels_50000_varying) every lookup misses the cache, and a third place to read between slot
/// and text cost a third miss.
class TextIndex {
 public:
  struct Found {
    std::size_t number;
    bool added;
  };

  /// Returns the number of `text`, whose `hash_text` is `hash`; a new text is copied and gets the
  /// next number.
  Found find_or_add(std::string_view text, std::uint64_t hash) {
    if (last_ < texts_.size() && same_text(texts_[last_], text)) return {last_, false};
    if (2 * (texts_.size() + 1) > slots_.size()) grow();
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    const std::size_t mask = slots_.size() - 1;
    std::size_t position = tag >> tag_shift_;
    for (;; position = (position + 1) & mask) {
      const Slot& slot = slots_[position];
      if (slot.kept == nullptr) break;
      if (slot.tag == tag && same_text(kept_text(slot.kept), text)) {
        last_ = slot.number;
        return {last_, false};
      }
    }
    const char* kept = keep(text);
    last_ = texts_.size();
    slots_[position] = {kept, tag, static_cast<std::uint32_t>(last_)};
    texts_.push_back(kept_text(kept));
    return {last_, true};
  }

  /// Fetches the slot where a lookup of a text whose `hash_text` is `hash` starts.
  void prefetch(std::uint64_t hash) const noexcept {
    if (slots_.empty()) return;
    __builtin_prefetch(&slots_[static_cast<std::uint32_t>(hash >> 32) >> tag_shift_]);
  }

  /// Returns how many texts are numbered.
  [[nodiscard]] std::size_t size() const noexcept { return texts_.size(); }

  /// Returns the text numbered `number`, valid as long as the index.
  [[nodiscard]] std::string_view text(std::size_t number) const noexcept { return texts_[number]; }

 private:
  using Length = std::uint32_t;
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 16;

  struct Slot {
    const char* kept = nullptr;  // the text's length, then its bytes; null for an empty slot
    std::uint32_t tag = 0;       // the upper half of the text's hash
    std::uint32_t number = 0;
  };

  static std::string_view kept_text(const char* kept) noexcept {
    Length length;
    std::memcpy(&length, kept, sizeof length);
    return {kept + sizeof length, length};
  }

  // Copies `text` behind its length into the current block, or a fresh one, and returns where.
  const char* keep(std::string_view text) {
    const std::size_t size = sizeof(Length) + text.size();
    if (size > free_bytes_) {
      // A text larger than a block gets one of its own, leaving the current block in use.
      if (size > kBlockBytes / 4) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        return copy_into(blocks_.back().get(), text);
      }
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockBytes));
      free_ = blocks_.back().get();
      free_bytes_ = kBlockBytes;
    }
    char* at = free_;
    free_ += size;
    free_bytes_ -= size;
    return copy_into(at, text);
  }

  static const char* copy_into(char* at, std::string_view text) noexcept {
    const auto length = static_cast<Length>(text.size());
    std::memcpy(at, &length, sizeof length);
    // An empty view may hold no pointer at all, which memcpy may not be given.
    if (!text.empty()) std::memcpy(at + sizeof length, text.data(), text.size());
    return at;
  }

  void grow() {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    tag_shift_ = 32 - static_cast<unsigned>(std::countr_zero(size));
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(size));
    const std::size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.kept == nullptr) continue;
      std::size_t position = slot.tag >> tag_shift_;
      while (slots_[position].kept != nullptr) position = (position + 1) & mask;
      slots_[position] = slot;
    }
  }

  std::vector<Slot> slots_;              // the top bits of a tag pick the slot
  unsigned tag_shift_ = 26;              // a table of 64 slots; set for real by the first `grow`
  std::vector<std::string_view> texts_;  // by number, views of the kept texts
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* free_ = nullptr;
  std::size_t free_bytes_ = 0;
  std::size_t last_ = ~std::size_t{0};
};

}  // namespace ostrel_table::detail

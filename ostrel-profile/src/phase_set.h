// The distinct (phase, epoch) pairs of one group's samples, counted once the group is complete:
// a small open-addressing table, and past its size a list sorted once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "chunked_list.h"
#include "sort_scratch.h"

namespace ostrel_profile::detail {

class PhaseSet {
 public:
  /// Adds the key phase << 32 | epoch. Inline: a query adds one per matching sample, and the
  /// common cases (the key of the last sample, or a key met before, which mostly sits in its home
  /// slot) are decided here.
  [[gnu::always_inline]] void add(std::uint64_t key) {
    if (has_last_ && key == last_) return;
    if (!slots_.empty() && key != kEmptySlot && slots_[home(key, slots_.size() - 1)] == key) {
      has_last_ = true;
      last_ = key;
      return;
    }
    note(key);
  }

  /// Adds the keys of `later`, and releases what it holds.
  void absorb(PhaseSet&& later);

  /// Returns the number of distinct keys added, sorting in `scratch`, and releases what the set
  /// holds.
  [[nodiscard]] std::uint64_t count(SortScratch& scratch) &&;

  /// Returns the number of distinct keys among `keys`, at most `kSlottedPhases` of them, counted
  /// in a table as the set's, in the room of `slots`, which it resizes.
  [[nodiscard]] static std::uint64_t count_distinct(std::span<const std::uint64_t> keys,
                                                    std::vector<std::uint64_t>& slots);

 private:
  // Marks an empty slot; the one key that equals it is kept aside.
  static constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

  // The home slot of `key` in a table of `mask` + 1 slots. The product's high half is folded into
  // its low bits: keys that differ only in high bits (phase << 16 and the like) would otherwise
  // all share the low bits of the slot.
  static std::size_t home(std::uint64_t key, std::size_t mask) noexcept {
    std::uint64_t mixed = key * 0x9e37'79b9'7f4a'7c15u;
    mixed ^= mixed >> 29;
    mixed *= 0xc2b2'ae3d'27d4'eb4fu;
    return static_cast<std::size_t>(mixed >> 32) & mask;
  }

  // Inserts `key` into the table `slots`; returns whether it was new.
  static bool insert(std::vector<std::uint64_t>& slots, std::uint64_t key) noexcept;
  void note(std::uint64_t key);
  void add_new(std::uint64_t key);

  std::vector<std::uint64_t> slots_;  // linear probing; a group meets a few hundred keys at most
  std::uint64_t slotted_ = 0;         // the keys in `slots_`, and the one kept aside
  bool has_unslotted_ = false;        // the one key that reads as an empty slot was added
  // Keys met once the table was full and not found in it, repeats included.
  ChunkedList<std::uint64_t> spilled_;
  bool has_last_ = false;
  std::uint64_t last_ = 0;
};

}  // namespace ostrel_profile::detail

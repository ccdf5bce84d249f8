#include "phase_set.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "tuning.h"
#include "vector_release.h"

namespace ostrel_profile::detail {

bool PhaseSet::insert(std::vector<std::uint64_t>& slots, std::uint64_t key) noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t position = home(key, mask);; position = (position + 1) & mask) {
    if (slots[position] == key) return false;
    if (slots[position] == kEmptySlot) {
      slots[position] = key;
      return true;
    }
  }
}

void PhaseSet::note(std::uint64_t key) {
  has_last_ = true;
  last_ = key;
  if (!slots_.empty() && key != kEmptySlot) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t position = home(key, mask);; position = (position + 1) & mask) {
      if (slots_[position] == key) return;
      if (slots_[position] == kEmptySlot) break;
    }
  }
  add_new(key);
}

void PhaseSet::add_new(std::uint64_t key) {
  if (key == kEmptySlot) {
    if (!std::exchange(has_unslotted_, true)) ++slotted_;
    return;
  }
  if (slotted_ >= tuning::kSlottedPhases) {
    append_chunked(spilled_, key);
    return;
  }
  if (slots_.empty()) slots_.assign(16, kEmptySlot);
  if (!insert(slots_, key)) return;
  ++slotted_;
  // Keep the table at most half full, so that probes stay short.
  if (2 * slotted_ <= slots_.size()) return;
  std::vector<std::uint64_t> grown(2 * slots_.size(), kEmptySlot);
  for (const std::uint64_t slot : slots_) {
    if (slot != kEmptySlot) insert(grown, slot);
  }
  slots_.swap(grown);
}

void PhaseSet::absorb(PhaseSet&& later) {
  for (const std::uint64_t key : later.slots_) {
    if (key != kEmptySlot) note(key);
  }
  if (later.has_unslotted_) note(kEmptySlot);
  // Keys past a table may be in this one's: each is looked up like any other.
  for (const auto& chunk : later.spilled_) {
    for (const std::uint64_t key : chunk) note(key);
  }
  release(later.slots_);
  release(later.spilled_);
}

std::uint64_t PhaseSet::count_distinct(std::span<const std::uint64_t> keys,
                                       std::vector<std::uint64_t>& slots) {
  // At most half full, as the set's own.
  slots.assign(std::bit_ceil(std::max<std::size_t>(16, 2 * keys.size())), kEmptySlot);
  std::uint64_t distinct = 0;
  bool has_unslotted = false;
  for (const std::uint64_t key : keys) {
    if (key == kEmptySlot) {
      has_unslotted = true;
    } else if (insert(slots, key)) {
      ++distinct;
    }
  }
  return distinct + (has_unslotted ? 1 : 0);
}

std::uint64_t PhaseSet::count(SortScratch& scratch) && {
  // Keys past the table are sorted whole: phases met by the million would otherwise cost a
  // comparison sort's log on top (bench/run, query_clustered_phases at two sizes).
  std::uint64_t distinct = slotted_ + distinct_in_order(sorted_values<0>(spilled_, scratch));
  release(slots_);
  release(spilled_);
  return distinct;
}

}  // namespace ostrel_profile::detail

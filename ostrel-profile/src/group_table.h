// The groups of one query while it scans: numbered by name in the order they open, each with
// its running totals, and the samples a query defers to fold in group by group at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "accumulator.h"
#include "text_index.h"

namespace ostrel_profile::detail {

namespace text = ostrel_table::detail;

// A matching sample kept to be folded into its group when the groups are summarised: what
// `Accumulator::fold` takes. A placed offset is below 2^32 (see `place_cycles`).
struct DeferredSample {
  std::uint32_t tile;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::uint32_t offset;
  std::uint32_t duration;
};

// The samples deferred by each group, in blocks of a few samples that the groups share out of
// one pool, each group's blocks chained in the order they filled: appending touches one block
// and a group's number, where folding touches a dozen places of a group's totals. Pages of
// blocks are allocated whole and never move.
class DeferredSamples {
 public:
  void add(std::size_t group, const DeferredSample& sample) {
    if (group >= tails_.size()) {
      heads_.resize(group + 1, kNoBlock);
      tails_.resize(group + 1, kNoBlock);
    }
    std::uint32_t tail = tails_[group];
    if (tail == kNoBlock || block(tail).size == kBlockSamples) {
      const std::uint32_t fresh = new_block();
      if (tail == kNoBlock) {
        heads_[group] = fresh;
      } else {
        block(tail).next = fresh;
      }
      tails_[group] = tail = fresh;
    }
    Block& last = block(tail);
    last.samples[last.size++] = sample;
  }

  // Calls `fold` on every sample deferred by `group`, in the order they were added.
  template <typename Fold>
  void for_each(std::size_t group, Fold&& fold) const {
    if (group >= heads_.size()) return;
    for (std::uint32_t at = heads_[group]; at != kNoBlock; at = block(at).next) {
      const Block& current = block(at);
      // A group's blocks lie wherever the scan was when they filled, apart from each other: the
      // next one is fetched while this one is folded, or every block would wait on memory
      // (bench/run, variants kernels_2000_varying and kernels_50000_varying).
      if (current.next != kNoBlock) prefetch(block(current.next));
      for (std::uint32_t i = 0; i < current.size; ++i) fold(current.samples[i]);
    }
  }

  /// Fetches the first block of `group` into the cache, to be read soon.
  void prefetch_first(std::size_t group) const noexcept {
    if (group < heads_.size() && heads_[group] != kNoBlock) prefetch(block(heads_[group]));
  }

 private:
  static constexpr std::uint32_t kNoBlock = ~std::uint32_t{0};
  // 15 samples and the chain fill 308 bytes: a group of one sample wastes little, and a block
  // is read whole once it is reached.
  static constexpr std::uint32_t kBlockSamples = 15;
  static constexpr std::uint32_t kPageBlocks = 1024;
  static constexpr std::size_t kCacheLine = 64;

  struct Block {
    std::array<DeferredSample, kBlockSamples> samples;
    std::uint32_t size;
    std::uint32_t next;
  };

  static void prefetch(const Block& fetched) noexcept {
    const auto* bytes = reinterpret_cast<const char*>(&fetched);
    for (std::size_t line = 0; line < sizeof(Block); line += kCacheLine) {
      __builtin_prefetch(bytes + line);
    }
    __builtin_prefetch(bytes + sizeof(Block) - 1);
  }

  Block& block(std::uint32_t number) noexcept {
    return pages_[number / kPageBlocks][number % kPageBlocks];
  }
  const Block& block(std::uint32_t number) const noexcept {
    return pages_[number / kPageBlocks][number % kPageBlocks];
  }

  std::uint32_t new_block() {
    if (used_ == pages_.size() * kPageBlocks) {
      pages_.push_back(std::make_unique_for_overwrite<Block[]>(kPageBlocks));
    }
    Block& fresh = block(used_);
    fresh.size = 0;
    fresh.next = kNoBlock;
    return used_++;
  }

  std::vector<std::unique_ptr<Block[]>> pages_;
  std::uint32_t used_ = 0;
  std::vector<std::uint32_t> heads_;
  std::vector<std::uint32_t> tails_;
};

// The groups of one query, numbered by name in the order they opened.
class GroupTable {
 public:
  // Returns the number of the group `name`, whose `hash_text` is `hash`, opened with the
  // dimensions `open()` makes when the name is new.
  template <typename Open>
  std::size_t number_of(std::string_view name, std::uint64_t hash, std::uint64_t offset,
                        Open&& open) {
    const auto found = names_.find_or_add(name, hash);
    if (found.added) totals_.emplace_back(open().second, offset);
    return found.number;
  }

  // Returns whether group `number` is named `name`.
  [[nodiscard]] bool is_named(std::size_t number, std::string_view name) noexcept {
    return text::same_text(names_.text(number), name);
  }

  // The totals of group `number`; the reference holds until a group opens.
  Accumulator& totals(std::size_t number) noexcept { return totals_[number]; }

  // Keeps a sample of group `number` to fold in when the group is summarised. Once a scan defers
  // one sample it must defer all the rest, so that each group folds its samples in scan order.
  void defer(std::size_t number, const DeferredSample& sample) { deferred_.add(number, sample); }

  /// Summarises every group, in the order they opened, releasing each group's totals as it
  /// goes: first the samples folded as they were met, then those deferred, in scan order.
  [[nodiscard]] std::vector<GroupSummary> summarize(std::uint64_t clock_hz) &&;

 private:
  text::TextIndex names_;
  std::vector<Accumulator> totals_;
  DeferredSamples deferred_;
};

}  // namespace ostrel_profile::detail

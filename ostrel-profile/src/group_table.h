// The groups of one query while it scans: numbered by name in the order they open, each with
// its running totals, and the samples a query defers to fold in group by group at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "accumulator.h"
#include "chunked_list.h"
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

// The samples deferred by the groups, kept in the order they came, each with its group's number,
// and ordered by group once the scan is over. Appending writes two places that only ever grow at
// their ends: keeping a chain of blocks for every group made each append land on some group's
// last block, a cache miss once the groups are thousands (bench/run, variants
// kernels_2000_varying and kernels_50000_varying).
class DeferredSamples {
 public:
  void add(std::size_t group, const DeferredSample& sample) {
    if (count_ % kPageSamples == 0) {
      pages_.push_back(std::make_unique_for_overwrite<DeferredSample[]>(kPageSamples));
    }
    pages_.back()[count_ % kPageSamples] = sample;
    ++count_;
    append_chunked(groups_, static_cast<std::uint32_t>(group));
  }

  /// Adds the samples of `later` after these, the group numbered g there being `renumbered[g]`
  /// here. Before `arrange` on either.
  void absorb(DeferredSamples&& later, std::span<const std::uint32_t> renumbered);

  /// Orders the samples by group, each group's in the order they were added, for `group_count`
  /// groups; the samples of later groups are not visited. Call once, when the scan is over.
  void arrange(std::size_t group_count);

  // Calls `fold` on every sample deferred by `group`, in the order they were added. After
  // `arrange`.
  template <typename Fold>
  void for_each(std::size_t group, Fold&& fold) const {
    if (group + 1 >= begins_.size()) return;
    visit(group, [&](const auto* order, std::size_t begin, std::size_t end) {
      // A group's samples lie wherever the scan was when they came: each is fetched a few
      // samples ahead of its turn, or every one would wait on memory (the same benchmarks).
      for (std::size_t at = begin; at < end; ++at) {
        if (at + kLookahead < end) prefetch(sample(order[at + kLookahead]));
        fold(sample(order[at]));
      }
    });
  }

  /// Fetches the first samples of `group` into the cache, to be read soon. After `arrange`.
  void prefetch_first(std::size_t group) const noexcept {
    if (group + 1 >= begins_.size()) return;
    visit(group, [&](const auto* order, std::size_t begin, std::size_t end) {
      for (std::size_t at = begin; at < std::min(end, begin + kLookahead); ++at) {
        prefetch(sample(order[at]));
      }
    });
  }

 private:
  // 2,048 samples a page, 40 KiB: pages are allocated whole and never move, and stay below the
  // size at which the allocator maps fresh memory for each.
  static constexpr std::size_t kPageSamples = 2048;
  static constexpr std::size_t kLookahead = 8;

  const DeferredSample& sample(std::size_t ordinal) const noexcept {
    return pages_[ordinal / kPageSamples][ordinal % kPageSamples];
  }
  static void prefetch(const DeferredSample& fetched) noexcept {
    const auto* bytes = reinterpret_cast<const char*>(&fetched);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + sizeof(DeferredSample) - 1);
  }

  // Calls `visit(order, begin, end)` with the ordinals of the samples in scan order, 4 bytes
  // each while they fit, and the range of `group`'s.
  template <typename Visit>
  void visit(std::size_t group, Visit&& visit) const {
    if (wide_order_.empty()) {
      visit(narrow_order_.data(), begins_[group], begins_[group + 1]);
    } else {
      visit(wide_order_.data(), begins_[group], begins_[group + 1]);
    }
  }

  std::vector<std::unique_ptr<DeferredSample[]>> pages_;
  std::size_t count_ = 0;
  ChunkedList<std::uint32_t> groups_;  // the group of each sample, in scan order
  // After `arrange`: group g's samples are those whose ordinals lie at [begins_[g],
  // begins_[g + 1]) of the order.
  std::vector<std::size_t> begins_;
  std::vector<std::uint32_t> narrow_order_;
  std::vector<std::uint64_t> wide_order_;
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

  /// Takes in the groups of `later`, a table of the same query over the samples that follow
  /// this one's: a group of a name met here takes its totals and samples, and one of a new name
  /// opens after those here, in the order it opened there.
  void absorb(GroupTable&& later);

  /// Summarises every group, in the order they opened, releasing each group's totals as it
  /// goes: first the samples folded as they were met, then those deferred, in scan order.
  [[nodiscard]] std::vector<GroupSummary> summarize(std::uint64_t clock_hz) &&;

 private:
  text::TextIndex names_;
  std::vector<Accumulator> totals_;
  DeferredSamples deferred_;
};

}  // namespace ostrel_profile::detail

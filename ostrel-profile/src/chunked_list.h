// Lists a group grows one value at a time (durations, intervals kept aside, phases past the
// table): chunks that double in size up to a cap, so that a growing list never copies what it
// holds and touches no more memory than it keeps; and the sort of such a list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "radix_sort.h"
#include "sort_scratch.h"
#include "tuning.h"

namespace ostrel_profile::detail {

template <typename T>
using ChunkedList = std::vector<std::vector<T>>;

template <typename T>
void append_chunked(ChunkedList<T>& chunks, T value) {
  if (chunks.empty() || chunks.back().size() == chunks.back().capacity()) {
    constexpr std::size_t kLargest = tuning::kLargestChunkBytes / sizeof(T);
    const std::size_t size = chunks.empty() ? tuning::kFirstChunkValues
                                            : std::min(2 * chunks.back().capacity(), kLargest);
    chunks.emplace_back().reserve(size);
  }
  chunks.back().push_back(value);
}

/// A list grown one value at a time from the hottest loop of a query: chunks that double in size
/// up to the same cap as a `ChunkedList`'s, where an append compares and writes through a cursor
/// the list holds itself, with no lookup of the chunk it writes to.
template <typename T>
class AppendList {
 public:
  void push(T value) {
    if (cursor_ == end_) [[unlikely]] {
      add_chunk();
    }
    *cursor_++ = value;
  }

  /// The values, a span per chunk, in the order they came.
  [[nodiscard]] std::vector<std::span<const T>> chunks() const {
    std::vector<std::span<const T>> spans;
    spans.reserve(chunks_.size());
    for (std::size_t chunk = 0; chunk < chunks_.size(); ++chunk) {
      const std::size_t used = chunk + 1 == chunks_.size()
                                   ? static_cast<std::size_t>(cursor_ - chunks_[chunk].get())
                                   : sizes_[chunk];
      spans.emplace_back(chunks_[chunk].get(), used);
    }
    return spans;
  }

  /// Appends the values of `later` after these, taking its chunks as they are.
  void splice(AppendList&& later) {
    if (later.chunks_.empty()) return;
    if (!chunks_.empty()) sizes_.back() = static_cast<std::size_t>(cursor_ - chunks_.back().get());
    for (std::size_t chunk = 0; chunk < later.chunks_.size(); ++chunk) {
      chunks_.push_back(std::move(later.chunks_[chunk]));
      sizes_.push_back(later.sizes_[chunk]);
    }
    cursor_ = later.cursor_;
    end_ = later.end_;
    later.release();
  }

  /// Empties the list, returning its memory.
  void release() noexcept {
    chunks_.clear();
    chunks_.shrink_to_fit();
    sizes_.clear();
    sizes_.shrink_to_fit();
    cursor_ = end_ = nullptr;
  }

 private:
  void add_chunk() {
    constexpr std::size_t kLargest = tuning::kLargestChunkBytes / sizeof(T);
    const std::size_t size =
        chunks_.empty() ? tuning::kFirstChunkValues : std::min(2 * sizes_.back(), kLargest);
    chunks_.push_back(std::make_unique_for_overwrite<T[]>(size));
    sizes_.push_back(size);
    cursor_ = chunks_.back().get();
    end_ = cursor_ + size;
  }

  // The cursor first: it is what every append reads.
  T* cursor_ = nullptr;
  T* end_ = nullptr;
  std::vector<std::unique_ptr<T[]>> chunks_;
  // The values each chunk holds, but for the last, whose values end at the cursor: there, its
  // capacity, which the next chunk doubles. A chunk before the last may be part full once lists
  // are spliced.
  std::vector<std::size_t> sizes_;
};

/// Returns how many values `chunks` hold.
template <typename T>
[[nodiscard]] std::size_t chunked_size(const ChunkedList<T>& chunks) noexcept {
  std::size_t count = 0;
  for (const auto& chunk : chunks) count += chunk.size();
  return count;
}

/// Returns how many distinct values the ascending `sorted` holds.
template <typename T>
[[nodiscard]] std::uint64_t distinct_in_order(std::span<const T> sorted) noexcept {
  std::uint64_t distinct = sorted.empty() ? 0 : 1;
  for (std::size_t i = 1; i < sorted.size(); ++i) distinct += sorted[i] != sorted[i - 1];
  return distinct;
}

/// Returns the values of `chunks` ordered by their bits from `kLow` up, in room taken from
/// `scratch`. Those are the values' top bits, so a sort of whole values orders them too.
template <unsigned kLow>
[[nodiscard]] std::span<const std::uint64_t> sorted_values(const ChunkedList<std::uint64_t>& chunks,
                                                           SortScratch& scratch) {
  const std::size_t count = chunked_size(chunks);
  if (count == 0) return {};
  std::uint64_t* const first = scratch.room(2 * count);
  if (count >= tuning::kRadixSortFrom) {
    const auto each = [&chunks](const auto& take) {
      for (const auto& chunk : chunks) std::ranges::for_each(chunk, take);
    };
    return radix_sort<tuning::kGroupDigitBits, 64 - kLow>(each, count, kLow, first, first + count);
  }
  std::uint64_t* out = first;
  for (const auto& chunk : chunks) out = std::ranges::copy(chunk, out).out;
  std::sort(first, out);
  return {first, count};
}

}  // namespace ostrel_profile::detail

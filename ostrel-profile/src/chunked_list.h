// Lists a group grows one value at a time (durations, intervals kept aside, phases past the
// table): chunks that double in size up to a cap, so that a growing list never copies what it
// holds and touches no more memory than it keeps; and the sort of such a list.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

/// Returns how many values `chunks` hold.
template <typename T>
[[nodiscard]] std::size_t chunked_size(const ChunkedList<T>& chunks) noexcept {
  std::size_t count = 0;
  for (const auto& chunk : chunks) count += chunk.size();
  return count;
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

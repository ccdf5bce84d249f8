// The durations of one group's samples, kept until the group is complete so that its exact
// percentiles can be taken then: listed, two bytes each while they fit in 16 bits, or counted in
// pages of consecutive values once the group is large and its durations alike.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "chunked_list.h"
#include "tuning.h"

namespace ostrel_profile::detail {

class DurationStore {
 public:
  /// Keeps one duration. Inline: a query adds one per matching sample, and a duration counted on
  /// a page already made, the common case, is decided here.
  void add(std::uint32_t duration) {
    if (counting_ && duration < kCountedLimit && !counts_[duration >> kPageBits].empty()) {
      ++counts_[duration >> kPageBits][duration & (kPageSize - 1)];
    } else {
      store(duration);
    }
    ++count_;
    maximum_ = std::max(maximum_, duration);
  }

  [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
  /// Returns the largest duration kept, 0 when there is none.
  [[nodiscard]] std::uint32_t maximum() const noexcept { return maximum_; }

  /// Returns the durations at `ranks` (from 0, ascending, each below `count()`) in the ascending
  /// order of the durations, and releases what the store holds. Zeros when it holds none.
  [[nodiscard]] std::array<std::uint32_t, 2> at_ranks(std::array<std::uint64_t, 2> ranks) &&;

 private:
  static constexpr unsigned kPageBits = tuning::kCountPageBits;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::size_t kPages = std::size_t{1} << (16 - kPageBits);
  static constexpr std::uint32_t kCountedLimit = std::uint32_t{1} << 16;

  void store(std::uint32_t duration);
  void start_counting();
  void stop_counting();
  void widen();

  bool wide_ = false;      // some duration needs 32 bits: all are listed in `wide_chunks_`
  bool counting_ = false;  // the durations are counted in `counts_`
  std::size_t counted_pages_ = 0;
  ChunkedList<std::uint16_t> narrow_chunks_;
  ChunkedList<std::uint32_t> wide_chunks_;
  // Page p, slot s counts the duration p × `kPageSize` + s; a page is made on first use.
  std::vector<std::vector<std::uint32_t>> counts_;
  std::uint64_t count_ = 0;
  std::uint32_t maximum_ = 0;
};

}  // namespace ostrel_profile::detail

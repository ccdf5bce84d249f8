// The durations of one group's samples, kept until the group is complete so that its exact
// percentiles can be taken then: listed, two bytes each while they fit in 16 bits, and four once
// one does not.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "chunked_list.h"

namespace ostrel_profile::detail {

class DurationStore {
 public:
  /// Keeps one duration. Inline: a query adds one per matching sample, and a duration of 16 bits
  /// in a store of such, the common case, is written here.
  [[gnu::always_inline]] void add(std::uint32_t duration) {
    if (!wide_ && duration < kNarrowLimit) {
      narrow_.push(static_cast<std::uint16_t>(duration));
    } else {
      add_wide(duration);
    }
    ++count_;
    minimum_ = std::min(minimum_, duration);
    maximum_ = std::max(maximum_, duration);
  }

  /// Keeps the durations of `later` too, taking its lists.
  void absorb(DurationStore&& later);

  [[nodiscard]] std::uint64_t count() const noexcept { return count_; }
  /// Returns the largest duration kept, 0 when there is none.
  [[nodiscard]] std::uint32_t maximum() const noexcept { return maximum_; }

  /// Returns the durations at `ranks` (from 0, ascending, each below `count()`) in the ascending
  /// order of the durations, and releases what the store holds. Zeros when it holds none.
  [[nodiscard]] std::array<std::uint32_t, 2> at_ranks(std::array<std::uint64_t, 2> ranks) &&;

 private:
  static constexpr std::uint32_t kNarrowLimit = std::uint32_t{1} << 16;

  void add_wide(std::uint32_t duration);
  // Lists every duration in `wide_list_` from now on.
  void widen();

  // What every add reads and writes, together; the wide list, rarely used, last.
  std::uint64_t count_ = 0;
  std::uint32_t minimum_ = ~std::uint32_t{0};
  std::uint32_t maximum_ = 0;
  bool wide_ = false;  // some duration needs 32 bits: all are listed in `wide_list_`
  AppendList<std::uint16_t> narrow_;
  AppendList<std::uint32_t> wide_list_;
};

/// Returns the values at `ranks` (from 0, ascending, each below `values.size()`) in the
/// ascending order of `values`, each of which lies within [`minimum`, `maximum`]: the selection
/// a store makes, of values listed elsewhere. Zeros when there are none.
[[nodiscard]] std::array<std::uint32_t, 2> values_at_ranks(std::span<const std::uint32_t> values,
                                                           std::array<std::uint64_t, 2> ranks,
                                                           std::uint32_t minimum,
                                                           std::uint32_t maximum);

}  // namespace ostrel_profile::detail

#include "duration_store.h"

#include <algorithm>
#include <cstddef>
#include <ranges>
#include <span>
#include <vector>

#include "tuning.h"

namespace ostrel_profile::detail {

namespace {

// Returns the values at ranks `ranks` (0-based, ascending) of the values in `chunks`, none above
// `maximum`: a radix selection, one counting pass per byte of `maximum`, that finds what a full
// sort would put at those positions.
template <typename Chunks, std::size_t N>
std::array<std::uint32_t, N> select_ranks(const Chunks& chunks, std::array<std::uint64_t, N> ranks,
                                          std::uint32_t maximum) {
  constexpr unsigned kByte = 8;
  constexpr std::size_t kValues = std::size_t{1} << kByte;
  std::array<std::uint32_t, N> prefixes{};
  std::uint32_t mask = 0;
  // Bytes above the highest one of `maximum` are 0 in every value and need no pass.
  unsigned passes = 1;
  while (passes < 4 && (maximum >> (passes * kByte)) != 0) ++passes;
  while (passes-- > 0) {
    const unsigned shift = passes * kByte;
    std::array<std::array<std::uint64_t, kValues>, N> counts{};
    // While every rank has the same prefix, one count serves them all.
    const bool shared = std::ranges::all_of(
        prefixes, [&](std::uint32_t prefix) { return prefix == prefixes.front(); });
    for (const auto& chunk : chunks) {
      if (shared) {
        for (const std::uint32_t value : chunk) {
          counts[0][(value >> shift) & (kValues - 1)] += (value & mask) == prefixes.front();
        }
        continue;
      }
      for (const std::uint32_t value : chunk) {
        const std::size_t digit = (value >> shift) & (kValues - 1);
        for (std::size_t r = 0; r < N; ++r) counts[r][digit] += (value & mask) == prefixes[r];
      }
    }
    for (std::size_t r = 0; r < N; ++r) {
      const auto& count = counts[shared ? 0 : r];
      std::size_t digit = 0;
      while (ranks[r] >= count[digit]) ranks[r] -= count[digit++];
      prefixes[r] |= static_cast<std::uint32_t>(digit) << shift;
    }
    mask |= static_cast<std::uint32_t>(kValues - 1) << shift;
  }
  return prefixes;
}

// The same for values all within [`minimum`, `maximum`], a range no wider than there are values
// (see `kDenseRanksUpTo`): one pass counts each value, and the counts are walked.
template <typename Chunks, std::size_t N>
std::array<std::uint32_t, N> dense_ranks(const Chunks& chunks, std::array<std::uint64_t, N> ranks,
                                         std::uint32_t minimum, std::uint32_t maximum) {
  std::vector<std::uint32_t> counts(std::size_t{maximum} - minimum + 1);
  for (const auto& chunk : chunks) {
    for (const std::uint32_t value : chunk) ++counts[value - minimum];
  }
  std::array<std::uint32_t, N> values{};
  std::uint64_t before = 0;  // values below the current one
  std::size_t found = 0;
  for (std::size_t slot = 0; slot < counts.size() && found < N; ++slot) {
    before += counts[slot];
    while (found < N && ranks[found] < before) {
      values[found++] = minimum + static_cast<std::uint32_t>(slot);
    }
  }
  return values;
}

template <typename Chunks, std::size_t N>
std::array<std::uint32_t, N> ranks_of(const Chunks& chunks, std::array<std::uint64_t, N> ranks,
                                      std::uint64_t count, std::uint32_t minimum,
                                      std::uint32_t maximum) {
  const std::uint64_t range = std::uint64_t{maximum} - minimum + 1;
  if (range <= count && range <= tuning::kDenseRanksUpTo) {
    return dense_ranks(chunks, ranks, minimum, maximum);
  }
  return select_ranks(chunks, ranks, maximum);
}

}  // namespace

void DurationStore::widen() {
  if (wide_) return;
  wide_ = true;
  for (const auto& chunk : narrow_.chunks()) {
    for (const std::uint16_t narrow : chunk) wide_list_.push(narrow);
  }
  narrow_.release();
}

void DurationStore::add_wide(std::uint32_t duration) {
  widen();
  wide_list_.push(duration);
}

void DurationStore::absorb(DurationStore&& later) {
  if (later.count_ == 0) return;
  count_ += later.count_;
  minimum_ = std::min(minimum_, later.minimum_);
  maximum_ = std::max(maximum_, later.maximum_);
  if (!wide_ && !later.wide_) {
    narrow_.splice(std::move(later.narrow_));
    return;
  }
  widen();
  later.widen();
  wide_list_.splice(std::move(later.wide_list_));
}

std::array<std::uint32_t, 2> DurationStore::at_ranks(std::array<std::uint64_t, 2> ranks) && {
  std::array<std::uint32_t, 2> values{};
  if (count_ != 0) {
    values = wide_ ? ranks_of(wide_list_.chunks(), ranks, count_, minimum_, maximum_)
                   : ranks_of(narrow_.chunks(), ranks, count_, minimum_, maximum_);
  }
  narrow_.release();
  wide_list_.release();
  return values;
}

std::array<std::uint32_t, 2> values_at_ranks(std::span<const std::uint32_t> values,
                                             std::array<std::uint64_t, 2> ranks,
                                             std::uint32_t minimum, std::uint32_t maximum) {
  if (values.empty()) return {};
  const std::array<std::span<const std::uint32_t>, 1> chunks{values};
  return ranks_of(chunks, ranks, values.size(), minimum, maximum);
}

}  // namespace ostrel_profile::detail

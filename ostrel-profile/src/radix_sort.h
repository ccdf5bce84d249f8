// The engine's one radix sort, of 64-bit values on a field of their bits: intervals by start,
// phase keys whole, exchange events by time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ostrel_profile::detail {

// Sorts, stably, the `count` values that `for_each(take)` hands to `take` by the `kBits` bits
// from `low` up of each, in the room `first` and `second` (`count` values each, neither
// read before it is written), and returns where the sorted values lie: in one or the other.
// `for_each` is called twice at most, so values kept in pieces are moved from where they are
// rather than gathered first. `first` must not be where `for_each` reads; `second` may, as it is
// written only once `for_each` is done with.
//
// Least significant digit first, `kDigitBits` a pass; one read counts every digit at once, and a
// digit that every value shares orders nothing and is skipped, as is every digit of values
// already in order. The cost does not depend on how the values are spread, unlike a comparison
// sort's, which grows with the log of the count and runs faster on many equal values than on
// distinct ones.
template <unsigned kDigitBits, unsigned kBits, typename ForEach>
std::span<const std::uint64_t> radix_sort(const ForEach& for_each, std::size_t count, unsigned low,
                                          std::uint64_t* first, std::uint64_t* second) {
  static_assert(kDigitBits > 0 && kDigitBits < 16 && kBits > 0 && kBits <= 64);
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  constexpr unsigned kDigits = (kBits + kDigitBits - 1) / kDigitBits;
  constexpr std::uint64_t kFieldMask =
      kBits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << kBits) - 1;
  // The last digit holds what is left of the field.
  constexpr auto kDigitMasks = [] {
    std::array<std::uint64_t, kDigits> masks{};
    for (unsigned digit = 0; digit < kDigits; ++digit)
      masks[digit] = (kFieldMask >> (digit * kDigitBits)) & (kBuckets - 1);
    return masks;
  }();
  const auto gather = [&] {
    std::uint64_t* out = first;
    // The analyser cannot tell that `for_each` hands over the `count` values there is room for.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete,clang-analyzer-core.NullDereference)
    for_each([&](std::uint64_t value) { *out++ = value; });
    return std::span<const std::uint64_t>(first, count);
  };
  if (count == 0) return {};

  std::vector<std::array<std::size_t, kBuckets>> counts(kDigits);
  bool sorted = true;
  std::uint64_t previous = 0;
  for_each([&](std::uint64_t value) {
    const std::uint64_t key = (value >> low) & kFieldMask;
    for (unsigned digit = 0; digit < kDigits; ++digit) {
      ++counts[digit][(key >> (digit * kDigitBits)) & kDigitMasks[digit]];
    }
    sorted &= previous <= key;
    previous = key;
  });
  if (sorted) return gather();

  const std::uint64_t* source = nullptr;  // null while `for_each` is the source
  std::uint64_t* target = first;
  for (unsigned digit = 0; digit < kDigits; ++digit) {
    auto& positions = counts[digit];
    if (std::ranges::find(positions, count) != positions.end()) continue;
    std::size_t position = 0;
    for (auto& bucket : positions) position += std::exchange(bucket, position);
    const unsigned shift = low + digit * kDigitBits;
    const std::uint64_t mask = kDigitMasks[digit];
    const auto place = [&](std::uint64_t value) {
      // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete,clang-analyzer-core.NullDereference)
      target[positions[(value >> shift) & mask]++] = value;
    };
    if (source == nullptr) {
      for_each(place);
    } else {
      std::for_each(source, source + count, place);
    }
    source = target;
    target = target == first ? second : first;
  }
  // Out of order, the values differ in some digit, so at least one pass moved them.
  return {source, count};
}

}  // namespace ostrel_profile::detail

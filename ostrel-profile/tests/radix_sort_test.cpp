#include "radix_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {

using ostrel_profile::detail::radix_sort;

struct Case {
  std::string name;
  unsigned low;
  unsigned bits;
  std::vector<std::uint64_t> values;
};

// Values of which only the field [low, low + bits) is random, the rest noise that must not
// order them, drawn from `spread` distinct keys.
std::vector<std::uint64_t> values(std::size_t count, unsigned low, unsigned bits,
                                  std::uint64_t spread, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  const std::uint64_t field = mask << low;
  std::vector<std::uint64_t> made(count);
  for (auto& value : made) {
    const std::uint64_t key = (rng() % spread * 0x9e37'79b9'7f4a'7c15u) & mask;
    value = (key << low & field) | (rng() & ~field);
  }
  return made;
}

std::vector<Case> cases() {
  std::vector<Case> made{
      {"empty", 0, 64, {}},
      {"one", 32, 32, {42}},
      {"whole values", 0, 64, values(5000, 0, 64, 1u << 30, 1)},
      {"starts above durations", 32, 32, values(5000, 32, 32, 1u << 30, 2)},
      {"times between flags", 3, 32, values(5000, 3, 32, 1u << 30, 3)},
      {"few distinct keys", 3, 32, values(5000, 3, 32, 7, 4)},
      {"one key, noisy rest", 32, 32, values(3000, 32, 32, 1, 5)},
  };
  // Keys that share their high digits and differ only in the lowest, and the reverse.
  std::vector<std::uint64_t> low_only(4000);
  std::vector<std::uint64_t> high_only(4000);
  for (std::size_t i = 0; i < low_only.size(); ++i) {
    low_only[i] = (std::uint64_t{0xabcd} << 40) | ((low_only.size() - i) * 7 % 2048);
    high_only[i] = ((low_only.size() - i) % 97) << 58 | 5;
  }
  made.push_back({"low digits only", 0, 64, low_only});
  made.push_back({"top digit only", 0, 64, high_only});
  // Already in order, with noise below the field.
  auto ordered = values(4000, 32, 32, 1u << 20, 6);
  std::ranges::sort(ordered);
  made.push_back({"in order", 32, 32, ordered});
  return made;
}

// The sort of a field of `c.bits` bits, 32 or 64, as the engine's fields are.
template <unsigned kDigitBits, typename ForEach>
std::span<const std::uint64_t> sort_field(const Case& c, const ForEach& for_each,
                                          std::uint64_t* first, std::uint64_t* second) {
  if (c.bits == 32) {
    return radix_sort<kDigitBits, 32>(for_each, c.values.size(), c.low, first, second);
  }
  return radix_sort<kDigitBits, 64>(for_each, c.values.size(), c.low, first, second);
}

template <unsigned kDigitBits>
void expect_sorted_stably(const Case& c) {
  SCOPED_TRACE(c.name + " in digits of " + std::to_string(kDigitBits));
  const std::uint64_t mask = c.bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << c.bits) - 1;
  const auto key = [&](std::uint64_t value) { return (value >> c.low) & mask; };
  auto expected = c.values;
  std::ranges::stable_sort(expected, {}, key);
  // Pieces of uneven sizes, as the engine keeps its lists.
  std::vector<std::vector<std::uint64_t>> pieces;
  for (std::size_t at = 0, size = 1; at < c.values.size(); at += size, size = size * 3 + 1) {
    const auto end = std::min(c.values.size(), at + size);
    pieces.emplace_back(c.values.begin() + static_cast<std::ptrdiff_t>(at),
                        c.values.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::vector<std::uint64_t> room(2 * c.values.size() + 1);
  const auto sorted = sort_field<kDigitBits>(
      c,
      [&](const auto& take) {
        for (const auto& piece : pieces) std::ranges::for_each(piece, take);
      },
      room.data(), room.data() + c.values.size());
  EXPECT_EQ(std::vector<std::uint64_t>(sorted.begin(), sorted.end()), expected);

  // The values themselves may be the second room.
  auto in_place = c.values;
  std::vector<std::uint64_t> first(c.values.size() + 1);
  const auto moved = sort_field<kDigitBits>(
      c, [&](const auto& take) { std::ranges::for_each(in_place, take); }, first.data(),
      in_place.data());
  EXPECT_EQ(std::vector<std::uint64_t>(moved.begin(), moved.end()), expected);
}

TEST(RadixSort, OrdersStablyByTheFieldWhateverTheValues) {
  for (const Case& c : cases()) {
    expect_sorted_stably<8>(c);
    expect_sorted_stably<11>(c);
  }
}

}  // namespace

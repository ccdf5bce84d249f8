#include "text_index.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ostrel_table::detail::hash_text;
using ostrel_table::detail::TextIndex;

TEST(TextIndex, NumbersDistinctTextsInTheOrderFirstSeen) {
  // Texts of every length from empty to past a block of its own, many sharing prefixes and
  // lengths, asked for in a random order with repeats: enough of them that the table grows many
  // times while views of the first texts are still held.
  std::mt19937_64 random(11);
  std::vector<std::string> texts{"", "a", std::string(20'000, 'x'), std::string(70'000, 'y')};
  for (int i = 0; i < 5'000; ++i) {
    texts.push_back("kernel_" + std::to_string(i) +
                    std::string(static_cast<std::size_t>(random() % 60), '_'));
  }
  std::map<std::string, std::size_t> expected;
  std::vector<std::string_view> first_views;
  TextIndex index;
  for (int ask = 0; ask < 30'000; ++ask) {
    const std::string& text = texts[static_cast<std::size_t>(random() % texts.size())];
    const auto [it, added] = expected.try_emplace(text, expected.size());
    const auto found = index.find_or_add(text, hash_text(text));
    ASSERT_EQ(found.number, it->second) << "text of " << text.size() << " bytes";
    ASSERT_EQ(found.added, added);
    // The same text asked again at once takes the shortcut, and must answer alike.
    ASSERT_EQ(index.find_or_add(text, hash_text(text)).number, it->second);
    if (first_views.size() < 50 && added) first_views.push_back(index.text(found.number));
  }
  ASSERT_EQ(index.size(), expected.size());
  for (const auto& [text, number] : expected) EXPECT_EQ(index.text(number), text);
  for (std::size_t number = 0; number < first_views.size(); ++number) {
    EXPECT_EQ(first_views[number], index.text(number)) << "a view taken early moved";
  }
}

TEST(TextIndex, TextsOfEqualHashStayApart) {
  // Every text given the same hash: the index must tell them apart by their bytes alone.
  TextIndex index;
  const std::vector<std::string> texts{"", "ab", "ba", "abc", std::string("ab\0", 3)};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto found = index.find_or_add(texts[i], 42);
      EXPECT_EQ(found.number, i);
      EXPECT_EQ(found.added, round == 0);
    }
  }
}

}  // namespace

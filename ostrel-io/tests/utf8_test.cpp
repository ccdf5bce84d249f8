#include "utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using ostrel_io::detail::first_invalid_utf8;
using ostrel_io::detail::is_utf8;
using ostrel_io::detail::utf8_character_at;
using ostrel_io::detail::Utf8Character;

// The character at the start of each text; a length of 0 where no well-formed one starts there.
TEST(Utf8, DecodesWellFormedCharactersAndRefusesTheRest) {
  struct Case {
    const char* name;
    std::string_view bytes;
    Utf8Character expected;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"ASCII", "A"sv, {1, U'A'}},
      {"NUL", "\0"sv, {1, 0}},
      {"DEL", "\x7F"sv, {1, 0x7F}},
      {"smallest of two bytes", "\xC2\x80"sv, {2, 0x80}},
      {"largest of two bytes", "\xDF\xBF"sv, {2, 0x7FF}},
      {"smallest of three bytes", "\xE0\xA0\x80"sv, {3, 0x800}},
      {"euro sign", "\xE2\x82\xAC"sv, {3, 0x20AC}},
      {"last before the surrogates", "\xED\x9F\xBF"sv, {3, 0xD7FF}},
      {"first after the surrogates", "\xEE\x80\x80"sv, {3, 0xE000}},
      {"largest of three bytes", "\xEF\xBF\xBF"sv, {3, 0xFFFF}},
      {"smallest of four bytes", "\xF0\x90\x80\x80"sv, {4, 0x10000}},
      {"largest code point", "\xF4\x8F\xBF\xBF"sv, {4, 0x10FFFF}},
      {"a good character before a bad byte", "\xC3\xA9\xFF"sv, {2, 0xE9}},
      // Refused.
      {"lone continuation byte", "\x80"sv, {}},
      {"last continuation byte", "\xBF"sv, {}},
      {"five-byte lead", "\xF8\x88\x80\x80\x80"sv, {}},
      {"six-byte lead", "\xFC\x84\x80\x80\x80\x80"sv, {}},
      {"byte FE", "\xFE"sv, {}},
      {"byte FF", "\xFF"sv, {}},
      {"overlong NUL", "\xC0\x80"sv, {}},
      {"overlong slash in two bytes", "\xC1\xAF"sv, {}},
      {"overlong in three bytes", "\xE0\x9F\xBF"sv, {}},
      {"overlong in four bytes", "\xF0\x8F\xBF\xBF"sv, {}},
      {"first high surrogate", "\xED\xA0\x80"sv, {}},
      {"last low surrogate", "\xED\xBF\xBF"sv, {}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"sv, {}},
      {"lead F5", "\xF5\x80\x80\x80"sv, {}},
      {"two-byte cut short", "\xC3"sv, {}},
      {"three-byte cut after one", "\xE2"sv, {}},
      {"three-byte cut after two", "\xE2\x82"sv, {}},
      {"four-byte cut after three", "\xF0\x9F\x98"sv, {}},
      {"continuation replaced by ASCII", "\xC3("sv, {}},
      {"second continuation replaced by a lead", "\xE2\x82\xC3\xA9"sv, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Utf8Character got = utf8_character_at(c.bytes, 0);
    EXPECT_EQ(got.length, c.expected.length);
    if (c.expected.length != 0) {
      EXPECT_EQ(static_cast<std::uint32_t>(got.code), static_cast<std::uint32_t>(c.expected.code));
    }
    const bool whole = c.expected.length == c.bytes.size();
    EXPECT_EQ(is_utf8(c.bytes), whole);
    EXPECT_EQ(first_invalid_utf8(c.bytes), whole ? c.bytes.size() : c.expected.length);
  }
}

// A cut sequence at the very end of a text is refused without a read past it: the text is a view
// into a larger buffer whose next bytes would complete the character.
TEST(Utf8, NeverReadsPastTheEndOfTheText) {
  const std::string buffer = "ab\xE2\x82\xAC";
  for (std::size_t cut = 3; cut < buffer.size(); ++cut) {
    SCOPED_TRACE(cut);
    const std::string_view text(buffer.data(), cut);
    EXPECT_EQ(utf8_character_at(text, 2).length, 0u);
    EXPECT_EQ(first_invalid_utf8(text), 2u);
  }
  EXPECT_EQ(first_invalid_utf8(buffer), buffer.size());
}

// The place of the first bad byte, across the eight-byte steps taken over ASCII: a bad byte at
// every position of texts of every length up to a few steps, among ASCII and longer characters.
TEST(Utf8, FindsTheFirstBadByteAtEveryPosition) {
  std::mt19937_64 random(15);
  const std::string_view pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    std::vector<std::size_t> starts;
    const std::size_t count = random() % 30;
    for (std::size_t i = 0; i < count; ++i) {
      starts.push_back(text.size());
      // Mostly ASCII, so that the eight-byte steps run.
      text += pieces[random() % 4 == 0 ? random() % 4 : 0];
    }
    ASSERT_TRUE(is_utf8(text));
    if (starts.empty()) continue;
    const std::size_t bad = starts[random() % starts.size()];
    std::string broken = text;
    broken[bad] = '\xFF';
    SCOPED_TRACE(::testing::Message() << "round " << round << ", bad byte at " << bad);
    EXPECT_EQ(first_invalid_utf8(broken), bad);
    EXPECT_FALSE(is_utf8(broken));
  }
}

}  // namespace

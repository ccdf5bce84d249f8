/*
 * Checks outline, which finds the objects directly inside a chosen top-level array, and Skeleton,
 * which takes those spans, copies the document with {} in place of each object, and maps offsets
 * in the copy back to the original. Outline is tried on fixed texts, on random documents held
 * against a simple byte-wise pass, and on bad input whose error positions must match exactly. The
 * file tests run both over text read from a file and measure how much of it stays resident, with
 * the result from in-memory text as the yardstick.
 */
#include "structure_scan.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "file_test.h"
#include "input_text.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::detail::InputText;
using ostrel_io::detail::outline;
using ostrel_io::detail::OutlineRules;
using ostrel_io::detail::Skeleton;
using ostrel_io::detail::Span;

// The number is the greatest nesting depth accepted and "tiles" the top-level field whose array is
// split. The first text goes into the depth error, as in "the 8 levels of a profile report".
constexpr OutlineRules kReport{"a profile report", 8, "tiles"};

std::vector<std::string> span_texts(std::string_view text, const std::vector<Span>& spans) {
  std::vector<std::string> texts;
  // A span excludes its end, so one from 11 to 19 gives the 8 bytes 11 to 18. The results are
  // copies and do not depend on `text` afterwards.
  for (const Span& span : spans) texts.emplace_back(text.substr(span.begin, span.end - span.begin));
  return texts;
}

TEST(Outline, SplitsTheObjectsOfTheNamedTopLevelArray) {
  // Neither the 7 nor the object inside the inner array becomes a span, and the "tiles" under
  // "after" lies too deep to count. The strings hold brackets, an escaped quote and an escaped
  // backslash, so a pass that misjudged where a string ends would split wrongly.
  const std::string text = R"( {"clock_hz": 1, "tiles" :
    [ {"samples": [{"a": "}]"}, {"b": [{"c": 1}]}]},
      7,
      {"samples": [], "s": "\"{", "t": "\\"},
      [{"x": 1}] ],
    "after": {"tiles": [{"not": "split"}]}} )";
  const auto spans = outline(text, kReport);
  ASSERT_TRUE(spans) << spans.error().message;
  EXPECT_EQ(span_texts(text, *spans),
            (std::vector<std::string>{R"({"samples": [{"a": "}]"}, {"b": [{"c": 1}]}]})",
                                      R"({"samples": [], "s": "\"{", "t": "\\"})"}));
  // The indexing below needs two spans, so the test stops here without them.
  ASSERT_EQ(spans->size(), 2u);
  // Objects inside the tile's arrays, not those nested deeper.
  EXPECT_EQ((*spans)[0].inner_objects, 2u);
  EXPECT_EQ((*spans)[1].inner_objects, 0u);
}

TEST(Outline, SplitsNothingUnlessTheFieldIsATopLevelArray) {
  struct Case {
    std::string_view name;
    std::string_view text;
  };
  // To be split, the field's whole key must match, at the top level of an object, with an array as
  // its value; these texts fall short of that in different ways.
  const Case cases[] = {
      {"no such field", R"({"clock_hz": 1, "other": [{"a": 1}]})"},
      {"a longer name that ends alike", R"({"xtiles": [{"a": 1}]})"},
      {"the name escaped inside a longer key", R"({"a\"tiles": [{"a": 1}]})"},
      {"the name as a value", R"({"a": "tiles", "b": [{"a": 1}]})"},
      {"the name as an array element", R"({"a": ["tiles", [{"a": 1}]]})"},
      {"not an array", R"({"tiles": {"a": {"b": 1}}})"},
      {"nested deeper", R"({"a": {"tiles": [{"a": 1}]}})"},
      {"the top level is an array", R"([{"tiles": [{"a": 1}]}])"},
      {"the top level is a number", "42"},
      {"no split field asked for", R"({"tiles": [{"a": 1}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rules depend on the case's name: if the last case were renamed in the table alone, it
    // would get "tiles" and its object would be split.
    const OutlineRules rules{"a document", 8, c.name == "no split field asked for" ? "" : "tiles"};
    const auto spans = outline(c.text, rules);
    ASSERT_TRUE(spans) << spans.error().message;
    // Finding nothing to split is a success with no spans, even when the document is a bare
    // number.
    EXPECT_TRUE(spans->empty());
  }
}

// A byte-at-a-time outline of the same documents, to hold the block-wise pass against.
std::vector<std::string> reference_spans(std::string_view text) {
  std::vector<std::string> found;
  // Counts the open brackets: the top-level fields are at depth 1 and the elements of the tiles
  // array at depth 2.
  int depth = 0;
  bool in_string = false;
  bool in_tiles = false;
  std::size_t begin = 0;
  // Holds the last string that ended at depth 1, be it a key or a value. In a top-level object the
  // last string before a '[' at that depth is the array's key, so the check for "tiles" can rely
  // on it.
  std::string last_key;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Takes the escaped character along with its backslash, so that an escaped quote does not
        // end the string. Escapes are not decoded, and the text must not end right after a
        // backslash.
        current += text[++i];
      } else if (c == '"') {
        in_string = false;
        if (depth == 1) last_key = current;
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      current.clear();
    } else if (c == '{' || c == '[') {
      if (depth == 1 && c == '[' && last_key == "tiles") in_tiles = true;
      // The depth is tested before it goes up here and after it goes down below, so a tile's
      // opening and closing brackets both see depth 2.
      if (depth == 2 && in_tiles && c == '{') begin = i;
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
      if (depth == 2 && in_tiles && c == '}') found.emplace_back(text.substr(begin, i + 1 - begin));
      // Back at depth 1 the array has closed, so objects in later fields are not taken for tiles.
      if (depth == 1) in_tiles = false;
    }
  }
  return found;
}

// Strings full of the characters the pass follows, at every offset within its 64-byte blocks.
TEST(Outline, AgreesWithAByteWisePassWhereverBlocksBreak) {
  // The fixed seed makes a failing round come back when the same build runs again.
  std::mt19937_64 random(7);
  // A quote closes a string only after an even number of backslashes. The pieces have runs of two
  // and four before a closing quote, and of one and three before an escaped one; "tiles" appears
  // as a mere array element.
  const std::string_view pieces[] = {R"("\\")",   R"("\"")",      R"("{[")", R"("]}\\\"x")",
                                     R"("\\\\")", R"("é\u00e9")", R"("")",   R"("tiles")"};
  auto text_of = [&] {
    std::string text;
    // Gives 0 to 5 strings. Counting down to 1 leaves the last one without a comma: from 3, commas
    // follow at i = 3 and i = 2.
    for (std::uint64_t i = random() % 6; i > 0; --i) {
      text += pieces[random() % std::size(pieces)];
      text += i > 1 ? ", " : "";
    }
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    std::string document =
        std::string(random() % 64, ' ') + R"({"s": [)" + text_of() + R"(], "tiles": [)";
    const auto tiles = random() % 5;
    for (std::uint64_t t = 0; t < tiles; ++t) {
      document += t > 0 ? "," : "";
      document += R"({"k": [)" + text_of() + R"(], "samples": [{"a": [)" + text_of() + "]}]}";
    }
    document += "]}";
    // Puts the document itself into a failure's output.
    SCOPED_TRACE(document);
    const auto spans = outline(document, kReport);
    ASSERT_TRUE(spans) << spans.error().message;
    EXPECT_EQ(span_texts(document, *spans), reference_spans(document));
  }
}

TEST(Outline, RefusesWhatItCanSee) {
  struct Case {
    std::string_view name;
    std::string text;
    ErrorKind kind;
    std::string_view message;
  };
  const Case cases[] = {
      {"a string that never closes", R"({"tiles": [{"a": "b}]})", ErrorKind::Syntax,
       "invalid JSON at byte 17 (line 1, column 18): the string that starts here is never "
       "closed"},
      {"an escaped quote does not close", R"({"a": "b\"})", ErrorKind::Syntax,
       "invalid JSON at byte 6 (line 1, column 7): the string that starts here is never closed"},
      {"a bracket of the wrong kind", "{\"tiles\": [{\"a\": 1]}]}", ErrorKind::Syntax,
       "invalid JSON at byte 18 (line 1, column 19): ']' does not close the object that starts "
       "at byte 11"},
      {"the input ends inside a value", "{\"tiles\": [\n  {\"a\": [1, 2]", ErrorKind::Syntax,
       "invalid JSON at byte 26 (line 2, column 15): the input ends inside the object that "
       "starts at byte 14"},
      {"data after the document", "{\"a\": 1}\n\n  {}", ErrorKind::Syntax,
       "data after the document at byte 12 (line 3, column 3)"},
      {"a closing bracket after the document", "{\"a\": 1}]", ErrorKind::Syntax,
       "data after the document at byte 8 (line 1, column 9)"},
      {"nesting deeper than the format", R"({"a": [[[[[[[[1]]]]]]]]})", ErrorKind::Content,
       "nesting deeper than the 8 levels of a profile report at byte 13 (line 1, column 14)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto spans = outline(c.text, kReport);
    ASSERT_FALSE(spans);
    EXPECT_EQ(spans.error().kind, c.kind);
    EXPECT_EQ(spans.error().message, c.message);
  }
}

TEST(Outline, AcceptsTheFormatsDeepestNesting) {
  // Four objects and four arrays would alternate down to level 8: tiles takes levels 2 and 3,
  // samples 4 and 5, step 6, metadata 7 and 8. This is exactly the limit in kReport.
  const std::string text = R"({"tiles": [{"samples": [{"step": {"metadata": [{"name": "a"}]}}]}]})";
  EXPECT_TRUE(outline(text, kReport));
}

TEST(Skeleton, ReplacesEachSpanAndMapsOffsetsBack) {
  const std::string text = R"({"tiles": [{"a": 1}, {"bb": 22}], "z": 3})";
  const auto spans = outline(text, kReport);
  ASSERT_TRUE(spans);
  const Skeleton skeleton(text, *spans);
  EXPECT_EQ(std::string_view(skeleton.data(), skeleton.size()), R"({"tiles": [{}, {}], "z": 3})");
  EXPECT_EQ(skeleton.placeholder(0), 11u);
  EXPECT_EQ(skeleton.placeholder(1), 15u);
  struct Case {
    std::size_t skeleton_offset;
    std::size_t document_offset;
  };
  // The first object shrinks from 8 bytes to 2 and the second from 10 to 2, so offsets shift by 6
  // after the first and by 14 after both: 13 becomes 19 and 17 becomes 31. A placeholder's closing
  // brace maps to the object's own, 12 to 18 and 16 to 30. Offset 27 is the end of the skeleton
  // and maps to the document's end.
  const Case cases[] = {{0, 0},   {10, 10}, {11, 11}, {12, 18}, {13, 19},
                        {15, 21}, {16, 30}, {17, 31}, {26, 40}, {27, 41}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skeleton_offset);
    EXPECT_EQ(skeleton.document_offset(c.skeleton_offset), c.document_offset);
  }
  // simdjson may read this many bytes past the end of its input, so the buffer must extend that
  // far beyond the text.
  EXPECT_EQ(skeleton.padded().padding(), simdjson::SIMDJSON_PADDING);
}

class OutlineFile : public ostrel_io_test::FileTest {};

constexpr std::size_t kPage = 4096;

// A report of many small tiles, several to a page, three times what a fault may map back in.
std::string many_tiles() {
  std::string tiles;
  // At about 64 bytes a tile this makes some 6.4 million bytes, well short of 64 MiB. The number
  // in "t" makes each tile's text different, so a span that points at the wrong tile is noticed.
  for (int t = 0; t < 100000; ++t) {
    tiles += t > 0 ? ",\n" : "\n";
    tiles +=
        R"(  {"samples": [{"a": "[{\"}"}, {"b": [{"c": 1}]}], "t": )" + std::to_string(t) + "}";
  }
  std::string report = R"({"clock_hz": 1, "tiles": [)" + tiles + "\n]}";
  // EXPECT is used because ASSERT cannot return from a function that has a result.
  EXPECT_GT(report.size(), 3 * ostrel_io_test::kRefaultedBehind);
  return report;
}

std::size_t pages_of(std::string_view text) { return (text.size() + kPage - 1) / kPage; }

// Released pages read the file again when an error looks back over them, so a mapped file
// releasing at every page outlines as its text does.
TEST_F(OutlineFile, ReleasesTheTextBehindThePass) {
  const std::string report = many_tiles();
  const std::size_t pages = pages_of(report);
  struct Case {
    std::string_view name;
    std::string text;
    std::size_t stretch;
    std::size_t least_resident;
    std::size_t most_resident;  // the last stretch, and what was mapped in again behind it
  };
  constexpr std::size_t kBehind = ostrel_io_test::kRefaultedBehind;
  // The four bytes added after the report may spill onto another page, hence one more page in that
  // bound. The cut of 100 bytes leaves the top-level object open, so that case must fail too.
  const Case cases[] = {
      {"a report", report, 1, 0, kBehind + kPage},
      {"a report, released every 16 pages", report, 16 * kPage, 0, kBehind + 16 * kPage},
      {"a report, released every 64 MiB", report, InputText::kReleaseStretch, pages * kPage,
       pages * kPage},
      // Counting the lines before the error reads the whole text again.
      {"a report and more", report + "\n\n x", 1, 0, pages * kPage + kPage},
      {"a report cut short", report.substr(0, report.size() - 100), 1, 0, pages * kPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = outline(c.text, kReport);
    auto text = InputText::read_file(file("report.json", c.text), c.stretch);
    ASSERT_TRUE(text) << text.error().message;
    const auto spans = outline(*text, kReport);
    // Both must succeed or both fail before either the spans or the errors are compared.
    ASSERT_EQ(spans.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(span_texts(c.text, *spans), span_texts(c.text, *expected));
    } else {
      EXPECT_EQ(spans.error(), expected.error());
    }
    const std::size_t resident = ostrel_io_test::resident_bytes(text->text().data());
    EXPECT_GE(resident, c.least_resident);
    EXPECT_LE(resident, c.most_resident);
  }
}

// Between two tiles lie a few bytes; reading them maps the pages around them in as well.
TEST_F(OutlineFile, TheSkeletonReleasesTheTextBehindItsPass) {
  const std::string report = many_tiles();
  // The spans come from the string in memory, not from the file, so that below the Skeleton's own
  // pass is what touches the file's text before it is measured. The offsets fit both, as the bytes
  // are the same.
  const auto spans = outline(report, kReport);
  ASSERT_TRUE(spans) << spans.error().message;
  const Skeleton expected(report, *spans);
  const auto path = file("report.json", report);
  struct Case {
    std::string_view name;
    std::size_t stretch;
    std::size_t least_resident;
    std::size_t most_resident;
  };
  const Case cases[] = {
      {"every page", 1, 0, ostrel_io_test::kRefaultedBehind + kPage},
      {"every 64 MiB", InputText::kReleaseStretch, pages_of(report) * kPage,
       pages_of(report) * kPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = InputText::read_file(path, c.stretch);
    ASSERT_TRUE(text) << text.error().message;
    const Skeleton skeleton(*text, *spans);
    EXPECT_EQ(std::string_view(skeleton.data(), skeleton.size()),
              std::string_view(expected.data(), expected.size()));
    const std::size_t resident = ostrel_io_test::resident_bytes(text->text().data());
    EXPECT_GE(resident, c.least_resident);
    EXPECT_LE(resident, c.most_resident);
  }
}

}  // namespace

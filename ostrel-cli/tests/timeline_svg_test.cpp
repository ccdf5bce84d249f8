#include "timeline_svg.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "ostrel_profile/timeline.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"
#include "xml_tree.h"

namespace {

using ostrel_cli::TimelineLayout;
using ostrel_cli::TimelineWindow;
using ostrel_package::ProfileStepKind;
using ostrel_test::XmlElement;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string picture(const ostrel_package::ProfileReport& report,
                    const ostrel_profile::Query& query = {},
                    std::optional<TimelineWindow> window = std::nullopt,
                    TimelineLayout layout = {}) {
  if (!window) {
    const auto span = ostrel_profile::profile_span_cycles(
        report, ostrel_profile::time_axis(report, query.shared_clock));
    window = ostrel_cli::timeline_window(span, std::nullopt, std::nullopt).value();
  }
  std::ostringstream out;
  ostrel_cli::write_timeline_svg(out, ostrel_table::table_from_report(report), query, *window,
                                 layout);
  return out.str();
}

std::unique_ptr<XmlElement> parsed(const std::string& svg) {
  auto root = ostrel_test::parse_xml(svg);
  EXPECT_TRUE(root) << root.error();
  return root ? std::move(*root) : std::make_unique<XmlElement>();
}

// The bars of samples: rects and merged paths of a kind, not the legend's swatches.
std::vector<const XmlElement*> bars(const XmlElement& root, std::string_view element) {
  return root.find_all([&](const XmlElement& e) {
    return e.name == element && e.child("title") != nullptr && e.attribute("class") != "row";
  });
}

std::vector<const XmlElement*> texts_starting(const XmlElement& root, std::string_view prefix) {
  return root.find_all(
      [&](const XmlElement& e) { return e.name == "text" && e.text.starts_with(prefix); });
}

TEST(TimelineSvg, EscapesTextForXml) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;
  };
  const std::string r(kReplacement);
  const Case cases[] = {
      {"plain", "gemm_f16", "gemm_f16"},
      {"empty", "", ""},
      {"markup", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
      {"entity stays text", "&amp;", "&amp;amp;"},
      {"white space as references", "a\tb\nc\rd", "a&#9;b&#10;c&#13;d"},
      {"control characters",
       std::string("a\x01"
                   "b\x1f"
                   "c",
                   5) +
           std::string(1, '\0'),
       "a" + r + "b" + r + "c" + r},
      {"UTF-8 kept", "añadir → 計算 😀", "añadir → 計算 😀"},
      {"stray continuation byte", "a\x80z", "a" + r + "z"},
      {"invalid lead byte", "a\xffz", "a" + r + "z"},
      {"truncated sequence", "a\xe2\x82", "a" + r + r},
      {"overlong slash", "\xc0\xaf", r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"non-characters U+FFFE and U+FFFF", "\xef\xbf\xbe\xef\xbf\xbf", r + r},
      {"U+FFFD itself", r, r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_cli::xml_escaped(c.text), c.expected);
  }
}

TEST(TimelineSvg, EscapedTextReadsBackFromAnXmlParser) {
  for (const std::string text :
       {"<&>\"'", "tile \"0\" & <1>", "a]]>b", "x\ny", "a\r\nb\rc\td", "añadir"}) {
    SCOPED_TRACE(text);
    const std::string escaped = ostrel_cli::xml_escaped(text);
    const auto root =
        ostrel_test::parse_xml("<t a=\"" + escaped + "\" b='" + escaped + "'>" + escaped + "</t>");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ((*root)->text, text);
    EXPECT_EQ((*root)->attribute("a"), text);
    EXPECT_EQ((*root)->attribute("b"), text);
  }
}

TEST(TimelineSvg, ShowsEachTileOnceInAscendingOrder) {
  const auto report =
      ostrel_test::report(1000, {ostrel_test::tile(7, {}), ostrel_test::tile(2, {}),
                                 ostrel_test::tile(7, {}), ostrel_test::tile(0, {})});
  EXPECT_EQ(ostrel_cli::tiles_shown(ostrel_table::table_from_report(report), {}),
            (std::vector<std::uint32_t>{0, 2, 7}));
  ostrel_profile::Query query;
  query.tiles = {7, 2, 99};
  EXPECT_EQ(ostrel_cli::tiles_shown(ostrel_table::table_from_report(report), query),
            (std::vector<std::uint32_t>{2, 7}));
}

TEST(TimelineSvg, WindowDefaultsToTheProfileAndRefusesEmptyOnes) {
  struct Case {
    std::string name;
    std::uint64_t span;
    std::optional<std::uint64_t> from;
    std::optional<std::uint64_t> to;
    std::optional<TimelineWindow> expected;  // absent: refused
  };
  const Case cases[] = {
      {"whole profile", 100, {}, {}, TimelineWindow{0, 100}},
      {"empty profile", 0, {}, {}, TimelineWindow{0, 1}},
      {"from only", 100, 10, {}, TimelineWindow{10, 100}},
      {"to only", 100, {}, 50, TimelineWindow{0, 50}},
      {"beyond the profile", 100, 200, 300, TimelineWindow{200, 300}},
      {"from at the end", 100, 100, {}, std::nullopt},
      {"to equal to from", 100, 10, 10, std::nullopt},
      {"to below from", 100, 10, 5, std::nullopt},
      {"to of 0", 100, {}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto window = ostrel_cli::timeline_window(c.span, c.from, c.to);
    ASSERT_EQ(window.has_value(), c.expected.has_value());
    if (window) {
      EXPECT_EQ(*window, *c.expected);
    } else {
      EXPECT_NE(window.error().find("--"), std::string::npos) << window.error();
    }
  }
}

// Tile 3 before tile 2 in the report; a kernel name full of markup; clock 1 GHz.
ostrel_package::ProfileReport small_report() {
  using ostrel_test::sample;
  auto compute = sample(1, ProfileStepKind::Compute, "gemm<f16> & \"fast\"", 150, 160);
  compute.step.epoch = 4;
  return ostrel_test::report(
      1'000'000'000,
      {ostrel_test::tile(3, {sample(0, ProfileStepKind::Exchange, "", 100, 150), compute}),
       ostrel_test::tile(2, {sample(0, ProfileStepKind::Synchronization, "", 100, 140),
                             sample(1, ProfileStepKind::Idle, "", 140, 160)})});
}

TEST(TimelineSvg, DrawsEveryVisibleSampleAsABarWithItsTooltip) {
  const std::string svg = picture(small_report());
  const auto root = parsed(svg);
  ASSERT_EQ(root->name, "svg");
  const auto rects = bars(*root, "rect");
  ASSERT_EQ(rects.size(), 4u) << svg;
  EXPECT_TRUE(bars(*root, "path").empty()) << "60 cycles on 1100 pixels: nothing to merge";

  std::map<std::string, const XmlElement*> by_kind;
  for (const XmlElement* rect : rects) by_kind[rect->attribute("class")] = rect;
  ASSERT_EQ(by_kind.size(), 4u);
  const XmlElement& compute = *by_kind.at("compute");
  const std::string tooltip = compute.child("title")->text;
  EXPECT_NE(tooltip.find("gemm<f16> & \"fast\""), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("operation 1"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("phase 1/4"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("offset 50"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find("10 cycles (1e-05 ms)"), std::string::npos) << tooltip;
  EXPECT_NE(by_kind.at("exchange")->child("title")->text.find("(no kernel)"), std::string::npos);

  // 60 cycles on 1100 pixels from x = 80: the compute step covers cycles 50 to 60.
  // Its last pixel column is left blank, a boundary against whatever follows.
  EXPECT_EQ(compute.attribute("x"), "996.67");
  EXPECT_EQ(compute.attribute("width"), "182.33");
  // Tile 2's row comes first although the report lists tile 3 first.
  EXPECT_LT(std::stod(by_kind.at("synchronization")->attribute("y")),
            std::stod(compute.attribute("y")));
}

TEST(TimelineSvg, LabelsTilesAxisLegendAndTitle) {
  const auto root = parsed(picture(small_report()));
  const auto tile_labels = texts_starting(*root, "tile ");
  ASSERT_EQ(tile_labels.size(), 2u);
  EXPECT_EQ(tile_labels[0]->text, "tile 2");
  EXPECT_EQ(tile_labels[1]->text, "tile 3");
  EXPECT_LT(std::stod(tile_labels[0]->attribute("y")), std::stod(tile_labels[1]->attribute("y")));

  for (const std::string kind : {"exchange", "compute", "synchronization", "idle"}) {
    EXPECT_EQ(texts_starting(*root, kind).size(), 1u) << kind;
  }
  const auto ticks =
      root->find_all([](const XmlElement& e) { return e.attribute("class") == "tick"; });
  // The axis above the rows and again below them.
  std::map<std::string, std::vector<std::string>> tick_texts;
  for (const XmlElement* tick : ticks) tick_texts[tick->attribute("y")].push_back(tick->text);
  const std::vector<std::string> cycles{"0", "10", "20", "30", "40", "50", "60"};
  const std::vector<std::string> ms{"0.000", "1e-05", "2e-05", "3e-05", "4e-05", "5e-05", "6e-05"};
  const double rows_bottom = std::stod(tile_labels[1]->attribute("y"));
  ASSERT_EQ(tick_texts.size(), 4u);
  EXPECT_EQ(tick_texts.at("60"), cycles);
  EXPECT_EQ(tick_texts.at("74"), ms);
  std::vector<std::pair<double, std::vector<std::string>>> below;
  for (const auto& [y, texts] : tick_texts) {
    if (std::stod(y) > rows_bottom) below.emplace_back(std::stod(y), texts);
  }
  std::ranges::sort(below);
  ASSERT_EQ(below.size(), 2u);
  EXPECT_EQ(below[0].second, cycles);
  EXPECT_EQ(below[1].second, ms);

  const auto title = texts_starting(*root, "clock ");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0]->text,
            "clock 1,000,000,000 Hz · 2 tiles · 4 samples, 4 shown · span 60 cycles (6e-05 ms)");
}

// The ticks of windows that reach up to 2^64 − 1: each inside the window, ascending, about one
// per 120 pixels; none wrapped past 2^64 to the front, and the loop that places them ends.
TEST(TimelineSvg, TicksOfWindowsNear2To64StayInsideTheWindow) {
  constexpr std::uint64_t kMaximum = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string name;
    TimelineWindow window;
    std::uint32_t width;
  };
  const Case cases[] = {
      {"the whole range", {0, kMaximum}, 1200},
      {"the whole range, narrow", {0, kMaximum}, 300},
      {"the whole range but one", {0, kMaximum - 1}, 1200},
      {"up to 18e18", {0, 18'000'000'000'000'000'000u}, 1200},
      {"the last cycles", {kMaximum - 10, kMaximum}, 1200},
      {"the last two cycles", {kMaximum - 1, kMaximum}, 1200},
      {"from a round number near the top", {10'000'000'000'000'000'000u, kMaximum}, 1200},
      {"from just above a round number", {10'000'000'000'000'000'001u, kMaximum}, 1200},
      {"wide", {0, kMaximum}, 1'000'000},
  };
  const auto report = small_report();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimelineLayout layout;
    layout.width = c.width;
    const auto root = parsed(picture(report, {}, c.window, layout));
    std::vector<std::uint64_t> ticks;
    for (const XmlElement* tick :
         root->find_all([](const XmlElement& e) { return e.attribute("class") == "tick"; })) {
      if (tick->attribute("y") != "60") continue;  // the millisecond row repeats them
      std::string digits;
      std::ranges::copy_if(tick->text, std::back_inserter(digits),
                           [](char ch) { return ch != ','; });
      ticks.push_back(std::stoull(digits));
    }
    EXPECT_TRUE(std::ranges::is_sorted(ticks));
    EXPECT_EQ(std::ranges::adjacent_find(ticks), ticks.end());
    for (const std::uint64_t tick : ticks) {
      EXPECT_GE(tick, c.window.from);
      EXPECT_LE(tick, c.window.to);
    }
    EXPECT_LE(ticks.size(), c.width / 120 + 2);
  }
}

TEST(TimelineSvg, WithoutAClockTheAxisHasCyclesOnly) {
  auto report = small_report();
  report.clock_hz = 0;
  const auto root = parsed(picture(report));
  EXPECT_TRUE(texts_starting(*root, "ms").empty());
  EXPECT_TRUE(texts_starting(*root, "0.000").empty());
  const auto title = texts_starting(*root, "clock ");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0]->text.find("ms"), std::string::npos) << title[0]->text;
}

TEST(TimelineSvg, FiltersAndTheWindowChooseWhatIsDrawn) {
  const auto report = small_report();
  {
    SCOPED_TRACE("kind filter");
    ostrel_profile::Query query;
    query.kind = ProfileStepKind::Compute;
    const auto root = parsed(picture(report, query));
    const auto rects = bars(*root, "rect");
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0]->attribute("class"), "compute");
  }
  {
    SCOPED_TRACE("tile filter: one row");
    ostrel_profile::Query query;
    query.tiles = {3};
    const auto root = parsed(picture(report, query));
    EXPECT_EQ(bars(*root, "rect").size(), 2u);
    const auto labels = texts_starting(*root, "tile ");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->text, "tile 3");
  }
  {
    SCOPED_TRACE("window: cycles 45 to 55, clipped to it");
    const auto root = parsed(picture(report, {}, TimelineWindow{45, 55}));
    const auto rects = bars(*root, "rect");
    // Exchange (0–50) and compute (50–60) of tile 3, idle (40–60) of tile 2.
    ASSERT_EQ(rects.size(), 3u);
    for (const XmlElement* rect : rects) {
      const double x = std::stod(rect->attribute("x"));
      const double width = std::stod(rect->attribute("width"));
      EXPECT_GE(x, 80.0);
      EXPECT_LE(x + width, 1180.01);
    }
    EXPECT_NE(texts_starting(*root, "clock ")[0]->text.find("cycles 45 to 55"), std::string::npos);
  }
}

TEST(TimelineSvg, CroppedEntrySpanIsStatedAndSharedClockKeepsIt) {
  const auto report = small_report();  // tiles enter together: nothing to crop
  EXPECT_EQ(texts_starting(*parsed(picture(report)), "clock ")[0]->text.find("cropped"),
            std::string::npos);
  auto skewed = report;
  skewed.tiles[1].samples[0].start_cycle = 120;  // tile 2 enters 20 cycles late
  const auto cropped = texts_starting(*parsed(picture(skewed)), "clock ")[0]->text;
  EXPECT_NE(cropped.find("entry span of 20 cycles cropped"), std::string::npos) << cropped;
  ostrel_profile::Query shared;
  shared.shared_clock = true;
  const auto kept = texts_starting(*parsed(picture(skewed, shared)), "clock ")[0]->text;
  EXPECT_NE(kept.find("shared clock"), std::string::npos) << kept;
}

// One tile of `count` back-to-back samples, alternately an exchange of `pair` ÷ 4 cycles and a
// compute step of the rest of `pair`.
ostrel_package::ProfileReport dense_report(std::uint32_t count, std::uint32_t pair = 4) {
  std::vector<ostrel_package::CycleSample> samples;
  std::uint32_t cycle = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const bool exchange = i % 2 == 0;
    const std::uint32_t length = exchange ? pair / 4 : pair - pair / 4;
    samples.push_back(
        ostrel_test::sample(i % 7, exchange ? ProfileStepKind::Exchange : ProfileStepKind::Compute,
                            exchange ? "" : "k", cycle, cycle + length));
    cycle += length;
  }
  return ostrel_test::report(1'000'000'000, {ostrel_test::tile(0, std::move(samples))});
}

TEST(TimelineSvg, MergesNarrowSamplesPerRowAndKind) {
  const std::string svg = picture(dense_report(10'000));
  const auto root = parsed(svg);
  EXPECT_TRUE(bars(*root, "rect").empty());
  const auto paths = bars(*root, "path");
  // Compute has three quarters of the cycles of every column, so it takes them all.
  ASSERT_EQ(paths.size(), 1u) << svg;
  EXPECT_EQ(paths[0]->attribute("class"), "compute merged");
  EXPECT_EQ(paths[0]->attribute("d"), "M80 105h1100");
  EXPECT_EQ(paths[0]->child("title")->text,
            "tile 0: 5,000 compute samples narrower than 2 pixels, merged\n"
            "offsets 1 to 20,000 · 15,000 cycles (0.015 ms) in all");
}

TEST(TimelineSvg, MergedColumnsGoToTheKindWithTheMostCycles) {
  // Exchange fills the first half of the axis, compute the second, in samples of 1 cycle.
  std::vector<ostrel_package::CycleSample> samples;
  for (std::uint32_t i = 0; i < 22'000; ++i) {
    samples.push_back(ostrel_test::sample(
        0, i < 11'000 ? ProfileStepKind::Exchange : ProfileStepKind::Compute, "", i, i + 1));
  }
  const auto report = ostrel_test::report(1000, {ostrel_test::tile(5, std::move(samples))});
  const auto root = parsed(picture(report));
  const auto paths = bars(*root, "path");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0]->attribute("class"), "exchange merged");
  EXPECT_EQ(paths[0]->attribute("d"), "M80 105h550");
  EXPECT_EQ(paths[1]->attribute("class"), "compute merged");
  EXPECT_EQ(paths[1]->attribute("d"), "M630 105h550");
}

TEST(TimelineSvg, FileSizeDoesNotGrowWithTheSampleCount) {
  // The same 2,000,000 cycles in 10,000 and in 200,000 samples.
  const std::string few = picture(dense_report(10'000, 400));
  const std::string many = picture(dense_report(200'000, 20));
  // Only the counts in the title and in the tooltip grow, by a few digits.
  EXPECT_LT(many.size(), few.size() + 16) << few.size() << " → " << many.size();
  EXPECT_EQ(bars(*parsed(many), "path").size(), 1u);
}

TEST(TimelineSvg, MergeThresholdDecidesWhichSamplesGetTheirOwnBar) {
  // 60 cycles on 1100 pixels: the shortest sample, 10 cycles, is 183 pixels wide.
  TimelineLayout layout;
  layout.merge_below = 200;
  const auto root = parsed(picture(small_report(), {}, std::nullopt, layout));
  const auto rects = bars(*root, "rect");
  ASSERT_EQ(rects.size(), 3u);
  const auto paths = bars(*root, "path");
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0]->attribute("class"), "compute merged");
  // A path that merged one sample names it in full.
  EXPECT_NE(paths[0]->child("title")->text.find("phase 1/4"), std::string::npos);
}

TEST(TimelineSvg, EmptyReportsAndReportsWithoutVisibleSamplesStillMakeAPicture) {
  struct Case {
    std::string name;
    ostrel_package::ProfileReport report;
    std::size_t rows;
  };
  const Case cases[] = {
      {"no tiles", ostrel_test::report(1000, {}), 0},
      {"empty tiles",
       ostrel_test::report(1000, {ostrel_test::tile(1, {}), ostrel_test::tile(0, {})}), 2},
      {"zero-length samples only",
       ostrel_test::report(
           1000,
           {ostrel_test::tile(0, {ostrel_test::sample(0, ProfileStepKind::Compute, "k", 5, 5)})}),
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto root = parsed(picture(c.report));
    EXPECT_EQ(texts_starting(*root, "tile ").size(), c.rows);
    EXPECT_TRUE(bars(*root, "rect").empty());
    EXPECT_TRUE(bars(*root, "path").empty());
  }
}

// One tile of samples side by side: `count` samples of `length` cycles, kernel "k" and the number
// of the sample modulo `kernels` (so that the first kernels are the most frequent).
ostrel_package::ProfileReport kernels_report(std::uint32_t count, std::uint32_t length,
                                             std::uint32_t kernels) {
  std::vector<ostrel_package::CycleSample> samples;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Kernel k0 gets the longest samples, then k1, and so on: the order of the colours.
    const std::uint32_t kernel = i % kernels;
    samples.push_back(ostrel_test::sample(0, ProfileStepKind::Compute, fmt::format("k{}", kernel),
                                          i * length, i * length + length - kernel));
  }
  return ostrel_test::report(1'000'000'000, {ostrel_test::tile(0, std::move(samples))});
}

TEST(TimelineSvg, ColoursByKernelOrOperationTheLargestGroupsAndTheRestAsOther) {
  TimelineLayout layout;
  layout.color_by = ostrel_cli::ColorBy::Kernel;
  const auto root = parsed(picture(kernels_report(24, 100, 12), {}, std::nullopt, layout));
  // Nine colours in order of cycles, k0 the largest, then one grey for k9, k10 and k11.
  std::map<std::string, std::string> kernel_of_class;
  for (const XmlElement* rect : bars(*root, "rect")) {
    const std::string kernel =
        rect->child("title")->text.substr(0, rect->child("title")->text.find('\n'));
    const auto known = kernel_of_class.try_emplace(rect->attribute("class"), kernel).first;
    if (rect->attribute("class") != "other") {
      EXPECT_EQ(known->second, kernel);
    }
  }
  ASSERT_EQ(kernel_of_class.size(), 10u);
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(kernel_of_class.at(fmt::format("c{}", i)), fmt::format("k{}", i));
  }
  const auto legend = root->find_all([](const XmlElement& e) {
    return e.name == "text" &&
           (e.text.starts_with("k") || e.text.find("other") != std::string::npos);
  });
  ASSERT_EQ(legend.size(), 10u);
  EXPECT_TRUE(legend[0]->text.starts_with("k0 ")) << legend[0]->text;
  EXPECT_TRUE(legend[0]->text.ends_with("%")) << legend[0]->text;
  EXPECT_TRUE(legend[9]->text.starts_with("3 other kernels ")) << legend[9]->text;
  EXPECT_NE(texts_starting(*root, "clock ")[0]->text.find("coloured by kernel"), std::string::npos);

  // The same picture twice is the same: no order of a hash map shows.
  const auto report = kernels_report(24, 100, 12);
  EXPECT_EQ(picture(report, {}, std::nullopt, layout), picture(report, {}, std::nullopt, layout));

  layout.color_by = ostrel_cli::ColorBy::Operation;
  const auto by_operation = parsed(picture(small_report(), {}, std::nullopt, layout));
  EXPECT_EQ(texts_starting(*by_operation, "operation ").size(), 2u);
  EXPECT_TRUE(texts_starting(*by_operation, "other").empty()) << "no group left over";
}

TEST(TimelineSvg, AdjacentBarsStayApartFromFourPixelsOn) {
  struct Case {
    std::uint32_t count;  // samples of 10 cycles side by side on 1,100 pixels
    bool apart;
  };
  // 11 pixels each, and 3.67.
  for (const Case c : {Case{100, true}, Case{300, false}}) {
    SCOPED_TRACE(c.count);
    TimelineLayout layout;
    layout.merge_below = 1;
    const auto root = parsed(picture(kernels_report(c.count, 10, 1), {}, std::nullopt, layout));
    const auto rects = bars(*root, "rect");
    ASSERT_EQ(rects.size(), c.count);
    const double first_end =
        std::stod(rects[0]->attribute("x")) + std::stod(rects[0]->attribute("width"));
    const double gap = std::stod(rects[1]->attribute("x")) - first_end;
    EXPECT_NEAR(gap, c.apart ? 1.0 : 0.0, 0.011);
  }
}

TEST(TimelineSvg, MarksWherePhasesStart) {
  // Phase 1 starts at 30 on tile 2 and at 50 on tile 3: it starts at 30. Phase 0 starts at 0,
  // where the window does, and so has no mark.
  using ostrel_test::sample;
  const auto report = ostrel_test::report(
      1'000'000'000, {ostrel_test::tile(3, {sample(0, ProfileStepKind::Exchange, "", 0, 50),
                                            sample(1, ProfileStepKind::Compute, "k", 50, 60)}),
                      ostrel_test::tile(2, {sample(0, ProfileStepKind::Compute, "k", 0, 30),
                                            sample(1, ProfileStepKind::Idle, "", 30, 60)})});
  const auto root = parsed(picture(report));
  const auto marks =
      root->find_all([](const XmlElement& e) { return e.attribute("class") == "phase"; });
  ASSERT_EQ(marks.size(), 1u);
  // 60 cycles on 1,100 pixels from x = 80: cycle 30 is at x = 630.
  EXPECT_TRUE(marks[0]->attribute("d").starts_with("M630 ")) << marks[0]->attribute("d");
  EXPECT_EQ(marks[0]->attribute("d").find('M', 1), std::string::npos) << "one mark";
  const auto labels = root->find_all(
      [](const XmlElement& e) { return e.attribute("class") == "phase-label tick"; });
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0]->text, "1/0");
  EXPECT_EQ(labels[0]->attribute("x"), "630");

  // A window that starts inside phase 1 shows no start of it.
  const auto inside = parsed(picture(report, {}, TimelineWindow{40, 60}));
  EXPECT_TRUE(inside->find_all([](const XmlElement& e) { return e.attribute("class") == "phase"; })
                  .empty());
}

TEST(TimelineSvg, MarksOfPhasesTooCloseTogetherAreThinned) {
  // 2,000 phases of one cycle each on 1,100 pixels: a mark every 5 pixels at most, and labels
  // that do not overlap.
  std::vector<ostrel_package::CycleSample> samples;
  for (std::uint32_t i = 0; i < 2000; ++i) {
    samples.push_back(ostrel_test::sample(i, ProfileStepKind::Compute, "k", i, i + 1));
  }
  const auto report = ostrel_test::report(1000, {ostrel_test::tile(0, std::move(samples))});
  const auto root = parsed(picture(report));
  const auto marks =
      root->find_all([](const XmlElement& e) { return e.attribute("class") == "phase"; });
  ASSERT_EQ(marks.size(), 1u);
  const std::string& d = marks[0]->attribute("d");
  const auto count = static_cast<std::size_t>(std::ranges::count(d, 'M'));
  EXPECT_GT(count, 180u);
  EXPECT_LE(count, 1100u / 5 + 1);
  const auto labels = root->find_all(
      [](const XmlElement& e) { return e.attribute("class") == "phase-label tick"; });
  EXPECT_GT(labels.size(), 10u);
  for (std::size_t i = 1; i < labels.size(); ++i) {
    EXPECT_GE(std::stod(labels[i]->attribute("x")) - std::stod(labels[i - 1]->attribute("x")),
              20.0);
  }
}

// Many tiles: the axis comes again after every 200 rows and below the last; at 3 pixels a row,
// every fourth row is labelled, and every row names its tile in its tooltip.
TEST(TimelineSvg, RepeatsTheAxisAndThinsLabelsOfLowRows) {
  std::vector<ostrel_package::TileProfile> tiles;
  for (std::uint32_t t = 0; t < 450; ++t) {
    tiles.push_back(
        ostrel_test::tile(t, {ostrel_test::sample(0, ProfileStepKind::Compute, "k", 0, 100)}));
  }
  const auto report = ostrel_test::report(0, std::move(tiles));  // no clock: cycles only
  for (const std::uint32_t row_height : {14u, 3u}) {
    SCOPED_TRACE(row_height);
    TimelineLayout layout;
    layout.row_height = row_height;
    const auto root = parsed(picture(report, {}, std::nullopt, layout));
    const auto axis_names = texts_starting(*root, "cycles");
    // Above the rows, after rows 200 and 400, below the rows.
    ASSERT_EQ(axis_names.size(), 4u);
    std::vector<double> axis_y;
    for (const XmlElement* name : axis_names) axis_y.push_back(std::stod(name->attribute("y")));
    const auto row_rects =
        root->find_all([](const XmlElement& e) { return e.attribute("class") == "row"; });
    ASSERT_EQ(row_rects.size(), 450u);
    auto row_y = [&](std::size_t row) { return std::stod(row_rects[row]->attribute("y")); };
    EXPECT_LT(axis_y[0], row_y(0));
    EXPECT_GT(axis_y[1], row_y(199));
    EXPECT_LT(axis_y[1], row_y(200));
    EXPECT_GT(axis_y[2], row_y(399));
    EXPECT_LT(axis_y[2], row_y(400));
    EXPECT_GT(axis_y[3], row_y(449));
    EXPECT_EQ(row_rects[7]->child("title")->text, "tile 7");

    // Every axis has the same ticks, and each tick's grid line runs down the three blocks of rows.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> ticks_by_y;
    for (const XmlElement* tick :
         root->find_all([](const XmlElement& e) { return e.attribute("class") == "tick"; })) {
      ticks_by_y[tick->attribute("y")].emplace_back(tick->attribute("x"), tick->text);
    }
    ASSERT_EQ(ticks_by_y.size(), 4u);
    const auto& first_axis = ticks_by_y.begin()->second;
    EXPECT_GT(first_axis.size(), 5u);
    for (const auto& [y, ticks] : ticks_by_y) EXPECT_EQ(ticks, first_axis) << "axis at " << y;
    const auto grid =
        root->find_all([](const XmlElement& e) { return e.attribute("class") == "grid"; });
    ASSERT_EQ(grid.size(), 1u);
    const std::string& d = grid[0]->attribute("d");
    EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(d, 'M')), 3 * first_axis.size());
    EXPECT_TRUE(d.starts_with("M" + first_axis.front().first + " ")) << d.substr(0, 40);

    const auto labels = texts_starting(*root, "tile ");
    std::vector<double> label_y;
    for (const XmlElement* label : labels) label_y.push_back(std::stod(label->attribute("y")));
    EXPECT_EQ(labels.size(), row_height == 14 ? 450u : 113u);
    for (std::size_t i = 1; i < label_y.size(); ++i) {
      // Apart from the axes between the rows, labels lie a label's height apart at least.
      if (label_y[i] - label_y[i - 1] < 30) {
        EXPECT_GE(label_y[i] - label_y[i - 1], 12.0);
      }
    }
  }
}

}  // namespace

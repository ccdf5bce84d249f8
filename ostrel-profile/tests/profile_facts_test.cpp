// The facts about a profile that `info` shows and every command warns about, on tables made of
// records.
#include "ostrel_profile/profile_facts.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ProfileStepKind;
using ostrel_profile::BackwardSample;
using ostrel_profile::EntrySkew;
using ostrel_profile::ProfileFacts;
using ostrel_test::sample;

// The table is a temporary that lives until the call has returned; the facts come back by value,
// so the tests can read them afterwards. With `shared_clock` false the profile is cropped up to
// the latest tile entry; with true nothing is cropped.
ProfileFacts info_of(const ostrel_package::ProfileReport& report, bool shared_clock) {
  return ostrel_profile::profile_facts(ostrel_table::table_from_report(report), shared_clock);
}

TEST(ProfileFacts, CountsSamplesThatNoQuerySees) {
  // Tile 2 enters at 100, tile 3 at 150: the crop is 50. Tile 2's first two samples end by then;
  // one of them has no length at all, and so has one after the crop point.
  const auto report = ostrel_test::report(
      1'000'000'000,
      {ostrel_test::tile(2, {sample(0, ProfileStepKind::Synchronization, "", 100, 130),
                             sample(1, ProfileStepKind::Idle, "", 130, 130),
                             sample(2, ProfileStepKind::Exchange, "", 130, 150),
                             sample(3, ProfileStepKind::Compute, "k", 150, 170),
                             sample(4, ProfileStepKind::Compute, "k", 170, 170)}),
       ostrel_test::tile(3, {sample(0, ProfileStepKind::Compute, "k", 150, 160)})});
  const ProfileFacts cropped = info_of(report, false);
  EXPECT_EQ(cropped.crop, 50u);
  EXPECT_EQ(cropped.zero_length_samples, 2u);
  EXPECT_EQ(cropped.samples_before_crop, 2u);  // the synchronization and the exchange
  // Counts per kind cover the whole report: 1 + 3 + 1 + 1 = 6 samples, so those without length and
  // those before the crop point are included. Slot 1 is compute, with two samples on tile 2 and
  // one on tile 3.
  EXPECT_EQ(cropped.samples_per_kind, (std::array<std::uint64_t, 4>{1, 3, 1, 1}));

  // The clock setting moves the crop point but not the entries: `crop` falls to 0 while
  // `entry_span` still reports 150 - 100 = 50.
  const ProfileFacts shared = info_of(report, true);
  EXPECT_EQ(shared.crop, 0u);
  EXPECT_EQ(shared.entry_span, 50u);
  EXPECT_EQ(shared.zero_length_samples, 2u);
  EXPECT_EQ(shared.samples_before_crop, 0u);
}

TEST(ProfileFacts, ASampleAcrossTheCropPointIsClippedNotDropped) {
  // Tile 2's first sample runs from 100 to 200, past tile 3's entry at 150: it stays visible.
  const auto report = ostrel_test::report(
      1000, {ostrel_test::tile(2, {sample(0, ProfileStepKind::Compute, "k", 100, 200)}),
             ostrel_test::tile(3, {sample(0, ProfileStepKind::Compute, "k", 150, 160)})});
  const ProfileFacts info = info_of(report, false);
  EXPECT_EQ(info.samples_before_crop, 0u);
  // Tile 2 keeps the 200 - 150 = 50 cycles after the crop point and tile 3 has 10, so the longer
  // one sets the span.
  EXPECT_EQ(info.span_cycles, 50u);
}

TEST(ProfileFacts, ListsTheFiveLargestEntrySkews) {
  std::vector<ostrel_package::TileProfile> tiles;
  // Indexed by tile number. Skew is measured from the earliest entry, 1000, so tiles 0 and 7 have
  // none, and the repeated 1030 ties tiles 1 and 3.
  const std::uint32_t entries[] = {1000, 1030, 1010, 1030, 1005, 1020, 1001, 1000};
  for (std::uint32_t t = 0; t < 8; ++t) {
    tiles.push_back(
        ostrel_test::tile(t, {sample(0, ProfileStepKind::Synchronization, "", entries[t], 2000)}));
  }
  // A tile without samples has no entry cycle and must not disturb the skews; it counts in
  // `tile_count` but not in `tiles_with_samples`.
  tiles.push_back(ostrel_test::tile(99, {}));
  const ProfileFacts info = info_of(ostrel_test::report(1000, tiles), false);
  // Largest first, with tile 1 before tile 3 in the tie at 30. Tile 6, with a skew of 1, is sixth
  // and falls off the list.
  EXPECT_EQ(info.largest_entry_skews,
            (std::vector<EntrySkew>{{1, 30}, {3, 30}, {5, 20}, {2, 10}, {4, 5}}));
  EXPECT_EQ(info.entry_span, 30u);
  EXPECT_EQ(info.tile_count, 9u);
  EXPECT_EQ(info.tiles_with_samples, 8u);
}

// Cycle counters are 32 bits wide, so a smaller number can mean a wrap or a step back. Signed
// distance tells them apart: from kTop - 10 to 0 is 11 cycles forward and to 3 is 14 forward, but
// from 1 to 0 is -1 and from 100 to 50 is -50.
TEST(ProfileFacts, TellsCounterWrapsFromSamplesThatRunBackwards) {
  constexpr std::uint32_t kTop = 4294967295u;
  struct Case {
    std::string name;
    std::vector<ostrel_package::CycleSample> samples;
    bool wraps;
    // Number of samples whose own end lies before their start. A sample that merely starts before
    // its predecessor does not count, as the last case shows.
    std::uint64_t backward;
  };
  const Case cases[] = {
      {"no wrap", {sample(0, ProfileStepKind::Compute, "k", 10, 20)}, false, 0},
      {"ends at the top", {sample(0, ProfileStepKind::Compute, "k", kTop - 10, kTop)}, false, 0},
      {"ends at 0, which is past the top",
       {sample(0, ProfileStepKind::Compute, "k", kTop - 10, 0)},
       true,
       0},
      {"wraps between samples",
       {sample(0, ProfileStepKind::Compute, "k", kTop - 10, kTop - 5),
        sample(1, ProfileStepKind::Compute, "k", 3, 8)},
       true,
       0},
      {"a backward sample is no wrap", {sample(0, ProfileStepKind::Compute, "k", 1, 0)}, false, 1},
      {"a sample listed before the first is no wrap",
       {sample(0, ProfileStepKind::Compute, "k", 100, 110),
        sample(1, ProfileStepKind::Compute, "k", 50, 60)},
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileFacts info =
        info_of(ostrel_test::report(1000, {ostrel_test::tile(6, c.samples)}), false);
    EXPECT_EQ(info.wrapping_tiles,
              c.wraps ? std::vector<std::uint32_t>{6} : std::vector<std::uint32_t>{});
    EXPECT_EQ(info.backward_sample_count, c.backward);
  }
}

TEST(ProfileFacts, ListsTheFirstFiveBackwardSamples) {
  std::vector<ostrel_package::CycleSample> samples;
  // Each round adds a normal sample at an even index and, at the next odd index, one that ends
  // 1000 cycles before its start. Round 4 therefore puts its backward sample at index 2 * 4 + 1 =
  // 9.
  for (std::uint32_t i = 0; i < 7; ++i) {
    samples.push_back(sample(i, ProfileStepKind::Compute, "k", 1000 + 10 * i, 1000 + 10 * i + 5));
    samples.push_back(sample(i, ProfileStepKind::Compute, "k", 2000 + i, 1000 + i));
  }
  const ProfileFacts info =
      info_of(ostrel_test::report(1000, {ostrel_test::tile(4, samples)}), false);
  EXPECT_EQ(info.backward_sample_count, 7u);
  // ASSERT stops the test here, since the indexing below would read past the end of a shorter
  // list. The count stays at 7 although the list is cut.
  ASSERT_EQ(info.backward_samples.size(), ostrel_profile::kFactsListLength);
  EXPECT_EQ(info.backward_samples[0], (BackwardSample{4, 1, 2000, 1000}));
  EXPECT_EQ(info.backward_samples[4], (BackwardSample{4, 9, 2004, 1004}));
}

TEST(ProfileFacts, EmptyReportsGiveZeros) {
  for (const auto& report :
       {ostrel_test::report(5, {}),
        ostrel_test::report(5, {ostrel_test::tile(1, {}), ostrel_test::tile(2, {})})}) {
    const ProfileFacts info = info_of(report, false);
    EXPECT_EQ(info.sample_count, 0u);
    EXPECT_EQ(info.tiles_with_samples, 0u);
    EXPECT_EQ(info.tile_count, report.tiles.size());
    EXPECT_EQ(info.span_cycles, 0u);
    EXPECT_EQ(info.span_ms, 0.0);
    EXPECT_TRUE(info.largest_entry_skews.empty());
  }
}

// What every analysis reads as the rules say, but not as meant: tiles listed twice, tiles whose
// samples reach past 2^32 cycles and fold, and texts equal to the names of the groups of what is
// missing.
TEST(ProfileFacts, FindsWhatReadsOtherwiseThanMeant) {
  using ostrel_profile::Misreadings;
  constexpr std::uint32_t kHalf = 0x7FFF'FFFFu;  // the longest step a signed distance allows
  // Samples last one cycle, so the starts alone shape a case. Starts are 32-bit and wrap: 10 + 2 *
  // kHalf is 2^32 + 8 and becomes 8.
  const auto compute = [](std::uint32_t start, std::string kernel = "k") {
    return sample(0, ProfileStepKind::Compute, std::move(kernel), start, start + 1);
  };
  // Repeated tiles are expected in ascending order and once each, however often and in whatever
  // order the report lists them: 3, 1, 3, 2, 3, 1 gives {1, 3}.
  const auto misread = [](std::vector<std::uint32_t> repeated, std::vector<std::uint32_t> folding,
                          std::uint64_t kernels, std::uint64_t values) {
    Misreadings found;
    found.repeated_tiles = std::move(repeated);
    found.folding_tiles = std::move(folding);
    found.kernels_named_as_none = kernels;
    found.values_named_as_missing = values;
    return found;
  };
  struct Case {
    std::string name;
    ostrel_package::ProfileReport report;
    // Kernel and value counts are per sample, not per distinct text, and need an exact match: a
    // value with a trailing blank, or an entry merely named "(missing)", does not count.
    Misreadings expected;
  };
  // Folding depends on the distance from the earliest entry in the report. In the first case tile
  // 0 ends at 2 * kHalf + 1 = 2^32 - 1 and just fits. Tile 4 is 2^32 - 2 cycles along at its third
  // start and 4 more at its fourth, which passes 2^32. Tile 6 enters 100 cycles after tile 0, so
  // three samples are enough.
  const std::vector<Case> cases = {
      {"nothing to say",
       ostrel_test::report(1,
                           {ostrel_test::tile(0, {compute(0), compute(kHalf), compute(2 * kHalf)}),
                            ostrel_test::tile(1, {compute(5)})}),
       {}},
      {"tiles listed twice and three times",
       ostrel_test::report(1, {ostrel_test::tile(3, {}), ostrel_test::tile(1, {compute(0)}),
                               ostrel_test::tile(3, {}), ostrel_test::tile(2, {}),
                               ostrel_test::tile(3, {}), ostrel_test::tile(1, {})}),
       misread({1, 3}, {}, 0, 0)},
      {"a tile whose samples reach 2^32 cycles",
       ostrel_test::report(1, {ostrel_test::tile(4, {compute(10), compute(10 + kHalf),
                                                     compute(10 + 2 * kHalf), compute(12)})}),
       misread({}, {4}, 0, 0)},
      {"a tile that enters late reaches 2^32 sooner",
       ostrel_test::report(1, {ostrel_test::tile(0, {compute(0)}),
                               ostrel_test::tile(6, {compute(100), compute(100 + kHalf),
                                                     compute(100 + 2 * kHalf)})}),
       misread({}, {6}, 0, 0)},
      {"a sample listed before the one before it steps back",
       ostrel_test::report(
           1, {ostrel_test::tile(0, {compute(0), compute(kHalf), compute(5), compute(5 + kHalf)})}),
       {}},
      {"kernels named like the group of samples without one",
       ostrel_test::report(1, {ostrel_test::tile(0, {compute(0, "(no kernel)"), compute(1, ""),
                                                     compute(2, "(no kernel)")})}),
       misread({}, {}, 2, 0)},
      {"metadata values named like the group of samples without the entry",
       ostrel_test::report(
           1, {ostrel_test::tile(
                  0, {ostrel_test::with_metadata(compute(0), {{"a", "(missing)"}, {"b", "x"}}),
                      ostrel_test::with_metadata(compute(1), {{"(missing)", "(missing) "}}),
                      ostrel_test::with_metadata(compute(2), {{"c", "(missing)"}})})}),
       misread({}, {}, 0, 2)},
      {"a list of metadata shared by samples counts for each of them",
       ostrel_test::report(
           1, {ostrel_test::tile(
                   0, {ostrel_test::with_metadata(compute(0), {{"a", "(missing)"}, {"b", "x"}}),
                       ostrel_test::with_metadata(compute(1), {{"a", "(missing)"}, {"b", "x"}})}),
               ostrel_test::tile(
                   1, {ostrel_test::with_metadata(compute(2), {{"a", "(missing)"}, {"b", "x"}})})}),
       misread({}, {}, 0, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = ostrel_table::table_from_report(c.report);
    EXPECT_EQ(ostrel_profile::find_misreadings(table), c.expected);
    // The same table goes through both entry points, so the facts must carry exactly what the
    // direct search finds.
    EXPECT_EQ(ostrel_profile::profile_facts(table, false).misreadings, c.expected);
  }
}

}  // namespace

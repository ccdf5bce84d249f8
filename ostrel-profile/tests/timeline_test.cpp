/*
 * Checks how raw 32-bit cycle counters become positions on one common 64-bit axis, using small
 * profiles whose expected values can be worked out by hand. The earliest tile entry gives the
 * origin, and the spread of entries after it gives the crop. Together they form the axis on which
 * samples are placed, and the largest placed end gives the profile's span. Counters may wrap, so
 * many cases sit at the edges of the 32-bit range. Each test passes its own origin or axis to the
 * function it checks, so one failing stage does not hide another.
 */
#include "ostrel_profile/timeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "profile_builder.h"

namespace {

using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::SamplePlacement;
using ostrel_profile::TimeAxis;
using ostrel_test::report;
using ostrel_test::sample;
using ostrel_test::tile;

// The cast comes before the shift because shifting a 32-bit integer by 32 is undefined.
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

ostrel_package::CycleSample span(std::uint32_t start, std::uint32_t end) {
  return sample(0, ProfileStepKind::Compute, "k", start, end);
}

// One tile per entry start; every tile holds a single one-cycle sample starting there, and an
// absent start stands for a tile without samples.
ProfileReport entries(const std::vector<std::optional<std::uint32_t>>& starts) {
  ProfileReport profile;
  profile.clock_hz = 1'000'000'000;
  std::uint32_t number = 0;
  for (const auto& start : starts) {
    // The number advances for empty tiles too, so a tile's number equals its position in the list.
    // The reference is used before the next emplace_back, which could move the tiles.
    auto& added = profile.tiles.emplace_back(tile(number++, {}));
    if (start) added.samples.push_back(span(*start, *start + 1));
  }
  return profile;
}

TEST(Timeline, OriginIsTheEarliestEntryBySignedDistanceFromTheFirstTile) {
  struct Case {
    std::string_view name;
    std::vector<std::optional<std::uint32_t>> starts;
    std::uint32_t origin;
    std::uint64_t entry_span;  // from that origin
  };
  // Whether an entry is earlier is decided by the signed 32-bit distance from the first tile with
  // samples. From 4294967200 to 50 that distance is 96 cycles up to the wrap plus 50, so 146 and
  // later. A distance of 2147483648 no longer fits as a positive signed value, so it reads as
  // negative and that entry becomes the origin.
  const Case cases[] = {
      {"no tiles", {}, 0, 0},
      {"only empty tiles", {std::nullopt, std::nullopt}, 0, 0},
      {"one tile", {12345}, 12345, 0},
      {"second tile earlier", {100, 40}, 40, 60},
      {"second tile after the wrap counts as later", {4294967200u, 50}, 4294967200u, 146},
      {"second tile before the wrap counts as earlier", {50, 4294967200u}, 4294967200u, 146},
      {"empty tiles take no part", {std::nullopt, 300, std::nullopt, 250}, 250, 50},
      {"earliest in the middle", {500, 20, 900, 100}, 20, 880},
      {"just under half the range ahead counts as later", {0, 2147483647u}, 0, 2147483647u},
      {"half the range ahead counts as earlier", {0, 2147483648u}, 2147483648u, 2147483648u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto profile = entries(c.starts);
    EXPECT_EQ(ostrel_profile::cycle_origin(profile), c.origin);
    EXPECT_EQ(ostrel_profile::initial_sample_entry_span(profile, c.origin), c.entry_span);
  }
}

TEST(Timeline, OriginComesFromEachTilesFirstSampleNotItsSmallestStart) {
  // Tile 0 enters at 500 because that sample is listed first, although another starts at 10. The
  // span is then 600 - 500 = 100.
  const auto profile =
      report(1, {tile(0, {span(500, 510), span(10, 20)}), tile(1, {span(600, 610)})});
  EXPECT_EQ(ostrel_profile::cycle_origin(profile), 500u);
  EXPECT_EQ(ostrel_profile::initial_sample_entry_span(profile, 500), 100u);
}

TEST(Timeline, EntrySpanWrapsAroundAnyBase) {
  struct Case {
    std::string_view name;
    std::vector<std::optional<std::uint32_t>> starts;
    std::uint32_t shared_base;
    std::uint64_t expected;
  };
  // Unlike the choice of origin, these distances are unsigned: entry 90 seen from base 100 is not
  // -10 but 2^32 - 10, and entry 5 seen from 4294967295 is 6.
  const Case cases[] = {
      {"no samples with a nonzero base", {std::nullopt}, 777, 0},
      {"base after an entry wraps", {90}, 100, k2To32 - 10},
      {"largest distance wins", {100, 130, 110}, 100, 30},
      {"base at the top of the range", {5}, 4294967295u, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::initial_sample_entry_span(entries(c.starts), c.shared_base),
              c.expected);
  }
}

TEST(Timeline, CyclesToMilliseconds) {
  EXPECT_EQ(ostrel_profile::cycles_to_ms(3'000'000, 1'500'000'000), 2.0);
  EXPECT_EQ(ostrel_profile::cycles_to_ms(0, 1'500'000'000), 0.0);
  EXPECT_EQ(ostrel_profile::cycles_to_ms(0, 0), 0.0);
  // A zero clock rate has to yield 0.0 for a nonzero count as well, instead of the infinity a
  // floating-point division would give.
  EXPECT_EQ(ostrel_profile::cycles_to_ms(3'000'000, 0), 0.0);
  EXPECT_EQ(ostrel_profile::cycles_to_ms(std::numeric_limits<std::uint64_t>::max(), 0), 0.0);
  // Multiplying first and dividing second rounds differently from the other orders here.
  EXPECT_EQ(ostrel_profile::cycles_to_ms(3, 39), 3000.0 / 39.0);
  // Shows that 3 and 39 really tell the two orders apart; without this the check above could pass
  // for either one.
  EXPECT_NE(ostrel_profile::cycles_to_ms(3, 39), 3.0 / 39.0 * 1000.0);
  // The product has to be formed in floating point, since multiplying this count by 1000 in 64-bit
  // integers would overflow.
  EXPECT_EQ(ostrel_profile::cycles_to_ms(std::numeric_limits<std::uint64_t>::max(), 1),
            18446744073709551615.0 * 1000.0);
}

TEST(Timeline, TimeAxisCropsTheEntrySpanUnlessTheClockIsShared) {
  // The entries 120 and 100 give origin 100 and a crop of 20. With a shared clock the origin stays
  // and the crop drops to 0, so the difference between entries remains visible.
  const auto profile = entries({120, std::nullopt, 100});
  EXPECT_EQ(ostrel_profile::time_axis(profile, false), (TimeAxis{100, 20}));
  EXPECT_EQ(ostrel_profile::time_axis(profile, true), (TimeAxis{100, 0}));
  EXPECT_EQ(ostrel_profile::time_axis(ProfileReport{}, false), (TimeAxis{0, 0}));
}

TEST(Timeline, PlaceSampleClipsAtTheCropAndWraps) {
  struct Case {
    std::string_view name;
    std::uint32_t start;
    std::uint32_t end;
    TimeAxis axis;
    SamplePlacement expected;
  };
  // An offset is the 32-bit distance from the origin less the crop, held at 0. For 110 to 130 on
  // {100, 20} the distances 10 and 30 become 0 and 10, leaving 10 visible cycles. The end is
  // computed in 64 bits from the start plus the wrapped length, so it can pass 2^32, as the
  // longest run does.
  const Case cases[] = {
      {"plain", 150, 160, {100, 0}, {50, 60, 10}},
      {"after the crop", 150, 160, {100, 20}, {30, 40, 10}},
      {"straddles the crop point", 110, 130, {100, 20}, {0, 10, 10}},
      {"ends at the crop point", 100, 120, {100, 20}, {0, 0, 0}},
      {"ends before the crop point", 100, 105, {100, 20}, {0, 0, 0}},
      {"starts at the crop point", 120, 125, {100, 20}, {0, 5, 5}},
      {"zero length", 150, 150, {100, 0}, {50, 50, 0}},
      {"starts before the origin", 90, 95, {100, 0}, {k2To32 - 10, k2To32 - 5, 5}},
      {"across the counter wrap", 4294967291u, 5, {4294967291u, 0}, {0, 10, 10}},
      {"after the wrap", 5, 15, {4294967291u, 0}, {10, 20, 10}},
      {"longest run from the top of the range",
       4294967295u,
       4294967294u,
       {0, 0},
       {k2To32 - 1, 2 * k2To32 - 2, 4294967295u}},
      {"longest run cropped", 0, 4294967295u, {0, 4294967295u}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SamplePlacement placed = ostrel_profile::place_sample(span(c.start, c.end), c.axis);
    EXPECT_EQ(placed.offset, c.expected.offset);
    EXPECT_EQ(placed.end, c.expected.end);
    EXPECT_EQ(placed.sample_duration, c.expected.sample_duration);
  }
}

TEST(Timeline, SampleCountCountsEverySample) {
  EXPECT_EQ(ostrel_profile::sample_count(ProfileReport{}), 0u);
  EXPECT_EQ(ostrel_profile::sample_count(entries({std::nullopt, std::nullopt})), 0u);
  // Two tiles share number 0 and two samples have no length; all five still count, because neither
  // merges or drops anything.
  const auto profile = report(1, {tile(0, {span(0, 10), span(10, 10)}), tile(1, {}),
                                  tile(0, {span(5, 5), span(5, 9), span(9, 12)})});
  EXPECT_EQ(ostrel_profile::sample_count(profile), 5u);
}

TEST(Timeline, ProfileSpanIsTheLargestEndOfAnySample) {
  struct Case {
    std::string_view name;
    ProfileReport profile;
    TimeAxis axis;
    std::uint64_t expected;
  };
  // The axis is given by hand, so it need not match the profile's own origin. In the last case 90
  // to 95 lies before origin 100 and wraps to an end of 2^32 - 5, which outweighs the ordinary end
  // at 10.
  const Case cases[] = {
      {"no tiles", ProfileReport{}, {0, 0}, 0},
      {"only empty tiles", entries({std::nullopt, std::nullopt}), {0, 0}, 0},
      {"latest end, not last sample",
       report(1, {tile(0, {span(0, 50), span(10, 20)})}),
       {0, 0},
       50},
      {"zero-length sample still counts",
       report(1, {tile(0, {span(0, 10)}), tile(1, {span(80, 80)})}),
       {0, 0},
       80},
      {"after the crop",
       report(1, {tile(0, {span(100, 150)}), tile(1, {span(120, 130)})}),
       {100, 20},
       30},
      {"all within the crop", report(1, {tile(0, {span(100, 110)})}), {100, 20}, 0},
      {"placed before the origin counts near the top",
       report(1, {tile(0, {span(100, 110), span(90, 95)})}),
       {100, 0},
       k2To32 - 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::profile_span_cycles(c.profile, c.axis), c.expected);
  }
}

}  // namespace

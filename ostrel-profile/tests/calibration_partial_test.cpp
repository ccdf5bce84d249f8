/*
 * Tests that calibration can be split into partials, one per profile, and merged in any order
 * without changing the result. The reference is calibrate_profiles run over all the reports at
 * once. Partials are compared both as objects and as bytes: the helpers write, read and merge them
 * both ways at each step of a random merge tree. Further tests cover exact ranks, refusals, the
 * size of the byte form and damaged input. The random generators have fixed seeds, so a failure
 * can be repeated.
 */
#include "ostrel_profile/calibration_partial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::CalibrationPartial;
using ostrel_profile::CalibrationRefusalKind;
using ostrel_profile::CalibrationSource;
using ostrel_test::report;
using ostrel_test::tile;

// Profiles of several shapes: the program's default, kernels spread over every tile with
// uniform durations, heavy-tailed durations, drifting tiles with many kernels.
std::vector<ProfileReport> shaped_profiles(std::uint32_t count) {
  // Profile i takes its shape from i % 4, so a count of 4 or more covers every shape, while the
  // tile count cycles through 6, 7 and 8 and the samples per tile grow by 10 each time.
  std::vector<ProfileReport> reports;
  for (std::uint32_t i = 0; i < count; ++i) {
    ostrel_synth::ProfileOptions options;
    options.tiles = 6 + i % 3;
    options.samples_per_tile = 60 + 10 * i;
    options.seed = 100 + i;
    switch (i % 4) {
      case 1:
        options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
        options.durations = ostrel_synth::DurationSpread::Uniform;
        break;
      case 2:
        options.durations = ostrel_synth::DurationSpread::HeavyTailed;
        break;
      case 3:
        options.alignment = ostrel_synth::TileAlignment::Drifting;
        options.kernels = 400;
        options.max_dimensions = 4;
        break;
      default:
        break;
    }
    reports.push_back(ostrel_synth::generate_profile(options));
  }
  return reports;
}

// The position tells the profiles of one calibration apart, so callers give each profile its
// index; the name is needed only where a message is checked.
CalibrationSource source(std::uint64_t position, std::string name = {}) {
  return {position, std::move(name), 0};
}

// Returns what was read back, not the argument, so a caller that goes on with the result also
// tests the reader. The checks are EXPECT because ASSERT cannot be used in a function that returns
// a value, and value_or keeps a failed read from being dereferenced.
CalibrationPartial round_trip(const CalibrationPartial& partial) {
  const auto bytes = ostrel_profile::write_calibration_partial(partial);
  auto read = ostrel_profile::read_calibration_partial(bytes);
  EXPECT_TRUE(read.has_value());
  EXPECT_EQ(read.value_or(CalibrationPartial{}), partial);
  EXPECT_EQ(ostrel_profile::calibration_partial_sample_count(bytes), partial.sample_count());
  return read.value_or(CalibrationPartial{});
}

// Checks that merging the byte forms of `left` and `right` gives the byte form of `merged`.
void expect_merged_bytes(const CalibrationPartial& left, const CalibrationPartial& right,
                         const CalibrationPartial& merged) {
  const auto left_bytes = ostrel_profile::write_calibration_partial(left);
  const auto right_bytes = ostrel_profile::write_calibration_partial(right);
  const auto bytes = ostrel_profile::merge_calibration_partial_bytes(
      std::vector<std::span<const std::byte>>{left_bytes, right_bytes});
  ASSERT_TRUE(bytes.has_value());
  const auto expected = ostrel_profile::write_calibration_partial(merged);
  EXPECT_EQ(*bytes, expected);
  // The database read count by count from the bytes is the one of the partial.
  const auto database = ostrel_profile::calibration_database_of_bytes(expected, "t", "b");
  ASSERT_TRUE(database.has_value());
  // The outer result says whether the bytes could be read, the inner one whether they make a
  // database. Comparing the inner ones whole means that a refusal has to match too, so partials
  // with differing clocks can be passed here.
  EXPECT_EQ(*database, ostrel_profile::calibration_database(merged, "t", "b"));
}

// Merges `partials` in a random tree: repeatedly two random ones, each through its byte form.
CalibrationPartial merge_randomly(std::vector<CalibrationPartial> partials, std::mt19937_64& rng) {
  // The list is taken by value, so a caller can merge the same partials again in another trial.
  if (partials.empty()) return {};
  while (partials.size() > 1) {
    std::uniform_int_distribution<std::size_t> pick(0, partials.size() - 1);
    const std::size_t a = pick(rng);
    // Drawn again until it differs from `a`; this ends because at least two partials are left.
    std::size_t b = pick(rng);
    while (b == a) b = pick(rng);
    auto merged = ostrel_profile::merge_calibration_partials(round_trip(partials[a]),
                                                             round_trip(partials[b]));
    // Has to run before the list is changed, since it reads both inputs again.
    expect_merged_bytes(partials[a], partials[b], merged);
    // The larger index is erased so that the smaller one stays valid and can take the merged
    // partial: for 1 and 4, entry 4 goes and entry 1 is replaced. The list shrinks by one each
    // round.
    partials.erase(partials.begin() + static_cast<std::ptrdiff_t>(std::max(a, b)));
    partials[std::min(a, b)] = std::move(merged);
  }
  return partials.front();
}

TEST(CalibrationPartial, AnySplitAndMergeOrderGivesTheDatabaseOfAllProfiles) {
  // Eight profiles give each of the four shapes twice, with different seeds and sizes.
  const auto reports = shaped_profiles(8);
  std::vector<ostrel_table::ProfileTable> tables;
  for (const auto& r : reports) tables.push_back(ostrel_table::table_from_report(r));
  const auto expected = ostrel_profile::calibrate_profiles(reports, "t", "b");
  ASSERT_TRUE(expected.has_value());
  // Without this, a calibration that measured nothing would let every comparison below pass.
  ASSERT_FALSE(expected->measurements.empty());
  std::mt19937_64 rng(17);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE(trial);
    // A random split into groups of consecutive or scattered profiles, each group's partial
    // gathered one profile at a time, from either form.
    std::vector<CalibrationPartial> partials;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      // A random bit picks the report or the table of the same profile, so partials from both
      // forms meet in one merge. The position is i in either case.
      partials.push_back((rng() & 1) != 0
                             ? ostrel_profile::calibration_partial(reports[i], source(i))
                             : ostrel_profile::calibration_partial(tables[i], source(i)));
    }
    const auto merged = merge_randomly(partials, rng);
    const auto database = ostrel_profile::calibration_database(merged, "t", "b");
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(*database, *expected);
  }
  // Every profile's byte form in one merge, in any order.
  std::vector<std::vector<std::byte>> forms;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    forms.push_back(ostrel_profile::write_calibration_partial(
        ostrel_profile::calibration_partial(tables[i], source(i))));
  }
  std::ranges::shuffle(forms, rng);
  const auto all = ostrel_profile::merge_calibration_partial_bytes(
      std::vector<std::span<const std::byte>>(forms.begin(), forms.end()));
  ASSERT_TRUE(all.has_value());
  const auto database = ostrel_profile::calibration_database_of_bytes(*all, "t", "b");
  // Both layers must hold a value before the double dereference on the next line.
  ASSERT_TRUE(database.has_value() && database->has_value());
  EXPECT_EQ(**database, *expected);
  // The database of the byte forms themselves, split at random, as of their merge.
  std::vector<std::vector<std::byte>> groups;
  for (std::size_t i = 0; i < forms.size();) {
    // Takes one to three forms at a time, and the minimum cuts the last group short: with 8 forms,
    // i = 6 and a draw of 3, the end is 8, not 9. At least one form is taken, so the loop
    // advances.
    const std::size_t end = std::min(forms.size(), i + 1 + rng() % 3);
    groups.push_back(*ostrel_profile::merge_calibration_partial_bytes(
        std::vector<std::span<const std::byte>>(forms.begin() + static_cast<std::ptrdiff_t>(i),
                                                forms.begin() + static_cast<std::ptrdiff_t>(end))));
    i = end;
  }
  const auto direct = ostrel_profile::calibration_database_of_bytes(
      std::vector<std::span<const std::byte>>(groups.begin(), groups.end()), "t", "b");
  ASSERT_TRUE(direct.has_value() && direct->has_value());
  EXPECT_EQ(**direct, *expected);
  // One profile alone is the database of that profile.
  const auto alone = ostrel_profile::calibration_database(
      ostrel_profile::calibration_partial(tables[2], source(0)), "t", "b");
  ASSERT_TRUE(alone.has_value());
  // The span covers only the report at index 2, the one that tables[2] was built from.
  EXPECT_EQ(*alone, ostrel_profile::calibrate_profiles(std::span(&reports[2], 1), "t", "b"));
}

TEST(CalibrationPartial, CountsOfOneKeyFromManyProfilesMergeIntoExactRanks) {
  // Counts 1..20 spread over four profiles in scattered order: median 10, p95 19.
  std::vector<CalibrationPartial> partials;
  for (std::uint32_t p = 0; p < 4; ++p) {
    std::vector<ostrel_package::CycleSample> samples;
    // Profile 0 holds 1, 5, 9, 13 and 17, and profile 3 holds 4, 8, 12, 16 and 20. No partial has
    // neighbouring values, so the ranks come out right only if the counts are interleaved by the
    // merge.
    for (std::uint32_t v = 1 + p; v <= 20; v += 4) {
      samples.push_back(ostrel_test::sample(0, ProfileStepKind::Compute, "k", 0, v));
    }
    partials.push_back(ostrel_profile::calibration_partial(
        report(1000, {tile(0, std::move(samples))}), source(p)));
  }
  std::mt19937_64 rng(3);
  const auto database =
      ostrel_profile::calibration_database(merge_randomly(partials, rng), "t", "b");
  ASSERT_TRUE(database.has_value());
  // All samples share kind, kernel and phase, so they must end up in a single measurement.
  ASSERT_EQ(database->measurements.size(), 1u);
  const auto& m = database->measurements.front();
  EXPECT_EQ(m.samples, 20u);
  EXPECT_EQ(m.minimum_cycles, 1u);
  // Each value from 1 to 20 occurs once and so equals its rank: the median is the 10th value and
  // p95 the 19th, as 0.95 * 20 = 19. Interpolating would give 10.5 for the median.
  EXPECT_EQ(m.median_cycles, 10u);
  EXPECT_EQ(m.p95_cycles, 19u);
  EXPECT_EQ(m.maximum_cycles, 20u);
}

TEST(CalibrationPartial, ByteFormsOfManyProfilesMakeTheDatabaseOfAll) {
  // Twelve profiles whose values of two keys overlap: a merge of their byte forms meets most
  // values in several forms at once, and one key is missing from some.
  std::mt19937_64 rng(5);
  std::vector<ProfileReport> reports;
  std::vector<std::vector<std::byte>> forms;
  for (std::uint64_t p = 0; p < 12; ++p) {
    std::vector<ostrel_package::CycleSample> samples;
    for (int i = 0; i < 30; ++i) {
      // Only profiles 0, 3, 6 and 9 use "j", for 15 of their 30 samples; the other eight hold "k"
      // alone.
      const bool other = p % 3 == 0 && i % 2 == 0;
      samples.push_back(ostrel_test::sample(0, ProfileStepKind::Compute, other ? "j" : "k", 0,
                                            static_cast<std::uint32_t>(1 + rng() % 40)));
    }
    reports.push_back(report(1000, {tile(0, std::move(samples))}));
    forms.push_back(ostrel_profile::write_calibration_partial(
        ostrel_profile::calibration_partial(reports.back(), source(p))));
  }
  const auto expected = ostrel_profile::calibrate_profiles(reports, "t", "b");
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(expected->measurements.size(), 2u);
  // The spans only view the bytes in `forms`, which must outlive them and stay unchanged.
  const std::vector<std::span<const std::byte>> spans(forms.begin(), forms.end());
  // Goes from the separate forms straight to a database; the merge below takes the longer way
  // through one combined form, and both must agree with the reference.
  const auto direct = ostrel_profile::calibration_database_of_bytes(spans, "t", "b");
  ASSERT_TRUE(direct.has_value() && direct->has_value());
  EXPECT_EQ(**direct, *expected);
  const auto merged = ostrel_profile::merge_calibration_partial_bytes(spans);
  ASSERT_TRUE(merged.has_value());
  const auto database = ostrel_profile::calibration_database_of_bytes(*merged, "t", "b");
  ASSERT_TRUE(database.has_value() && database->has_value());
  EXPECT_EQ(**database, *expected);
}

TEST(CalibrationPartial, RefusalsNameTheSameProfilesWhateverTheMergeOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::uint64_t> clocks;  // of the profiles at positions 0, 1, ...
    // The pair to be named is profile 0 and the lowest position whose clock differs from it. For
    // clocks 5, 5, 6, 7, 5, 6 these are positions 0 and 2, even though 7 is a third clock.
    std::uint64_t first;
    std::uint64_t differing;
  };
  const Case cases[] = {
      {"the last differs", {5, 5, 5, 7}, 0, 3},
      {"the first differs from all others", {7, 5, 5, 5}, 0, 1},
      {"three clocks", {5, 5, 6, 7, 5, 6}, 0, 2},
  };
  std::mt19937_64 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProfileReport> reports;
    std::vector<CalibrationPartial> partials;
    for (std::size_t i = 0; i < c.clocks.size(); ++i) {
      reports.push_back(report(
          c.clocks[i], {tile(0, {ostrel_test::sample(0, ProfileStepKind::Compute, "k", 0, 9)})}));
      // The name carries the position, so the message shows which profiles were picked.
      partials.push_back(ostrel_profile::calibration_partial(
          reports.back(), source(i, "p" + std::to_string(i) + ".ostrel")));
    }
    const std::string expected = "profile clock frequencies differ: p" + std::to_string(c.first) +
                                 ".ostrel at " + std::to_string(c.clocks[c.first]) + " Hz, p" +
                                 std::to_string(c.differing) + ".ostrel at " +
                                 std::to_string(c.clocks[c.differing]) + " Hz";
    // Each trial merges the same partials in another random order, and the message must stay the
    // same to the letter.
    for (int trial = 0; trial < 5; ++trial) {
      const auto database =
          ostrel_profile::calibration_database(merge_randomly(partials, rng), "t", "b");
      ASSERT_FALSE(database.has_value());
      EXPECT_EQ(database.error().kind, CalibrationRefusalKind::ClockMismatch);
      EXPECT_EQ(database.error().message(), expected);
    }
    // calibrate_profiles is given no sources, so its refusal is the general one, without profile
    // names.
    EXPECT_EQ(ostrel_profile::calibrate_profiles(reports, "t", "b").error(),
              ostrel_profile::kClockMismatch);
  }
  // A default partial stands for no profiles at all, which is a refusal of its own and not an
  // empty database.
  const auto none = ostrel_profile::calibration_database(CalibrationPartial{}, "t", "b");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), ostrel_profile::kNoProfiles);
  // The partial of no profiles changes nothing it is merged with.
  const auto one = ostrel_profile::calibration_partial(shaped_profiles(1)[0], source(0, "a"));
  EXPECT_EQ(ostrel_profile::merge_calibration_partials(one, {}), one);
  EXPECT_EQ(ostrel_profile::merge_calibration_partials({}, one), one);
  expect_merged_bytes(one, {}, one);
  expect_merged_bytes({}, one, one);
}

TEST(CalibrationPartial, ByteFormStaysWithinSixteenBytesPerSample) {
  for (const auto& r : shaped_profiles(4)) {
    const auto partial = ostrel_profile::calibration_partial(r, source(0, "profile.ostrel"));
    const auto bytes = ostrel_profile::write_calibration_partial(partial);
    // Guards the bound below, which would be 0 bytes for a partial without samples.
    ASSERT_GT(partial.sample_count(), 0u);
    EXPECT_LE(bytes.size(), 16 * partial.sample_count());
  }
}

TEST(CalibrationPartial, DamagedBytesAreRefusedNeverTrusted) {
  // Given a nonzero position and a name, so that the damage below can also fall on bytes that
  // describe the source.
  const auto partial =
      ostrel_profile::calibration_partial(shaped_profiles(2)[1], source(3, "x.ostrel"));
  const auto bytes = ostrel_profile::write_calibration_partial(partial);
  // A merge of byte forms refuses what the reader refuses, on either side.
  const auto refused = [&](std::span<const std::byte> damaged) {
    const auto read = ostrel_profile::read_calibration_partial(damaged);
    using Spans = std::vector<std::span<const std::byte>>;
    const auto merged_left = ostrel_profile::merge_calibration_partial_bytes(Spans{damaged, bytes});
    // Here the damaged form comes last, after two good ones, so a merge that checked only its
    // first input would be caught.
    const auto merged_right =
        ostrel_profile::merge_calibration_partial_bytes(Spans{bytes, bytes, damaged});
    const auto database = ostrel_profile::calibration_database_of_bytes(damaged, "t", "b");
    const auto samples = ostrel_profile::calibration_partial_sample_count(damaged);
    return !read.has_value() && read.error() == ostrel_profile::kNotACalibrationPartial &&
           samples == std::unexpected(ostrel_profile::kNotACalibrationPartial) &&
           !merged_left.has_value() && !merged_right.has_value() && !database.has_value() &&
           merged_left.error() == ostrel_profile::kNotACalibrationPartial;
  };
  std::mt19937_64 rng(11);
  // Any one byte changed, anywhere, and any cut are caught by the check sum.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    auto damaged = bytes;
    // The mask lies between 1 and 255, never 0, so the byte always changes.
    damaged[at] ^= static_cast<std::byte>(1 + rng() % 255);
    ASSERT_TRUE(refused(damaged)) << "byte " << at;
  }
  // Steps grow with the size: every cut below 8 bytes is tried, starting with empty input, then
  // the step is 2 from 8 and 11 at 80. Short cuts are covered closely without trying each length
  // of a long form.
  for (std::size_t size = 0; size < bytes.size(); size += 1 + size / 8) {
    ASSERT_TRUE(refused(std::span(bytes).first(size))) << "cut at " << size;
  }
  // Bodies that pass the check sum but are not partials: the reader checks their structure. A
  // body is the valid one with bytes changed, and the check sum made to match.
  const std::size_t body = bytes.size() - 8;
  int accepted = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    std::vector<std::byte> damaged(bytes.begin(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(body));
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
      // Positions may repeat and the new byte may equal the old one, so a body can stay as it was;
      // that is one reason why some trials are accepted.
      damaged[rng() % body] = static_cast<std::byte>(rng());
    }
    // About one body in four is also cut short, possibly to nothing. The cut comes before the sum
    // is taken, so the sum matches the shorter body.
    if (rng() % 4 == 0) damaged.resize(rng() % body);
    // Must be computed exactly as the writer does it, byte by byte and modulo 2^64. Otherwise
    // every body would be refused for its sum, and the structure checks would never be reached.
    std::uint64_t sum = 0xcbf2'9ce4'8422'2325u;
    for (const std::byte b : damaged) {
      sum = (sum ^ std::to_integer<std::uint64_t>(b)) * 0x0000'0100'0000'01b3u;
    }
    // The sum is appended lowest byte first, whatever the byte order of the machine.
    for (int shift = 0; shift < 64; shift += 8)
      damaged.push_back(static_cast<std::byte>(sum >> shift));
    const auto read = ostrel_profile::read_calibration_partial(damaged);
    if (read.has_value()) {
      // Whatever is accepted is a well-formed partial: it survives its own byte form and makes
      // a database or one of the refusals.
      ++accepted;
      round_trip(*read);
      // Merging a partial with itself makes every key, value and source meet its equal, and the
      // byte merge must still agree with the object merge.
      expect_merged_bytes(*read, *read, ostrel_profile::merge_calibration_partials(*read, *read));
      const auto database = ostrel_profile::calibration_database(*read, "t", "b");
      // A refusal is a valid outcome here, since changed bytes can still form a partial that makes
      // no database.
      if (database) {
        for (const auto& m : database->measurements) {
          // Changed counts or values may give other figures, but these four must stay in ascending
          // order.
          EXPECT_LE(m.minimum_cycles, m.median_cycles);
          EXPECT_LE(m.median_cycles, m.p95_cycles);
          EXPECT_LE(m.p95_cycles, m.maximum_cycles);
        }
      }
    }
  }
  // At least one body with a matching sum has to be refused, which shows that the reader checks
  // more than the sum.
  EXPECT_LT(accepted, 1500);
}

TEST(CalibrationPartial, RefusalsAndEmptyPartialsRoundTrip) {
  // Reports without tiles give partials that hold a source but no samples; the clocks 5 and 6
  // differ, so merging the two covers a mismatch without any measurement.
  const auto a = ostrel_profile::calibration_partial(report(5, {}), source(0, "a"));
  const auto b = ostrel_profile::calibration_partial(report(6, {}), source(1, "b"));
  round_trip({});
  round_trip(a);
  round_trip(ostrel_profile::merge_calibration_partials(a, b));
  expect_merged_bytes(a, b, ostrel_profile::merge_calibration_partials(a, b));
  // Repeated with the sides swapped, so that the later position comes first.
  expect_merged_bytes(b, a, ostrel_profile::merge_calibration_partials(b, a));
}

}  // namespace

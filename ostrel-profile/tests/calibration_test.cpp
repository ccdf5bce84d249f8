/*
 * Builds small profiles in memory, runs them through calibrate_profiles and checks the database
 * that comes back: the key a sample falls under, the cycles it counts for, the statistics of its
 * group and the order of the groups. Samples come from `compute`; the two `calibrate` helpers wrap
 * them into reports, fail the test on an error and hand back a plain database, while refusals are
 * checked by calling calibrate_profiles directly. The larger random tests fill a std::map keyed by
 * CalibrationKey beside the samples and walk it in step with the measurements. They therefore lean
 * on the key's own comparison, which the KeyOrder test checks separately.
 */
#include "ostrel_profile/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_profile/calibration_partial.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::CalibrationDatabase;
using ostrel_profile::CalibrationKey;
using ostrel_test::report;
using ostrel_test::tile;
using Dimensions = std::map<std::string, std::string>;

// Reports calibrated together must carry equal clocks, so the tests share this one and shift it by
// a hertz where a mismatch is wanted. Expected cycle counts do not depend on it.
constexpr std::uint64_t kClock = 1'500'000'000;

// Makes a compute step running from `start` to `end`. `end` may be the smaller of the two: the
// duration is their difference modulo 2^32, as DivisionRoundsUpAndDurationWraps relies on.
CycleSample compute(std::string kernel, std::uint32_t start, std::uint32_t end,
                    std::vector<ProfileMetadata> metadata = {}) {
  return ostrel_test::with_metadata(
      ostrel_test::sample(0, ProfileStepKind::Compute, std::move(kernel), start, end),
      std::move(metadata));
}

// Calibrates reports that must be accepted.
CalibrationDatabase calibrate(const std::vector<ProfileReport>& reports) {
  // EXPECT rather than ASSERT, because an ASSERT can return only from a void function. error() is
  // evaluated only when the check fails, and the empty database returned then makes the caller's
  // own size check fail before it indexes a measurement.
  auto database = ostrel_profile::calibrate_profiles(reports, "target", "build");
  EXPECT_TRUE(database.has_value()) << database.error();
  return database.value_or(CalibrationDatabase{});
}

// Puts the samples on one tile of one report. A braced list of samples picks this overload; a
// vector of reports picks the one above, which this one ends in.
CalibrationDatabase calibrate(std::vector<CycleSample> samples) {
  return calibrate(std::vector{report(kClock, {tile(0, std::move(samples))})});
}

// Adds to `expected`, the cycles per invocation of each key as plainly worked out, those of a
// compute step of `kernel` from cycle 0 to `end` with `metadata`.
void expect_sample(std::map<CalibrationKey, std::vector<std::uint32_t>>& expected,
                   const std::string& kernel, std::uint32_t end,
                   const std::vector<ProfileMetadata>& metadata) {
  // A deliberately plain second calculation. It expects at most one "invocations" entry, holding a
  // decimal number of at least 1, since 0 would divide by zero, and no "reason" or "value"
  // entries, which it would wrongly take as dimensions.
  std::uint32_t invocations = 1;
  Dimensions dimensions;
  for (const auto& entry : metadata) {
    if (entry.name == "invocations") {
      invocations = static_cast<std::uint32_t>(std::stoul(entry.value));
    } else {
      dimensions[entry.name] = entry.value;
    }
  }
  // Rounds up: 41 cycles over 2 invocations give (41 + 1) / 2 = 21. The sum is formed in 32 bits,
  // so `end` has to stay well below the limit, as the few thousand cycles drawn by the callers do.
  expected[{kernel, dimensions}].push_back((end + invocations - 1) / invocations);
}

// A differing clock is refused even when the reports hold no samples, and the refusal comes as an
// error value with a fixed text.
TEST(Calibration, RefusesNoReportsAndDifferingClocks) {
  struct Case {
    std::string_view name;
    std::vector<ProfileReport> reports;
    std::string_view error;
  };
  const auto busy = report(kClock, {tile(0, {compute("gemm", 0, 10)})});
  // The odd clock stands first in one case and last in another: a check of just the last two
  // reports would miss 1, 2, 2, and a check of just the first two would miss the closing 0. That 0
  // also shows that a zero clock is compared like any other and does not match everything.
  const Case cases[] = {
      {"no reports", {}, "at least one profile is required"},
      {"two empty reports one hertz apart",
       {report(kClock, {}), report(kClock - 1, {})},
       "profile clock frequencies differ"},
      {"the first differs from all others",
       {report(1, {}), report(2, {}), report(2, {})},
       "profile clock frequencies differ"},
      {"the last differs", {busy, busy, report(0, {})}, "profile clock frequencies differ"},
      {"reports with samples",
       {busy, report(kClock + 1, {tile(0, {compute("gemm", 0, 10)})})},
       "profile clock frequencies differ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto database = ostrel_profile::calibrate_profiles(c.reports, "target", "build");
    // Reading error() from a result that holds a database is undefined, so the test stops here if
    // the reports were accepted.
    ASSERT_FALSE(database.has_value());
    EXPECT_EQ(database.error(), c.error);
  }
  // The table above spells the texts out, and so do these lines, so that neither the constants nor
  // the returned errors can change wording unnoticed.
  EXPECT_EQ(ostrel_profile::kNoProfiles, "at least one profile is required");
  EXPECT_EQ(ostrel_profile::kClockMismatch, "profile clock frequencies differ");
}

// A profile with nothing to measure is accepted: the labels, the schema version and the clock are
// filled in as usual and the list of measurements is empty.
TEST(Calibration, NothingToMeasureStillGivesALabelledDatabase) {
  // These samples do name a kernel and last 10 cycles, so their kind alone must keep them out. The
  // last case below is the reverse: the right kind, but an empty kernel name.
  auto of_kind = [](ProfileStepKind kind) { return ostrel_test::sample(0, kind, "gemm", 0, 10); };
  struct Case {
    std::string_view name;
    std::vector<ProfileReport> reports;
  };
  const Case cases[] = {
      {"report without tiles", {report(kClock, {})}},
      {"tiles without samples", {report(kClock, {tile(0, {}), tile(1, {})})}},
      {"only other kinds",
       {report(kClock, {tile(0, {of_kind(ProfileStepKind::Exchange),
                                 of_kind(ProfileStepKind::Synchronization),
                                 of_kind(ProfileStepKind::Idle)})})}},
      {"compute without a kernel", {report(kClock, {tile(0, {compute("", 0, 10)})})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto database = ostrel_profile::calibrate_profiles(c.reports, "ostrel21", "test-build");
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->schema_version, 1u);
    EXPECT_EQ(database->target, "ostrel21");
    EXPECT_EQ(database->build_id, "test-build");
    EXPECT_EQ(database->clock_hz, kClock);
    EXPECT_TRUE(database->measurements.empty());
  }

  // Any texts are labels, the empty ones included, and a clock of 0 is no error.
  const auto unlabelled =
      ostrel_profile::calibrate_profiles(std::vector{report(0, {})}, std::string(), "");
  ASSERT_TRUE(unlabelled.has_value());
  EXPECT_EQ(unlabelled->target, "");
  EXPECT_EQ(unlabelled->build_id, "");
  EXPECT_EQ(unlabelled->clock_hz, 0u);
}

// The count is read from the first entry named exactly "invocations": an optional single plus
// sign, then decimal digits up to the end of the text, with a value that fits 32 bits. A text
// breaking this, or a value of 0, counts as one invocation, leaving the duration whole.
TEST(Calibration, InvocationCountDividesTheDuration) {
  struct Case {
    std::string_view name;
    std::vector<ProfileMetadata> metadata;
    std::uint32_t duration;
    std::uint32_t expected;
  };
  // With 60 cycles, "+0005" gives 60 / 5 = 12, while "4294967296", which would wrap to 0 in 32
  // bits, leaves 60. The largest count over an equally long run must give 1; adding the two in 32
  // bits before dividing would wrap and give 0. Where two entries are present, 3 then 2 gives 20
  // and not 30, and a useless first entry is not replaced by the second.
  const Case cases[] = {
      {"no entry", {}, 60, 60},
      {"2", {{"invocations", "2"}}, 60, 30},
      {"0 reads as 1", {{"invocations", "0"}}, 60, 60},
      {"plus sign", {{"invocations", "+3"}}, 60, 20},
      {"leading zeros", {{"invocations", "004"}}, 60, 15},
      {"plus sign and leading zeros", {{"invocations", "+0005"}}, 60, 12},
      {"largest value", {{"invocations", "4294967295"}}, 4294967295u, 1},
      {"largest value behind zeros", {{"invocations", "0004294967295"}}, 4294967295u, 1},
      {"one above the largest", {{"invocations", "4294967296"}}, 60, 60},
      {"far above the largest", {{"invocations", "99999999999999999999"}}, 60, 60},
      {"minus sign", {{"invocations", "-1"}}, 60, 60},
      {"minus zero", {{"invocations", "-0"}}, 60, 60},
      {"leading space", {{"invocations", " 2"}}, 60, 60},
      {"trailing space", {{"invocations", "2 "}}, 60, 60},
      {"trailing newline", {{"invocations", "2\n"}}, 60, 60},
      {"tab", {{"invocations", "\t2"}}, 60, 60},
      {"empty", {{"invocations", ""}}, 60, 60},
      {"sign alone", {{"invocations", "+"}}, 60, 60},
      {"two signs", {{"invocations", "++2"}}, 60, 60},
      {"plus then minus", {{"invocations", "+-2"}}, 60, 60},
      {"hexadecimal", {{"invocations", "0x2"}}, 60, 60},
      {"decimal point", {{"invocations", "2.0"}}, 60, 60},
      {"exponent", {{"invocations", "1e1"}}, 60, 60},
      {"digits then letters", {{"invocations", "2x"}}, 60, 60},
      {"non-ASCII digit", {{"invocations", "\xd9\xa3"}}, 60, 60},
      {"name differs in case", {{"Invocations", "2"}}, 60, 60},
      {"name with a blank", {{"invocations ", "2"}}, 60, 60},
      {"entry after others", {{"block", "0"}, {"reason", "3"}, {"invocations", "3"}}, 60, 20},
      {"first of two entries", {{"invocations", "3"}, {"invocations", "2"}}, 60, 20},
      {"unparsable first entry is not passed over",
       {{"invocations", "x"}, {"invocations", "2"}},
       60,
       60},
      {"zero first entry is not passed over", {{"invocations", "0"}, {"invocations", "2"}}, 60, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto database = calibrate({compute("gemm", 0, c.duration, c.metadata)});
    ASSERT_EQ(database.measurements.size(), 1u);
    // With a single sample, minimum and maximum are both that sample's cycles per invocation.
    EXPECT_EQ(database.measurements[0].minimum_cycles, c.expected);
    EXPECT_EQ(database.measurements[0].maximum_cycles, c.expected);
  }
}

// The duration is `end - start` modulo 2^32 and the quotient is rounded up, so a step that took
// any time at all counts for at least one cycle, while a step of 0 cycles stays at 0.
TEST(Calibration, DivisionRoundsUpAndDurationWraps) {
  struct Case {
    std::string_view name;
    std::uint32_t start;
    std::uint32_t end;
    std::string invocations;
    std::uint32_t expected;
  };
  // From 4294967290 to 6 the counter passes zero after 6 cycles and runs 6 more, 12 in all; over 5
  // that is 2.4, hence 3. From 1 to 0 is the longest run, 4294967295 cycles, and half of it rounds
  // up to 2147483648; rounding by adding 1 in 32 bits would wrap to 0 instead.
  const Case cases[] = {
      {"41 over 2", 0, 41, "2", 21},
      {"40 over 2", 0, 40, "2", 20},
      {"5 over 10", 0, 5, "10", 1},
      {"0 cycles", 7, 7, "3", 0},
      {"1 over the largest count", 0, 1, "4294967295", 1},
      {"longest run over 2", 1, 0, "2", 2147483648u},
      {"across the counter wrap", 4294967290u, 6, "1", 12},
      {"across the counter wrap over 5", 4294967290u, 6, "5", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto database =
        calibrate({compute("gemm", c.start, c.end, {{"invocations", c.invocations}})});
    ASSERT_EQ(database.measurements.size(), 1u);
    EXPECT_EQ(database.measurements[0].minimum_cycles, c.expected);
  }
}

// Entries named "invocations", "reason" and "value" stay out of the key, matched byte for byte, so
// another case or a trailing blank makes an ordinary dimension. The sample itself is still
// measured, under empty dimensions if nothing else is left.
TEST(Calibration, KeyDimensionsLeaveOutBookkeepingEntries) {
  struct Case {
    std::string_view name;
    std::vector<ProfileMetadata> metadata;
    Dimensions expected;
  };
  // A repeated dimension takes its last value, the opposite of a repeated "invocations", where the
  // first entry decides. Code that handles both in one pass has to keep the two rules apart.
  const Case cases[] = {
      {"none", {}, {}},
      {"bookkeeping only", {{"invocations", "2"}, {"reason", "x"}, {"value", "3"}}, {}},
      {"bookkeeping among others",
       {{"block", "0"},
        {"kernelSpec", "Gemm"},
        {"invocations", "2"},
        {"reason", "OperatorKernel"},
        {"value", "1"}},
       {{"block", "0"}, {"kernelSpec", "Gemm"}}},
      {"names differing in case are dimensions",
       {{"Reason", "x"}, {"VALUE", "1"}, {"Invocations", "2"}},
       {{"Invocations", "2"}, {"Reason", "x"}, {"VALUE", "1"}}},
      {"names near a bookkeeping name are dimensions",
       {{"reasons", "x"}, {"value ", "1"}, {"", "empty"}},
       {{"", "empty"}, {"reasons", "x"}, {"value ", "1"}}},
      {"stored order does not matter",
       {{"z", "1"}, {"a", "2"}, {"m", "3"}},
       {{"a", "2"}, {"m", "3"}, {"z", "1"}}},
      {"the later of two values counts", {{"block", "0"}, {"block", "1"}}, {{"block", "1"}}},
      {"the last of three values counts, others between",
       {{"a", "1"}, {"b", "x"}, {"a", "2"}, {"c", "y"}, {"a", "3"}},
       {{"a", "3"}, {"b", "x"}, {"c", "y"}}},
      {"empty values are kept", {{"block", ""}}, {{"block", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto database = calibrate({compute("gemm", 0, 10, c.metadata)});
    ASSERT_EQ(database.measurements.size(), 1u);
    EXPECT_EQ(database.measurements[0].key.kernel, "gemm");
    EXPECT_EQ(database.measurements[0].key.dimensions, c.expected);
  }
}

// Two samples share a measurement exactly when kernel and final dimensions are equal.
// `measurements` is 1 where the differences lie in bookkeeping entries, order or overwritten
// values, and 2 where any byte of the kernel, of a name or of a value differs.
TEST(Calibration, WhatSplitsAMeasurement) {
  struct Case {
    std::string_view name;
    std::vector<ProfileMetadata> first;
    std::vector<ProfileMetadata> second;
    std::size_t measurements;
    // Stands last with a default so that just the case about kernels has to give it.
    std::string second_kernel = "gemm";
  };
  // The long values agree in their first 40 bytes and the short ones in their first four, so a
  // comparison or hash that stopped early, or left out the length, would merge keys that must stay
  // apart.
  const Case cases[] = {
      {"reason differs", {{"block", "0"}, {"reason", "a"}}, {{"block", "0"}, {"reason", "b"}}, 1},
      {"value differs", {{"value", "1"}}, {{"value", "2"}}, 1},
      {"only one has invocations", {{"block", "0"}, {"invocations", "2"}}, {{"block", "0"}}, 1},
      {"entries in another order", {{"a", "1"}, {"b", "2"}}, {{"b", "2"}, {"a", "1"}}, 1},
      {"a repeated name ending on the same value", {{"a", "0"}, {"a", "1"}}, {{"a", "1"}}, 1},
      {"block differs", {{"block", "0"}}, {{"block", "1"}}, 2},
      {"value differs in case", {{"kernelSpec", "gemm"}}, {{"kernelSpec", "Gemm"}}, 2},
      {"one has an extra entry", {{"block", "0"}}, {{"block", "0"}, {"x", ""}}, 2},
      {"name differs, value equal", {{"a", "0"}}, {{"b", "0"}}, 2},
      {"a longer kernel", {{"a", "0"}}, {{"a", "0"}}, 2, "gemm2"},
      {"a value longer by a byte", {{"a", "0123"}}, {{"a", "01234"}}, 2},
      {"a short value differing in its last byte", {{"a", "01234"}}, {{"a", "01235"}}, 2},
      {"a long value differing in its last byte",
       {{"a", std::string(40, 'v') + "1"}},
       {{"a", std::string(40, 'v') + "2"}},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = compute("gemm", 0, 10, c.first);
    const auto second = compute(c.second_kernel, 0, 10, c.second);
    // One after the other on a tile, and at the same position on two tiles either way round,
    // where a step is first compared with the key found at its position on the tile before.
    const std::vector<std::vector<ProfileReport>> layouts{
        {report(kClock, {tile(0, {first, second})})},
        {report(kClock, {tile(0, {first}), tile(1, {second})})},
        {report(kClock, {tile(0, {second})}), report(kClock, {tile(1, {first})})},
    };
    for (std::size_t layout = 0; layout < layouts.size(); ++layout) {
      SCOPED_TRACE(layout);
      const auto database = calibrate(layouts[layout]);
      EXPECT_EQ(database.measurements.size(), c.measurements);
      // The number of measurements alone could be right with a sample dropped or counted twice;
      // the sum of 2 rules that out.
      std::uint64_t samples = 0;
      for (const auto& measurement : database.measurements) samples += measurement.samples;
      EXPECT_EQ(samples, 2u);
    }
  }
}

TEST(Calibration, MeasurementsAscendByKernelThenDimensions) {
  // Given in reverse of the expected order.
  const auto database = calibrate({
      compute("\xc3\xa9", 0, 1),
      compute("gemm-f16", 0, 1, {{"block", "1"}}),
      compute("gemm-f16", 0, 1, {{"block", "0"}, {"kernelSpec", "Gemm"}}),
      compute("gemm-f16", 0, 1, {{"block", "0"}}),
      compute("gemm-f16", 0, 1, {{"B", "9"}}),
      compute("gemm-f16", 0, 1),
      compute("gemm", 0, 1),
      compute("Gemm", 0, 1),
  });
  // Text is ordered by unsigned bytes: "G" comes before "g", "B" before "block", and a kernel
  // starting with byte 0xc3 after all ASCII ones. Within a kernel, empty dimensions come first,
  // and block 0 with a further pair still precedes block 1, since the first differing pair
  // decides.
  const std::vector<CalibrationKey> expected{
      {"Gemm", {}},
      {"gemm", {}},
      {"gemm-f16", {}},
      {"gemm-f16", {{"B", "9"}}},
      {"gemm-f16", {{"block", "0"}}},
      {"gemm-f16", {{"block", "0"}, {"kernelSpec", "Gemm"}}},
      {"gemm-f16", {{"block", "1"}}},
      {"\xc3\xa9", {}},
  };
  ASSERT_EQ(database.measurements.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(database.measurements[i].key, expected[i]);
    // One sample in each shows that none of these close neighbours were merged.
    EXPECT_EQ(database.measurements[i].samples, 1u);
  }
}

// The comparison operators of CalibrationKey and the order of a calibrated database must agree,
// because the random tests below compare the database with a std::map, which is sorted by those
// operators.
TEST(Calibration, KeyOrder) {
  struct Case {
    std::string_view name;
    CalibrationKey before;
    CalibrationKey after;
  };
  // The kernel outranks everything else: "gemm" with dimensions z=z still comes before "gemm-f16"
  // with none. Dimensions are then compared pair by pair, name before value, and length counts
  // only if one list is the start of the other.
  const Case cases[] = {
      {"kernel upper case first", {"Gemm", {}}, {"gemm", {}}},
      {"kernel prefix first", {"gemm", {{"z", "z"}}}, {"gemm-f16", {}}},
      {"kernel bytes above 127 last", {"z", {}}, {"\xc3\xa9", {}}},
      {"no dimensions first", {"k", {}}, {"k", {{"", ""}}}},
      {"dimension name first", {"k", {{"a", "9"}}}, {"k", {{"b", "0"}}}},
      {"then its value", {"k", {{"block", "0"}}}, {"k", {{"block", "1"}}}},
      {"a smaller first pair outranks length",
       {"k", {{"block", "0"}, {"kernelSpec", "Gemm"}}},
       {"k", {{"block", "1"}}}},
      {"proper prefix of pairs first", {"k", {{"a", "1"}}}, {"k", {{"a", "1"}, {"b", "2"}}}},
  };
  // Turns a key back into a sample that calibrates to it. This works as long as the key has no
  // bookkeeping name among its dimensions, for such an entry would be dropped on the way.
  const auto sample_of = [](const CalibrationKey& key) {
    std::vector<ProfileMetadata> metadata;
    for (const auto& [name, value] : key.dimensions) metadata.push_back({name, value});
    return compute(key.kernel, 0, 1, std::move(metadata));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.before, c.after);
    EXPECT_GT(c.after, c.before);
    EXPECT_NE(c.before, c.after);
    // A calibration orders its measurements the same way, whichever comes first.
    const auto database = calibrate({sample_of(c.after), sample_of(c.before)});
    ASSERT_EQ(database.measurements.size(), 2u);
    EXPECT_EQ(database.measurements[0].key, c.before);
    EXPECT_EQ(database.measurements[1].key, c.after);
  }
}

TEST(Calibration, ManyKernelsSharingDimensionsOrderAsAKeyedMap) {
  // Kernels and dimensions drawn independently, so that each distinct dimensions turn up under
  // many kernels and each kernel under many dimensions, on tiles that do not run in step: keys
  // must come out in the key order and with the samples of a plain ordered map.
  std::mt19937_64 random(7);
  // Takes the remainder directly, since the generator's sequence is fixed by the C++ standard
  // while that of the standard distributions may differ between libraries. With the fixed seed,
  // the same samples are drawn on each run.
  const auto draw = [&random](std::uint64_t below) { return random() % below; };
  std::map<CalibrationKey, std::uint64_t> expected;
  std::vector<ostrel_package::TileProfile> tiles;
  for (std::uint32_t t = 0; t < 6; ++t) {
    std::vector<CycleSample> samples;
    for (int i = 0; i < 400; ++i) {
      const std::string kernel = "k" + std::to_string(draw(40));
      std::vector<ProfileMetadata> metadata;
      if (draw(3) != 0) metadata.push_back({"block", std::to_string(draw(5))});
      // Pushed after "block" although it sorts before it, so samples having both carry their
      // entries out of name order and the key must be sorted.
      if (draw(2) != 0) metadata.push_back({"a", std::to_string(draw(3))});
      // Shorter than "block" yet after it: an order by length first would show.
      if (draw(3) == 0) metadata.push_back({"zz", std::to_string(draw(20))});
      // Present on about a quarter of the samples and left out of the expected key below, so it
      // must neither split a group nor reach the database.
      if (draw(4) == 0) metadata.push_back({"reason", "r"});
      Dimensions dimensions;
      for (const auto& entry : metadata) {
        if (entry.name != "reason") dimensions[entry.name] = entry.value;
      }
      // Has to run before the metadata is moved into the sample on the next line. A key met for
      // the first time starts at 0 and becomes 1.
      ++expected[{kernel, dimensions}];
      samples.push_back(compute(kernel, 0, 10, std::move(metadata)));
    }
    tiles.push_back(tile(t, std::move(samples)));
  }
  const auto database = calibrate(std::vector{report(kClock, std::move(tiles))});
  // Stops the test on a differing size, since the loop below advances the measurement iterator
  // once per expected key and would otherwise run past the end.
  ASSERT_EQ(database.measurements.size(), expected.size());
  auto measurement = database.measurements.begin();
  for (const auto& [key, samples] : expected) {
    EXPECT_EQ(measurement->key, key);
    EXPECT_EQ(measurement->samples, samples);
    ++measurement;
  }
}

// The group spans two entries for tile 0, a report without tiles and a tile of another report. Its
// values arrive as 10, 30 and 20; sorted, index 1 serves both median and 95th percentile, because
// 2 * 95 / 100 is 1. If the Exchange step of 99 cycles were counted, the maximum would show it.
TEST(Calibration, MergesEqualKeysAcrossTilesAndReports) {
  const std::vector<ProfileMetadata> tagged{{"block", "0"}, {"reason", "a"}};
  const std::vector<ProfileMetadata> retagged{{"reason", "b"}, {"block", "0"}};
  const std::vector reports{
      report(kClock, {tile(0, {compute("gemm", 0, 10, tagged), compute("other", 0, 1)}),
                      tile(0, {compute("gemm", 10, 40, retagged)})}),
      report(kClock, {}),
      report(kClock, {tile(7, {compute("gemm", 5, 25, tagged),
                               ostrel_test::sample(0, ProfileStepKind::Exchange, "gemm", 0, 99)})}),
  };
  const auto database = calibrate(reports);
  ASSERT_EQ(database.measurements.size(), 2u);
  const auto& gemm = database.measurements[0];
  EXPECT_EQ(gemm.key, (CalibrationKey{"gemm", {{"block", "0"}}}));
  EXPECT_EQ(gemm.samples, 3u);
  EXPECT_EQ(gemm.minimum_cycles, 10u);
  EXPECT_EQ(gemm.median_cycles, 20u);
  EXPECT_EQ(gemm.p95_cycles, 20u);
  EXPECT_EQ(gemm.maximum_cycles, 30u);
  EXPECT_EQ(database.measurements[1].key.kernel, "other");

  // The same input gives the same database.
  EXPECT_EQ(calibrate(reports), database);
}

// Key "a" takes values from 1000 to 1049 and "b" from 1010 to 1099, so counts kept per value would
// mix if they were shared or not cleared between the two groups.
TEST(Calibration, EachKeyOfManySamplesIsCountedAlone) {
  // Keys of many samples with overlapping values, interleaved: each key's statistics are its
  // own, as if it were calibrated alone.
  std::vector<CycleSample> both;
  std::vector<CycleSample> only_b;
  for (std::uint32_t i = 1; i <= 200; ++i) {
    both.push_back(compute("a", 0, 1000 + i % 50));
    both.push_back(compute("b", 0, 1010 + i % 90));
    // Copied here, while `both` still owns its samples; it is moved away after the loop.
    only_b.push_back(both.back());
  }
  const auto database = calibrate(std::move(both));
  const auto alone = calibrate(std::move(only_b));
  ASSERT_EQ(database.measurements.size(), 2u);
  ASSERT_EQ(alone.measurements.size(), 1u);
  // Compares the whole measurement, key included. "b" is at index 1 because "a" sorts first.
  EXPECT_EQ(database.measurements[1], alone.measurements[0]);
  // Each of the 50 values occurs four times. The median is at sorted index 199 / 2 = 99, and 99 /
  // 4 = 24 gives 1024; the 95th percentile is at 199 * 95 / 100 = 189, and 189 / 4 = 47 gives
  // 1047.
  const auto& a = database.measurements[0];
  EXPECT_EQ(a.samples, 200u);
  EXPECT_EQ(a.minimum_cycles, 1000u);
  EXPECT_EQ(a.median_cycles, 1024u);
  EXPECT_EQ(a.p95_cycles, 1047u);
  EXPECT_EQ(a.maximum_cycles, 1049u);
}

// Both picks are real samples, without interpolation: sorted index (count - 1) / 2 for the median
// and (count - 1) * 95 / 100 for the 95th percentile, rounded down. For 4 samples these are 1 and
// 285 / 100 = 2; for 2 samples both are 0, the smaller value.
TEST(Calibration, PercentilePicks) {
  struct Case {
    std::size_t count;
    std::uint32_t median_index;
    std::uint32_t p95_index;
  };
  const Case cases[] = {{1, 0, 0},  {2, 0, 0},   {3, 1, 1},    {4, 1, 2},
                        {10, 4, 8}, {20, 9, 18}, {21, 10, 19}, {100, 49, 94}};
  std::mt19937 random(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // Counts 10, 20, ... arrive shuffled; the statistics see them sorted.
    std::vector<std::uint32_t> durations(c.count);
    std::iota(durations.begin(), durations.end(), 1u);
    std::ranges::shuffle(durations, random);
    std::vector<CycleSample> samples;
    for (const auto d : durations) samples.push_back(compute("k", 0, 10 * d));
    const auto database = calibrate(std::move(samples));
    ASSERT_EQ(database.measurements.size(), 1u);
    const auto& m = database.measurements[0];
    EXPECT_EQ(m.samples, c.count);
    EXPECT_EQ(m.minimum_cycles, 10u);
    // The value at sorted index i is 10 * (i + 1), so a pick that is off by one place shows as a
    // difference of 10.
    EXPECT_EQ(m.median_cycles, 10 * (c.median_index + 1));
    EXPECT_EQ(m.p95_cycles, 10 * (c.p95_index + 1));
    EXPECT_EQ(m.maximum_cycles, 10 * c.count);
  }

  // In the order given, index 1 holds 1; the expected median of 3 is found only after sorting.
  const auto five_one_three =
      calibrate({compute("k", 0, 5), compute("k", 0, 1), compute("k", 0, 3)});
  ASSERT_EQ(five_one_three.measurements.size(), 1u);
  const auto& m = five_one_three.measurements[0];
  EXPECT_EQ(m.minimum_cycles, 1u);
  EXPECT_EQ(m.median_cycles, 3u);
  EXPECT_EQ(m.p95_cycles, 3u);
  EXPECT_EQ(m.maximum_cycles, 5u);
}

TEST(Calibration, TensOfThousandsOfKeysOnTilesInAndOutOfStepMatchAPlainMap) {
  // Enough keys that their groups are no longer found one sample at a time, a few of them with
  // many samples, on tiles that partly repeat the tile before position by position: every
  // statistic must be that of the key's values sorted, whichever way its group was found, and
  // the database made from a partial, or from a table, must be the same.
  std::mt19937_64 random(11);
  const auto draw = [&random](std::uint64_t below) { return random() % below; };
  std::map<CalibrationKey, std::vector<std::uint32_t>> expected;
  std::vector<ostrel_package::TileProfile> tiles;
  std::vector<CycleSample> before;
  for (std::uint32_t t = 0; t < 5; ++t) {
    std::vector<CycleSample> samples;
    for (std::size_t i = 0; i < 9000; ++i) {
      std::string kernel;
      std::vector<ProfileMetadata> metadata;
      // `before` is empty for the first tile, so everything on it is drawn afresh. Later about a
      // third of the positions repeat the kernel and metadata found there on the previous tile,
      // though with a newly drawn duration.
      if (i < before.size() && draw(3) == 0) {
        kernel = before[i].step.kernel;
        metadata = before[i].step.metadata;
      } else {
        // One sample in four runs one of a few kernels, whose keys gather many samples.
        kernel = "kernel" + std::to_string(draw(4) == 0 ? draw(6) : draw(40'000));
        metadata.push_back({"block", std::to_string(draw(3))});
        if (draw(4) == 0) metadata.push_back({"invocations", std::to_string(1 + draw(4))});
        if (draw(2) == 0) metadata.push_back({"shape", "s" + std::to_string(draw(2))});
      }
      const auto end = static_cast<std::uint32_t>(1 + draw(5'000));
      // Reads `metadata`, so it must come before the call that moves it into the sample.
      expect_sample(expected, kernel, end, metadata);
      samples.push_back(compute(kernel, 0, end, std::move(metadata)));
    }
    // A copy, because the next line moves `samples` into the tile while the next round still needs
    // them.
    before = samples;
    tiles.push_back(tile(t, std::move(samples)));
  }
  const auto profile = report(kClock, std::move(tiles));
  const auto database = calibrate(std::vector{profile});
  // Guards the test's own premise: with fewer distinct keys, after a change to the draws above for
  // instance, it could pass without reaching the sizes it is meant for.
  ASSERT_GT(expected.size(), std::size_t{20'000});
  ASSERT_EQ(database.measurements.size(), expected.size());
  auto measurement = database.measurements.begin();
  std::size_t large = 0;
  for (auto& [key, values] : expected) {
    std::ranges::sort(values);
    const std::size_t last = values.size() - 1;
    // Counts the keys with more than 100 samples; the check after the loop makes sure there was at
    // least one, so that large groups are covered along with small ones.
    large += values.size() > 100;
    ASSERT_EQ(measurement->key, key);
    EXPECT_EQ(measurement->samples, values.size()) << key.kernel;
    EXPECT_EQ(measurement->minimum_cycles, values.front()) << key.kernel;
    EXPECT_EQ(measurement->median_cycles, values[last / 2]) << key.kernel;
    EXPECT_EQ(measurement->p95_cycles, values[last * 95 / 100]) << key.kernel;
    EXPECT_EQ(measurement->maximum_cycles, values.back()) << key.kernel;
    ++measurement;
  }
  EXPECT_GT(large, 0u);

  // Takes the same profile by the two other routes and demands databases equal in every compared
  // field, labels included, which is why "target" and "build" are repeated here.
  const auto from_partial = ostrel_profile::calibration_database(
      ostrel_profile::calibration_partial(profile, {}), "target", "build");
  ASSERT_TRUE(from_partial.has_value());
  EXPECT_EQ(*from_partial, database);
  const auto table = ostrel_table::table_from_report(profile);
  // The span views the single table in place. The result is compared as it is, without unwrapping,
  // so an error would count as unequal and fail the check.
  EXPECT_EQ(ostrel_profile::calibrate_profiles(std::span(&table, 1), "target", "build"), database);
}

// Steps at one position carry a few shapes of dimensions by turns, one the start of another, the
// same kernel throughout: each sample must join its own key's group, never that of a shape met
// lately at its position.
TEST(Calibration, PositionsTakingTurnsBetweenShapesOfDimensionsKeepTheirKeysApart) {
  std::mt19937_64 random(5);
  const auto draw = [&random](std::uint64_t below) { return random() % below; };
  // Six shapes but four distinct keys per kernel: the second, third and fifth all come down to
  // block 1 with shape s0. The third also halves its cycles, so a sample matched by key must still
  // have its own invocation count read.
  const std::vector<std::vector<ProfileMetadata>> shapes = {
      {{"block", "1"}},
      {{"block", "1"}, {"shape", "s0"}},
      {{"block", "1"}, {"invocations", "2"}, {"shape", "s0"}},
      {{"block", "2"}, {"shape", "s0"}},
      {{"shape", "s0"}, {"block", "1"}},  // out of order: the key of the second shape
      {{"block", "1"}, {"shape", "s0"}, {"tail", "t"}},
  };
  std::map<CalibrationKey, std::vector<std::uint32_t>> expected;
  std::vector<ostrel_package::TileProfile> tiles;
  for (std::uint32_t t = 0; t < 40; ++t) {
    std::vector<CycleSample> samples;
    for (std::size_t position = 0; position < 30; ++position) {
      // Depends on the position alone, so a position keeps its kernel on all 40 tiles and just the
      // dimensions change there.
      const std::string kernel = "kernel" + std::to_string(position % 4);
      const auto& metadata = shapes[draw(shapes.size())];
      const auto end = static_cast<std::uint32_t>(1 + draw(3'000));
      expect_sample(expected, kernel, end, metadata);
      // Passes a copy of the metadata, as the shape is drawn again later.
      samples.push_back(compute(kernel, 0, end, metadata));
    }
    tiles.push_back(tile(t, std::move(samples)));
  }
  const auto database = calibrate(std::vector{report(kClock, std::move(tiles))});
  ASSERT_EQ(database.measurements.size(), expected.size());
  auto measurement = database.measurements.begin();
  for (auto& [key, values] : expected) {
    std::ranges::sort(values);
    ASSERT_EQ(measurement->key, key);
    // The 1,200 samples fall into at most 16 keys, so a sample put into a neighbouring group
    // changes two counts, and this check catches it even if the median and maximum happen to stay
    // the same.
    EXPECT_EQ(measurement->samples, values.size()) << key.kernel;
    EXPECT_EQ(measurement->median_cycles, values[(values.size() - 1) / 2]) << key.kernel;
    EXPECT_EQ(measurement->maximum_cycles, values.back()) << key.kernel;
    ++measurement;
  }
}

}  // namespace

/*
 * Pins down how samples are named into groups, measured and ordered, with expected values worked
 * out by hand. Small helpers build a query, a sample or a bare summary; for the measuring tests,
 * fold records go through an accumulator that opens at the first record's offset and is consumed
 * when it yields its summary. The interval-union and percentile functions are tested on
 * hand-worked tables first and then serve as the reference for the large randomised groups at the
 * end. A fault in either can therefore show up in both places, and the small tables are the ones
 * to read first.
 */
#include "ostrel_profile/grouping.h"

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accumulator.h"
#include "ostrel_profile/query.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileStepKind;
using ostrel_profile::Accumulator;
using ostrel_profile::GroupBy;
using ostrel_profile::GroupSummary;
using ostrel_profile::Query;
using ostrel_profile::SortBy;
using ostrel_test::sample;
using ostrel_test::with_metadata;
using Dimensions = std::map<std::string, std::string>;
using Interval = std::pair<std::uint64_t, std::uint64_t>;

// The largest 32-bit value, used for phases, epochs, tiles and durations alike. The constant below
// is one more, and its shift is done on a 64-bit one because shifting a 32-bit integer by 32 is
// undefined.
constexpr std::uint32_t kTop = 4294967295u;
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

// Leaves the other query fields at their defaults. A metadata key that is not passed stays absent
// rather than empty, which the metadata cases below tell apart.
Query grouped_by(GroupBy group_by, std::optional<std::string> metadata_key = std::nullopt) {
  Query query;
  query.group_by = group_by;
  query.metadata_key = std::move(metadata_key);
  return query;
}

// The sample helper is given no epoch, so the epoch is written into the finished step afterwards.
CycleSample in_phase(std::uint32_t phase, std::uint32_t epoch) {
  auto result = sample(phase, ProfileStepKind::Compute, "add", 0, 10);
  result.step.epoch = epoch;
  return result;
}

// The kernel stays "add" while the operation varies, so a grouping that read the wrong field would
// answer "add" instead of the expected text.
CycleSample with_operation(std::string operation) {
  auto result = sample(0, ProfileStepKind::Compute, "add", 0, 10);
  result.step.operation = std::move(operation);
  return result;
}

// The order of the entries matters to callers: when two share a key, the first one names the
// group.
CycleSample holding(std::vector<ostrel_package::ProfileMetadata> entries) {
  return with_metadata(sample(0, ProfileStepKind::Compute, "add", 0, 10), std::move(entries));
}

// Each case asks for the name twice, once through the call that also returns the dimensions and
// once through the call that returns only the name, and both must agree.
TEST(Grouping, GroupKeyUnderEveryGrouping) {
  struct Case {
    std::string_view name;
    Query query;
    std::uint32_t tile;
    CycleSample subject;
    std::string group;
    Dimensions dimensions;
  };
  // The tile comes from the separate argument, not from the sample: a sample in phase 3 with
  // argument 7 gives "tile 7". Metadata keys match by exact case, so an entry "Block" does not
  // answer a query for "block" and the group is "(missing)". An entry that exists with an empty
  // value gives the empty name instead, which keeps the two situations apart.
  const Case cases[] = {
      {"kind exchange",
       grouped_by(GroupBy::Kind),
       0,
       sample(0, ProfileStepKind::Exchange, "", 0, 1),
       "exchange",
       {}},
      {"kind compute",
       grouped_by(GroupBy::Kind),
       0,
       sample(0, ProfileStepKind::Compute, "add", 0, 1),
       "compute",
       {}},
      {"kind synchronization",
       grouped_by(GroupBy::Kind),
       0,
       sample(0, ProfileStepKind::Synchronization, "", 0, 1),
       "synchronization",
       {}},
      {"kind idle",
       grouped_by(GroupBy::Kind),
       0,
       sample(0, ProfileStepKind::Idle, "", 0, 1),
       "idle",
       {}},
      {"kernel",
       grouped_by(GroupBy::Kernel),
       0,
       sample(0, ProfileStepKind::Compute, "add", 0, 1),
       "add",
       {}},
      {"kernel keeps its case",
       grouped_by(GroupBy::Kernel),
       0,
       sample(0, ProfileStepKind::Compute, "Add", 0, 1),
       "Add",
       {}},
      {"no kernel",
       grouped_by(GroupBy::Kernel),
       0,
       sample(0, ProfileStepKind::Exchange, "", 0, 1),
       "(no kernel)",
       {}},
      {"operation", grouped_by(GroupBy::Operation), 0, with_operation("matmul 3"), "matmul 3", {}},
      {"empty operation", grouped_by(GroupBy::Operation), 0, with_operation(""), "", {}},
      {"phase",
       grouped_by(GroupBy::Phase),
       0,
       in_phase(3, 0),
       "phase 3/0",
       {{"epoch", "0"}, {"phase", "3"}}},
      {"phase of another epoch",
       grouped_by(GroupBy::Phase),
       0,
       in_phase(3, 1),
       "phase 3/1",
       {{"epoch", "1"}, {"phase", "3"}}},
      {"phase and epoch are not swapped",
       grouped_by(GroupBy::Phase),
       0,
       in_phase(12, 345),
       "phase 12/345",
       {{"epoch", "345"}, {"phase", "12"}}},
      {"largest phase and epoch",
       grouped_by(GroupBy::Phase),
       0,
       in_phase(kTop, kTop),
       "phase 4294967295/4294967295",
       {{"epoch", "4294967295"}, {"phase", "4294967295"}}},
      {"tile", grouped_by(GroupBy::Tile), 7, in_phase(3, 0), "tile 7", {{"physicalTile", "7"}}},
      {"tile 0", grouped_by(GroupBy::Tile), 0, in_phase(3, 0), "tile 0", {{"physicalTile", "0"}}},
      {"largest tile",
       grouped_by(GroupBy::Tile),
       kTop,
       in_phase(3, 0),
       "tile 4294967295",
       {{"physicalTile", "4294967295"}}},
      {"metadata value",
       grouped_by(GroupBy::Metadata, "block"),
       0,
       holding({{"reason", "x"}, {"block", "4"}}),
       "4",
       {{"metadataKey", "block"}, {"metadataValue", "4"}}},
      {"first of two entries names the group",
       grouped_by(GroupBy::Metadata, "block"),
       0,
       holding({{"block", "0"}, {"block", "1"}}),
       "0",
       {{"metadataKey", "block"}, {"metadataValue", "0"}}},
      {"entry missing",
       grouped_by(GroupBy::Metadata, "block"),
       0,
       holding({{"Block", "1"}}),
       "(missing)",
       {{"metadataKey", "block"}, {"metadataValue", "(missing)"}}},
      {"empty value names the empty group",
       grouped_by(GroupBy::Metadata, "block"),
       0,
       holding({{"block", ""}}),
       "",
       {{"metadataKey", "block"}, {"metadataValue", ""}}},
      {"absent key reads as the empty name",
       grouped_by(GroupBy::Metadata),
       0,
       holding({{"block", "1"}}),
       "(missing)",
       {{"metadataKey", ""}, {"metadataValue", "(missing)"}}},
      {"absent key finds an entry with the empty name",
       grouped_by(GroupBy::Metadata),
       0,
       holding({{"block", "1"}, {"", "anonymous"}}),
       "anonymous",
       {{"metadataKey", ""}, {"metadataValue", "anonymous"}}},
      {"metadata key is ignored outside metadata grouping",
       grouped_by(GroupBy::Kernel, "block"),
       0,
       sample(0, ProfileStepKind::Compute, "add", 0, 1),
       "add",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [group, dimensions] = ostrel_profile::group_key(c.query, c.tile, c.subject);
    EXPECT_EQ(group, c.group);
    EXPECT_EQ(dimensions, c.dimensions);
    // The buffer is a named variable, not a temporary, so that it outlives the returned view,
    // which may refer to it.
    ostrel_profile::GroupNameBuffer scratch;
    EXPECT_EQ(ostrel_profile::group_name(c.query, c.tile, c.subject, scratch), c.group);
  }
}

// Intervals are half-open: the end is not covered, so {3, 10} has length 7 and {0, 10} with {10,
// 20} gives 20, with no cycle counted twice.
TEST(Grouping, UnionLength) {
  struct Case {
    std::string_view name;
    std::vector<Interval> intervals;
    std::uint64_t expected;
  };
  // The chain case shows the joining: in order of start it reads 0–5, 4–9, 8–14 and 30–31, the
  // first three merge into 0–14, and 14 + 1 gives 15. In the case beyond 32 bits, the long
  // interval covers 2^32 − 1 cycles and the short one a single cycle, so the total is exactly 2^32
  // and would wrap to 0 in 32 bits.
  const Case cases[] = {
      {"none", {}, 0},
      {"one", {{3, 10}}, 7},
      {"touching intervals join", {{0, 10}, {10, 20}}, 20},
      {"contained interval", {{0, 10}, {5, 8}}, 10},
      {"out of order", {{20, 25}, {0, 10}}, 15},
      {"single empty interval", {{5, 5}}, 0},
      {"empty interval inside a run", {{0, 10}, {4, 4}}, 10},
      {"empty interval between runs", {{0, 10}, {15, 15}, {20, 30}}, 20},
      {"same start, shorter listed last", {{0, 10}, {0, 5}}, 10},
      {"duplicates count once", {{2, 6}, {2, 6}, {2, 6}}, 4},
      {"chain of overlaps", {{8, 14}, {0, 5}, {4, 9}, {30, 31}}, 15},
      {"run extended by a later interval", {{0, 4}, {1, 2}, {3, 9}}, 9},
      // Reversed intervals cover nothing rather than subtracting from the total.
      {"single reversed interval", {{20, 5}}, 0},
      {"reversed interval after the runs", {{0, 10}, {20, 5}}, 10},
      {"reversed interval inside a run", {{0, 10}, {3, 1}}, 10},
      {"reversed interval before a run", {{0, 10}, {12, 11}, {15, 20}}, 15},
      {"beyond 32 bits", {{k2To32 - 1, 2 * k2To32 - 2}, {0, 1}}, k2To32},
      {"whole range",
       {{0, std::numeric_limits<std::uint64_t>::max()}},
       std::numeric_limits<std::uint64_t>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases list their intervals out of order. Comparing with this copy shows that the
    // call does not reorder or merge the caller's list.
    const std::vector<Interval> before = c.intervals;
    EXPECT_EQ(ostrel_profile::union_length(c.intervals), c.expected);
    EXPECT_EQ(c.intervals, before);
  }
}

// The expected values follow the index (n − 1) × percentage / 100, rounded down, into the sorted
// list. Four values at 95 give 3 × 95 / 100 = 2.85, so index 2 and the value 30; a percentile is
// thus a value that occurs, never one interpolated between two.
TEST(Grouping, PercentileIsTheNearestRankAtOrBelow) {
  std::vector<std::uint32_t> one_to_ten(10);
  // Filled this way, the value at index i is i + 1, so the expected numbers can be read as index
  // plus one: for ten values at 95, 8.55 becomes index 8 and the value 9.
  std::iota(one_to_ten.begin(), one_to_ten.end(), 1u);
  std::vector<std::uint32_t> one_to_hundred(100);
  std::iota(one_to_hundred.begin(), one_to_hundred.end(), 1u);
  struct Case {
    std::string_view name;
    std::vector<std::uint32_t> sorted;
    std::uint64_t percentage;
    std::uint32_t expected;
  };
  // An empty list answers 0 at any percentage tried. Percentages above 100 read as 100; the
  // largest 64-bit one shows that the limit has to apply before the multiplication, which would
  // otherwise wrap around.
  const Case cases[] = {
      {"empty at 50", {}, 50, 0},
      {"empty at 95", {}, 95, 0},
      {"single at 0", {7}, 0, 7},
      {"single at 50", {7}, 50, 7},
      {"single at 100", {7}, 100, 7},
      {"four at 0", {10, 20, 30, 40}, 0, 10},
      {"four at 50", {10, 20, 30, 40}, 50, 20},
      {"four at 95", {10, 20, 30, 40}, 95, 30},
      {"four at 100", {10, 20, 30, 40}, 100, 40},
      {"two at 95 truncates to the first", {10, 20}, 95, 10},
      {"ten at 50", one_to_ten, 50, 5},
      {"ten at 95", one_to_ten, 95, 9},
      {"hundred at 50", one_to_hundred, 50, 50},
      {"hundred at 95", one_to_hundred, 95, 95},
      {"largest values", {kTop - 1, kTop}, 100, kTop},
      {"above 100 reads as 100", {10, 20, 30, 40}, 101, 40},
      {"150 reads as 100", one_to_hundred, 150, 100},
      {"the largest percentage reads as 100",
       {10, 20, 30, 40},
       std::numeric_limits<std::uint64_t>::max(),
       40},
      {"above 100 of an empty list", {}, 150, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::percentile(c.sorted, c.percentage), c.expected);
  }
}

// A grouping value that no option gives (a cast of a stray byte): one group of the empty name,
// defined rather than a read of text that is not there; the enumeration's own values keep their
// groups.
TEST(Grouping, AGroupingOutsideTheEnumerationMakesOneUnnamedGroup) {
  // The first sample lasts 10 cycles and runs on two tiles; the second lasts 20 and runs on one.
  // That makes the three samples and 10 + 20 + 10 = 40 work cycles expected below.
  auto first = sample(0, ProfileStepKind::Compute, "gemm", 0, 10);
  auto second = sample(1, ProfileStepKind::Exchange, "", 10, 30);
  const auto report = ostrel_test::report(
      1000, {ostrel_test::tile(0, {first, second}), ostrel_test::tile(1, {first})});
  // 255 is the largest value a byte can hold; the others lie between it and the enumeration's own
  // values.
  for (const auto value : {6, 7, 200, 255}) {
    SCOPED_TRACE(value);
    const Query query = grouped_by(static_cast<GroupBy>(value));
    ostrel_profile::GroupNameBuffer scratch;
    const std::string_view name = ostrel_profile::group_name(query, 0, first, scratch);
    EXPECT_EQ(name, "");
    // An empty view equals "" whatever its pointer is, so the comparison above cannot tell a null
    // pointer from real empty text. This one can.
    EXPECT_NE(name.data(), nullptr);
    EXPECT_EQ(ostrel_profile::group_key(query, 0, first),
              (std::pair<std::string, Dimensions>{"", {}}));
    auto listing = query;
    // A limit above the three samples present, so the listing must return them all and a sample
    // lost by the odd grouping would show.
    listing.sample_limit = 5;
    const auto result = ostrel_profile::query(report, listing);
    EXPECT_EQ(result.matched_sample_count, 3u);
    EXPECT_EQ(result.samples.size(), 3u);
    ASSERT_EQ(result.groups.size(), 1u);
    EXPECT_EQ(result.groups[0].name, "");
    EXPECT_TRUE(result.groups[0].dimensions.empty());
    EXPECT_EQ(result.groups[0].sample_count, 3u);
    EXPECT_EQ(result.groups[0].work_cycles, 40u);
    // The table form groups by ids: the same single group.
    EXPECT_EQ(ostrel_profile::query(ostrel_table::table_from_report(report), listing), result);
  }
}

// The measures stay at their defaults and therefore tie between two such summaries, until a test
// sets one of them.
GroupSummary group(std::string name, std::uint64_t first_offset) {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.first_offset = first_offset;
  return summary;
}

// In these comparisons "less" means listed first, so the group with the larger measure must
// compare as less.
TEST(Grouping, CompareGroupsByEveryPrimaryKeyLargerFirst) {
  // Pairs a sort order with the setter for the field it reads. The setter is a plain function
  // pointer, so the lambdas below can capture nothing.
  struct Key {
    SortBy sort_by;
    void (*set)(GroupSummary&, std::uint32_t);
  };
  const Key keys[] = {
      {SortBy::PhaseCycles, [](GroupSummary& g, std::uint32_t v) { g.phase_cycles = v; }},
      {SortBy::WorkCycles, [](GroupSummary& g, std::uint32_t v) { g.work_cycles = v; }},
      {SortBy::MaximumCycles, [](GroupSummary& g, std::uint32_t v) { g.maximum_cycles = v; }},
      {SortBy::Samples, [](GroupSummary& g, std::uint32_t v) { g.sample_count = v; }},
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(static_cast<int>(key.sort_by));
    // The larger group loses both tie-breaks, so only the primary key can put it first.
    GroupSummary larger = group("b", 9);
    GroupSummary smaller = group("a", 0);
    key.set(larger, 30);
    key.set(smaller, 20);
    EXPECT_EQ(ostrel_profile::compare_groups(key.sort_by, larger, smaller),
              std::strong_ordering::less);
    EXPECT_EQ(ostrel_profile::compare_groups(key.sort_by, smaller, larger),
              std::strong_ordering::greater);
    // The widest gap a 32-bit field can have. A comparison by 32-bit signed subtraction would see
    // 4294967295 − 0 as −1 and turn the order round.
    key.set(larger, kTop);
    key.set(smaller, 0);
    EXPECT_EQ(ostrel_profile::compare_groups(key.sort_by, larger, smaller),
              std::strong_ordering::less);

    // Every other sort key ignores this field: there the tie-breaks decide.
    for (const auto& other : keys) {
      // The field's own order was checked above; under the others the two groups tie on the
      // primary key, and offset 0 beats offset 9.
      if (other.sort_by == key.sort_by) continue;
      EXPECT_EQ(ostrel_profile::compare_groups(other.sort_by, larger, smaller),
                std::strong_ordering::greater);
    }
    // Sorting by name runs upwards, unlike the measures: "a" comes before "b" however large the
    // measures of "b" are.
    EXPECT_EQ(ostrel_profile::compare_groups(SortBy::Name, larger, smaller),
              std::strong_ordering::greater);
  }
}

// For the measures the order of decision is primary key, first offset, name. When sorting by name,
// the name moves to the front and the first offset settles equal names.
TEST(Grouping, CompareGroupsTieBreaks) {
  const SortBy all[] = {SortBy::PhaseCycles, SortBy::WorkCycles, SortBy::MaximumCycles,
                        SortBy::Samples, SortBy::Name};
  for (const SortBy sort_by : all) {
    SCOPED_TRACE(static_cast<int>(sort_by));
    auto early = group("same", 5);
    auto late = group("same", 6);
    // With every measure equal, none of the sort orders can decide on its primary key, and the
    // offsets 5 and 6 must do so.
    early.phase_cycles = late.phase_cycles = 20;
    early.work_cycles = late.work_cycles = 30;
    early.maximum_cycles = late.maximum_cycles = 10;
    early.sample_count = late.sample_count = 3;
    EXPECT_EQ(ostrel_profile::compare_groups(sort_by, early, late), std::strong_ordering::less);
    EXPECT_EQ(ostrel_profile::compare_groups(sort_by, late, early), std::strong_ordering::greater);

    // Sorting by name is left out because there the name is the primary key: the last check in
    // this block, where "b" wins through its smaller offset, would not hold.
    if (sort_by != SortBy::Name) {
      // With the primary key and the first offset equal, the name decides.
      auto b = early;
      b.name = "b";
      auto a = early;
      a.name = "a";
      EXPECT_EQ(ostrel_profile::compare_groups(sort_by, a, b), std::strong_ordering::less);
      EXPECT_EQ(ostrel_profile::compare_groups(sort_by, b, a), std::strong_ordering::greater);
      // The first offset outranks the name.
      b.first_offset = 4;
      EXPECT_EQ(ostrel_profile::compare_groups(sort_by, b, a), std::strong_ordering::less);
    }
    // Two groups are equal only when the primary key and both tie-breaks agree; a sort needs an
    // element to be equivalent to itself.
    EXPECT_EQ(ostrel_profile::compare_groups(sort_by, early, early), std::strong_ordering::equal);
  }
}

// Names compare byte by byte as text, with no regard to numbers or language: "10" precedes "9"
// because '1' precedes '9'.
TEST(Grouping, CompareGroupsByNameIsByteWise) {
  struct Case {
    std::string_view name;
    std::string before;
    std::string after;
  };
  // The last case needs bytes read as unsigned. Where char is signed, 0xc3 is −61, and comparing
  // plain chars would put it before 'z'.
  const Case cases[] = {
      {"digits as text", "10", "9"},
      {"upper case first", "Add", "add"},
      {"prefix first", "add", "add2"},
      {"empty first", "", "(missing)"},
      {"bytes above 127 after ASCII", "z", "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The name outranks the first offset when sorting by name.
    const auto before = group(c.before, 100);
    // Its smaller offset would put this group first if the offset were looked at before the name.
    const auto after = group(c.after, 0);
    EXPECT_EQ(ostrel_profile::compare_groups(SortBy::Name, before, after),
              std::strong_ordering::less);
    EXPECT_EQ(ostrel_profile::compare_groups(SortBy::Name, after, before),
              std::strong_ordering::greater);
    // As the last tie-break the name orders the same way.
    const auto before_tied = group(c.before, 0);
    // Both groups now have offset 0 and the default phase cycles, so nothing but the name is left
    // to tell them apart.
    EXPECT_EQ(ostrel_profile::compare_groups(SortBy::PhaseCycles, before_tied, after),
              std::strong_ordering::less);
  }
}

// One sample in the form the accumulator takes it. It covers the cycles from offset up to, but not
// including, offset + sample_duration; that sum can exceed 32 bits, hence the 64-bit offset.
struct Fold {
  std::uint32_t tile;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::uint64_t offset;
  std::uint32_t sample_duration;
};

// Opens a group with its first fold's offset, as a query does, and folds everything in.
GroupSummary summarize(const std::vector<Fold>& folds, std::uint64_t clock_hz = 1'000'000'000,
                       Dimensions dimensions = {}) {
  // The check for an empty list is needed because calling front() on an empty vector is undefined;
  // such a group opens at 0.
  Accumulator accumulator(std::move(dimensions), folds.empty() ? 0 : folds.front().offset);
  for (const auto& f : folds)
    accumulator.fold(f.tile, f.phase, f.epoch, f.offset, f.sample_duration);
  // Summarising uses the accumulator up, which is why it is moved from here and not touched again.
  return std::move(accumulator).summarize("group", clock_hz);
}

TEST(Grouping, SummaryOfParallelAndSequentialSamples) {
  const Dimensions dimensions{{"phase", "0"}, {"epoch", "0"}};
  // Arrival order is not duration order: the percentiles sort.
  const auto summary =
      summarize({{2, 0, 0, 40, 30}, {3, 0, 0, 10, 10}, {2, 0, 0, 0, 20}, {3, 0, 0, 100, 5}},
                2'000'000'000, dimensions);
  // The work cycles are 30 + 10 + 20 + 5 = 65, and the mean is 65 / 4 = 16.25. Sorted, the
  // durations are 5, 10, 20, 30: the 50th percentile takes index 1.5 rounded down, so 10, and the
  // 95th takes index 2.85 rounded down, so 20. The step on tile 3 at 10–20 lies inside tile 2's
  // 0–20 and adds work but no phase cycles.
  EXPECT_EQ(summary.name, "group");
  EXPECT_EQ(summary.dimensions, dimensions);
  EXPECT_EQ(summary.sample_count, 4u);
  EXPECT_EQ(summary.tile_count, 2u);
  EXPECT_EQ(summary.phase_count, 1u);
  EXPECT_EQ(summary.phase_cycles, 55u);  // [0, 20), [40, 70) and [100, 105)
  EXPECT_DOUBLE_EQ(summary.phase_ms, 55.0 * 1000.0 / 2e9);
  EXPECT_EQ(summary.work_cycles, 65u);
  EXPECT_DOUBLE_EQ(summary.average_active_tiles, 65.0 / 55.0);
  EXPECT_DOUBLE_EQ(summary.mean_cycles, 16.25);
  EXPECT_EQ(summary.p50_cycles, 10u);
  EXPECT_EQ(summary.p95_cycles, 20u);
  EXPECT_EQ(summary.maximum_cycles, 30u);
  // The group opened at 40, the offset of its first fold, and a later fold starting at 0 lowered
  // it.
  EXPECT_EQ(summary.first_offset, 0u);
  EXPECT_EQ(summary.last_offset, 105u);
}

// A phase counts once per distinct pair of phase and epoch, and a tile once however often it
// returns: tiles 5, 6, 5 make two.
TEST(Grouping, SummaryCounts) {
  struct Case {
    std::string_view name;
    std::vector<Fold> folds;
    std::uint64_t tile_count;
    std::uint64_t phase_count;
    std::uint64_t first_offset;
    std::uint64_t last_offset;
  };
  // The largest phase with the largest epoch is worth its two cases because the pair fills 64 bits
  // with ones, a value a table could mistake for an empty slot. In the case about the latest end,
  // the folds cover 0–100 and 10–15, so the last offset is 100 although the second fold starts
  // later.
  const Case cases[] = {
      {"one phase on many tiles", {{1, 4, 0, 0, 1}, {2, 4, 0, 0, 1}, {3, 4, 0, 0, 1}}, 3, 1, 0, 1},
      {"one phase in two epochs", {{1, 4, 0, 0, 1}, {1, 4, 1, 5, 1}}, 1, 2, 0, 6},
      {"phase and epoch swapped are distinct", {{1, 1, 2, 0, 1}, {1, 2, 1, 0, 1}}, 1, 2, 0, 1},
      {"phases revisited", {{1, 1, 0, 0, 1}, {1, 2, 0, 1, 1}, {1, 1, 0, 2, 1}}, 1, 2, 0, 3},
      {"tile seen again after another",
       {{5, 0, 0, 0, 1}, {6, 0, 0, 1, 1}, {5, 0, 0, 2, 1}},
       2,
       1,
       0,
       3},
      {"largest phase and epoch", {{0, kTop, kTop, 0, 1}}, 1, 1, 0, 1},
      {"largest phase and epoch after another",
       {{0, 0, 0, 0, 1}, {0, kTop, kTop, 1, 1}},
       1,
       2,
       0,
       2},
      {"largest tile", {{kTop, 0, 0, 0, 1}, {0, 0, 0, 1, 1}}, 2, 1, 0, 2},
      {"latest end, not last start", {{0, 0, 0, 0, 100}, {0, 0, 0, 10, 5}}, 1, 1, 0, 100},
      {"earliest start arrives later", {{0, 0, 0, 50, 10}, {0, 0, 0, 20, 5}}, 1, 1, 20, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto summary = summarize(c.folds);
    EXPECT_EQ(summary.sample_count, c.folds.size());
    EXPECT_EQ(summary.tile_count, c.tile_count);
    EXPECT_EQ(summary.phase_count, c.phase_count);
    EXPECT_EQ(summary.first_offset, c.first_offset);
    EXPECT_EQ(summary.last_offset, c.last_offset);
  }
}

// The opening offset takes part in the minimum on its own: the one fold starts at 10, yet the
// summary reports 3. Whoever opens a group must therefore pass an offset that belongs to it.
TEST(Grouping, SummaryKeepsTheOpeningOffsetWhenItIsTheSmallest) {
  Accumulator accumulator({}, 3);
  accumulator.fold(0, 0, 0, 10, 5);
  EXPECT_EQ(std::move(accumulator).summarize("g", 1).first_offset, 3u);
}

TEST(Grouping, SummaryAtTheTopOfTheAxis) {
  // Offsets stay below 2^32 and durations are 32-bit, so ends reach almost 2^33.
  const auto summary = summarize({{0, 0, 0, k2To32 - 1, kTop}, {1, 0, 0, 0, kTop}});
  // The two folds cover 0 to 2^32 − 1 and 2^32 − 1 to 2^33 − 2. They touch without overlapping, so
  // phase cycles and work cycles are the same number and the average is exactly one active tile.
  EXPECT_EQ(summary.phase_cycles, 2 * k2To32 - 2);
  EXPECT_EQ(summary.work_cycles, 2 * k2To32 - 2);
  EXPECT_EQ(summary.maximum_cycles, kTop);
  EXPECT_EQ(summary.p50_cycles, kTop);
  EXPECT_EQ(summary.first_offset, 0u);
  EXPECT_EQ(summary.last_offset, 2 * k2To32 - 2);
  EXPECT_DOUBLE_EQ(summary.average_active_tiles, 1.0);
}

// Both quotients have a fraction that integer division would drop: 5 / 2 would become 2 and 5 / 3
// would become 1.
TEST(Grouping, SummaryDivisionsAreFloatingPoint) {
  const auto summary = summarize({{0, 0, 0, 0, 3}, {1, 0, 0, 0, 2}});
  EXPECT_EQ(summary.phase_cycles, 3u);
  EXPECT_EQ(summary.work_cycles, 5u);
  EXPECT_DOUBLE_EQ(summary.mean_cycles, 2.5);
  EXPECT_DOUBLE_EQ(summary.average_active_tiles, 5.0 / 3.0);
}

// Three divisors can be zero: the sample count, the phase cycles and the clock rate. A
// floating-point 0 / 0 gives NaN, which equals nothing, so an unguarded division would fail these
// comparisons.
TEST(Grouping, SummaryWithZeroDivisorsIsZero) {
  const auto empty = Accumulator().summarize("empty", 1'000'000'000);
  EXPECT_EQ(empty.name, "empty");
  EXPECT_EQ(empty.sample_count, 0u);
  EXPECT_EQ(empty.tile_count, 0u);
  EXPECT_EQ(empty.phase_count, 0u);
  EXPECT_EQ(empty.phase_cycles, 0u);
  EXPECT_EQ(empty.phase_ms, 0.0);
  EXPECT_EQ(empty.work_cycles, 0u);
  EXPECT_EQ(empty.average_active_tiles, 0.0);
  EXPECT_EQ(empty.mean_cycles, 0.0);
  EXPECT_EQ(empty.p50_cycles, 0u);
  EXPECT_EQ(empty.p95_cycles, 0u);
  EXPECT_EQ(empty.maximum_cycles, 0u);
  EXPECT_EQ(empty.first_offset, 0u);
  EXPECT_EQ(empty.last_offset, 0u);

  // A zero-length fold covers no cycle: no phase cycles, so no average either.
  const auto zero = summarize({{0, 0, 0, 7, 0}});
  EXPECT_EQ(zero.sample_count, 1u);
  EXPECT_EQ(zero.phase_cycles, 0u);
  EXPECT_EQ(zero.average_active_tiles, 0.0);
  EXPECT_EQ(zero.mean_cycles, 0.0);
  // The fold ends where it starts, at 7 + 0, and still moves the last offset.
  EXPECT_EQ(zero.last_offset, 7u);

  // Ten cycles at a clock rate of zero would be infinite milliseconds without a guard.
  EXPECT_EQ(summarize({{0, 0, 0, 0, 10}}, 0).phase_ms, 0.0);
}

}  // namespace

// Large groups take other roads than small ones: durations counted or listed, narrow or wide,
// intervals joined into runs or kept aside and sorted. Every road must summarise exactly as a
// plain computation over all the folds does, whichever way the group changes road on the way.
TEST(Grouping, LargeGroupsSummariseAsAPlainComputation) {
  struct Case {
    std::string_view name;
    std::uint32_t tiles;
    std::uint32_t per_tile;
    // The duration and the gap before the sample at position `i` of tile `tile`.
    std::uint32_t (*duration)(std::mt19937_64&, std::uint64_t i);
    // Gives the offset of a tile's first sample. Note that the position handed to the duration
    // function above runs on across the tiles of the group and does not restart with each one.
    std::uint64_t (*tile_start)(std::mt19937_64&, std::uint32_t tile);
    // Sample `n` of a tile runs in phase n % this, epoch n / this.
    std::uint32_t phases_per_epoch = 24;
  };
  // Both bounds are included, so at most 401 different durations occur, each many times over in a
  // group of thousands.
  const auto narrow = [](std::mt19937_64& random, std::uint64_t) {
    return std::uniform_int_distribution<std::uint32_t>(300, 700)(random);
  };
  // The upper bound stays below 65536, so these durations still fit 16 bits while being spread
  // thinly over the range.
  const auto spread = [](std::mt19937_64& random, std::uint64_t) {
    return std::uniform_int_distribution<std::uint32_t>(1, 60'000)(random);
  };
  // Narrow until the group counts, then spread over many pages.
  const auto spreading = [](std::mt19937_64& random, std::uint64_t i) {
    // With 4000 samples per tile, position 6000 is reached halfway through the second tile, so the
    // change falls in the middle of a group already under way.
    return std::uniform_int_distribution<std::uint32_t>(100, i < 6000 ? 400 : 50'000)(random);
  };
  // Narrow, then now and then longer than 16 bits hold.
  const auto widening = [](std::mt19937_64& random, std::uint64_t i) {
    // The first long one is at position 7081, the first multiple of 97 past 7000, and lasts 70000
    // + 7081 = 77081 cycles, more than the 65535 that 16 bits hold.
    return i > 7000 && i % 97 == 0 ? 70'000 + static_cast<std::uint32_t>(i)
                                   : std::uniform_int_distribution<std::uint32_t>(10, 90)(random);
  };
  // Starting every tile at 0 makes the tiles overlap heavily; the random starts below scatter them
  // instead, so that many intervals arrive far from the ones before.
  const auto aligned = [](std::mt19937_64&, std::uint32_t) { return std::uint64_t{0}; };
  const auto drifting = [](std::mt19937_64& random, std::uint32_t) {
    return std::uniform_int_distribution<std::uint64_t>(0, 40'000'000)(random);
  };
  const Case cases[] = {
      {"narrow, aligned", 8, 2000, narrow, aligned},
      {"spread, drifting", 40, 300, spread, drifting},
      {"narrow, then spread", 4, 4000, spreading, drifting},
      {"narrow, then wide", 3, 4000, widening, aligned},
      {"spread, then wide, drifting", 30, 400,
       [](std::mt19937_64& random, std::uint64_t i) {
         // Positions 999, 1999 and so on: 12 of this case's 12000 samples last a million cycles.
         return i % 1000 == 999 ? 1'000'000
                                : std::uniform_int_distribution<std::uint32_t>(1, 60'000)(random);
       },
       drifting},
      // More distinct phases than the phase table holds, each met on every tile.
      {"many phases, revisited", 3, 6000, narrow, aligned, 1U << 20},
      // The same, the keys differing in their epochs' low bits as well.
      {"many phases and epochs, revisited", 3, 6000, narrow, aligned, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded anew for each case, so a case draws the same numbers whichever cases run before it.
    std::mt19937_64 random(7);
    std::vector<Fold> folds;
    std::uint64_t i = 0;
    for (std::uint32_t tile = 0; tile < c.tiles; ++tile) {
      std::uint64_t offset = c.tile_start(random, tile);
      for (std::uint32_t n = 0; n < c.per_tile; ++n, ++i) {
        const std::uint32_t duration = c.duration(random, i);
        // Shifting the phase leaves its low four bits zero, so the keys are not consecutive. With
        // 24 phases per epoch, sample 25 gets phase 1 << 4 = 16 in epoch 1. With 1 << 20 the epoch
        // stays 0 and all 6000 phases of a tile differ; with 7 the epochs run up to 857.
        folds.push_back(
            {tile, (n % c.phases_per_epoch) << 4, n / c.phases_per_epoch, offset, duration});
        // A gap of 0 is possible, which makes neighbouring samples of a tile touch. Samples of one
        // tile never overlap, so overlaps arise between tiles alone.
        offset += duration + std::uniform_int_distribution<std::uint64_t>(0, 50)(random);
      }
    }
    std::vector<std::uint32_t> durations;
    std::vector<Interval> intervals;
    std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
    for (const auto& f : folds) {
      durations.push_back(f.sample_duration);
      intervals.emplace_back(f.offset, f.offset + f.sample_duration);
      phases.emplace(f.phase, f.epoch);
    }
    // The percentile function expects a sorted list, and the last element serves as the maximum
    // below. The intervals need no sorting, since the union accepts any order.
    std::ranges::sort(durations);
    const auto summary = summarize(folds);
    EXPECT_EQ(summary.sample_count, folds.size());
    EXPECT_EQ(summary.tile_count, c.tiles);
    EXPECT_EQ(summary.phase_count, phases.size());
    EXPECT_EQ(summary.phase_cycles, ostrel_profile::union_length(intervals));
    EXPECT_EQ(summary.p50_cycles, ostrel_profile::percentile(durations, 50));
    EXPECT_EQ(summary.p95_cycles, ostrel_profile::percentile(durations, 95));
    EXPECT_EQ(summary.maximum_cycles, durations.back());
  }
}

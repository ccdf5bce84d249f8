/*
 * Checks how a sample is matched against a query, what a default query holds, which numbers the
 * enumerators have, and how phase and epoch pack into one key. Small helpers build either a query
 * with one filter set or a sample with one property changed; a `Case` pairs them with the expected
 * answer, and `run` passes the pair to `matches_query`. Tile, offset and duration travel as
 * separate arguments, so a case can place a sample somewhere other than its own cycles say.
 */
#include "ostrel_profile/query_definition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_profile/phase_key.h"
#include "profile_builder.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::MetadataFilter;
using ostrel_profile::Query;
using ostrel_profile::SortBy;
using ostrel_test::sample;
using ostrel_test::with_metadata;

constexpr std::uint64_t kMaxOffset = std::numeric_limits<std::uint64_t>::max();

TEST(QueryDefinition, DefaultsMatchEverythingGroupByKernelAndListNothing) {
  const Query query;
  EXPECT_EQ(query.group_by, GroupBy::Kernel);
  EXPECT_EQ(query.sort_by, SortBy::PhaseCycles);
  EXPECT_FALSE(query.kind.has_value());
  EXPECT_FALSE(query.kernel.has_value());
  EXPECT_FALSE(query.operation_contains.has_value());
  EXPECT_TRUE(query.tiles.empty());
  EXPECT_TRUE(query.phases.empty());
  EXPECT_TRUE(query.metadata.empty());
  EXPECT_FALSE(query.metadata_key.has_value());
  EXPECT_FALSE(query.at_offset.has_value());
  EXPECT_FALSE(query.shared_clock);
  EXPECT_FALSE(query.limit.has_value());
  // The two limits start differently: an absent `limit` keeps all groups, while a `sample_limit`
  // of 0 lists no samples.
  EXPECT_EQ(query.sample_limit, 0u);
  EXPECT_FALSE(MetadataFilter{}.value.has_value());
}

// Moving or inserting an enumerator shifts the numbers after it and fails here. One appended at
// the end goes unnoticed until it is added to these lists.
TEST(QueryDefinition, EnumerationValuesAreFixed) {
  const std::pair<GroupBy, int> groupings[] = {{GroupBy::Kind, 0},      {GroupBy::Kernel, 1},
                                               {GroupBy::Operation, 2}, {GroupBy::Phase, 3},
                                               {GroupBy::Tile, 4},      {GroupBy::Metadata, 5}};
  for (const auto& [grouping, value] : groupings) EXPECT_EQ(static_cast<int>(grouping), value);
  const std::pair<SortBy, int> orderings[] = {{SortBy::PhaseCycles, 0},
                                              {SortBy::WorkCycles, 1},
                                              {SortBy::MaximumCycles, 2},
                                              {SortBy::Samples, 3},
                                              {SortBy::Name, 4}};
  for (const auto& [ordering, value] : orderings) EXPECT_EQ(static_cast<int>(ordering), value);
}

TEST(QueryDefinition, DefaultQueryMatchesEverySample) {
  const ProfileStepKind kinds[] = {ProfileStepKind::Exchange, ProfileStepKind::Compute,
                                   ProfileStepKind::Synchronization, ProfileStepKind::Idle};
  for (const auto kind : kinds) {
    for (const std::uint32_t phase : {0u, 7u, 4294967295u}) {
      // Kernel and metadata are both empty here, so a default query must not take missing text for
      // a mismatch.
      const auto subject = with_metadata(sample(phase, kind, "", 0, 1), {});
      for (const std::uint32_t tile : {0u, 4294967295u}) {
        EXPECT_TRUE(ostrel_profile::matches_query(Query{}, tile, subject, 0, 1));
        // At the top of the range offset plus duration overflows; while `at_offset` is unset that
        // must not matter.
        EXPECT_TRUE(ostrel_profile::matches_query(Query{}, tile, subject, kMaxOffset, 4294967295u));
      }
    }
  }
}

// Each case builds its query and sample from the defaults: a query with no filter, and the
// sample (1, Compute, "add", 0, 10) with "block" = "1", phase 1 of epoch 0, on tile 2, placed at
// offset 10 for 10 cycles.
struct Case {
  std::string_view name;
  Query query;
  bool expected;
  // Members from here on have defaults, so a case may stop early. Initialization is positional: a
  // case that changes `tile` must also spell out `subject`, and one that changes `offset` must
  // spell out both.
  CycleSample subject = sample(1, ProfileStepKind::Compute, "add", 0, 10);
  std::uint32_t tile = 2;
  // The subject's own cycles run from 0 to 10, this placement from 10 to 20. Cycle 9 lies in the
  // first range but not in the second, so the time cases show that the argument decides.
  std::uint64_t offset = 10;
  std::uint32_t sample_duration = 10;
};

Query with_kind(ProfileStepKind kind) {
  Query query;
  query.kind = kind;
  return query;
}

// An empty string still sets the filter, which then takes samples without a kernel and rejects
// named ones; leaving `kernel` unset takes both.
Query with_kernel(std::string kernel) {
  Query query;
  query.kernel = std::move(kernel);
  return query;
}

Query with_operation(std::string text) {
  Query query;
  query.operation_contains = std::move(text);
  return query;
}

// An empty set means no filter, unlike the optional text fields, where an empty string is still
// one.
Query with_tiles(std::set<std::uint32_t> tiles) {
  Query query;
  query.tiles = std::move(tiles);
  return query;
}

// Phases are matched by number alone: {1} takes phase 1 of epoch 0 and of epoch 5 alike.
Query with_phases(std::set<std::uint32_t> phases) {
  Query query;
  query.phases = std::move(phases);
  return query;
}

Query at(std::uint64_t offset) {
  Query query;
  query.at_offset = offset;
  return query;
}

// The filters must hold together; one without a value asks just for an entry of that name.
Query with_filters(std::vector<MetadataFilter> filters) {
  Query query;
  query.metadata = std::move(filters);
  return query;
}

CycleSample of_kind(ProfileStepKind kind) { return sample(1, kind, "add", 0, 10); }
CycleSample of_kernel(std::string kernel) {
  return sample(1, ProfileStepKind::Compute, std::move(kernel), 0, 10);
}
CycleSample of_operation(std::string operation) {
  auto result = sample(1, ProfileStepKind::Compute, "add", 0, 10);
  result.step.operation = std::move(operation);
  return result;
}
CycleSample of_phase(std::uint32_t phase, std::uint32_t epoch) {
  auto result = sample(phase, ProfileStepKind::Compute, "add", 0, 10);
  result.step.epoch = epoch;
  return result;
}
// The given entries replace the default "block" = "1", so an empty list leaves the sample with no
// metadata.
CycleSample holding(std::vector<ostrel_package::ProfileMetadata> entries) {
  return with_metadata(sample(1, ProfileStepKind::Compute, "add", 0, 10), std::move(entries));
}

// EXPECT rather than ASSERT lets the later cases run after a failure, and the trace names the case
// that failed.
void run(std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        ostrel_profile::matches_query(c.query, c.tile, c.subject, c.offset, c.sample_duration),
        c.expected);
  }
}

TEST(QueryDefinition, KindKernelAndOperationFilters) {
  // Kernel names must be equal in full, while operation text needs containment as one unbroken
  // run: "operation 1" is found in "operation 12", but "op1" is not found in "operation 1" though
  // its characters appear there in order.
  const Case cases[] = {
      {"compute passes the compute filter", with_kind(ProfileStepKind::Compute), true,
       of_kind(ProfileStepKind::Compute)},
      {"exchange fails the compute filter", with_kind(ProfileStepKind::Compute), false,
       of_kind(ProfileStepKind::Exchange)},
      {"synchronization fails the compute filter", with_kind(ProfileStepKind::Compute), false,
       of_kind(ProfileStepKind::Synchronization)},
      {"idle fails the compute filter", with_kind(ProfileStepKind::Compute), false,
       of_kind(ProfileStepKind::Idle)},
      {"idle passes the idle filter", with_kind(ProfileStepKind::Idle), true,
       of_kind(ProfileStepKind::Idle)},
      {"kernel equal", with_kernel("add"), true, of_kernel("add")},
      {"kernel differs in case", with_kernel("add"), false, of_kernel("Add")},
      {"kernel longer", with_kernel("add"), false, of_kernel("add2")},
      {"kernel shorter", with_kernel("add2"), false, of_kernel("add")},
      {"kernel with a blank", with_kernel("add"), false, of_kernel("add ")},
      {"empty kernel against a named filter", with_kernel("add"), false, of_kernel("")},
      {"empty filter matches no kernel", with_kernel(""), true, of_kernel("")},
      {"empty filter rejects a kernel", with_kernel(""), false, of_kernel("add")},
      {"operation equal", with_operation("operation 1"), true, of_operation("operation 1")},
      {"operation contains it at the start", with_operation("operation 1"), true,
       of_operation("operation 12")},
      {"operation contains it in the middle", with_operation("ration"), true,
       of_operation("operation 2")},
      {"operation lacks it", with_operation("operation 1"), false, of_operation("operation 2")},
      {"operation differs in case", with_operation("Operation 1"), false,
       of_operation("operation 1")},
      {"operation holds it only scattered", with_operation("op1"), false,
       of_operation("operation 1")},
      {"empty text is in every operation", with_operation(""), true, of_operation("x")},
      {"empty text is in an empty operation", with_operation(""), true, of_operation("")},
      {"text longer than the operation", with_operation("operation 12"), false,
       of_operation("operation 1")},
  };
  run(cases);
}

TEST(QueryDefinition, TileAndPhaseFilters) {
  // Two cases guard against reading the wrong field. Tile filter {1} meets phase 1 on tile 2,
  // which would match if the phase were read; phase filter {1} meets phase 0 of epoch 1, which
  // would match if the epoch were read.
  const Case cases[] = {
      {"tile in the set", with_tiles({2}), true, of_kind(ProfileStepKind::Compute), 2},
      {"tile not in the set", with_tiles({2}), false, of_kind(ProfileStepKind::Compute), 3},
      {"tile among several", with_tiles({1, 3, 5}), true, of_kind(ProfileStepKind::Compute), 5},
      {"empty set takes every tile", Query{}, true, of_kind(ProfileStepKind::Compute), 3},
      {"filter reads the tile argument, not the phase", with_tiles({1}), false, of_phase(1, 0), 2},
      {"phase in the set", with_phases({1}), true, of_phase(1, 0)},
      {"phase in the set, other epoch", with_phases({1}), true, of_phase(1, 5)},
      {"phase not in the set", with_phases({1}), false, of_phase(0, 1)},
      {"phase among several", with_phases({0, 4294967295u}), true, of_phase(4294967295u, 0)},
      {"empty set takes every phase", Query{}, true, of_phase(123, 4)},
  };
  run(cases);
}

TEST(QueryDefinition, TimeFilterIsHalfOpen) {
  const auto subject = sample(1, ProfileStepKind::Compute, "add", 0, 10);
  // The default placement covers cycles 10 to 19. Near the top, 10 cycles from kMaxOffset - 5
  // would end at 2^64 + 4 and wrap to 4, so nothing would be covered; an end held at kMaxOffset
  // still covers kMaxOffset - 1. As the end is exclusive, kMaxOffset itself stays outside.
  const Case cases[] = {
      {"before the start", at(9), false},
      {"at the start", at(10), true},
      {"last cycle", at(19), true},
      {"at the end", at(20), false},
      {"far after", at(kMaxOffset), false},
      {"at 0 for a sample at 0", at(0), true, subject, 2, 0, 1},
      {"at 1 for a one-cycle sample at 0", at(1), false, subject, 2, 0, 1},
      // The end saturates rather than wrapping past the top of the range.
      {"end past the top of the range", at(kMaxOffset - 1), true, subject, 2, kMaxOffset - 5, 10},
      {"top of the range is never covered", at(kMaxOffset), false, subject, 2, kMaxOffset - 5, 10},
      {"offset above 2^32", at(std::uint64_t{1} << 33), true, subject, 2, std::uint64_t{1} << 33,
       1},
  };
  run(cases);
}

TEST(QueryDefinition, MetadataFilters) {
  // A filter holds if some entry has the name and, where one is given, the exact value, so the
  // search goes on past the first entry of a name. Filters are tested independently: one entry may
  // satisfy two of them, and "block" = "0" and "block" = "1" can both hold on a sample with two
  // "block" entries.
  const Case cases[] = {
      {"value equal", with_filters({{"block", "1"}}), true, holding({{"block", "1"}})},
      {"value differs", with_filters({{"block", "1"}}), false, holding({{"block", "0"}})},
      {"value differs in case", with_filters({{"kind", "Gemm"}}), false,
       holding({{"kind", "gemm"}})},
      {"value with a trailing blank", with_filters({{"block", "1"}}), false,
       holding({{"block", "1 "}})},
      {"name alone, value 1", with_filters({{"block", std::nullopt}}), true,
       holding({{"block", "1"}})},
      {"name alone, value 0", with_filters({{"block", std::nullopt}}), true,
       holding({{"block", "0"}})},
      {"name alone, empty value", with_filters({{"block", std::nullopt}}), true,
       holding({{"block", ""}})},
      {"name missing", with_filters({{"block", std::nullopt}}), false, holding({{"reason", "x"}})},
      {"no metadata at all", with_filters({{"block", std::nullopt}}), false, holding({})},
      {"name differs in case", with_filters({{"block", std::nullopt}}), false,
       holding({{"Block", "1"}})},
      {"empty value required", with_filters({{"block", ""}}), true, holding({{"block", ""}})},
      {"empty value required, entry has one", with_filters({{"block", ""}}), false,
       holding({{"block", "1"}})},
      {"later entry of the name satisfies", with_filters({{"block", "1"}}), true,
       holding({{"block", "0"}, {"block", "1"}})},
      {"value under another name does not count", with_filters({{"block", "1"}}), false,
       holding({{"block", "0"}, {"other", "1"}})},
      {"two filters, both held", with_filters({{"block", "1"}, {"reason", std::nullopt}}), true,
       holding({{"block", "1"}, {"reason", "x"}})},
      {"two filters, reason missing", with_filters({{"block", "1"}, {"reason", std::nullopt}}),
       false, holding({{"block", "1"}})},
      {"two filters, block missing", with_filters({{"block", "1"}, {"reason", std::nullopt}}),
       false, holding({{"reason", "x"}})},
      {"two filters, second value wrong", with_filters({{"block", "1"}, {"reason", "y"}}), false,
       holding({{"block", "1"}, {"reason", "x"}})},
      {"one entry satisfies two filters", with_filters({{"block", "1"}, {"block", std::nullopt}}),
       true, holding({{"block", "1"}})},
      {"filters on one name with two values", with_filters({{"block", "0"}, {"block", "1"}}), true,
       holding({{"block", "1"}, {"block", "0"}})},
      {"empty filter list", with_filters({}), true, holding({})},
  };
  run(cases);
}

TEST(QueryDefinition, EveryFilterMustHold) {
  Query all;
  all.kind = ProfileStepKind::Compute;
  all.kernel = "add";
  all.operation_contains = "operation";
  all.tiles = {2};
  all.phases = {1};
  all.at_offset = 15;
  all.metadata = {{"block", "1"}};
  // Fields that only shape the report play no part in matching.
  all.group_by = GroupBy::Metadata;
  all.sort_by = SortBy::Name;
  // The subject has no entry of this name, yet it must still match.
  all.metadata_key = "missing";
  all.shared_clock = true;
  all.limit = 0;
  all.sample_limit = 0;

  const auto subject = sample(1, ProfileStepKind::Compute, "add", 0, 10);
  // This baseline has to match, or the rejections below would show nothing about the filter that
  // was broken.
  EXPECT_TRUE(ostrel_profile::matches_query(all, 2, subject, 10, 10));

  struct Broken {
    std::string_view name;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*apply)(Query&);
  };
  // One entry per filter field. A filter added to `Query` needs a setting in `all` and an entry
  // here, or this test will not notice when it is ignored.
  const Broken broken[] = {
      {"kind", [](Query& q) { q.kind = ProfileStepKind::Exchange; }},
      {"kernel", [](Query& q) { q.kernel = "mul"; }},
      {"operation", [](Query& q) { q.operation_contains = "operation 2"; }},
      {"tiles", [](Query& q) { q.tiles = {3}; }},
      {"phases", [](Query& q) { q.phases = {0}; }},
      {"time", [](Query& q) { q.at_offset = 20; }},
      {"metadata",
       [](Query& q) {
         // Adds a second filter and keeps the satisfied first one, so holding one metadata filter
         // out of two is not enough.
         q.metadata.push_back({"reason", std::nullopt});
       }},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    // A fresh copy each time keeps exactly one filter broken.
    Query query = all;
    b.apply(query);
    EXPECT_FALSE(ostrel_profile::matches_query(query, 2, subject, 10, 10));
  }
}

}  // namespace

namespace {

// Keys sort as (phase, epoch) pairs do, and split back into both, at the edges of 32 bits too.
TEST(PhaseEpochKey, OrdersByPhaseThenEpochAndSplitsBack) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The order of this list is part of the test, as neighbours are compared. The tight spot is {0,
  // kMax} before {1, 0}: with the phase in the upper 32 bits the keys are 2^32 - 1 and 2^32,
  // adjacent numbers that must not meet or swap.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> ascending{
      {0, 0}, {0, 1}, {0, kMax}, {1, 0}, {1, 7}, {kMax - 1, kMax}, {kMax, 0}, {kMax, kMax}};
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    const auto [phase, epoch] = ascending[i];
    SCOPED_TRACE(::testing::Message() << phase << "/" << epoch);
    const std::uint64_t key = ostrel_profile::phase_epoch_key(phase, epoch);
    EXPECT_EQ(ostrel_profile::key_phase(key), phase);
    EXPECT_EQ(ostrel_profile::key_epoch(key), epoch);
    // The first pair has no predecessor. Comparing neighbours is enough, since less-than carries
    // along the list.
    if (i > 0) {
      const auto [before_phase, before_epoch] = ascending[i - 1];
      EXPECT_LT(ostrel_profile::phase_epoch_key(before_phase, before_epoch), key);
    }
  }
}

}  // namespace

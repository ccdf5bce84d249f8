/*
 * Tests the comparison of two profiles: groups are matched by name, each measure becomes a pair of
 * base and current value, and the result is ordered by size of change and then cut to a limit.
 * Some tests run real samples through a query first; the others hand-build reports holding nothing
 * but groups, to control each number.
 */
#include "ostrel_profile/profile_diff.h"

#include <gtest/gtest.h>

#include <limits>

#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ProfileStepKind;
using ostrel_profile::Change;
using ostrel_profile::GroupDiff;
using ostrel_profile::GroupSummary;
using ostrel_profile::Presence;
using ostrel_profile::QueryReport;
using ostrel_profile::SortBy;

QueryReport with_groups(std::vector<GroupSummary> groups) {
  QueryReport report;
  report.groups = std::move(groups);
  return report;
}

// The percentiles and the maximum keep their defaults, so they never differ between two groups
// built here.
GroupSummary group(std::string name, std::uint64_t phase_cycles, std::uint64_t work_cycles = 0,
                   std::uint64_t samples = 0) {
  GroupSummary summary;
  summary.name = std::move(name);
  summary.phase_cycles = phase_cycles;
  summary.work_cycles = work_cycles;
  summary.sample_count = samples;
  return summary;
}

std::vector<std::string> names(const ostrel_profile::ProfileDiff& diff) {
  std::vector<std::string> result;
  for (const auto& g : diff.groups) result.push_back(g.name);
  return result;
}

TEST(Diff, ChangeHasASignedDifferenceAndARatio) {
  struct Case {
    Change change;
    std::int64_t difference;
    std::optional<double> ratio;
  };
  // The full 64-bit range does not fit a signed difference, so the last two cases expect the
  // nearest signed limit instead of a wrapped value. The ratio is current over base and is absent
  // whenever the base is 0, even for 0 to 0.
  constexpr auto kTop = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {{20, 30}, 10, 1.5},
      {{30, 20}, -10, 2.0 / 3.0},
      {{7, 7}, 0, 1.0},
      {{0, 5}, 5, std::nullopt},
      {{5, 0}, -5, 0.0},
      {{0, 0}, 0, std::nullopt},
      {{0, kTop}, std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {{kTop, 0}, std::numeric_limits<std::int64_t>::min(), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.change.base) + " -> " + std::to_string(c.change.current));
    EXPECT_EQ(c.change.difference(), c.difference);
    EXPECT_EQ(c.change.ratio(), c.ratio);
  }
}

TEST(Diff, AProfileAgainstItselfShowsNoChange) {
  // Two tiles that run the same two gemm steps.
  const auto gemm = [](std::uint32_t start) {
    return ostrel_test::sample(0, ProfileStepKind::Compute, "gemm", start, start + 10);
  };
  const auto table = ostrel_table::table_from_report(
      ostrel_test::report(1'000'000'000, {ostrel_test::tile(2, {gemm(100), gemm(110)}),
                                          ostrel_test::tile(3, {gemm(100), gemm(110)})}));
  ostrel_profile::Query query;
  query.group_by = ostrel_profile::GroupBy::Tile;
  query.sample_limit = 5;
  const auto diff = ostrel_profile::diff_profiles(table, table, query);
  const auto answer = ostrel_profile::query(table, query);
  // Comparing two tables must give the same as querying each and comparing the answers.
  EXPECT_EQ(diff, ostrel_profile::diff_query_reports(answer, answer, SortBy::PhaseCycles, {}));
  // Neither group changed, so they tie and the name decides.
  ASSERT_EQ(names(diff), (std::vector<std::string>{"tile 2", "tile 3"}));
  for (const GroupDiff& g : diff.groups) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(ostrel_profile::status_text(g), "unchanged");
    EXPECT_EQ(g.presence, Presence::Both);
    for (const Change* change : {&g.phase_cycles, &g.work_cycles, &g.sample_count, &g.p50_cycles,
                                 &g.p95_cycles, &g.maximum_cycles}) {
      EXPECT_EQ(change->difference(), 0);
      // A ratio of 1 needs a base other than zero, so this also shows that every measure was
      // filled in.
      EXPECT_EQ(change->ratio(), 1.0);
    }
  }
  EXPECT_EQ(diff.base.sample_count, 4u);
  // Each tile's steps cover 100–110 and 110–120, a span of 20 cycles.
  EXPECT_EQ(diff.current.profile_span_cycles, 20u);
  // The groups are reported joined in the diff, and the side's own list is left empty.
  EXPECT_TRUE(diff.base.groups.empty());
}

TEST(Diff, AKnownSlowdownShowsItsRatio) {
  // One gemm of 10 cycles on each of two tiles; in the new profile tile 3's takes 25.
  using ostrel_test::sample;
  auto make = [](std::uint32_t end) {
    return ostrel_test::report(
        1'000'000'000,
        {ostrel_test::tile(2, {sample(0, ProfileStepKind::Compute, "gemm", 100, 110)}),
         ostrel_test::tile(3, {sample(0, ProfileStepKind::Compute, "gemm", 100, end)})});
  };
  const auto diff = ostrel_profile::diff_query_reports(ostrel_profile::query(make(110), {}),
                                                       ostrel_profile::query(make(125), {}),
                                                       SortBy::PhaseCycles, {});
  ASSERT_EQ(diff.groups.size(), 1u);
  const GroupDiff& gemm = diff.groups[0];
  EXPECT_EQ(ostrel_profile::status_text(gemm), "changed");
  // The tiles overlap, so phase cycles follow the longer step, 10 to 25, while work adds both up:
  // 10 + 10 becomes 10 + 25.
  EXPECT_EQ(gemm.phase_cycles, (Change{10, 25}));
  EXPECT_EQ(gemm.phase_cycles.ratio(), 2.5);
  EXPECT_EQ(gemm.work_cycles, (Change{20, 35}));
  EXPECT_EQ(gemm.work_cycles.difference(), 15);
  EXPECT_EQ(gemm.sample_count, (Change{2, 2}));
  // With two samples, both percentiles pick the lower one, so the slowdown is visible in the
  // maximum but not here.
  EXPECT_EQ(gemm.p50_cycles, (Change{10, 10}));
  EXPECT_EQ(gemm.p95_cycles, (Change{10, 10}));
  EXPECT_EQ(gemm.maximum_cycles, (Change{10, 25}));
}

TEST(Diff, GroupsOnOneSideAreAddedOrRemoved) {
  const auto diff = ostrel_profile::diff_query_reports(with_groups({group("old", 40, 50, 2)}),
                                                       with_groups({group("new", 30, 60, 3)}),
                                                       SortBy::PhaseCycles, {});
  // The removed group changed by 40 and the added one by 30, so the removed one leads.
  ASSERT_EQ(names(diff), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(diff.groups[0].presence, Presence::Removed);
  EXPECT_EQ(ostrel_profile::status_text(diff.groups[0]), "removed");
  EXPECT_EQ(diff.groups[0].phase_cycles, (Change{40, 0}));
  EXPECT_EQ(diff.groups[0].phase_cycles.ratio(), 0.0);
  EXPECT_EQ(diff.groups[1].presence, Presence::Added);
  EXPECT_EQ(ostrel_profile::status_text(diff.groups[1]), "added");
  EXPECT_EQ(diff.groups[1].sample_count, (Change{0, 3}));
  // A removed group has the ratio 0, but an added one has none, as its base is zero.
  EXPECT_EQ(diff.groups[1].work_cycles.ratio(), std::nullopt);
}

TEST(Diff, OrdersByTheLargestAbsoluteChangeOfTheSortValue) {
  const auto base = with_groups({group("a", 100, 10, 1), group("b", 100, 10, 5),
                                 group("c", 100, 10, 9), group("d", 100, 10, 1)});
  // Listed in the reverse order of the base, so matching by position instead of by name would give
  // wrong changes.
  const auto current = with_groups({group("d", 90, 50, 1), group("c", 130, 10, 1),
                                    group("b", 40, 30, 5), group("a", 110, 10, 1)});
  struct Case {
    SortBy sort_by;
    std::vector<std::string> expected;
  };
  // By work, d rises by 40 and b by 20; by samples, only c moves, from 9 to 1. No maximum is set,
  // so that order falls back to the names.
  const Case cases[] = {
      // Changes +10, −60, +30, −10: a fall counts as much as a rise; a and d tie, by name.
      {SortBy::PhaseCycles, {"b", "c", "a", "d"}}, {SortBy::WorkCycles, {"d", "b", "a", "c"}},
      {SortBy::Samples, {"c", "a", "b", "d"}},     {SortBy::MaximumCycles, {"a", "b", "c", "d"}},
      {SortBy::Name, {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.sort_by));
    const auto diff = ostrel_profile::diff_query_reports(base, current, c.sort_by, {});
    EXPECT_EQ(names(diff), c.expected);
    EXPECT_EQ(diff.sort_by, c.sort_by);
  }
}

TEST(Diff, LimitCutsTheJoinedGroups) {
  const auto base = with_groups({group("a", 10), group("b", 10), group("c", 10)});
  const auto current = with_groups({group("a", 11), group("b", 30), group("c", 15)});
  struct Case {
    std::optional<std::uint64_t> limit;
    std::vector<std::string> expected;
  };
  // The changes are +1, +20 and +5. The cut comes after the ordering: a limit of 2 drops a, though
  // it is first in both reports. A limit of 0 keeps nothing, unlike an absent limit, which keeps
  // all.
  const Case cases[] = {
      {std::nullopt, {"b", "c", "a"}}, {2, {"b", "c"}}, {0, {}}, {9, {"b", "c", "a"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit.value_or(999));
    EXPECT_EQ(
        names(ostrel_profile::diff_query_reports(base, current, SortBy::PhaseCycles, c.limit)),
        c.expected);
  }
}

// Comparing addresses shows that the call returns a reference into the given group, not a copy.
// Sorting by name has no measure of its own and answers with the phase cycles.
TEST(Diff, SortValueFollowsTheSortField) {
  GroupDiff g;
  EXPECT_EQ(&ostrel_profile::sort_value(g, SortBy::PhaseCycles), &g.phase_cycles);
  EXPECT_EQ(&ostrel_profile::sort_value(g, SortBy::Name), &g.phase_cycles);
  EXPECT_EQ(&ostrel_profile::sort_value(g, SortBy::WorkCycles), &g.work_cycles);
  EXPECT_EQ(&ostrel_profile::sort_value(g, SortBy::MaximumCycles), &g.maximum_cycles);
  EXPECT_EQ(&ostrel_profile::sort_value(g, SortBy::Samples), &g.sample_count);
}

TEST(Diff, AnyMovedValueMakesAGroupChanged) {
  for (Change GroupDiff::*field :
       {&GroupDiff::phase_cycles, &GroupDiff::work_cycles, &GroupDiff::sample_count,
        &GroupDiff::p50_cycles, &GroupDiff::p95_cycles, &GroupDiff::maximum_cycles}) {
    // A fresh group for each field, so that a field changed in an earlier round cannot hide one
    // the status overlooks.
    GroupDiff g;
    EXPECT_EQ(ostrel_profile::status_text(g), "unchanged");
    (g.*field).current = 1;
    EXPECT_EQ(ostrel_profile::status_text(g), "changed");
  }
}

}  // namespace

// Windows of the common axis: a query limited to cycles [from, to), and exchange role accounting
// per group over the steps' windows or the part of them inside such a window.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "exchange_roles_reference.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_profile/sample_selection.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/profile_table.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"
#include "query_reference.h"

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileReport;
using ostrel_profile::CycleWindow;
using ostrel_profile::ExchangeRoleCycles;
using ostrel_profile::ExclusiveRoleCycles;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::SamplePlacement;
using ostrel_test::report;
using ostrel_test::sample;
using ostrel_test::tile;
constexpr auto kCompute = ostrel_package::ProfileStepKind::Compute;
constexpr auto kExchange = ostrel_package::ProfileStepKind::Exchange;
// Serves as the end of windows that run on past any sample.
constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();

TEST(Window, ClipsAPlacementToItsEdges) {
  struct Case {
    std::string_view name;
    SamplePlacement placement;
    CycleWindow window;
    SamplePlacement expected;
  };
  // The start is raised to the window's start and the end lowered to the window's end, and the
  // duration is what remains between them: [10, 20) in [15, 100) becomes [15, 20) with 5 cycles. A
  // placement lying wholly after the window keeps its own offset and gets no length, so 50 stays
  // 50 and is not pulled back to 10.
  const Case cases[] = {
      {"inside", {10, 20, 10}, {0, 100}, {10, 20, 10}},
      {"the whole axis", {10, 20, 10}, {}, {10, 20, 10}},
      {"straddles from", {10, 20, 10}, {15, 100}, {15, 20, 5}},
      {"straddles to", {10, 20, 10}, {0, 12}, {10, 12, 2}},
      {"covers the window", {10, 20, 10}, {12, 13}, {12, 13, 1}},
      {"ends at from", {10, 20, 10}, {20, 30}, {20, 20, 0}},
      {"starts at to", {10, 20, 10}, {0, 10}, {10, 10, 0}},
      {"after the window", {50, 60, 10}, {0, 10}, {50, 50, 0}},
      {"nothing visible stays so", {7, 7, 0}, {0, 100}, {7, 7, 0}},
      {"an empty window", {10, 20, 10}, {15, 15}, {15, 15, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::clip_to_window(c.placement, c.window), c.expected);
  }
}

TEST(Window, AxisStartIsNegativeInsideTheCrop) {
  // The origin is 6 cycles before the wrap, so a start of 10 is 16 cycles after it, and 16 - 30
  // gives -14. The result is signed and not held at 0, which lets a caller tell how far into a
  // step the axis begins.
  const ostrel_profile::TimeAxis axis{4294967290u, 30};
  EXPECT_EQ(ostrel_profile::axis_start(4294967290u, axis), -30);
  EXPECT_EQ(ostrel_profile::axis_start(10, axis), -14);  // 16 cycles after the origin, past a wrap
  EXPECT_EQ(ostrel_profile::axis_start(50, axis), 26);
}

// One tile whose samples lie at offsets 0, 20 and 50 of the axis: add [0, 20), add [20, 50) and
// mul [50, 60).
ProfileReport three_samples() {
  // With a single tile there is no spread between entries, so nothing is cropped and offsets are
  // just the start less 100.
  return report(1'000'000'000, {tile(1, {sample(0, kCompute, "add", 100, 120),
                                         sample(1, kCompute, "add", 120, 150),
                                         sample(2, kCompute, "mul", 150, 160)})});
}

TEST(Window, QueryCountsOnlyTheCyclesInside) {
  Query q;
  // This cuts the first add to [10, 20) and the mul to [50, 55), while the second add stays whole
  // at [20, 50). The add group therefore has 10 + 30 = 40 cycles and a maximum of 30.
  q.window = CycleWindow{10, 55};
  // Above the three matches, so the limit leaves none of them out of the list.
  q.sample_limit = 5;
  // Records and table are two forms of the same profile and have to give the same numbers.
  for (const bool as_table : {false, true}) {
    SCOPED_TRACE(as_table ? "table" : "records");
    const auto result =
        as_table ? ostrel_profile::query(ostrel_table::table_from_report(three_samples()), q)
                 : ostrel_profile::query(three_samples(), q);
    EXPECT_EQ(result.matched_sample_count, 3u);
    EXPECT_EQ(result.profile_span_cycles, 60u);  // the whole profile, whatever the window
    ASSERT_EQ(result.groups.size(), 2u);
    const auto& add = result.groups[0];
    EXPECT_EQ(add.name, "add");
    EXPECT_EQ(add.phase_cycles, 40u);
    EXPECT_EQ(add.work_cycles, 40u);
    EXPECT_EQ(add.maximum_cycles, 30u);
    EXPECT_EQ(add.first_offset, 10u);
    // The last offset is the end of the group's latest sample, not its start.
    EXPECT_EQ(add.last_offset, 50u);
    EXPECT_EQ(result.groups[1].name, "mul");
    EXPECT_EQ(result.groups[1].phase_cycles, 5u);
    // The list runs from longest to shortest by the cycles left inside the window: 30, 10, 5. The
    // offsets are those of the cut samples, so the first add is reported at 10 and not at 0.
    ASSERT_EQ(result.samples.size(), 3u);
    EXPECT_EQ(result.samples[0].offset, 20u);
    EXPECT_EQ(result.samples[0].duration, 30u);
    EXPECT_EQ(result.samples[1].offset, 10u);
    EXPECT_EQ(result.samples[1].duration, 10u);
    EXPECT_EQ(result.samples[2].offset, 50u);
    EXPECT_EQ(result.samples[2].duration, 5u);
  }
}

TEST(Window, QueryEdgesAreHalfOpen) {
  struct Case {
    std::string_view name;
    CycleWindow window;
    std::uint64_t matched;
  };
  // A sample matches only if at least one of its cycles lies inside. [0, 20) leaves out the add
  // that starts at 20, while [19, 21) takes one cycle from each of the two adds. A reversed window
  // has to match nothing, just like an empty one.
  const Case cases[] = {
      {"ends where the first sample ends", {0, 20}, 1},
      {"starts where the first ends", {20, 21}, 1},
      {"one cycle before the last", {49, 50}, 1},
      {"one cycle of two samples", {19, 21}, 2},
      {"past the profile", {60, 100}, 0},
      {"empty", {30, 30}, 0},
      {"reversed", {40, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q;
    q.window = c.window;
    const auto result = ostrel_profile::query(three_samples(), q);
    EXPECT_EQ(result.matched_sample_count, c.matched);
    // The total number of samples does not depend on the window, only the matched number does.
    EXPECT_EQ(result.sample_count, 3u);
  }
}

TEST(Window, TheWholeAxisAnswersAsNoWindow) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 6;
  options.samples_per_tile = 120;
  const ProfileReport profile = ostrel_synth::generate_profile(options);
  Query plain;
  plain.group_by = GroupBy::Phase;
  plain.sample_limit = 10;
  Query whole = plain;
  // A default window is present but spans the whole axis, whereas the plain query has no window at
  // all. Comparing complete reports makes sure that merely setting one changes nothing.
  whole.window = CycleWindow{};
  EXPECT_EQ(ostrel_profile::query(profile, whole), ostrel_profile::query(profile, plain));
}

// The windows of random queries on generated profiles answer as the plain reference does, which
// cuts every placed sample to the window before it filters.
TEST(Window, RandomWindowsAnswerAsTheReference) {
  // The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
  std::mt19937_64 random(15);
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    ostrel_synth::ProfileOptions options;
    options.tiles = 5;
    options.samples_per_tile = 80;
    options.seed = seed;
    // Seeds 1 and 3 use barriers and seeds 2 and 4 drifting tiles, so both alignments meet the
    // random windows.
    options.alignment = seed % 2 == 0 ? ostrel_synth::TileAlignment::Drifting
                                      : ostrel_synth::TileAlignment::Barriers;
    const ProfileReport profile = ostrel_synth::generate_profile(options);
    const auto table = ostrel_table::table_from_report(profile);
    // The span of the unwindowed profile bounds the random starts, so windows fall on or near the
    // samples instead of far beyond them.
    const std::uint64_t span = ostrel_profile::query(profile, Query{}).profile_span_cycles;
    for (int round = 0; round < 20; ++round) {
      Query q;
      q.shared_clock = round % 3 == 0;
      // The cast relies on the values 0 to 4 being enumerators.
      q.group_by = static_cast<GroupBy>(round % 5);
      q.sample_limit = 7;
      const std::uint64_t from = std::uniform_int_distribution<std::uint64_t>(0, span)(random);
      // The length can be 0, which makes an empty window, and a start close to the span can push
      // the end beyond it.
      const std::uint64_t length =
          std::uniform_int_distribution<std::uint64_t>(0, span / 4)(random);
      // Rounds 0, 7 and 14 run to the top of the range instead of using the drawn length.
      q.window = CycleWindow{from, round % 7 == 0 ? kTop : from + length};
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", window " << from << " + " << length);
      // Computed once and compared with both forms, so a failure in only one of the two
      // comparisons points to that form.
      const auto expected = ostrel_test::reference_query(profile, q);
      EXPECT_EQ(ostrel_test::query_report_difference(expected, ostrel_profile::query(profile, q)),
                "");
      EXPECT_EQ(ostrel_test::query_report_difference(expected, ostrel_profile::query(table, q)),
                "");
    }
  }
}

// With hundreds of groups the engine stops folding samples as it meets them and keeps them for
// their group instead; the groups opened before and after that point, on either form, must
// answer as the reference does under every grouping, filtered or not, listing samples or not.
TEST(Query, ManyGroupsAnswerAsTheReference) {
  // 12 tiles with 400 samples each give 4800 samples, enough for many of the kernels to appear
  // even at 2000.
  for (const std::uint32_t kernels : {300u, 2000u}) {
    ostrel_synth::ProfileOptions options;
    options.tiles = 12;
    options.samples_per_tile = 400;
    options.seed = kernels;
    options.kernels = kernels;
    options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
    options.durations = ostrel_synth::DurationSpread::Uniform;
    options.alignment = ostrel_synth::TileAlignment::Drifting;
    const ProfileReport profile = ostrel_synth::generate_profile(options);
    const auto table = ostrel_table::table_from_report(profile);
    for (int round = 0; round < 12; ++round) {
      Query q;
      // Twelve rounds go through the six values twice. Round 7, for example, uses value 1, lists
      // up to nine samples and keeps only compute steps.
      q.group_by = static_cast<GroupBy>(round % 6);
      q.metadata_key = "block";
      q.sample_limit = round % 2 == 0 ? 0 : 9;
      if (round % 4 == 3) q.kind = kCompute;
      SCOPED_TRACE(testing::Message() << kernels << " kernels, round " << round);
      const auto expected = ostrel_test::reference_query(profile, q);
      const auto on_records = ostrel_profile::query(profile, q);
      if (q.group_by == GroupBy::Kernel) {
        // Makes sure the generated profile really opens hundreds of groups; with fewer, the
        // comparisons could pass without reaching the case this test is for.
        ASSERT_GT(on_records.groups.size(), 256u);
      }
      EXPECT_EQ(ostrel_test::query_report_difference(expected, on_records), "");
      EXPECT_EQ(ostrel_test::query_report_difference(expected, ostrel_profile::query(table, q)),
                "");
    }
  }
}

TEST(SampleSelection, OrdersCapsAndCutsTheMatchedSamples) {
  using ostrel_profile::SampleGroup;
  using ostrel_profile::SampleOrder;
  using ostrel_profile::SampleSelection;
  ProfileReport profile = three_samples();
  // Tile 0 is added after tile 1, so its position in the table differs from its physical number.
  // Both tiles start at 100, which puts this sample at [0, 30) and ties it in length with the add
  // at [20, 50).
  profile.tiles.push_back(tile(0, {sample(0, kCompute, "mul", 100, 130)}));
  const auto table = ostrel_table::table_from_report(profile);
  struct Case {
    std::string_view name;
    SampleSelection selection;
    std::optional<CycleWindow> window;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> expected;  // (tile, offset) in order
  };
  // A selection gives the order, the grouping, the cap per group and the cap over all. Per kernel,
  // the longest mul is the one on tile 0 and the longest add the one at 20. The window [25, 55)
  // drops the first add and leaves 25 cycles of the second, then 5 on tile 0 and 5 of the later
  // mul, a tie that the tile number settles.
  const Case cases[] = {
      {"longest first, ties by tile", {}, std::nullopt, {{0, 0}, {1, 20}, {1, 0}, {1, 50}}},
      {"earliest first, ties by tile",
       {SampleOrder::Offset, std::nullopt, 0, std::nullopt},
       std::nullopt,
       {{0, 0}, {1, 0}, {1, 20}, {1, 50}}},
      {"one per kernel",
       {SampleOrder::Duration, SampleGroup::Kernel, 1, std::nullopt},
       std::nullopt,
       {{0, 0}, {1, 20}}},
      {"two per tile, three in all",
       {SampleOrder::Offset, SampleGroup::Tile, 2, 3},
       std::nullopt,
       {{0, 0}, {1, 0}, {1, 20}}},
      {"one per phase",
       {SampleOrder::Duration, SampleGroup::Phase, 1, std::nullopt},
       std::nullopt,
       {{0, 0}, {1, 20}, {1, 50}}},
      {"none", {SampleOrder::Duration, std::nullopt, 0, 0}, std::nullopt, {}},
      {"cut to a window", {}, CycleWindow{25, 55}, {{1, 25}, {0, 25}, {1, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q;
    q.window = c.window;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> got;
    const auto selected = ostrel_profile::select_samples(table, q, c.selection);
    // The caps do not lower this count: the case that selects nothing still reports 4 matches.
    // Only the window does, by excluding the add at [0, 20).
    EXPECT_EQ(selected.matched_sample_count, c.window ? 3u : 4u);
    for (const auto& chosen : selected.samples) {
      got.emplace_back(chosen.physical_tile, chosen.placement.offset);
      // The selection carries both the table index and the physical number, and the index has to
      // lead back to the same tile.
      EXPECT_EQ(table.physical_tile(chosen.tile), chosen.physical_tile);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RoleWindow, BetweenCountsThePartOfTheWindow) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 300; ++round) {
    const std::uint64_t event_cycles = std::uniform_int_distribution<std::uint64_t>(1, 80)(random);
    std::vector<ProfileExchangeActivity> activities(
        std::uniform_int_distribution<std::size_t>(0, 12)(random));
    for (auto& activity : activities) {
      // Start and end are drawn independently, so an activity may end before it starts, be empty
      // or reach past the event's cycles, which number at most 80.
      activity.start_cycle = std::uniform_int_distribution<std::uint32_t>(0, 90)(random);
      activity.end_cycle = std::uniform_int_distribution<std::uint32_t>(0, 90)(random);
      activity.kind = static_cast<ExchangeActivityKind>(random() % 3);
    }
    // This may exceed the end drawn next, which covers empty and reversed parts.
    const std::uint64_t first = std::uniform_int_distribution<std::uint64_t>(0, 90)(random);
    const std::uint64_t last =
        std::uniform_int_distribution<std::uint64_t>(0, event_cycles)(random);
    // Counted cycle by cycle, the part is the window up to `last` less the window up to `first`.
    ExchangeRoleCycles expected;
    // Otherwise the expected cycles keep their default value, since subtracting the larger count
    // from the smaller would wrap below zero.
    if (first < last) {
      const auto to = ostrel_test::count_role_cycles(activities, last);
      const auto before = ostrel_test::count_role_cycles(activities, first);
      expected = {to.send() - before.send(), to.receive() - before.receive(),
                  to.simultaneous() - before.simultaneous(),
                  to.partner_busy() - before.partner_busy(), to.idle() - before.idle()};
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " [" << first << ", " << last << ")");
    EXPECT_EQ(ostrel_profile::exchange_role_cycles_between(activities, first, last), expected);
  }
  // A part that begins at 0 has to agree with the plain count. The send covers cycles 2 to 5, so 4
  // of the 10 cycles are send and 6 are idle.
  const std::vector<ProfileExchangeActivity> one{{ExchangeActivityKind::Send, 2, 6}};
  EXPECT_EQ(ostrel_profile::exchange_role_cycles_between(one, 0, 10),
            ostrel_profile::exchange_role_cycles(one, 10));
}

TEST(RoleWindow, ExclusiveCyclesAddUpToTheWindow) {
  using enum ExchangeActivityKind;
  struct Case {
    std::string_view name;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t window;
    ExclusiveRoleCycles expected;  // send only, receive only, both, partner busy only, idle
  };
  // Send over [2, 6) and receive over [4, 9) share 2 cycles, so 4 - 2 = 2 are send only, 5 - 2 = 3
  // receive only, and 10 - 7 = 3 idle. Partner busy counts only where neither of the others is
  // active: over [0, 4) beside a send over [2, 6) it keeps 2 cycles.
  const Case cases[] = {
      {"nothing", {}, 10, {0, 0, 0, 0, 10}},
      {"send and receive overlap", {{Send, 2, 6}, {Receive, 4, 9}}, 10, {2, 3, 2, 0, 3}},
      {"partner busy beside a send", {{PartnerBusy, 0, 4}, {Send, 2, 6}}, 8, {4, 0, 0, 2, 2}},
      {"partner busy under both",
       {{PartnerBusy, 0, 9}, {Send, 0, 3}, {Receive, 1, 3}},
       9,
       {1, 0, 2, 6, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The split sees only the role totals and the window length, not the activities, so the
    // overlaps have to be recovered from those sums.
    const auto split = ostrel_profile::exclusive_role_cycles(
        ostrel_profile::exchange_role_cycles(c.activities, c.window), c.window);
    EXPECT_EQ(split, c.expected);
    // Each cycle belongs to exactly one of the five parts, so a cycle counted twice or lost shows
    // up here even if the expected values were wrong.
    EXPECT_EQ(split.send_only + split.receive_only + split.send_and_receive +
                  split.partner_busy_only + split.idle,
              c.window);
  }
}

// The role cycles of the samples a query matches, found one cycle at a time: every cycle of a
// step's exchange window that lies inside the query's window, if it has one, on the axis.
std::map<std::string, std::pair<std::uint64_t, ExchangeRoleCycles>> reference_roles(
    const ProfileReport& profile, const Query& query, std::uint64_t& window_total) {
  const auto axis = ostrel_test::reference_axis(profile, query.shared_clock);
  std::map<std::string, std::pair<std::uint64_t, ExchangeRoleCycles>> groups;
  // Reset here, so the caller's earlier value does not matter.
  window_total = 0;
  for (const auto& placed : ostrel_test::reference_matches(profile, query)) {
    const auto& step = placed.sample->step;
    // The cast to 32 bits takes the distance from the origin across a counter wrap, and the crop
    // is then subtracted as a signed number. A step starting at 110 on origin 100 with crop 20
    // begins at -10, so its first ten cycles lie before the axis.
    const std::int64_t start =
        static_cast<std::int64_t>(std::uint32_t(placed.sample->start_cycle - axis.origin)) -
        static_cast<std::int64_t>(axis.crop);
    std::vector<std::uint64_t> kept;
    for (std::uint64_t cycle = 0; cycle < step.exchange_event_cycles; ++cycle) {
      const std::int64_t at = start + static_cast<std::int64_t>(cycle);
      // Without a window every cycle is kept, even those before the axis. With one, the sign has
      // to be tested before the cast: position -2 would turn into a huge unsigned value and pass
      // as inside a window that ends at kTop.
      if (!query.window || (at >= 0 && static_cast<std::uint64_t>(at) >= query.window->from &&
                            static_cast<std::uint64_t>(at) < query.window->to)) {
        kept.push_back(cycle);
      }
    }
    std::uint64_t send = 0, receive = 0, both = 0, partner = 0, idle = 0;
    for (const std::uint64_t cycle : kept) {
      bool s = false, r = false, p = false;
      for (const auto& activity : step.exchange_activities) {
        // Activity bounds count from the start of the step's exchange window, so they are compared
        // with the cycle and not with its position on the axis.
        if (activity.start_cycle <= cycle && cycle < activity.end_cycle) {
          // Setting a flag instead of adding counts a cycle once, however many activities of the
          // same kind cover it.
          s |= activity.kind == ExchangeActivityKind::Send;
          r |= activity.kind == ExchangeActivityKind::Receive;
          p |= activity.kind == ExchangeActivityKind::PartnerBusy;
        }
      }
      send += s;
      receive += r;
      // A cycle with both roles is also counted under send and under receive, so these totals
      // overlap and do not add up to the window.
      both += s && r;
      partner += p;
      idle += !s && !r && !p;
    }
    // A new key starts with zero counts. The sample is counted even if none of its exchange cycles
    // were kept, because it did match the query.
    auto& [samples, cycles] = groups[ostrel_test::reference_key(query, placed).first];
    samples += 1;
    cycles = {cycles.send() + send, cycles.receive() + receive, cycles.simultaneous() + both,
              cycles.partner_busy() + partner, cycles.idle() + idle};
    window_total += kept.size();
  }
  return groups;
}

TEST(RoleGroups, AnswerAsCountedCycleByCycle) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 4;
  options.samples_per_tile = 60;
  options.seed = 9;
  const ProfileReport profile = ostrel_synth::generate_profile(options);
  const auto table = ostrel_table::table_from_report(profile);
  // Window bounds are taken as fractions of this span, so they follow the generated profile
  // instead of being fixed numbers.
  const std::uint64_t span = ostrel_profile::query(profile, Query{}).profile_span_cycles;
  struct Case {
    std::string_view name;
    GroupBy group_by;
    std::optional<CycleWindow> window;
    // Defaults to false, so only the cases that need the shared clock have to name it.
    bool shared_clock = false;
  };
  const Case cases[] = {
      {"by kind, no window", GroupBy::Kind, std::nullopt},
      {"by operation, no window, shared clock", GroupBy::Operation, std::nullopt, true},
      {"by tile, the first third", GroupBy::Tile, CycleWindow{0, span / 3}},
      {"by phase, the middle", GroupBy::Phase, CycleWindow{span / 3, span / 2}},
      {"by metadata, from the middle on", GroupBy::Metadata, CycleWindow{span / 2, kTop}, true},
      {"by kernel, a narrow window", GroupBy::Kernel, CycleWindow{span / 4, span / 4 + span / 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Query q;
    // Keeps only exchange steps, in the reference as well as in the result.
    q.kind = kExchange;
    q.group_by = c.group_by;
    q.metadata_key = "block";
    q.window = c.window;
    q.shared_clock = c.shared_clock;
    std::uint64_t window_total = 0;
    const auto expected = reference_roles(profile, q, window_total);
    const auto result = ostrel_profile::role_groups(table, q);
    // Stops here on a mismatch, because the loop below advances the result's iterator once per
    // expected group and would otherwise run past its end.
    ASSERT_EQ(result.groups.size(), expected.size());
    // With no groups the loop would check nothing and the case would pass without meaning.
    ASSERT_FALSE(expected.empty());
    std::uint64_t samples = 0;
    auto group = result.groups.begin();
    // The map yields its names in ascending string order, so the result has to list its groups in
    // that same order for the pairs to line up.
    for (const auto& [name, counts] : expected) {
      EXPECT_EQ(group->name, name);
      EXPECT_EQ(group->sample_count, counts.first);
      EXPECT_EQ(group->cycles, counts.second);
      // The summed role cycles of a whole group have to split as cleanly as those of one step,
      // with the five parts adding up to the group's window.
      const auto split = ostrel_profile::exclusive_role_cycles(group->cycles, group->window_cycles);
      EXPECT_EQ(split.send_only + split.receive_only + split.send_and_receive +
                    split.partner_busy_only + split.idle,
                group->window_cycles);
      samples += counts.first;
      ++group;
    }
    EXPECT_EQ(result.total.name, "total");
    EXPECT_EQ(result.total.sample_count, samples);
    // This total is the number of cycles the reference kept over all matched samples, which ties
    // the engine's window arithmetic to a plain count.
    EXPECT_EQ(result.total.window_cycles, window_total);
  }
}

}  // namespace

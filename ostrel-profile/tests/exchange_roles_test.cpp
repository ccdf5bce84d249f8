/*
 * Tests how a list of exchange activities becomes cycle counts per role, and stretches of
 * unchanging roles, within a window of event cycles. An activity covers its start cycle up to but
 * not including its end cycle, and the window cuts off what lies beyond it. Hand-worked cases fix
 * the edges, then randomly drawn lists are compared with slow counts that walk the window cycle by
 * cycle. The stretch tests also compare both results over the same activities. The remaining tests
 * cover the count record itself: equality, accessors and printed form.
 */
#include "ostrel_profile/exchange_roles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string_view>
#include <vector>

#include "exchange_roles_reference.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_profile::ExchangeRoleCycles;
using ostrel_profile::RoleStretch;

constexpr auto kSend = ExchangeActivityKind::Send;
constexpr auto kReceive = ExchangeActivityKind::Receive;
constexpr auto kPartnerBusy = ExchangeActivityKind::PartnerBusy;
constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
// One more than kTop, so a window of this length still has a cycle left after an activity that
// ends at the largest 32-bit cycle number.
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

TEST(ExchangeRoles, Cases) {
  struct Case {
    std::string_view name;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t event_cycles;
    ExchangeRoleCycles expected;  // send, receive, simultaneous, partner busy, idle
  };
  // The counts overlap and need not add up to the window. With a send over 2..6 and a receive over
  // 4..9 in 10 cycles, send is 4, receive 5, and the shared cycles 4 and 5 make simultaneous 2.
  // Idle is 3: cycles 0, 1 and 9. Partner busy does not enter simultaneous, but a cycle with it is
  // not idle.
  const Case cases[] = {
      {"no activities", {}, 10, {0, 0, 0, 0, 10}},
      {"empty window", {}, 0, {}},
      {"empty window with activities",
       {{kSend, 0, 5}, {kReceive, 0, 5}, {kPartnerBusy, 0, 1}},
       0,
       {}},
      {"send and receive overlap", {{kSend, 2, 6}, {kReceive, 4, 9}}, 10, {4, 5, 2, 0, 3}},
      {"overlapping sends count once", {{kSend, 0, 5}, {kSend, 3, 8}}, 8, {8, 0, 0, 0, 0}},
      {"partner busy counts beside send",
       {{kPartnerBusy, 0, 4}, {kSend, 2, 6}},
       6,
       {4, 0, 0, 4, 0}},
      {"end and start at one cycle do not overlap",
       {{kSend, 0, 3}, {kReceive, 3, 6}},
       6,
       {3, 3, 0, 0, 0}},
      {"the same, listed the other way round",
       {{kReceive, 3, 6}, {kSend, 0, 3}},
       6,
       {3, 3, 0, 0, 0}},
      {"one role ends where it starts again", {{kSend, 3, 6}, {kSend, 0, 3}}, 6, {6, 0, 0, 0, 0}},
      {"cut at the window's end", {{kReceive, 5, 20}}, 10, {0, 5, 0, 0, 5}},
      {"starts at the window's end", {{kSend, 10, 12}}, 10, {0, 0, 0, 0, 10}},
      {"starts after the window's end", {{kSend, 11, 12}}, 10, {0, 0, 0, 0, 10}},
      {"empty activity", {{kSend, 4, 4}}, 10, {0, 0, 0, 0, 10}},
      {"reversed activity", {{kSend, 6, 2}}, 10, {0, 0, 0, 0, 10}},
      {"reversed activity beside a real one",
       {{kReceive, 8, 1}, {kReceive, 2, 4}},
       10,
       {0, 2, 0, 0, 8}},
      {"idle before, between and after",
       {{kSend, 2, 3}, {kPartnerBusy, 5, 7}},
       10,
       {1, 0, 0, 2, 7}},
      {"all three at once",
       {{kSend, 0, 4}, {kReceive, 1, 3}, {kPartnerBusy, 2, 6}},
       8,
       {4, 2, 2, 4, 2}},
      {"nested activities of one role",
       {{kReceive, 0, 10}, {kReceive, 2, 4}, {kReceive, 2, 4}},
       10,
       {0, 10, 0, 0, 0}},
      {"whole window", {{kSend, 0, 10}, {kReceive, 0, 10}}, 10, {10, 10, 10, 0, 0}},
      {"largest cycle numbers",
       {{kSend, kTop - 1, kTop}, {kReceive, 0, kTop}},
       k2To32 + 5,
       {1, kTop, 1, 0, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::exchange_role_cycles(c.activities, c.event_cycles), c.expected);
  }
}

TEST(ExchangeRoles, EmptyAndReversedActivitiesChangeNothing) {
  const std::vector<ProfileExchangeActivity> base{{kSend, 2, 6}, {kReceive, 4, 9}};
  // Several of these lie across the base activities, such as the empty send at cycle 5 inside the
  // send over 2..6, so an end or start wrongly taken into account there would change the counts.
  const ProfileExchangeActivity ignored[] = {{kSend, 5, 5},
                                             {kReceive, 7, 3},
                                             {kPartnerBusy, 9, 0},
                                             {kPartnerBusy, 0, 0},
                                             {kSend, kTop, 1}};
  const auto expected = ostrel_profile::exchange_role_cycles(base, 10);
  for (const auto& activity : ignored) {
    SCOPED_TRACE(testing::PrintToString(activity.start_cycle) + ".." +
                 testing::PrintToString(activity.end_cycle));
    // The bound includes base.size(), so the ignored activity is tried before, between and after
    // the real ones: the result must not depend on list order.
    for (std::size_t at = 0; at <= base.size(); ++at) {
      auto activities = base;
      activities.insert(activities.begin() + static_cast<std::ptrdiff_t>(at), activity);
      EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, 10), expected);
    }
  }
}

TEST(ExchangeRoles, KindOutsideTheEnumerationCountsNowhere) {
  // The activity of kind 7 spans the whole window, yet its cycles stay idle where nothing else
  // runs: 0 and 1, then 6 to 9, which makes the 6 expected below.
  const std::vector<ProfileExchangeActivity> activities{
      {kSend, 2, 6}, {static_cast<ExchangeActivityKind>(7), 0, 10}};
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, 10),
            ExchangeRoleCycles(4, 0, 0, 0, 6));
}

TEST(ExchangeRoles, WindowOfTwoTo32Cycles) {
  EXPECT_EQ(ostrel_profile::exchange_role_cycles({}, k2To32),
            ExchangeRoleCycles(0, 0, 0, 0, k2To32));
  // The send covers cycles 0 to kTop - 1, so in a window of 2^32 cycles just cycle kTop is left
  // idle. The partner's 10 missing cycles at the start are covered by the send and add no idle
  // time.
  const std::vector<ProfileExchangeActivity> whole{{kSend, 0, kTop}, {kPartnerBusy, 10, kTop}};
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(whole, k2To32),
            ExchangeRoleCycles(kTop, 0, 0, kTop - 10, 1));
  // The cost does not grow with the window: the largest one answers like any other.
  const auto largest = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(whole, largest),
            ExchangeRoleCycles(kTop, 0, 0, kTop - 10, largest - kTop));
}

TEST(ExchangeRoles, WindowOfZeroCycles) {
  // With no cycles in the window even idle is 0, so the result equals a default-made record.
  const std::vector<ProfileExchangeActivity> activities{
      {kSend, 0, kTop}, {kReceive, 0, 1}, {kPartnerBusy, 5, 3}};
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, 0), ExchangeRoleCycles());
}

TEST(ExchangeRoles, AgreesCycleByCycleWithUntidyActivities) {
  // Unlike the tidy activities of the randomized scenario these run past the window, start after
  // it, are empty or reversed, and pile up on few distinct cycles.
  std::mt19937 random(7);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int c = 0; c < 300; ++c) {
    SCOPED_TRACE(c);
    // Windows reach 60 cycles at most while starts and ends go up to 80 in steps of 10, so
    // activities often touch, coincide, or pass the window's end. A window or a list may also be
    // empty.
    const std::uint32_t event_cycles = draw(0, 60);
    std::vector<ProfileExchangeActivity> activities(draw(0, 30));
    for (auto& activity : activities) {
      activity.kind = static_cast<ExchangeActivityKind>(draw(0, 2));
      activity.start_cycle = draw(0, 8) * 10;
      activity.end_cycle = draw(0, 8) * 10;
    }
    EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, event_cycles),
              ostrel_test::count_role_cycles(activities, event_cycles));
  }
}

TEST(ExchangeRoles, ManyActivitiesAgreeWhereverTheyLie) {
  // Enough activities for the sort of large event lists, first on a short window checked cycle
  // by cycle, then twice over, far apart on a window of 2^32 cycles, where each copy counts in
  // full.
  std::mt19937 random(11);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  constexpr std::uint32_t kWindow = 4000;
  std::vector<ProfileExchangeActivity> activities(20'000);
  for (auto& activity : activities) {
    activity.kind = static_cast<ExchangeActivityKind>(draw(0, 2));
    // Starts from kWindow to kWindow + 10 lie outside the window and must add nothing.
    activity.start_cycle = draw(0, kWindow + 10);
    // The end lies between 2 cycles before the start and 10 after it, so some activities are empty
    // or reversed. Near cycle 0 the unsigned subtraction wraps: a start of 0 with a draw of 0 ends
    // at 2^32 - 2, and that activity covers the whole window.
    activity.end_cycle = activity.start_cycle + draw(0, 12) - 2;
  }
  const ExchangeRoleCycles low = ostrel_profile::exchange_role_cycles(activities, kWindow);
  EXPECT_EQ(low, ostrel_test::count_role_cycles(activities, kWindow));

  // Stretching every cycle number by the same factor stretches every count by it, while the
  // events now differ in the highest bits a time can have.
  constexpr std::uint32_t kStretch = std::uint32_t{1} << 19;
  // Ends that wrapped above still pass the window after the multiplication, which wraps too: 2^32
  // - 2 becomes 2^32 - 2^20, beyond the stretched window's 4000 * 2^19. Other ends reach at most
  // 4020 * 2^19, which fits in 32 bits.
  auto stretched = activities;
  for (auto& activity : stretched) {
    activity.start_cycle *= kStretch;
    activity.end_cycle *= kStretch;
  }
  // The window is now 2,097,152,000 cycles long, too many to walk for each activity, so the
  // expected counts are scaled from those already checked. The window is widened to 64 bits before
  // multiplying.
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(stretched, std::uint64_t{kWindow} * kStretch),
            ExchangeRoleCycles(low.send() * kStretch, low.receive() * kStretch,
                               low.simultaneous() * kStretch, low.partner_busy() * kStretch,
                               low.idle() * kStretch));
}

// These masks have to agree with 1 shifted left by the activity kind's number, since the
// cycle-by-cycle check below builds its roles that way and compares them with the masks in the
// stretches.
constexpr std::uint8_t kSendBit = 1;
constexpr std::uint8_t kReceiveBit = 2;
constexpr std::uint8_t kBusyBit = 4;

TEST(RoleStretches, Cases) {
  struct Case {
    std::string_view name;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t event_cycles;
    std::vector<RoleStretch> expected;
  };
  // A stretch is as long as its set of roles stays the same, whatever number of activities lies
  // behind it: sends over 0..3, 3..5 and 4..7 give one stretch 0..7. Cycles without a role give no
  // stretch, so a gap shows as a jump from one end to the next start.
  const Case cases[] = {
      {"no activities", {}, 10, {}},
      {"one send", {{kSend, 2, 6}}, 10, {{2, 6, kSendBit}}},
      {"send and receive overlap",
       {{kSend, 0, 6}, {kReceive, 4, 8}},
       10,
       {{0, 4, kSendBit}, {4, 6, kSendBit | kReceiveBit}, {6, 8, kReceiveBit}}},
      {"touching activities of one role are one stretch",
       {{kSend, 0, 3}, {kSend, 3, 5}, {kSend, 4, 7}},
       10,
       {{0, 7, kSendBit}}},
      {"a gap splits a role",
       {{kSend, 0, 3}, {kSend, 4, 5}},
       10,
       {{0, 3, kSendBit}, {4, 5, kSendBit}}},
      {"cut at the window's end as the counts are",
       {{kSend, 2, 15}, {kPartnerBusy, 12, 20}},
       10,
       {{2, 10, kSendBit}}},
      {"starting at the window's end counts nothing", {{kReceive, 10, 12}}, 10, {}},
      {"empty and reversed activities", {{kSend, 5, 5}, {kReceive, 7, 3}}, 10, {}},
      {"a kind outside the enumeration",
       {{static_cast<ExchangeActivityKind>(7), 0, 5}, {kSend, 1, 2}},
       10,
       {{1, 2, kSendBit}}},
      {"all three at once",
       {{kPartnerBusy, 0, 9}, {kSend, 1, 9}, {kReceive, 1, 9}},
       9,
       {{0, 1, kBusyBit}, {1, 9, kSendBit | kReceiveBit | kBusyBit}}},
      {"a window of 2^32 cycles", {{kSend, 0, kTop}}, k2To32, {{0, kTop, kSendBit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::role_stretches(c.activities, c.event_cycles), c.expected);
  }
}

// Cycle by cycle, a stretch holds the roles of the activities active at that cycle inside the
// window, and nothing covers a cycle where none is: the stretches and the counts cut alike.
TEST(RoleStretches, AgreeCycleByCycleWithTheCounts) {
  std::mt19937 random(13);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int c = 0; c < 300; ++c) {
    SCOPED_TRACE(c);
    const std::uint32_t event_cycles = draw(0, 60);
    std::vector<ProfileExchangeActivity> activities(draw(0, 30));
    for (auto& activity : activities) {
      activity.kind = static_cast<ExchangeActivityKind>(draw(0, 2));
      // Adding 0 to 3 moves many starts off the multiples of 10 while ends stay on them, which
      // gives short overlaps and gaps beside exact touches.
      activity.start_cycle = draw(0, 8) * 10 + draw(0, 3);
      activity.end_cycle = draw(0, 8) * 10;
    }
    const auto stretches = ostrel_profile::role_stretches(activities, event_cycles);
    // One entry per cycle of the window. A 0 means no stretch covers the cycle, which is
    // unambiguous because a stretch without roles fails the check below.
    std::vector<std::uint8_t> covered(event_cycles, 0);
    for (std::size_t i = 0; i < stretches.size(); ++i) {
      const RoleStretch& stretch = stretches[i];
      ASSERT_LT(stretch.start, stretch.end);
      // This has to hold before the loop below writes to covered, which has event_cycles entries.
      // A failed ASSERT leaves the test, so no write goes past the end.
      ASSERT_LE(stretch.end, event_cycles);
      ASSERT_NE(stretch.roles, 0);
      if (i > 0) {
        // Stretches come in time order without overlapping. Two that touch must differ in roles,
        // as otherwise they should have been one.
        ASSERT_LE(stretches[i - 1].end, stretch.start);
        EXPECT_FALSE(stretches[i - 1].end == stretch.start &&
                     stretches[i - 1].roles == stretch.roles);
      }
      for (std::uint64_t cycle = stretch.start; cycle < stretch.end; ++cycle) {
        covered[cycle] = stretch.roles;
      }
    }
    std::uint64_t send = 0;
    std::uint64_t receive = 0;
    std::uint64_t simultaneous = 0;
    std::uint64_t busy = 0;
    std::uint64_t idle = 0;
    for (std::uint32_t cycle = 0; cycle < event_cycles; ++cycle) {
      std::uint8_t roles = 0;
      for (const auto& activity : activities) {
        // No cycle can satisfy this for an empty or reversed activity, so such activities drop out
        // here without a special case.
        if (activity.start_cycle <= cycle && cycle < activity.end_cycle) {
          roles |= static_cast<std::uint8_t>(1u << static_cast<unsigned>(activity.kind));
        }
      }
      EXPECT_EQ(covered[cycle], roles) << "cycle " << cycle;
      // Each comparison adds 0 or 1. A cycle with both send and receive is counted three times: in
      // send, in receive and in simultaneous.
      send += (roles & kSendBit) != 0;
      receive += (roles & kReceiveBit) != 0;
      simultaneous += (roles & (kSendBit | kReceiveBit)) == (kSendBit | kReceiveBit);
      busy += (roles & kBusyBit) != 0;
      idle += roles == 0;
    }
    EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, event_cycles),
              ExchangeRoleCycles(send, receive, simultaneous, busy, idle));
  }
}

TEST(RoleStretches, ATableSampleHasItsRecordsStretches) {
  auto exchange = ostrel_test::sample(0, ostrel_package::ProfileStepKind::Exchange, "", 100, 120);
  // This is the window that cuts the activities: the receive over 5..20 stops at 12 and the
  // partner's 14..16 falls away. The direct call below passes 12 itself, while the call on the
  // table gets no window and must find it from the sample.
  exchange.step.exchange_event_cycles = 12;
  exchange.step.exchange_activities = {{kSend, 0, 8}, {kReceive, 5, 20}, {kPartnerBusy, 14, 16}};
  const auto table = ostrel_table::table_from_report(
      ostrel_test::report(1000, {ostrel_test::tile(0, {exchange})}));
  const std::vector<RoleStretch> expected = {
      {0, 5, kSendBit}, {5, 8, kSendBit | kReceiveBit}, {8, 12, kReceiveBit}};
  EXPECT_EQ(ostrel_profile::role_stretches(exchange.step.exchange_activities, 12), expected);
  EXPECT_EQ(ostrel_profile::sample_role_stretches(table, 0), expected);
}

TEST(ExchangeRoles, RecordEqualityComparesEveryCount) {
  // Five different values, so the accessor checks below would notice two counts swapped. Each
  // unequal record differs from this one in a single count, so leaving any count out of the
  // comparison fails a line.
  const ExchangeRoleCycles base(1, 2, 3, 4, 5);
  EXPECT_EQ(base, ExchangeRoleCycles(1, 2, 3, 4, 5));
  EXPECT_NE(base, ExchangeRoleCycles(9, 2, 3, 4, 5));
  EXPECT_NE(base, ExchangeRoleCycles(1, 9, 3, 4, 5));
  EXPECT_NE(base, ExchangeRoleCycles(1, 2, 9, 4, 5));
  EXPECT_NE(base, ExchangeRoleCycles(1, 2, 3, 9, 5));
  EXPECT_NE(base, ExchangeRoleCycles(1, 2, 3, 4, 9));
  EXPECT_EQ(ExchangeRoleCycles(), ExchangeRoleCycles(0, 0, 0, 0, 0));
  EXPECT_EQ(base.send(), 1u);
  EXPECT_EQ(base.receive(), 2u);
  EXPECT_EQ(base.simultaneous(), 3u);
  EXPECT_EQ(base.partner_busy(), 4u);
  EXPECT_EQ(base.idle(), 5u);
}

TEST(ExchangeRoles, TextForm) {
  struct Case {
    ExchangeRoleCycles cycles;
    std::string_view text;
  };
  // The last record holds 2^32 and the largest 64-bit value, which would print differently if a
  // count were narrowed to 32 bits or printed as signed.
  const Case cases[] = {
      {{4, 5, 2, 0, 3},
       "ExchangeRoleCycles { send: 4, receive: 5, simultaneous: 2, partner_busy: 0, idle: 3 }"},
      {{}, "ExchangeRoleCycles { send: 0, receive: 0, simultaneous: 0, partner_busy: 0, idle: 0 }"},
      {{k2To32, 1, 22, 333, std::numeric_limits<std::uint64_t>::max()},
       "ExchangeRoleCycles { send: 4294967296, receive: 1, simultaneous: 22, partner_busy: 333, "
       "idle: 18446744073709551615 }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ostringstream out;
    out << c.cycles;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace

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

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_profile::ExchangeRoleCycles;

constexpr auto kSend = ExchangeActivityKind::Send;
constexpr auto kReceive = ExchangeActivityKind::Receive;
constexpr auto kPartnerBusy = ExchangeActivityKind::PartnerBusy;
constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;

TEST(ExchangeRoles, Cases) {
  struct Case {
    std::string_view name;
    std::vector<ProfileExchangeActivity> activities;
    std::uint64_t event_cycles;
    ExchangeRoleCycles expected;  // send, receive, simultaneous, partner busy, idle
  };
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
  const ProfileExchangeActivity ignored[] = {{kSend, 5, 5},
                                             {kReceive, 7, 3},
                                             {kPartnerBusy, 9, 0},
                                             {kPartnerBusy, 0, 0},
                                             {kSend, kTop, 1}};
  const auto expected = ostrel_profile::exchange_role_cycles(base, 10);
  for (const auto& activity : ignored) {
    SCOPED_TRACE(testing::PrintToString(activity.start_cycle) + ".." +
                 testing::PrintToString(activity.end_cycle));
    for (std::size_t at = 0; at <= base.size(); ++at) {
      auto activities = base;
      activities.insert(activities.begin() + static_cast<std::ptrdiff_t>(at), activity);
      EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, 10), expected);
    }
  }
}

TEST(ExchangeRoles, KindOutsideTheEnumerationCountsNowhere) {
  const std::vector<ProfileExchangeActivity> activities{
      {kSend, 2, 6}, {static_cast<ExchangeActivityKind>(7), 0, 10}};
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, 10),
            ExchangeRoleCycles(4, 0, 0, 0, 6));
}

TEST(ExchangeRoles, WindowOfTwoTo32Cycles) {
  EXPECT_EQ(ostrel_profile::exchange_role_cycles({}, k2To32),
            ExchangeRoleCycles(0, 0, 0, 0, k2To32));
  const std::vector<ProfileExchangeActivity> whole{{kSend, 0, kTop}, {kPartnerBusy, 10, kTop}};
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(whole, k2To32),
            ExchangeRoleCycles(kTop, 0, 0, kTop - 10, 1));
  // The cost does not grow with the window: the largest one answers like any other.
  const auto largest = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(whole, largest),
            ExchangeRoleCycles(kTop, 0, 0, kTop - 10, largest - kTop));
}

TEST(ExchangeRoles, WindowOfZeroCycles) {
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
    activity.start_cycle = draw(0, kWindow + 10);
    activity.end_cycle = activity.start_cycle + draw(0, 12) - 2;
  }
  const ExchangeRoleCycles low = ostrel_profile::exchange_role_cycles(activities, kWindow);
  EXPECT_EQ(low, ostrel_test::count_role_cycles(activities, kWindow));

  // Stretching every cycle number by the same factor stretches every count by it, while the
  // events now differ in the highest bits a time can have.
  constexpr std::uint32_t kStretch = std::uint32_t{1} << 19;
  auto stretched = activities;
  for (auto& activity : stretched) {
    activity.start_cycle *= kStretch;
    activity.end_cycle *= kStretch;
  }
  EXPECT_EQ(ostrel_profile::exchange_role_cycles(stretched, std::uint64_t{kWindow} * kStretch),
            ExchangeRoleCycles(low.send() * kStretch, low.receive() * kStretch,
                               low.simultaneous() * kStretch, low.partner_busy() * kStretch,
                               low.idle() * kStretch));
}

TEST(ExchangeRoles, RecordEqualityComparesEveryCount) {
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

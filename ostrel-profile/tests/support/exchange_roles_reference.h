// The role cycles of a window counted one cycle at a time: the plain definition that the event
// sweep of `exchange_role_cycles` is checked against. Costs time and memory in proportion to the
// window, so it only suits windows of a few thousand cycles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/exchange_roles.h"

namespace ostrel_test {

/// Returns the role cycles of `activities` over the window [0, `event_cycles`), found by marking
/// every cycle each activity covers and then counting the marks cycle by cycle. An activity is cut
/// at the window's end; an empty or reversed one covers no cycle, and one of a kind outside the
/// enumeration marks no role, so it counts nowhere and leaves its cycles idle.
inline ostrel_profile::ExchangeRoleCycles count_role_cycles(
    std::span<const ostrel_package::ProfileExchangeActivity> activities,
    std::uint64_t event_cycles) {
  using ostrel_package::ExchangeActivityKind;
  struct Roles {
    bool send = false;
    bool receive = false;
    bool partner_busy = false;
  };
  std::vector<Roles> window(event_cycles);
  for (const auto& activity : activities) {
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
    for (std::uint64_t cycle = activity.start_cycle; cycle < end; ++cycle) {
      Roles& roles = window[cycle];
      roles.send |= activity.kind == ExchangeActivityKind::Send;
      roles.receive |= activity.kind == ExchangeActivityKind::Receive;
      roles.partner_busy |= activity.kind == ExchangeActivityKind::PartnerBusy;
    }
  }
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
  for (const Roles& roles : window) {
    send += roles.send;
    receive += roles.receive;
    simultaneous += roles.send && roles.receive;
    partner_busy += roles.partner_busy;
    idle += !roles.send && !roles.receive && !roles.partner_busy;
  }
  return {send, receive, simultaneous, partner_busy, idle};
}

}  // namespace ostrel_test

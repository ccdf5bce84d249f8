#include "ostrel_profile/exchange_roles.h"

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "radix_sort.h"
#include "tuning.h"

namespace ostrel_profile {

namespace {

using ostrel_package::ExchangeActivityKind;

// An event packed into one integer, so that sorting the events is sorting plain integers: the
// time above, then the role, then whether the activity starts or ends. Times are clamped window
// positions of 32-bit cycle numbers, so they fit in the upper bits.
constexpr unsigned kRoleShift = 1;
constexpr unsigned kTimeShift = 3;
constexpr std::uint64_t kEndBit = 1;

std::uint64_t pack_event(std::uint64_t time, std::uint64_t role, bool end) noexcept {
  return time << kTimeShift | role << kRoleShift | (end ? kEndBit : 0);
}

// Sorts packed events by time; events of one time may end up in any order. Large lists take the
// radix sort over the 32 bits of the time, whose cost does not depend on how the times spread
// (see `kEventRadixFrom`).
void sort_events(std::vector<std::uint64_t>& events) {
  if (events.size() < detail::tuning::kEventRadixFrom) {
    std::ranges::sort(events);
    return;
  }
  // The events themselves are the second room: they are read only until the first is written.
  const auto scratch = std::make_unique_for_overwrite<std::uint64_t[]>(events.size());
  const auto sorted = detail::radix_sort<detail::tuning::kEventDigitBits, 32>(
      [&](const auto& take) { std::ranges::for_each(events, take); }, events.size(), kTimeShift,
      scratch.get(), events.data());
  if (sorted.data() != events.data()) std::ranges::copy(sorted, events.begin());
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << "ExchangeRoleCycles { send: " << cycles.send() << ", receive: " << cycles.receive()
             << ", simultaneous: " << cycles.simultaneous()
             << ", partner_busy: " << cycles.partner_busy() << ", idle: " << cycles.idle() << " }";
}

namespace {

constexpr std::size_t kSend = 1u << static_cast<unsigned>(ExchangeActivityKind::Send);
constexpr std::size_t kReceive = 1u << static_cast<unsigned>(ExchangeActivityKind::Receive);
constexpr std::size_t kPartnerBusy = 1u << static_cast<unsigned>(ExchangeActivityKind::PartnerBusy);

// The sweep over the activities of one step, whichever form holds them: `activities[i]` gives
// activity i as a record. Calls `on_span(roles, from, to)` for each span of the window cycles
// [`first`, `last`) between consecutive events, in order, with the set of roles active over it
// (a bit per `ExchangeActivityKind`); spans may be empty. The whole window is [0, its length).
// Both the role counts and the trace's stretches come from here, so that they cut the activities
// alike.
template <typename Activities, typename OnSpan>
void sweep(const Activities& activities, std::uint64_t first, std::uint64_t last, OnSpan on_span) {
  first = std::min(first, last);
  std::vector<std::uint64_t> events;
  events.reserve(2 * activities.size());
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const ProfileExchangeActivity activity = activities[i];
    const std::uint64_t start = std::clamp<std::uint64_t>(activity.start_cycle, first, last);
    const std::uint64_t end = std::clamp<std::uint64_t>(activity.end_cycle, first, last);
    const auto role = static_cast<std::uint64_t>(activity.kind);
    // Only a cast can make a kind outside the enumeration; it names no role, so it counts nowhere.
    if (end <= start || role > static_cast<std::uint64_t>(ExchangeActivityKind::PartnerBusy)) {
      continue;
    }
    events.push_back(pack_event(start, role, false));
    events.push_back(pack_event(end, role, true));
  }
  // Events of one time may come in any order: the span before a time is attributed before any
  // event at that time is applied.
  sort_events(events);

  // The set of active roles is kept without a branch, so a sweep costs the same per event
  // whether times are spread over billions of cycles or pile up on a few.
  std::array<std::int32_t, 3> depth{};
  std::size_t active = 0;
  std::uint64_t cursor = first;
  for (const std::uint64_t event : events) {
    const std::uint64_t time = event >> kTimeShift;
    on_span(active, cursor, time);
    cursor = time;
    const std::size_t role = (event >> kRoleShift) & 3;
    depth[role] += (event & kEndBit) != 0 ? -1 : 1;
    active = static_cast<std::size_t>(depth[0] > 0) | static_cast<std::size_t>(depth[1] > 0) << 1 |
             static_cast<std::size_t>(depth[2] > 0) << 2;
  }
  // Every counted activity has ended by the last event, so the rest of the window is idle.
  on_span(std::size_t{0}, cursor, last);
}

// The role cycles of one step: the cycles of each span go to the counter of its set of roles,
// and the roles' totals are read off the sets at the end.
template <typename Activities>
ExchangeRoleCycles role_cycles(const Activities& activities, std::uint64_t first,
                               std::uint64_t last) {
  std::array<std::uint64_t, 8> cycles_by_roles{};
  sweep(activities, first, last, [&](std::size_t roles, std::uint64_t from, std::uint64_t to) {
    cycles_by_roles[roles] += to - from;
  });
  const auto cycles_with = [&](std::size_t roles) {
    std::uint64_t cycles = 0;
    for (std::size_t set = 0; set < cycles_by_roles.size(); ++set) {
      if ((set & roles) == roles) cycles += cycles_by_roles[set];
    }
    return cycles;
  };
  const std::uint64_t send = cycles_with(kSend);
  const std::uint64_t receive = cycles_with(kReceive);
  const std::uint64_t simultaneous = cycles_with(kSend | kReceive);
  const std::uint64_t partner_busy = cycles_with(kPartnerBusy);
  const std::uint64_t idle = cycles_by_roles[0];
  return {send, receive, simultaneous, partner_busy, idle};
}

// The stretches of one step: the spans with some role, neighbours of one set joined.
template <typename Activities>
std::vector<RoleStretch> stretches(const Activities& activities, std::uint64_t event_cycles) {
  std::vector<RoleStretch> found;
  sweep(activities, 0, event_cycles, [&](std::size_t roles, std::uint64_t from, std::uint64_t to) {
    if (roles == 0 || from == to) return;
    if (!found.empty() && found.back().end == from && found.back().roles == roles) {
      found.back().end = to;
    } else {
      found.push_back({from, to, static_cast<std::uint8_t>(roles)});
    }
  });
  return found;
}

}  // namespace

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  return role_cycles(activities, 0, event_cycles);
}

ExchangeRoleCycles exchange_role_cycles_between(std::span<const ProfileExchangeActivity> activities,
                                                std::uint64_t from_cycle, std::uint64_t to_cycle) {
  return role_cycles(activities, from_cycle, to_cycle);
}

ExchangeRoleCycles sample_role_cycles(const ostrel_table::ProfileTable& table, std::uint64_t row) {
  return role_cycles(table.activities(row), 0, table.columns().exchange_event_cycles[row]);
}

ExchangeRoleCycles sample_role_cycles(const ostrel_table::ProfileTable& table, std::uint64_t row,
                                      std::uint64_t from_cycle, std::uint64_t to_cycle) {
  const std::uint64_t event_cycles = table.columns().exchange_event_cycles[row];
  return role_cycles(table.activities(row), std::min(from_cycle, event_cycles),
                     std::min(to_cycle, event_cycles));
}

std::ostream& operator<<(std::ostream& out, const RoleStretch& stretch) {
  return out << "RoleStretch { start: " << stretch.start << ", end: " << stretch.end
             << ", roles: " << unsigned{stretch.roles} << " }";
}

std::vector<RoleStretch> role_stretches(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  return stretches(activities, event_cycles);
}

std::vector<RoleStretch> sample_role_stretches(const ostrel_table::ProfileTable& table,
                                               std::uint64_t row) {
  return stretches(table.activities(row), table.columns().exchange_event_cycles[row]);
}

}  // namespace ostrel_profile

#include "ostrel_profile/exchange_roles.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>
#include <vector>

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

// Sorts packed events. Large lists take a radix sort over the 35 bits an event can use, whose
// cost does not depend on how the times are spread: a comparison sort runs markedly faster on
// the many equal times of a short window than on the distinct times of a long one.
void sort_events(std::vector<std::uint64_t>& events) {
  constexpr std::size_t kRadixFrom = 1 << 14;
  if (events.size() < kRadixFrom) {
    std::ranges::sort(events);
    return;
  }
  constexpr unsigned kDigitBits = 12;
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;
  std::vector<std::uint64_t> scratch(events.size());
  for (unsigned shift = 0; shift < 36; shift += kDigitBits) {
    std::array<std::size_t, kDigitMask + 1> starts{};
    for (const std::uint64_t event : events) ++starts[(event >> shift) & kDigitMask];
    std::size_t position = 0;
    for (auto& start : starts) position += std::exchange(start, position);
    for (const std::uint64_t event : events)
      scratch[starts[(event >> shift) & kDigitMask]++] = event;
    events.swap(scratch);
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << "ExchangeRoleCycles { send: " << cycles.send() << ", receive: " << cycles.receive()
             << ", simultaneous: " << cycles.simultaneous()
             << ", partner_busy: " << cycles.partner_busy() << ", idle: " << cycles.idle() << " }";
}

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  std::vector<std::uint64_t> events;
  events.reserve(2 * activities.size());
  for (const auto& activity : activities) {
    const std::uint64_t start = std::min<std::uint64_t>(activity.start_cycle, event_cycles);
    const std::uint64_t end = std::min<std::uint64_t>(activity.end_cycle, event_cycles);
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

  enum Role : std::size_t { kSend, kReceive, kPartnerBusy };
  std::array<std::int32_t, 3> depth{};
  std::uint64_t cursor = 0;
  std::uint64_t send = 0;
  std::uint64_t receive = 0;
  std::uint64_t simultaneous = 0;
  std::uint64_t partner_busy = 0;
  std::uint64_t idle = 0;
  for (const std::uint64_t event : events) {
    const std::uint64_t time = event >> kTimeShift;
    if (time != cursor) {
      const std::uint64_t cycles = time - cursor;
      if (depth[kSend] > 0) send += cycles;
      if (depth[kReceive] > 0) receive += cycles;
      if (depth[kSend] > 0 && depth[kReceive] > 0) simultaneous += cycles;
      if (depth[kPartnerBusy] > 0) partner_busy += cycles;
      if (depth[kSend] == 0 && depth[kReceive] == 0 && depth[kPartnerBusy] == 0) idle += cycles;
      cursor = time;
    }
    const std::size_t role = (event >> kRoleShift) & 3;
    depth[role] += (event & kEndBit) != 0 ? -1 : 1;
  }
  // Every counted activity has ended by the last event, so the rest of the window is idle.
  idle += event_cycles - cursor;
  return {send, receive, simultaneous, partner_busy, idle};
}

}  // namespace ostrel_profile

#include "ostrel_profile/exchange_roles.h"

#include <algorithm>
#include <array>
#include <memory>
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

// Sorts packed events by time; events of one time may end up in any order. Large lists take a
// radix sort over the 32 bits of the time, whose cost does not depend on how the times are
// spread: a comparison sort runs markedly faster on the many equal times of a short window than
// on the distinct times of a long one. Digits of 8 bits keep each pass's 256 write positions in
// the first-level cache, so scattering distinct times costs little more than copying equal ones.
// The scratch buffer is left uninitialised, as every slot is written before it is read.
void sort_events(std::vector<std::uint64_t>& events) {
  constexpr std::size_t kRadixFrom = 1 << 14;
  if (events.size() < kRadixFrom) {
    std::ranges::sort(events);
    return;
  }
  constexpr unsigned kDigitBits = 8;
  constexpr std::uint64_t kDigitMask = (std::uint64_t{1} << kDigitBits) - 1;
  // An even number of passes leaves the sorted events where they started.
  constexpr unsigned kPasses = 4;
  static_assert(kPasses % 2 == 0 && kPasses * kDigitBits == 32);
  const auto scratch = std::make_unique_for_overwrite<std::uint64_t[]>(events.size());
  std::uint64_t* from = events.data();
  std::uint64_t* to = scratch.get();
  // Every digit's counts in one read of the events, so each pass reads them only to move them.
  std::array<std::array<std::size_t, kDigitMask + 1>, kPasses> starts{};
  for (const std::uint64_t event : events) {
    for (unsigned pass = 0; pass < kPasses; ++pass)
      ++starts[pass][(event >> (kTimeShift + pass * kDigitBits)) & kDigitMask];
  }
  for (unsigned pass = 0; pass < kPasses; ++pass) {
    std::size_t position = 0;
    for (auto& start : starts[pass]) position += std::exchange(start, position);
    const unsigned shift = kTimeShift + pass * kDigitBits;
    // The analyser cannot tell that the pass before wrote every element of the scratch list.
    for (std::size_t i = 0; i < events.size(); ++i)
      // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
      to[starts[pass][(from[i] >> shift) & kDigitMask]++] = from[i];
    std::swap(from, to);
  }
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles) {
  return out << "ExchangeRoleCycles { send: " << cycles.send() << ", receive: " << cycles.receive()
             << ", simultaneous: " << cycles.simultaneous()
             << ", partner_busy: " << cycles.partner_busy() << ", idle: " << cycles.idle() << " }";
}

namespace {

// The sweep over the activities of one step, whichever form holds them: `activities[i]` gives
// activity i as a record.
template <typename Activities>
ExchangeRoleCycles sweep(const Activities& activities, std::uint64_t event_cycles) {
  std::vector<std::uint64_t> events;
  events.reserve(2 * activities.size());
  for (std::size_t i = 0; i < activities.size(); ++i) {
    const ProfileExchangeActivity activity = activities[i];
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

  // The cycles between consecutive events are added to the counter of the set of roles active
  // over them, without a branch, so a sweep costs the same per event whether times are spread
  // over billions of cycles or pile up on a few; the roles' totals are read off the sets at the
  // end.
  constexpr std::size_t kSend = 1;
  constexpr std::size_t kReceive = 2;
  constexpr std::size_t kPartnerBusy = 4;
  std::array<std::uint64_t, 8> cycles_by_roles{};
  std::array<std::int32_t, 3> depth{};
  std::size_t active = 0;
  std::uint64_t cursor = 0;
  for (const std::uint64_t event : events) {
    const std::uint64_t time = event >> kTimeShift;
    cycles_by_roles[active] += time - cursor;
    cursor = time;
    const std::size_t role = (event >> kRoleShift) & 3;
    depth[role] += (event & kEndBit) != 0 ? -1 : 1;
    active = static_cast<std::size_t>(depth[0] > 0) | static_cast<std::size_t>(depth[1] > 0) << 1 |
             static_cast<std::size_t>(depth[2] > 0) << 2;
  }
  // Every counted activity has ended by the last event, so the rest of the window is idle.
  cycles_by_roles[0] += event_cycles - cursor;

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

}  // namespace

ExchangeRoleCycles exchange_role_cycles(std::span<const ProfileExchangeActivity> activities,
                                        std::uint64_t event_cycles) {
  return sweep(activities, event_cycles);
}

ExchangeRoleCycles sample_role_cycles(const ostrel_table::ProfileTable& table, std::uint64_t row) {
  return sweep(table.activities(row), table.columns().exchange_event_cycles[row]);
}

}  // namespace ostrel_profile

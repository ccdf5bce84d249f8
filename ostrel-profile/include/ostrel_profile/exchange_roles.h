// Exchange role accounting: over a window of cycles, how many a step spent sending, receiving,
// doing both at once, with its partner busy, and idle. An event sweep; its cost grows with the
// number of activities, never with the window.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

using ostrel_package::ProfileExchangeActivity;

/// Window cycles per role. The counts overlap: a simultaneous cycle also counts as send and as
/// receive, a partner-busy cycle may count in any other role; only `idle` excludes the rest.
class ExchangeRoleCycles {
 public:
  ExchangeRoleCycles() = default;
  ExchangeRoleCycles(std::uint64_t send, std::uint64_t receive, std::uint64_t simultaneous,
                     std::uint64_t partner_busy, std::uint64_t idle) noexcept
      : send_(send),
        receive_(receive),
        simultaneous_(simultaneous),
        partner_busy_(partner_busy),
        idle_(idle) {}

  [[nodiscard]] std::uint64_t send() const noexcept { return send_; }
  [[nodiscard]] std::uint64_t receive() const noexcept { return receive_; }
  [[nodiscard]] std::uint64_t simultaneous() const noexcept { return simultaneous_; }
  [[nodiscard]] std::uint64_t partner_busy() const noexcept { return partner_busy_; }
  [[nodiscard]] std::uint64_t idle() const noexcept { return idle_; }

  friend bool operator==(const ExchangeRoleCycles&, const ExchangeRoleCycles&) = default;

 private:
  std::uint64_t send_ = 0;
  std::uint64_t receive_ = 0;
  std::uint64_t simultaneous_ = 0;
  std::uint64_t partner_busy_ = 0;
  std::uint64_t idle_ = 0;
};

/// Writes "ExchangeRoleCycles { send: 4, receive: 5, simultaneous: 2, partner_busy: 0, idle: 3 }".
std::ostream& operator<<(std::ostream& out, const ExchangeRoleCycles& cycles);

/// Returns the role cycles of `activities` over the window [0, `event_cycles`). Intervals are cut
/// at the window's end; empty and reversed ones count nothing. An activity ending at cycle t and
/// one starting at t never overlap.
[[nodiscard]] ExchangeRoleCycles exchange_role_cycles(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles);

/// Returns the role cycles of `activities` over the cycles [`from_cycle`, `to_cycle`) of their
/// window alone: each count is that of `exchange_role_cycles` over a window of `to_cycle` cycles,
/// less what falls before `from_cycle`; `idle` plus the cycles with any activity add up to
/// `to_cycle` − `from_cycle` (0 when `to_cycle` is not above `from_cycle`).
[[nodiscard]] ExchangeRoleCycles exchange_role_cycles_between(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t from_cycle,
    std::uint64_t to_cycle);

/// Returns the role cycles of sample `row` of `table`: its step's activities over its step's
/// `exchange_event_cycles`, as for the records.
[[nodiscard]] ExchangeRoleCycles sample_role_cycles(const ostrel_table::ProfileTable& table,
                                                    std::uint64_t row);

/// Returns the role cycles of sample `row` of `table` over the cycles [`from_cycle`, `to_cycle`)
/// of its step's window, that window ending at `exchange_event_cycles` as always.
[[nodiscard]] ExchangeRoleCycles sample_role_cycles(const ostrel_table::ProfileTable& table,
                                                    std::uint64_t row, std::uint64_t from_cycle,
                                                    std::uint64_t to_cycle);

/// One stretch of an exchange step's window in which the same roles are active.
struct RoleStretch {
  std::uint64_t start = 0;  ///< window cycles, from the step's start
  std::uint64_t end = 0;
  std::uint8_t roles = 0;  ///< bit `1 << kind` for each active `ExchangeActivityKind`

  friend bool operator==(const RoleStretch&, const RoleStretch&) = default;
};

/// Writes "RoleStretch { start: 2, end: 6, roles: 3 }".
std::ostream& operator<<(std::ostream& out, const RoleStretch& stretch);

/// Returns the stretches of the window [0, `event_cycles`) in which some activity of
/// `activities` is active, in order, each as long as its set of roles stays the same (touching
/// stretches of one set are one). Activities are cut exactly as `exchange_role_cycles` counts
/// them, so the stretches holding a role add up to that role's cycles and the rest of the window
/// is `idle`. Costs n log n in the activities, however they overlap.
[[nodiscard]] std::vector<RoleStretch> role_stretches(
    std::span<const ProfileExchangeActivity> activities, std::uint64_t event_cycles);

/// Returns the role stretches of sample `row` of `table`, over its step's
/// `exchange_event_cycles`, as for the records.
[[nodiscard]] std::vector<RoleStretch> sample_role_stretches(
    const ostrel_table::ProfileTable& table, std::uint64_t row);

}  // namespace ostrel_profile

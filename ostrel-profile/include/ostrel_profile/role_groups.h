// Exchange role accounting per group: the role cycles of every sample a query matches, summed per
// group as the query names its groups, and in total, over each step's exchange window or the part
// of it inside the query's window. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/query_definition.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

/// The role cycles of one group of samples.
struct RoleGroup {
  std::string name;
  std::uint64_t sample_count = 0;
  /// The steps' exchange windows (`exchange_event_cycles` each) added up, each cut to the part
  /// inside the query's window: the cycles the roles are counted over.
  std::uint64_t window_cycles = 0;
  ExchangeRoleCycles cycles;  ///< overlapping counts, as `exchange_role_cycles` gives them
  /// The group's dimensions, as a query's groups have them; none for the total.
  std::map<std::string, std::string> dimensions;

  friend bool operator==(const RoleGroup&, const RoleGroup&) = default;
};

/// The role cycles of a window split so that every cycle counts once: the five add up to the
/// window. A cycle with both a send and a receive is `send_and_receive` whether or not the
/// partner is busy; `partner_busy_only` counts the cycles with no send or receive of the tile's
/// own but a busy partner.
struct ExclusiveRoleCycles {
  std::uint64_t send_only = 0;
  std::uint64_t receive_only = 0;
  std::uint64_t send_and_receive = 0;
  std::uint64_t partner_busy_only = 0;
  std::uint64_t idle = 0;

  friend bool operator==(const ExclusiveRoleCycles&, const ExclusiveRoleCycles&) = default;
};

/// Returns the exclusive split of `cycles`, counted over a window of `window_cycles` cycles (the
/// window the counts were taken over, so that `idle` plus the cycles with any activity make it).
[[nodiscard]] ExclusiveRoleCycles exclusive_role_cycles(const ExchangeRoleCycles& cycles,
                                                        std::uint64_t window_cycles) noexcept;

/// The role cycles of one query, per group and in total.
struct RoleGroups {
  std::vector<RoleGroup> groups;  ///< ascending by name, byte-wise; each name once
  RoleGroup total;                ///< every matched sample; named "total"

  friend bool operator==(const RoleGroups&, const RoleGroups&) = default;
};

/// Returns the role cycles of the samples of `table` that `query` matches (`visit_matches`),
/// summed per group under `query.group_by` and in total. Each sample counts its step's
/// activities over its step's exchange window, which starts where the sample starts on the
/// common axis; with a `query.window`, only the window's cycles inside it. Without a window the
/// crop of the initial entry span cuts no step's window: it only places the samples. Ordering and
/// limits of `query` play no part.
[[nodiscard]] RoleGroups role_groups(const ostrel_table::ProfileTable& table, const Query& query);
/// Returns the role cycles of the matched samples of tiles [`first_tile`, `end_tile`) of `table`,
/// placed as in the whole table: `role_groups(table, query)` of those tiles alone. Merging the
/// results of neighbouring stretches with `merge_role_groups` gives that of the stretches
/// together, so that stretches may be counted side by side (see `worthwhile_sample_stretches`).
[[nodiscard]] RoleGroups role_groups(const ostrel_table::ProfileTable& table, const Query& query,
                                     std::size_t first_tile, std::size_t end_tile);
/// Adds the role cycles of `later` into `into`, group by group of one name, and the totals.
void merge_role_groups(RoleGroups& into, RoleGroups&& later);
/// Returns the role cycles of `report`, equal to those of its table: the report is first turned
/// into a table (`table_from_report`), which costs about one table's time and memory beside the
/// report; hold a table to ask often.
[[nodiscard]] RoleGroups role_groups(const ostrel_package::ProfileReport& report,
                                     const Query& query);

}  // namespace ostrel_profile

// Comparing two profiles: one query's groups on both sides, joined by name, and how each group's
// cycles, sample count and cycle distribution moved. Pure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/query.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

/// One value of a group, on the base side and on the new side.
struct Change {
  std::uint64_t base = 0;
  std::uint64_t current = 0;

  /// Returns `current` − `base`, saturated to the range of a signed 64-bit number.
  [[nodiscard]] std::int64_t difference() const noexcept;
  /// Returns `current` ÷ `base`; absent when `base` is 0.
  [[nodiscard]] std::optional<double> ratio() const noexcept;

  friend bool operator==(const Change&, const Change&) = default;
};

/// Where a group was found.
enum class Presence : std::uint8_t {
  Both = 0,
  Added = 1,    ///< only in the new profile; its base values are 0
  Removed = 2,  ///< only in the base profile; its new values are 0
};

/// One group of the comparison.
struct GroupDiff {
  std::string name;
  Presence presence = Presence::Both;
  Change phase_cycles;
  Change work_cycles;
  Change sample_count;
  Change p50_cycles;
  Change p95_cycles;
  Change maximum_cycles;
  /// The group's dimensions, as the query's groups have them (from the base side where both
  /// have the group).
  std::map<std::string, std::string> dimensions;

  friend bool operator==(const GroupDiff&, const GroupDiff&) = default;
};

/// Returns "added", "removed", "unchanged" (in both, every value equal) or "changed".
[[nodiscard]] std::string_view status_text(const GroupDiff& group) noexcept;

/// Returns the group's value that `sort_by` orders by: phase cycles for `Name`.
[[nodiscard]] const Change& sort_value(const GroupDiff& group, SortBy sort_by);

/// The comparison of two query reports.
struct ProfileDiff {
  QueryReport base;     ///< its `groups` and `samples` left empty
  QueryReport current;  ///< its `groups` and `samples` left empty
  SortBy sort_by = SortBy::PhaseCycles;
  std::vector<GroupDiff> groups;

  friend bool operator==(const ProfileDiff&, const ProfileDiff&) = default;
};

/// Returns `base` and `current` joined by group name: groups of both first become one entry,
/// the others are added or removed. The entries are ordered by the largest absolute change in the
/// value `sort_by` names, ties and `SortBy::Name` by name ascending byte-wise, and cut to `limit`.
/// The two reports should come from one query without a group limit, or a group cut on one side
/// only would read as added or removed.
[[nodiscard]] ProfileDiff diff_query_reports(const QueryReport& base, const QueryReport& current,
                                             SortBy sort_by, std::optional<std::uint64_t> limit);

/// Returns the query `diff_profiles` asks of each side for `query`: the same, without its group
/// limit and with no samples listed. A caller that answers it its own way (on threads, say) and
/// joins the answers with `diff_query_reports`, `query`'s sort and limit, gets `diff_profiles`'s
/// comparison.
[[nodiscard]] Query side_query(const Query& query);

/// Returns the comparison of `base` and `current` under `query`: its filters, grouping and axis
/// on both sides, its sort and its group limit applied to the joined groups (a limit on each side
/// would make a group that fell below one side's cut read as added or removed). No samples are
/// listed.
[[nodiscard]] ProfileDiff diff_profiles(const ostrel_table::ProfileTable& base,
                                        const ostrel_table::ProfileTable& current,
                                        const Query& query);
/// Returns the comparison of two reports, equal to that of their tables: the reports are first
/// turned into tables (`table_from_report`), which costs about one table's time and memory beside
/// each report; hold tables to compare often.
[[nodiscard]] ProfileDiff diff_profiles(const ostrel_package::ProfileReport& base,
                                        const ostrel_package::ProfileReport& current,
                                        const Query& query);

}  // namespace ostrel_profile

// One query over many profiles, in steps that can run in many processes: a partial result per
// profile (its own answer, and per group its sample durations), a merge of two partials, and the
// report of a partial: every profile's groups, and per group across profiles the totals and the
// exact 50th and 95th percentiles and maximum of the sample durations. Any split of the profiles,
// merged in any order, gives the same report. Partials travel as bytes. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/calibration_partial.h"
#include "ostrel_profile/query.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

/// One profile's answer in a fleet query: the profile's position in the caller's list, its name,
/// and the answer `query` gives over it, without the sample list.
struct ProfileQueryResult {
  std::uint64_t position = 0;
  std::string name;
  QueryReport report;

  friend bool operator==(const ProfileQueryResult&, const ProfileQueryResult&) = default;
};

/// One group's matching samples over some profiles; durations are the clipped ones the query
/// summarises, ascending by cycles, each value once.
struct FleetGroupDurations {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::uint64_t profile_count = 0;  ///< profiles with at least one sample in the group
  std::uint64_t work_cycles = 0;
  std::vector<CycleCount> durations;

  friend bool operator==(const FleetGroupDurations&, const FleetGroupDurations&) = default;
};

/// A fleet query over some of the profiles. The default holds no profile and merges with any
/// partial to that partial.
class FleetQueryPartial {
 public:
  FleetQueryPartial() = default;

  /// Ascending by position.
  [[nodiscard]] std::span<const ProfileQueryResult> profiles() const noexcept { return profiles_; }
  /// Every group any profile matched, ascending by name byte-wise.
  [[nodiscard]] std::span<const FleetGroupDurations> groups() const noexcept { return groups_; }

  friend bool operator==(const FleetQueryPartial&, const FleetQueryPartial&) = default;

 private:
  friend struct FleetQueryPartialAccess;

  std::vector<ProfileQueryResult> profiles_;
  std::vector<FleetGroupDurations> groups_;
};

/// One group across the profiles of a fleet query.
struct FleetGroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::uint64_t profile_count = 0;
  std::uint64_t sample_count = 0;
  std::uint64_t work_cycles = 0;
  std::uint32_t p50_cycles = 0;  ///< `percentile` 50 of every sample's duration
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;

  friend bool operator==(const FleetGroupSummary&, const FleetGroupSummary&) = default;
};

/// The answer to a fleet query.
struct FleetQueryReport {
  std::vector<ProfileQueryResult> profiles;  ///< ascending by position
  std::vector<FleetGroupSummary> groups;     ///< every group, ascending by name byte-wise

  friend bool operator==(const FleetQueryReport&, const FleetQueryReport&) = default;
};

/// Returns the partial of one profile at `position` named `name`. The profile's own answer
/// follows the query's grouping, order and limit; the totals cover every group whatever the
/// limit. No sample list is kept, whatever the query's `sample_limit`.
[[nodiscard]] FleetQueryPartial fleet_query_partial(const ostrel_table::ProfileTable& table,
                                                    const Query& query, std::uint64_t position,
                                                    std::string name);
[[nodiscard]] FleetQueryPartial fleet_query_partial(const ProfileReport& report, const Query& query,
                                                    std::uint64_t position, std::string name);

/// Returns the partial of the profiles of both; commutative and associative as long as no
/// position is in both.
[[nodiscard]] FleetQueryPartial merge_fleet_query_partials(FleetQueryPartial left,
                                                           FleetQueryPartial right);

/// Returns the report of the partial's profiles.
[[nodiscard]] FleetQueryReport fleet_query_report(const FleetQueryPartial& partial);

/// The byte form of a partial, versioned and check-summed.
[[nodiscard]] std::vector<std::byte> write_fleet_query_partial(const FleetQueryPartial& partial);

/// The refusal of a byte string that is not a fleet query partial this version writes.
inline constexpr std::string_view kNotAFleetQueryPartial =
    "not a fleet query partial of this version, or a damaged one";

/// Returns the partial `bytes` hold, or `kNotAFleetQueryPartial` for any other byte string.
[[nodiscard]] std::expected<FleetQueryPartial, std::string_view> read_fleet_query_partial(
    std::span<const std::byte> bytes);

}  // namespace ostrel_profile

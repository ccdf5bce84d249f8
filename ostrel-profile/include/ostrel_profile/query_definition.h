// What a query asks for: its filters, grouping, ordering and limits, and the predicate that
// decides whether one placed sample passes the filters. Pure; `matches_query` allocates nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/timeline.h"

namespace ostrel_profile {

using ostrel_package::CycleSample;
using ostrel_package::ProfileStepKind;

/// How matching samples are grouped into summaries.
enum class GroupBy : std::uint8_t {
  Kind = 0,
  Kernel = 1,
  Operation = 2,
  Phase = 3,  ///< phase and epoch together
  Tile = 4,
  Metadata = 5,  ///< the value of the entry named by `Query::metadata_key`
};

/// The primary key of the group order; ties fall to `first_offset`, then the name.
enum class SortBy : std::uint8_t {
  PhaseCycles = 0,    ///< largest first
  WorkCycles = 1,     ///< largest first
  MaximumCycles = 2,  ///< largest first
  Samples = 3,        ///< largest first
  Name = 4,           ///< ascending, byte-wise
};

/// One condition on a step's metadata: some entry named `name`, with `value` when it is given.
struct MetadataFilter {
  std::string name;
  std::optional<std::string> value;

  friend bool operator==(const MetadataFilter&, const MetadataFilter&) = default;
};

/// The parameters of one query. `Query{}` matches every sample, groups by kernel, orders groups by
/// phase cycles, keeps them all, lists no samples and crops the initial entry span.
struct Query {
  GroupBy group_by = GroupBy::Kernel;
  SortBy sort_by = SortBy::PhaseCycles;
  std::optional<ProfileStepKind> kind;
  std::optional<std::string> kernel;  ///< exact; the empty text matches steps without a kernel
  std::optional<std::string> operation_contains;
  std::set<std::uint32_t> tiles;            ///< physical tiles; empty means all
  std::set<std::uint32_t> phases;           ///< empty means all; the epoch plays no part
  std::vector<MetadataFilter> metadata;     ///< every one must hold
  std::optional<std::string> metadata_key;  ///< for `GroupBy::Metadata`; absent reads as ""
  std::optional<std::uint64_t> at_offset;   ///< only samples running at this offset
  bool shared_clock = false;                ///< true: no crop of the initial entry span
  std::optional<std::uint64_t> limit;       ///< at most this many groups, after ordering
  std::uint64_t sample_limit = 0;           ///< at most this many listed samples
  /// Only the part of each sample inside this stretch of the common axis counts: a sample
  /// outside it matches nothing, one that straddles its edges is cut to them, so that its
  /// offset, duration and every group total count only cycles inside. Absent: the whole axis.
  std::optional<CycleWindow> window;

  friend bool operator==(const Query&, const Query&) = default;
};

/// Returns true when the sample passes every filter of `query`: kind, kernel, operation, tile,
/// phase, time and metadata, tried in that order. The sample covers [`offset`, `offset` +
/// `sample_duration`) on the common axis; text comparisons are exact and byte-wise.
[[nodiscard]] bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                                 std::uint64_t offset, std::uint32_t sample_duration) noexcept;

}  // namespace ostrel_profile

// Groups of matching samples: how a sample's group is named, what a group's summary reports,
// and the order of the summaries.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel_package/profile.h"
#include "ostrel_profile/query_definition.h"

namespace ostrel_profile {

/// One group of a query report. Offsets are on the common time axis.
struct GroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::uint64_t sample_count = 0;
  std::uint64_t tile_count = 0;    ///< distinct physical tiles
  std::uint64_t phase_count = 0;   ///< distinct (phase, epoch) pairs
  std::uint64_t phase_cycles = 0;  ///< cycles in which at least one sample of the group ran
  double phase_ms = 0.0;
  std::uint64_t work_cycles = 0;      ///< all samples' cycles added up, overlaps counted in full
  double average_active_tiles = 0.0;  ///< work ÷ phase cycles; 0.0 when phase cycles are 0
  double mean_cycles = 0.0;
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint64_t first_offset = 0;  ///< earliest start
  std::uint64_t last_offset = 0;   ///< latest end, not the start of the last sample

  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

/// Scratch space for a group name that is formatted rather than taken from the sample; large
/// enough for "phase 4294967295/4294967295".
using GroupNameBuffer = std::array<char, 32>;

/// The name of the kernel group of samples without a kernel.
inline constexpr std::string_view kNoKernelGroup = "(no kernel)";

/// The name of the group of the samples without the metadata entry a query groups by.
inline constexpr std::string_view kMissingValueGroup = "(missing)";

namespace detail {
/// `group_name` for the groupings whose names are made rather than found in the sample.
[[nodiscard]] std::string_view made_group_name(const Query& query, std::uint32_t tile,
                                               const CycleSample& sample,
                                               GroupNameBuffer& scratch) noexcept;
}  // namespace detail

/// Returns the name of the sample's group under `query.group_by`, without allocating: a view of
/// the sample's own text, of a constant, or of `scratch`. Valid while those live unchanged.
/// Inline, as a query names every sample it matches.
[[nodiscard]] inline std::string_view group_name(const Query& query, std::uint32_t tile,
                                                 const CycleSample& sample,
                                                 GroupNameBuffer& scratch) noexcept {
  switch (query.group_by) {
    case GroupBy::Kernel:
      return sample.step.kernel.empty() ? kNoKernelGroup : std::string_view(sample.step.kernel);
    case GroupBy::Operation:
      return sample.step.operation;
    default:
      return detail::made_group_name(query, tile, sample, scratch);
  }
}

/// Returns the sample's group name and dimensions under `query.group_by` (and, for `Metadata`,
/// `query.metadata_key`; absent reads as the empty name). Kernel groups name an empty kernel
/// "(no kernel)"; metadata groups name a sample without the entry "(missing)". A `group_by`
/// outside the enumeration names every sample "" and gives no dimensions.
[[nodiscard]] std::pair<std::string, std::map<std::string, std::string>> group_key(
    const Query& query, std::uint32_t tile, const CycleSample& sample);

/// Returns the number of positions covered by at least one half-open (start, end) interval.
/// Touching intervals join; an interval whose end is not after its start covers nothing.
[[nodiscard]] std::uint64_t union_length(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals);

/// Returns the element of the ascending `sorted` at index ((size − 1) × `percentage`) ÷ 100,
/// truncated: the nearest rank at or below, never an interpolation. 0 when `sorted` is empty.
/// A `percentage` above 100 reads as 100.
[[nodiscard]] std::uint32_t percentile(std::span<const std::uint32_t> sorted,
                                       std::uint64_t percentage) noexcept;

/// Returns how `left` orders against `right`: by the key `sort_by` names, then the smaller
/// `first_offset`, then the name ascending byte-wise. Names are unique in one query, so this is
/// a total order of its groups.
[[nodiscard]] std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                                  const GroupSummary& right) noexcept;

}  // namespace ostrel_profile

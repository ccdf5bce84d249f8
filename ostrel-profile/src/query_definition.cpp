#include "ostrel_profile/query_definition.h"

#include <algorithm>
#include <limits>

namespace ostrel_profile {

namespace {

bool satisfies(const MetadataFilter& filter, const ostrel_package::ProfileStep& step) noexcept {
  return std::ranges::any_of(step.metadata, [&](const ostrel_package::ProfileMetadata& entry) {
    return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
  });
}

}  // namespace

bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) noexcept {
  const auto& step = sample.step;
  if (query.kind && *query.kind != ostrel_package::kind_of(sample)) return false;
  if (query.kernel && step.kernel != *query.kernel) return false;
  if (query.operation_contains &&
      step.operation.find(*query.operation_contains) == std::string::npos) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  if (!query.phases.empty() && !query.phases.contains(step.phase)) return false;
  if (query.at_offset) {
    const std::uint64_t at = *query.at_offset;
    const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - sample_duration
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : offset + sample_duration;
    if (at < offset || at >= end) return false;
  }
  return std::ranges::all_of(query.metadata,
                             [&](const MetadataFilter& filter) { return satisfies(filter, step); });
}

}  // namespace ostrel_profile

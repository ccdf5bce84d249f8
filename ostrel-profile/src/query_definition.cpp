/*
 * Decides whether one recorded sample passes a query, testing filter after filter and stopping at
 * the first that fails; an unset kind and an empty tile or phase set reject nothing.
 */
#include "ostrel_profile/query_definition.h"

#include "matching.h"

namespace ostrel_profile {

bool matches_query(const Query& query, std::uint32_t tile, const CycleSample& sample,
                   std::uint64_t offset, std::uint32_t sample_duration) noexcept {
  const auto& step = sample.step;
  if (query.kind && *query.kind != ostrel_package::kind_of(sample)) return false;
  if (!detail::kernel_passes(query, step.kernel)) return false;
  if (!detail::operation_passes(query, step.operation)) return false;
  if (!query.tiles.empty() && !query.tiles.contains(tile)) return false;
  if (!query.phases.empty() && !query.phases.contains(step.phase)) return false;
  // The scan passes the placement already clipped to the query's window, not the sample's raw
  // cycles.
  if (!detail::time_passes(query, offset, sample_duration)) return false;
  // Entries are read by index through callbacks that return views, so the check does not depend on
  // how they are stored.
  return detail::metadata_passes(
      query, step.metadata.size(),
      [&](std::size_t i) -> std::string_view { return step.metadata[i].name; },
      [&](std::size_t i) -> std::string_view { return step.metadata[i].value; });
}

}  // namespace ostrel_profile

// The filters of a query on the texts of one step, for any form of profile: the records test them
// per sample, a table once per distinct text or metadata list. One home, so both forms agree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string_view>

#include "ostrel_profile/query_definition.h"

namespace ostrel_profile::detail {

[[nodiscard]] inline bool kernel_passes(const Query& query, std::string_view kernel) noexcept {
  return !query.kernel || kernel == *query.kernel;
}

[[nodiscard]] inline bool operation_passes(const Query& query,
                                           std::string_view operation) noexcept {
  return !query.operation_contains ||
         operation.find(*query.operation_contains) != std::string_view::npos;
}

/// Whether the half-open [`offset`, `offset` + `sample_duration`) passes the time filter.
[[nodiscard]] inline bool time_passes(const Query& query, std::uint64_t offset,
                                      std::uint32_t sample_duration) noexcept {
  if (!query.at_offset) return true;
  const std::uint64_t at = *query.at_offset;
  const std::uint64_t end = offset > std::numeric_limits<std::uint64_t>::max() - sample_duration
                                ? std::numeric_limits<std::uint64_t>::max()
                                : offset + sample_duration;
  return offset <= at && at < end;
}

/// Whether a step's metadata passes every metadata filter: `size` entries, entry i being
/// (`name(i)`, `value(i)`) as text.
template <typename Name, typename Value>
[[nodiscard]] bool metadata_passes(const Query& query, std::size_t size, Name&& name,
                                   Value&& value) {
  return std::ranges::all_of(query.metadata, [&](const MetadataFilter& filter) {
    for (std::size_t i = 0; i < size; ++i) {
      if (name(i) == filter.name && (!filter.value || value(i) == *filter.value)) return true;
    }
    return false;
  });
}

/// Returns the value of the first of `size` entries named `key`, or "(missing)".
template <typename Name, typename Value>
[[nodiscard]] std::string_view first_value(std::string_view key, std::size_t size, Name&& name,
                                           Value&& value) {
  for (std::size_t i = 0; i < size; ++i) {
    if (name(i) == key) return value(i);
  }
  return "(missing)";
}

}  // namespace ostrel_profile::detail

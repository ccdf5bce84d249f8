// A group's name and dimensions from the fields of one step that a grouping reads, whatever form
// the profile is in; the records and the table name their groups through this one function.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel_profile/grouping.h"
#include "ostrel_profile/query_definition.h"

namespace ostrel_profile::detail {

/// What a grouping may read of one step. `metadata_value` is the value of the first entry named
/// by the query's metadata key, or "(missing)"; it is read only when grouping by metadata.
struct GroupFields {
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string_view kernel;
  std::string_view operation;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view metadata_value;
};

/// The name of the missing-entry metadata group.
inline constexpr std::string_view kMissingValue = kMissingValueGroup;

[[nodiscard]] inline std::string_view metadata_key(const Query& query) noexcept {
  return query.metadata_key ? std::string_view(*query.metadata_key) : std::string_view();
}

/// Returns the group's name, a view of `fields`' texts, of a constant or of `scratch`.
[[nodiscard]] std::string_view name_of_group(const Query& query, std::uint32_t tile,
                                             const GroupFields& fields,
                                             GroupNameBuffer& scratch) noexcept;

/// Returns the group's owned name and dimensions.
[[nodiscard]] std::pair<std::string, std::map<std::string, std::string>> key_of_group(
    const Query& query, std::uint32_t tile, const GroupFields& fields);

}  // namespace ostrel_profile::detail

// A group's dimensions as CSV columns of their own, one per dimension key, so that a spreadsheet
// or a data frame reads a tile or a phase as a number rather than parsing it out of a name.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_profile/query_definition.h"

namespace ostrel_cli {

/// Returns the dimension keys of the groups of `group_by`, in the order their columns come:
/// "phase", "epoch" for phases; "physicalTile" for tiles; "metadataKey", "metadataValue" for
/// metadata; none for kinds, kernels and operations, whose name is their only value.
[[nodiscard]] std::vector<std::string_view> dimension_columns(ostrel_profile::GroupBy group_by);

/// Returns the cells of `dimensions` under the columns of `group_by`, empty where a key is absent.
[[nodiscard]] std::vector<std::string> dimension_cells(
    ostrel_profile::GroupBy group_by, const std::map<std::string, std::string>& dimensions);

}  // namespace ostrel_cli

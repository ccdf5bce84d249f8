/*
 * Maps a grouping to its dimension keys and looks those keys up in a group's dimensions, so that a
 * CSV header and its rows, built from the same grouping, line up.
 */
#include "group_columns.h"

namespace ostrel_cli {

std::vector<std::string_view> dimension_columns(ostrel_profile::GroupBy group_by) {
  using ostrel_profile::GroupBy;
  switch (group_by) {
    case GroupBy::Phase:
      return {"phase", "epoch"};
    case GroupBy::Tile:
      return {"physicalTile"};
    case GroupBy::Metadata:
      return {"metadataKey", "metadataValue"};
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
  }
  return {};
}

std::vector<std::string> dimension_cells(ostrel_profile::GroupBy group_by,
                                         const std::map<std::string, std::string>& dimensions) {
  std::vector<std::string> cells;
  for (const std::string_view key : dimension_columns(group_by)) {
    const auto found = dimensions.find(std::string(key));
    // A missing key still takes up its cell: phase dimensions holding only epoch 3 give an empty
    // cell and then "3", so no later column shifts.
    cells.push_back(found == dimensions.end() ? std::string() : found->second);
  }
  return cells;
}

}  // namespace ostrel_cli

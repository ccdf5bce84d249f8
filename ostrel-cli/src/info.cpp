/*
 * Turns the counts and tile lists of a Misreadings into sentences for a person. Four kinds are
 * tested in a fixed order, each adding at most one sentence, so the warnings come in the same
 * order for every profile. Both tile lists pass through one helper that cuts long ones. Nothing is
 * printed or kept here: the caller decides where the strings go.
 */
#include "info.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "ostrel_profile/grouping.h"

namespace ostrel_cli {

namespace {

using ostrel_profile::kFactsListLength;
using ostrel_profile::kMissingValueGroup;
using ostrel_profile::Misreadings;

// Names the first `kFactsListLength` tiles of `tiles`, and how many more there are.
std::string tile_list(const std::vector<std::uint32_t>& tiles) {
  std::string text;
  for (std::size_t i = 0; i < std::min(tiles.size(), kFactsListLength); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(tiles[i]);
  }
  // Strictly more: a list of exactly `kFactsListLength` tiles is already named whole, and one with
  // three more ends in " and 3 more".
  if (tiles.size() > kFactsListLength) {
    text += " and " + std::to_string(tiles.size() - kFactsListLength) + " more";
  }
  return text;
}

}  // namespace

std::vector<std::string> warnings(const Misreadings& misreadings) {
  std::vector<std::string> found;
  if (!misreadings.repeated_tiles.empty()) {
    found.push_back("physical tiles listed more than once: " +
                    tile_list(misreadings.repeated_tiles) + "; their samples count as one tile's");
  }
  // Offsets that wrap at 2^32 cannot tell 2^32 + 100 cycles from 100, so such a sample lands on an
  // earlier one.
  if (!misreadings.folding_tiles.empty()) {
    found.push_back("tiles whose samples reach 2^32 cycles past the common origin: " +
                    tile_list(misreadings.folding_tiles) +
                    "; the counter's wrap-aware offsets fold their later samples onto earlier "
                    "ones");
  }
  // The count picks verb and pronoun too: "1 sample names its", "2 samples name their".
  if (misreadings.kernels_named_as_none != 0) {
    found.push_back(
        std::to_string(misreadings.kernels_named_as_none) +
        (misreadings.kernels_named_as_none == 1 ? " sample names its" : " samples name their") +
        " kernel \"" + std::string(ostrel_profile::kNoKernelGroup) +
        "\"; grouped by kernel, they share the group of the samples without one");
  }
  if (misreadings.values_named_as_missing != 0) {
    found.push_back(std::to_string(misreadings.values_named_as_missing) +
                    (misreadings.values_named_as_missing == 1 ? " metadata value reads"
                                                              : " metadata values read") +
                    " \"" + std::string(kMissingValueGroup) +
                    "\"; grouped by their entry, their samples share the group of the samples "
                    "without it");
  }
  return found;
}

}  // namespace ostrel_cli

#include "info.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "ostrel_profile/grouping.h"
#include "ostrel_profile/timeline.h"

namespace ostrel_cli {

namespace {

using ostrel_package::CycleSample;
using ostrel_package::TileProfile;

// A run of 2^31 cycles or more reads as an end before the start: no real step lasts that long,
// and the counter's wrap-aware reading puts its end behind it.
bool runs_backward(const CycleSample& sample) noexcept {
  return ostrel_package::duration(sample) > std::uint32_t{std::numeric_limits<std::int32_t>::max()};
}

// Whether the tile's counter passes 0 between its first start and its last end. Distances are
// taken from the first start, wrap-aware; samples listed before it or running backwards would
// read as wraps where there are none, so they are left out.
bool counter_wraps(const TileProfile& tile) noexcept {
  if (tile.samples.empty()) return false;
  const std::uint32_t first = tile.samples.front().start_cycle;
  std::uint64_t last_end = 0;
  for (const auto& sample : tile.samples) {
    if (runs_backward(sample)) continue;
    const auto distance = static_cast<std::int32_t>(sample.start_cycle - first);
    if (distance < 0) continue;
    last_end =
        std::max(last_end, static_cast<std::uint64_t>(distance) + ostrel_package::duration(sample));
  }
  return first + last_end > std::numeric_limits<std::uint32_t>::max();
}

// The name a query gives the group of the samples without the metadata entry it groups by.
constexpr std::string_view kMissingValueGroup = "(missing)";

// Whether the tile's samples, read in order, reach 2^32 cycles past the origin: `skew` is where
// its first sample starts on the axis.
bool folds(const TileProfile& tile, std::uint32_t skew) noexcept {
  if (tile.samples.empty()) return false;
  std::int64_t reach = skew;
  std::uint32_t previous = tile.samples.front().start_cycle;
  for (const auto& sample : tile.samples) {
    reach += static_cast<std::int32_t>(sample.start_cycle - previous);
    previous = sample.start_cycle;
    if (reach >= std::int64_t{1} << 32) return true;
  }
  return false;
}

// Names the first `kInfoListLength` tiles of `tiles`, and how many more there are.
std::string tile_list(const std::vector<std::uint32_t>& tiles) {
  std::string text;
  for (std::size_t i = 0; i < std::min(tiles.size(), kInfoListLength); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(tiles[i]);
  }
  if (tiles.size() > kInfoListLength) {
    text += " and " + std::to_string(tiles.size() - kInfoListLength) + " more";
  }
  return text;
}

}  // namespace

Misreadings find_misreadings(const ostrel_package::ProfileReport& report) {
  Misreadings found;
  const std::uint32_t origin = ostrel_profile::cycle_origin(report);
  std::vector<std::uint32_t> tiles;
  tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    tiles.push_back(tile.physical_tile);
    if (!tile.samples.empty() &&
        folds(tile, std::uint32_t(tile.samples.front().start_cycle - origin))) {
      found.folding_tiles.push_back(tile.physical_tile);
    }
    for (const auto& sample : tile.samples) {
      if (sample.step.kernel == ostrel_profile::kNoKernelGroup) found.kernels_named_as_none += 1;
      for (const auto& entry : sample.step.metadata) {
        if (entry.value == kMissingValueGroup) found.values_named_as_missing += 1;
      }
    }
  }
  std::ranges::sort(tiles);
  for (std::size_t i = 1; i < tiles.size(); ++i) {
    if (tiles[i] == tiles[i - 1] &&
        (found.repeated_tiles.empty() || found.repeated_tiles.back() != tiles[i])) {
      found.repeated_tiles.push_back(tiles[i]);
    }
  }
  std::ranges::sort(found.folding_tiles);
  found.folding_tiles.erase(std::unique(found.folding_tiles.begin(), found.folding_tiles.end()),
                            found.folding_tiles.end());
  return found;
}

std::vector<std::string> warnings(const Misreadings& misreadings) {
  std::vector<std::string> found;
  if (!misreadings.repeated_tiles.empty()) {
    found.push_back("physical tiles listed more than once: " +
                    tile_list(misreadings.repeated_tiles) + "; their samples count as one tile's");
  }
  if (!misreadings.folding_tiles.empty()) {
    found.push_back("tiles whose samples reach 2^32 cycles past the common origin: " +
                    tile_list(misreadings.folding_tiles) +
                    "; the counter's wrap-aware offsets fold their later samples onto earlier "
                    "ones");
  }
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

ProfileInfo profile_info(const ostrel_package::ProfileReport& report, bool shared_clock) {
  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(report, shared_clock);
  ProfileInfo info;
  info.clock_hz = report.clock_hz;
  info.tile_count = report.tiles.size();
  info.sample_count = ostrel_profile::sample_count(report);
  info.origin = axis.origin;
  info.entry_span = ostrel_profile::initial_sample_entry_span(report, axis.origin);
  info.crop = axis.crop;
  info.span_cycles = ostrel_profile::profile_span_cycles(report, axis);
  info.span_ms = ostrel_profile::cycles_to_ms(info.span_cycles, report.clock_hz);

  std::vector<EntrySkew> skews;
  for (const auto& tile : report.tiles) {
    if (tile.samples.empty()) continue;
    info.tiles_with_samples += 1;
    skews.push_back(
        {tile.physical_tile, std::uint32_t(tile.samples.front().start_cycle - axis.origin)});
    if (counter_wraps(tile)) info.wrapping_tiles.push_back(tile.physical_tile);
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const CycleSample& sample = tile.samples[i];
      const auto kind = static_cast<std::size_t>(ostrel_package::kind_of(sample));
      if (kind < info.samples_per_kind.size()) info.samples_per_kind[kind] += 1;
      if (sample.start_cycle == sample.end_cycle) {
        info.zero_length_samples += 1;
      } else if (ostrel_profile::place_sample(sample, axis).sample_duration == 0) {
        info.samples_before_crop += 1;
      }
      if (runs_backward(sample)) {
        info.backward_sample_count += 1;
        if (info.backward_samples.size() < kInfoListLength) {
          info.backward_samples.push_back(
              {tile.physical_tile, i, sample.start_cycle, sample.end_cycle});
        }
      }
    }
  }

  const auto by_size = [](const EntrySkew& left, const EntrySkew& right) {
    return left.cycles != right.cycles ? left.cycles > right.cycles
                                       : left.physical_tile < right.physical_tile;
  };
  const std::size_t kept = std::min(skews.size(), kInfoListLength);
  std::partial_sort(skews.begin(), skews.begin() + static_cast<std::ptrdiff_t>(kept), skews.end(),
                    by_size);
  skews.resize(kept);
  info.largest_entry_skews = std::move(skews);

  info.misreadings = find_misreadings(report);
  std::ranges::sort(info.wrapping_tiles);
  info.wrapping_tiles.erase(std::unique(info.wrapping_tiles.begin(), info.wrapping_tiles.end()),
                            info.wrapping_tiles.end());
  return info;
}

}  // namespace ostrel_cli

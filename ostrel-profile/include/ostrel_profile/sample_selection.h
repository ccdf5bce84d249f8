// The matched samples themselves, chosen and ordered: the longest or the earliest, at most so
// many in all and so many per tile, kernel or phase. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel_profile/query_definition.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

/// The order of chosen samples.
enum class SampleOrder : std::uint8_t {
  Duration = 0,  ///< longest first, then by physical tile, then by offset
  Offset = 1,    ///< earliest first, then by physical tile, then longest first
};

/// What a per-group cap counts samples by.
enum class SampleGroup : std::uint8_t {
  Tile = 0,    ///< the physical tile
  Kernel = 1,  ///< the kernel text, the empty one included
  Phase = 2,   ///< phase and epoch together
};

/// Which matched samples to choose.
struct SampleSelection {
  SampleOrder order = SampleOrder::Duration;
  /// At most `per_limit` samples of each group, the first ones in `order`; absent: no cap.
  std::optional<SampleGroup> per;
  std::uint64_t per_limit = 0;
  std::optional<std::uint64_t> limit;  ///< at most this many in all, after the per-group caps

  friend bool operator==(const SampleSelection&, const SampleSelection&) = default;
};

/// One chosen sample: where it is in the table, and where it lies on the query's axis, cut to
/// the query's window.
struct SelectedSample {
  std::size_t tile = 0;  ///< the tile's index in the table
  std::uint32_t physical_tile = 0;
  std::uint64_t row = 0;  ///< the sample's row in the table's columns
  SamplePlacement placement;

  friend bool operator==(const SelectedSample&, const SelectedSample&) = default;
};

/// The chosen samples, and how many matched before the caps.
struct SelectedSamples {
  std::uint64_t matched_sample_count = 0;
  std::vector<SelectedSample> samples;

  friend bool operator==(const SelectedSamples&, const SelectedSamples&) = default;
};

/// Returns the samples of `table` that `query` matches (its filters and window, as
/// `visit_matches` finds them), ordered by `selection.order`, at most `per_limit` of each group
/// and at most `limit` in all. Samples equal in every key keep table order.
[[nodiscard]] SelectedSamples select_samples(const ostrel_table::ProfileTable& table,
                                             const Query& query, const SampleSelection& selection);

}  // namespace ostrel_profile

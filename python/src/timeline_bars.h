// The bars of a timeline picture: every sample a query matches, clipped to a window of the common
// axis, on the row of its tile. Samples too narrow to see are merged per row and kind, so that
// the bars grow with the rows times the picture's width, never with the samples; the same rule
// as the command's SVG timeline.
#pragma once

#include <cstdint>
#include <vector>

#include "ostrel_profile/query_definition.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_python {

/// Where and how wide the picture is.
struct BarLayout {
  std::uint64_t from = 0;     ///< first cycle of the window
  std::uint64_t to = 1;       ///< end of the window, exclusive, above `from`
  std::uint32_t columns = 1;  ///< pixels across the window, at least 1
  double merge_below = 2.0;   ///< samples narrower than this many pixels are merged
};

/// One bar: a sample, or a run of pixel columns where merged samples of one kind took most
/// cycles. Positions are cycles of the common axis.
struct Bar {
  std::uint32_t row = 0;  ///< index into `TimelineBars::rows`
  std::uint8_t kind = 0;  ///< a `ProfileStepKind`
  bool merged = false;
  double start = 0.0;
  double width = 0.0;
};

struct TimelineBars {
  std::vector<std::uint32_t> rows;  ///< the physical tiles shown, ascending, each once
  std::vector<Bar> bars;            ///< per tile of the table, merged ones first
  std::uint64_t samples = 0;        ///< matched samples with a part in the window
};

/// Returns the bars of the samples of `table` that `query` matches (its filters and
/// `shared_clock`) within the window of `layout`. Rows are the table's tiles, or those of them
/// the query names.
[[nodiscard]] TimelineBars timeline_bars(const ostrel_table::ProfileTable& table,
                                         const ostrel_profile::Query& query,
                                         const BarLayout& layout);

}  // namespace ostrel_python

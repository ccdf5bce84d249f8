// The timeline picture: every visible sample of a report as a bar on its tile's row of the common
// time axis, written as SVG. Streams as it goes; memory grows with the width, the longest tile
// and the threads, never with the report, and the file with the width times the tiles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_profile/query_definition.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_cli {

/// Returns `text` fit for XML character data and attribute values, reading back unchanged: '&',
/// '<', '>', '"' and '\'' as entity references, tab, line feed and carriage return as character
/// references; bytes that are not UTF-8, and characters that XML 1.0 forbids in a document (the
/// other control characters, U+FFFE, U+FFFF), as U+FFFD; everything else as it is.
[[nodiscard]] std::string xml_escaped(std::string_view text);

/// Returns the physical tiles that a picture or a trace of `query` shows, each on a row or
/// thread of its own: the report's tiles, or those of them the query names; ascending, each once.
[[nodiscard]] std::vector<std::uint32_t> tiles_shown(const ostrel_table::ProfileTable& table,
                                                     const ostrel_profile::Query& query);

/// The stretch of the common axis a picture shows: cycles [`from`, `to`).
struct TimelineWindow {
  std::uint64_t from = 0;
  std::uint64_t to = 1;

  friend bool operator==(const TimelineWindow&, const TimelineWindow&) = default;
};

/// Returns the window that `from` and `to` ask for on an axis whose profile spans `span_cycles`:
/// from 0, and up to the span, where they are absent (at least one cycle wide). Refuses a `to`
/// not above `from`, and a `from` at or beyond the span when `to` is absent.
[[nodiscard]] std::expected<TimelineWindow, std::string> timeline_window(
    std::uint64_t span_cycles, std::optional<std::uint64_t> from, std::optional<std::uint64_t> to);

/// What gives a bar its colour.
enum class ColorBy : std::uint8_t {
  Kind = 0,       ///< the four kinds, each in a colour of its own
  Kernel = 1,     ///< the kernels with the most cycles in the window, the others as one
  Operation = 2,  ///< the same by operation
};

/// How the picture is laid out.
struct TimelineLayout {
  std::uint32_t width = 1200;     ///< of the whole picture, labels included, in pixels
  std::uint32_t row_height = 14;  ///< per tile, in pixels, the bar's margins included
  /// Samples narrower than this many pixels are merged. Below two pixels a bar is too thin to
  /// point at, and a profile of thousands of tiles has hundreds of such samples on every row.
  std::uint32_t merge_below = 2;
  ColorBy color_by = ColorBy::Kind;
  static constexpr std::uint32_t kMinimumWidth = 300;
  static constexpr std::uint32_t kMinimumRowHeight = 3;
};

/// The most groups that get a colour of their own when colouring by kernel or operation.
inline constexpr std::size_t kColouredGroups = 9;

/// Tile rows between two repetitions of the axis.
inline constexpr std::size_t kRowsBetweenAxes = 200;

/// Writes the picture of the samples that `query` matches (its filters and `shared_clock`; its
/// grouping, ordering and limits play no part) within `window`: a title line; a legend of the
/// colours with each one's share of the cycles shown; an axis with ticks in cycles and in
/// milliseconds at the report's clock, repeated below the rows and after every
/// `kRowsBetweenAxes` rows; the start of each phase (phase/epoch) in the window as a dashed line;
/// and one row per tile in ascending physical order (only the tiles the query names, when it
/// names some), labelled as often as the row height leaves room for.
///
/// Colours follow `layout.color_by`. By kind, each kind has its colour. By kernel or operation,
/// the `kColouredGroups` groups with the most cycles in the window take the palette's colours in
/// that order (ties by name), so the same profile and options always give the same picture, and
/// the remaining groups share one grey, "other".
///
/// A sample at least `layout.merge_below` pixels wide is a bar of its own, with a tooltip naming
/// its kernel, operation, phase/epoch, offset and duration; from four pixels on, its last pixel
/// column is left blank, so that samples side by side stay apart. Narrower samples are merged per
/// row and colour: each pixel column of a row takes the colour with the most cycles of such
/// samples in it (timeline_columns.h), and one path per row and colour covers its columns, with a
/// tooltip that counts what it merged. So the file grows with the width times the tiles, whatever
/// the number of samples.
///
/// The samples are surveyed and the rows painted on up to `threads` threads (0 for one per core
/// the process may run on), a stretch of tiles each; the picture is the same on any number.
void write_timeline_svg(std::ostream& out, const ostrel_table::ProfileTable& table,
                        const ostrel_profile::Query& query, TimelineWindow window,
                        TimelineLayout layout, std::size_t threads = 1);

}  // namespace ostrel_cli

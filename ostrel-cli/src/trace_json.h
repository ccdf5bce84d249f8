// A report in the Chrome Trace Event format that Perfetto's UI and chrome://tracing open: the
// matched samples as complete events on the common time axis, one thread per tile. Streams: one
// event at a time is held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_profile/query_definition.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_cli {

/// Returns the clock that turns cycles into trace microseconds: the report's `clock_hz`, or one
/// megahertz when `cycles` asks for one cycle per microsecond. Refuses a report clock of 0 unless
/// `cycles` is set, since the trace would otherwise put every event at time 0.
[[nodiscard]] std::expected<std::uint64_t, std::string> trace_clock(std::uint64_t clock_hz,
                                                                    bool cycles);

/// Returns the keys under which the entries of a step's metadata, whose `names` these are, appear
/// in its event's "metadata" object, one per entry, in order, none twice: each entry's name, and
/// for the second and later entries of a name that name with "#2", "#3", ... appended, skipping
/// a number whose key an entry of the step holds already ("a", "a", "a#2" give "a", "a#3",
/// "a#2"). Time and memory grow with the entries, not with their square.
[[nodiscard]] std::vector<std::string> metadata_keys(std::span<const std::string_view> names);

/// What a trace holds, besides the tiles' names.
struct TraceCounts {
  std::uint64_t samples = 0;     ///< complete events of samples
  std::uint64_t activities = 0;  ///< complete events of exchange activity inside them
  /// Activities not wholly inside the visible part of their step (cut by the crop, or reaching
  /// beyond the step): only their part inside it is shown.
  std::uint64_t activities_clipped = 0;

  friend bool operator==(const TraceCounts&, const TraceCounts&) = default;
};

/// Writes the trace of the samples that `query` matches (its filters and `shared_clock`) to
/// `out`: a "process_name" event "ostrel profile, N tiles" for the one process; a "thread_name"
/// event "tile N" (and a "thread_sort_index") for each tile, ascending;
/// one complete ("X") event per sample, named by its kernel (its operation when it has none,
/// its kind when it has neither), with its kind as category and its phase, epoch, kernel,
/// operation, offset, duration and metadata in `args` (under `metadata_keys`); and, inside each
/// step, its exchange activities as nested events.
///
/// Activities of one step may overlap (a tile sends and receives at once), and events on one
/// thread must nest, so a step's activities are shown as the stretches in which the set of active
/// roles stays the same, named by those roles ("send", "send + receive", ...): the stretches of
/// `ostrel_profile::sample_role_stretches`, cut at the end of the step's exchange window exactly
/// as `roles` counts them, and at the step's visible part. Activity cycles count from the step's
/// start.
///
/// Times are microseconds at `clock_hz` (see `trace_clock`), to the nanosecond. Returns what it
/// wrote, or a message naming the first sample whose text is not valid UTF-8; `out` then holds
/// part of the document.
///
/// The events are written on up to `threads` threads (0 for one per usable core), a few tiles a
/// thread at a time: the document is the same on any number.
[[nodiscard]] std::expected<TraceCounts, std::string> write_trace_json(
    std::ostream& out, const ostrel_table::ProfileTable& table, const ostrel_profile::Query& query,
    std::uint64_t clock_hz, std::size_t threads = 1);

}  // namespace ostrel_cli

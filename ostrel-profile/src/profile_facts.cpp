/*
 * Gathers facts about a profile's samples tile by tile, and looks for data that a reader of the
 * profile could take for something else. Cycle counters are 32 bits wide, so lengths and distances
 * are taken modulo 2^32 and read as signed where a step back is possible. One pass over the rows
 * fills the per-sample counts, while the wrap and fold checks walk a tile's rows on their own.
 * Lists of tiles hold physical ids, sorted and without repeats.
 */
#include "ostrel_profile/profile_facts.h"

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "ostrel_profile/grouping.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_table/table_builder.h"

namespace ostrel_profile {

namespace {

using ostrel_table::ProfileTable;

// The counter's wrap-aware reading of a sample's length.
std::uint32_t duration(const ostrel_table::TableColumns& columns, std::uint64_t row) noexcept {
  // Unsigned subtraction stays right across a wrap: start 0xFFFFFFF0 and end 0x10 give 32.
  return columns.end_cycle[row] - columns.start_cycle[row];
}

// A run of 2^31 cycles or more reads as an end before the start: no real step lasts that long,
// and the counter's wrap-aware reading puts its end behind it.
bool runs_backward(const ostrel_table::TableColumns& columns, std::uint64_t row) noexcept {
  // An end at 90 after a start at 100 gives 2^32 - 10, far above the 2^31 - 1 bound, so it counts
  // as backward.
  return duration(columns, row) > std::uint32_t{std::numeric_limits<std::int32_t>::max()};
}

// Whether the tile's counter passes 0 between its first start and its last end. Distances are
// taken from the first start, wrap-aware; samples listed before it or running backwards would
// read as wraps where there are none, so they are left out.
bool counter_wraps(const ProfileTable& table, std::size_t tile) noexcept {
  const std::uint64_t begin = table.tile_begin(tile);
  const std::uint64_t end = table.tile_end(tile);
  if (begin == end) return false;
  const auto& columns = table.columns();
  const std::uint32_t first = columns.start_cycle[begin];
  std::uint64_t last_end = 0;
  for (std::uint64_t row = begin; row < end; ++row) {
    if (runs_backward(columns, row)) continue;
    // Read as signed, a start shortly before the first one comes out negative instead of close to
    // 2^32.
    const auto distance = static_cast<std::int32_t>(columns.start_cycle[row] - first);
    if (distance < 0) continue;
    last_end = std::max(last_end, static_cast<std::uint64_t>(distance) + duration(columns, row));
  }
  // The sum is 64 bits wide, so it can pass the counter's range: a first start of 2^32 - 100 and a
  // last end 150 cycles on give 2^32 + 50, a wrap. If every row was skipped, `last_end` is 0 and
  // the result is false.
  return first + last_end > std::numeric_limits<std::uint32_t>::max();
}

// Whether the tile's samples, read in order, reach 2^32 cycles past `origin`.
bool folds(const ProfileTable& table, std::size_t tile, std::uint32_t origin) noexcept {
  const std::uint64_t begin = table.tile_begin(tile);
  const std::uint64_t end = table.tile_end(tile);
  if (begin == end) return false;
  const auto& starts = table.columns().start_cycle;
  // The first distance is unsigned, so it lies between 0 and 2^32 - 1 even if the counter wrapped
  // after `origin`.
  std::int64_t reach = std::uint32_t(starts[begin] - origin);
  for (std::uint64_t row = begin + 1; row < end; ++row) {
    // Signed steps let a small step back subtract and a wrap add its true length. With origin 0
    // and starts 0, 2^31 - 1, 2^32 - 2 and 5, the last step is 7 and the reach 2^32 + 5, which
    // folds. Only starts are summed, and reaching the bound once is enough.
    reach += static_cast<std::int32_t>(starts[row] - starts[row - 1]);
    if (reach >= std::int64_t{1} << 32) return true;
  }
  return false;
}

}  // namespace

Misreadings find_misreadings(const ProfileTable& table) {
  Misreadings found;
  const std::uint32_t origin = cycle_origin(table);
  std::vector<std::uint32_t> tiles;
  tiles.reserve(table.tile_count());
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    // Tiles without samples are listed too, so a physical id repeated by an empty tile still
    // counts as repeated.
    tiles.push_back(table.physical_tile(tile));
    if (folds(table, tile, origin)) found.folding_tiles.push_back(table.physical_tile(tile));
  }
  // Texts are unique in the pool: a name is one id, compared per sample, and a metadata list's
  // entries are counted once for every sample that carries the list.
  const auto& columns = table.columns();
  // A text that is not in the pool has no id, so no sample can carry it and the scan is skipped.
  if (const auto none = table.find_text(kNoKernelGroup)) {
    found.kernels_named_as_none =
        static_cast<std::uint64_t>(std::ranges::count(columns.kernel, *none));
  }
  if (const auto missing = table.find_text(kMissingValueGroup)) {
    std::vector<std::uint64_t> per_list(table.metadata_list_count());
    for (std::uint32_t list = 0; list < per_list.size(); ++list) {
      per_list[list] = static_cast<std::uint64_t>(
          std::ranges::count(table.metadata_list(list).values, *missing));
    }
    for (const std::uint32_t list : columns.metadata_list) {
      // A list with two such values, carried by three samples, adds 6.
      found.values_named_as_missing += per_list[list];
    }
  }
  std::ranges::sort(tiles);
  // After the sort equal ids are neighbours, and the check against the last entry records each
  // once: 3, 3, 3, 5 gives just 3.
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

ProfileFacts profile_facts(const ProfileTable& table, bool shared_clock) {
  const TimeAxis axis = time_axis(table, shared_clock);
  ProfileFacts info;
  info.clock_hz = table.clock_hz();
  info.tile_count = table.tile_count();
  info.sample_count = sample_count(table);
  info.origin = axis.origin;
  info.entry_span = initial_sample_entry_span(table, axis.origin);
  info.crop = axis.crop;
  info.span_cycles = profile_span_cycles(table, axis);
  info.span_ms = cycles_to_ms(info.span_cycles, table.clock_hz());

  const auto& columns = table.columns();
  std::vector<EntrySkew> skews;
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    const std::uint64_t begin = table.tile_begin(tile);
    const std::uint64_t end = table.tile_end(tile);
    if (begin == end) continue;
    const std::uint32_t physical_tile = table.physical_tile(tile);
    info.tiles_with_samples += 1;
    // The skew is taken from the tile's first listed row, not its smallest start, and wraps like
    // the counter if that row lies before the origin.
    skews.push_back({physical_tile, std::uint32_t(columns.start_cycle[begin] - axis.origin)});
    if (counter_wraps(table, tile)) info.wrapping_tiles.push_back(physical_tile);
    for (std::uint64_t row = begin; row < end; ++row) {
      const std::uint32_t start_cycle = columns.start_cycle[row];
      const std::uint32_t end_cycle = columns.end_cycle[row];
      const std::size_t kind = columns.kind[row];
      // A kind outside the array gets no bucket, so the buckets may add up to less than the number
      // of samples.
      if (kind < info.samples_per_kind.size()) info.samples_per_kind[kind] += 1;
      // Equal cycles are tested first, so a sample with no length of its own is not counted as one
      // that the crop emptied.
      if (start_cycle == end_cycle) {
        info.zero_length_samples += 1;
      } else if (place_cycles(start_cycle, end_cycle, axis).sample_duration == 0) {
        info.samples_before_crop += 1;
      }
      // Independent of the branches above: a backward sample can be counted there as well. The
      // count goes on after the list is full, and listed rows are numbered from the tile's first.
      if (runs_backward(columns, row)) {
        info.backward_sample_count += 1;
        if (info.backward_samples.size() < kFactsListLength) {
          info.backward_samples.push_back({physical_tile, row - begin, start_cycle, end_cycle});
        }
      }
    }
  }

  // Ties go to the lower physical tile, so which skews are kept does not depend on table order.
  const auto by_size = [](const EntrySkew& left, const EntrySkew& right) {
    return left.cycles != right.cycles ? left.cycles > right.cycles
                                       : left.physical_tile < right.physical_tile;
  };
  // The bound keeps the middle iterator of the partial sort within the list when there are fewer
  // skews than the limit. Entries past it are left in no set order and dropped.
  const std::size_t kept = std::min(skews.size(), kFactsListLength);
  std::partial_sort(skews.begin(), skews.begin() + static_cast<std::ptrdiff_t>(kept), skews.end(),
                    by_size);
  skews.resize(kept);
  info.largest_entry_skews = std::move(skews);

  info.misreadings = find_misreadings(table);
  // Several table tiles may share a physical id, and each that wraps was added in table order;
  // `unique` needs the sort to bring the repeats together.
  std::ranges::sort(info.wrapping_tiles);
  info.wrapping_tiles.erase(std::unique(info.wrapping_tiles.begin(), info.wrapping_tiles.end()),
                            info.wrapping_tiles.end());
  return info;
}

ProfileFacts profile_facts(const ostrel_package::ProfileReport& report, bool shared_clock) {
  return profile_facts(ostrel_table::table_from_report(report), shared_clock);
}

}  // namespace ostrel_profile

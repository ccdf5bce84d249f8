// Room in which the groups of one query sort their lists (scattered intervals, phases met after
// the phase table filled), one group after another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ostrel_profile::detail {

// Made once per query and kept while its groups are summarised, so that sorting faults in fresh
// memory only for the largest group, not again for each one (bench/run, variant
// narrow_drifting: a fresh buffer per group was a tenth of the query).
struct SortScratch {
  // Returns room for `count` values, uninitialised; what the room held before is lost.
  std::uint64_t* room(std::size_t count) {
    if (count > capacity) {
      values = std::make_unique_for_overwrite<std::uint64_t[]>(count);
      capacity = count;
    }
    return values.get();
  }

  std::unique_ptr<std::uint64_t[]> values;
  std::size_t capacity = 0;
};

}  // namespace ostrel_profile::detail

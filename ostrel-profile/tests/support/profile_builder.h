// Builders for small test profiles, in the notation (p, kind, kernel, start, end): phase and
// local index p, epoch 0, operation "operation p", one metadata entry "block" = p.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_package/profile.h"

namespace ostrel_test {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_package::TileProfile;

inline CycleSample sample(std::uint32_t p, ProfileStepKind kind, std::string kernel,
                          std::uint32_t start, std::uint32_t end) {
  CycleSample result;
  result.step.local_index = p;
  result.step.phase = p;
  result.step.operation = "operation " + std::to_string(p);
  result.step.kind = kind;
  result.step.kernel = std::move(kernel);
  result.step.metadata.push_back({"block", std::to_string(p)});
  result.start_cycle = start;
  result.end_cycle = end;
  return result;
}

// Returns `base` with its metadata replaced by `entries`, for steps whose metadata is the point.
inline CycleSample with_metadata(CycleSample base,
                                 std::vector<ostrel_package::ProfileMetadata> entries) {
  base.step.metadata = std::move(entries);
  return base;
}

inline TileProfile tile(std::uint32_t physical_tile, std::vector<CycleSample> samples) {
  return TileProfile{physical_tile, std::move(samples)};
}

inline ProfileReport report(std::uint64_t clock_hz, std::vector<TileProfile> tiles) {
  return ProfileReport{clock_hz, std::move(tiles)};
}

}  // namespace ostrel_test

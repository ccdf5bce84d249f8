// The individual samples a query lists: the candidates kept while the report is scanned, their
// order (longest first), and the owned `SampleRecord` each chosen candidate becomes.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "ostrel_package/profile.h"

namespace ostrel_profile {

using ostrel_package::CycleSample;

/// One metadata pair of a listed sample.
struct MetadataEntry {
  std::string name;
  std::string value;

  friend bool operator==(const MetadataEntry&, const MetadataEntry&) = default;
};

/// One listed sample of a query report; owns all it holds.
struct SampleRecord {
  std::uint32_t physical_tile = 0;
  std::uint64_t offset = 0;    ///< start on the common axis
  std::uint32_t duration = 0;  ///< after the crop, so shorter than the raw one if the crop cut it
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string kind;  ///< "exchange", "compute", "synchronization" or "idle"
  std::string operation;
  std::string kernel;                   ///< empty stays empty
  std::vector<MetadataEntry> metadata;  ///< in stored order, duplicates included

  friend bool operator==(const SampleRecord&, const SampleRecord&) = default;
};

/// A matching sample that may be listed. Refers to the sample inside the report being queried,
/// so it must not outlive that report.
class Candidate {
 public:
  /// `ordinal` is the candidate's place in scan order; it breaks ties the way a stable sort would.
  Candidate(std::uint32_t tile, std::uint64_t offset, std::uint32_t duration,
            const CycleSample& sample, std::uint64_t ordinal) noexcept
      : tile_(tile), duration_(duration), offset_(offset), ordinal_(ordinal), sample_(&sample) {}

  [[nodiscard]] std::uint32_t tile() const noexcept { return tile_; }
  [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
  [[nodiscard]] std::uint32_t duration() const noexcept { return duration_; }
  [[nodiscard]] const CycleSample& sample() const noexcept { return *sample_; }
  [[nodiscard]] std::uint64_t ordinal() const noexcept { return ordinal_; }

 private:
  std::uint32_t tile_;
  std::uint32_t duration_;
  std::uint64_t offset_;
  std::uint64_t ordinal_;
  const CycleSample* sample_;
};

/// Returns how `left` orders against `right` in a list: longer `duration` first, then smaller
/// tile, then smaller offset, then scan order.
[[nodiscard]] std::strong_ordering compare_candidates(const Candidate& left,
                                                      const Candidate& right) noexcept;

/// Returns the owned record of a listed candidate: its tile, offset and duration, with the
/// step's phase, epoch, kind text, operation, kernel and metadata copied.
[[nodiscard]] SampleRecord sample_record(Candidate candidate);

}  // namespace ostrel_profile

// Groups of matching samples: how a sample's group is named, the running totals of a group
// during one query, how they become a `GroupSummary`, and the order of the summaries.
#pragma once

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/query_definition.h"

namespace ostrel_profile {

/// One group of a query report. Offsets are on the common time axis.
struct GroupSummary {
  std::string name;
  std::map<std::string, std::string> dimensions;
  std::uint64_t sample_count = 0;
  std::uint64_t tile_count = 0;    ///< distinct physical tiles
  std::uint64_t phase_count = 0;   ///< distinct (phase, epoch) pairs
  std::uint64_t phase_cycles = 0;  ///< cycles in which at least one sample of the group ran
  double phase_ms = 0.0;
  std::uint64_t work_cycles = 0;      ///< all samples' cycles added up, overlaps counted in full
  double average_active_tiles = 0.0;  ///< work ÷ phase cycles; 0.0 when phase cycles are 0
  double mean_cycles = 0.0;
  std::uint32_t p50_cycles = 0;
  std::uint32_t p95_cycles = 0;
  std::uint32_t maximum_cycles = 0;
  std::uint64_t first_offset = 0;  ///< earliest start
  std::uint64_t last_offset = 0;   ///< latest end, not the start of the last sample

  friend bool operator==(const GroupSummary&, const GroupSummary&) = default;
};

/// Scratch space for a group name that is formatted rather than taken from the sample; large
/// enough for "phase 4294967295/4294967295".
using GroupNameBuffer = std::array<char, 32>;

/// The name of the kernel group of samples without a kernel.
inline constexpr std::string_view kNoKernelGroup = "(no kernel)";

/// The name of the group of the samples without the metadata entry a query groups by.
inline constexpr std::string_view kMissingValueGroup = "(missing)";

namespace detail {
struct SortScratch;

/// `group_name` for the groupings whose names are made rather than found in the sample.
[[nodiscard]] std::string_view made_group_name(const Query& query, std::uint32_t tile,
                                               const CycleSample& sample,
                                               GroupNameBuffer& scratch) noexcept;
}  // namespace detail

/// Returns the name of the sample's group under `query.group_by`, without allocating: a view of
/// the sample's own text, of a constant, or of `scratch`. Valid while those live unchanged.
/// Inline, as a query names every sample it matches.
[[nodiscard]] inline std::string_view group_name(const Query& query, std::uint32_t tile,
                                                 const CycleSample& sample,
                                                 GroupNameBuffer& scratch) noexcept {
  switch (query.group_by) {
    case GroupBy::Kernel:
      return sample.step.kernel.empty() ? kNoKernelGroup : std::string_view(sample.step.kernel);
    case GroupBy::Operation:
      return sample.step.operation;
    default:
      return detail::made_group_name(query, tile, sample, scratch);
  }
}

/// Returns the sample's group name and dimensions under `query.group_by` (and, for `Metadata`,
/// `query.metadata_key`; absent reads as the empty name). Kernel groups name an empty kernel
/// "(no kernel)"; metadata groups name a sample without the entry "(missing)". A `group_by`
/// outside the enumeration names every sample "" and gives no dimensions.
[[nodiscard]] std::pair<std::string, std::map<std::string, std::string>> group_key(
    const Query& query, std::uint32_t tile, const CycleSample& sample);

/// Returns the number of positions covered by at least one half-open (start, end) interval.
/// Touching intervals join; an interval whose end is not after its start covers nothing.
[[nodiscard]] std::uint64_t union_length(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals);

/// Returns the element of the ascending `sorted` at index ((size − 1) × `percentage`) ÷ 100,
/// truncated: the nearest rank at or below, never an interpolation. 0 when `sorted` is empty.
/// A `percentage` above 100 reads as 100.
[[nodiscard]] std::uint32_t percentile(std::span<const std::uint32_t> sorted,
                                       std::uint64_t percentage) noexcept;

/// Returns how `left` orders against `right`: by the key `sort_by` names, then the smaller
/// `first_offset`, then the name ascending byte-wise. Names are unique in one query, so this is
/// a total order of its groups.
[[nodiscard]] std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                                  const GroupSummary& right) noexcept;

/// The running totals of one group while a query scans its report. A group is opened by its
/// first matching sample and consumed when summarised.
class Accumulator {
 public:
  Accumulator() = default;
  /// Opens a group with the dimensions of its first sample and that sample's offset.
  Accumulator(std::map<std::string, std::string> dimensions, std::uint64_t first_offset);

  /// Folds in one matching sample covering [`offset`, `offset` + `sample_duration`). Placed
  /// offsets are below 2^32, which this relies on to keep an interval in 8 bytes.
  void fold(std::uint32_t tile, std::uint32_t phase, std::uint32_t epoch, std::uint64_t offset,
            std::uint32_t sample_duration) {
    // The per-sample work of every query: the common cases (a duration counted on a page already
    // made, an interval inside a run already known, a tile or phase already seen) are decided
    // here, inline, and the rest out of line.
    if (counting_ && sample_duration < kCountedLimit &&
        !duration_counts_[sample_duration >> kPageBits].empty()) {
      ++duration_counts_[sample_duration >> kPageBits][sample_duration & (kPageSize - 1)];
    } else {
      store_duration(sample_duration);
    }
    ++sample_count_;
    maximum_duration_ = std::max(maximum_duration_, sample_duration);
    work_cycles_ += sample_duration;
    const std::uint64_t end = offset + sample_duration;
    first_offset_ = std::min(first_offset_, offset);
    last_offset_ = std::max(last_offset_, end);
    // A tile's next interval of a group mostly lies in the run its last one joined, or in the
    // run after it: the group's next phase, covered already by the tiles before.
    if (scattered_mode_ || !within_run(cursor_, offset, end)) {
      if (!scattered_mode_ && within_run(cursor_ + 1, offset, end)) {
        ++cursor_;
      } else {
        join_interval(offset, end);
      }
    }
    if (tiles_.empty() || tiles_.back() != tile) tiles_.push_back(tile);
    const std::uint64_t phase_epoch = std::uint64_t{phase} << 32 | epoch;
    if (!has_last_phase_ || phase_epoch != last_phase_) {
      // A phase met before mostly sits in its home slot.
      if (!phase_slots_.empty() && phase_epoch != kEmptySlot &&
          phase_slots_[phase_slot(phase_epoch, phase_slots_.size() - 1)] == phase_epoch) {
        has_last_phase_ = true;
        last_phase_ = phase_epoch;
      } else {
        note_phase(phase_epoch);
      }
    }
  }

  /// Returns the summary of the group named `name` at `clock_hz`, consuming the totals.
  [[nodiscard]] GroupSummary summarize(std::string name, std::uint64_t clock_hz) &&;
  /// The same, sorting the group's intervals in `scratch`, which the groups of one query share.
  [[nodiscard]] GroupSummary summarize(std::string name, std::uint64_t clock_hz,
                                       detail::SortScratch& scratch) &&;

 private:
  // A group counts its 16-bit durations once it has `kCountFrom`, in pages of `kPageSize`, as
  // long as they need no more than `kCountedPages` pages: counters spread over more than a few
  // pages miss the cache on every increment, where appending 2 bytes never does (bench/run,
  // variants uniform_drifting and heavy_tailed against default).
  static constexpr std::uint64_t kCountFrom = 4096;
  static constexpr std::size_t kCountedPages = 32;
  static constexpr unsigned kPageBits = 8;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::uint32_t kCountedLimit = std::uint32_t{1} << 16;

  // The phase table stops growing at this many keys, about 128 KiB; later new keys are listed
  // and counted once, sorted, when the group is summarised: a table far larger than the caches
  // misses them on every probe (bench/run, query_clustered_phases at two sizes).
  static constexpr std::uint64_t kSlottedPhases = 4096;

  // Marks an empty slot of `phase_slots_`; the one key that equals it is kept aside.
  static constexpr std::uint64_t kEmptySlot = ~std::uint64_t{0};

  // The home slot of a phase << 32 | epoch key in `phase_slots_`, of which `mask` + 1 is the
  // size. The product's high half is folded into its low bits: phases that differ only in high
  // bits (phase << 16 and the like) would otherwise all share the low bits of the slot.
  static std::size_t phase_slot(std::uint64_t key, std::size_t mask) noexcept {
    std::uint64_t mixed = key * 0x9e37'79b9'7f4a'7c15u;
    mixed ^= mixed >> 29;
    mixed *= 0xc2b2'ae3d'27d4'eb4fu;
    return static_cast<std::size_t>(mixed >> 32) & mask;
  }

  // Whether run `index` exists and holds [`start`, `end`).
  [[nodiscard]] bool within_run(std::size_t index, std::uint64_t start,
                                std::uint64_t end) const noexcept {
    return index < runs_.size() && runs_[index].first <= start && end <= runs_[index].second;
  }

  // Inserts `key` into the open-addressing table `slots`; returns whether it was new.
  static bool insert_slot(std::vector<std::uint64_t>& slots, std::uint64_t key) noexcept;
  void store_duration(std::uint32_t sample_duration);
  void join_interval(std::uint64_t start, std::uint64_t end);
  void note_phase(std::uint64_t phase_epoch);
  void count_durations();
  void stop_counting();
  void widen();
  void add_interval(std::size_t index, std::uint64_t start, std::uint64_t end);
  [[gnu::noinline]] void add_scattered(std::uint64_t start, std::uint64_t end);
  void add_phase(std::uint64_t phase_epoch);

  std::map<std::string, std::string> dimensions_;
  // The durations, in chunks that double in size up to a cap: a growing group never copies what
  // it holds, and touches no more memory than it keeps. While every duration fits in 16 bits
  // (steps shorter than 65536 cycles, the usual case) they take half the room, and a large group
  // counts them instead, in pages of 256 consecutive values made on first use: the steps of one
  // kernel or phase last much the same, so a few pages hold millions of samples.
  bool wide_ = false;
  bool counting_ = false;  // the durations are counted in `duration_counts_`
  std::size_t counted_pages_ = 0;
  std::vector<std::vector<std::uint16_t>> narrow_chunks_;
  std::vector<std::vector<std::uint32_t>> wide_chunks_;
  std::vector<std::vector<std::uint32_t>> duration_counts_;
  std::uint64_t sample_count_ = 0;
  std::uint32_t maximum_duration_ = 0;
  // The union of the group's intervals so far, as disjoint, non-touching [start, end) runs in
  // ascending order. The samples of one kernel, operation or phase on different tiles overlap in
  // time, so a group of millions of samples keeps a few hundred runs instead of every interval.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs_;
  std::size_t cursor_ = 0;   // the run the last interval joined; a tile's next one lands near it
  std::uint64_t moved_ = 0;  // runs shifted by insertions and merges so far
  // Once shifting runs would cost more than a sort, further intervals are kept here as
  // offset << 32 | duration, in chunks like the durations (a growing list never copies what it
  // holds), and merged with the runs when the group is summarised.
  bool scattered_mode_ = false;
  std::vector<std::vector<std::uint64_t>> scattered_;
  // Samples arrive tile by tile, so keeping only changes of tile keeps this short; duplicates
  // from a tile listed twice in a report go on summarising.
  std::vector<std::uint32_t> tiles_;
  // The distinct phase << 32 | epoch keys, open addressing with linear probing; a group meets a
  // few hundred of them at most, and a node-based set would allocate per key.
  std::vector<std::uint64_t> phase_slots_;
  std::uint64_t phase_count_ = 0;  // the keys in `phase_slots_`, and the one kept aside
  // Keys met once the table was full and not found in it, repeats included.
  std::vector<std::vector<std::uint64_t>> spilled_phases_;
  bool has_unslotted_phase_ = false;  // the one key that reads as an empty slot
  bool has_last_phase_ = false;
  std::uint64_t last_phase_ = 0;
  std::uint64_t work_cycles_ = 0;
  std::uint64_t first_offset_ = 0;
  std::uint64_t last_offset_ = 0;
};

}  // namespace ostrel_profile

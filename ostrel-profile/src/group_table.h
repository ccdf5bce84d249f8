// The groups of one query while it scans: numbered by name in the order they open, each with
// its running totals, and the samples a query defers to fold in group by group at the end.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "accumulator.h"
#include "chunked_list.h"
#include "text_index.h"
#include "tuning.h"
#include "vector_release.h"

namespace ostrel_profile::detail {

namespace text = ostrel_table::detail;

// A matching sample kept to be folded into its group when the groups are summarised: what
// `Accumulator::fold` takes. A placed offset is below 2^32 (see `place_cycles`).
struct DeferredSample {
  std::uint32_t tile;
  std::uint32_t phase;
  std::uint32_t epoch;
  std::uint32_t offset;
  std::uint32_t duration;
};

// The samples deferred by the groups, each group's in the order they came, kept in buckets by the
// group's number (see `kDeferredBuckets`), each bucket ordered by group once the scan is over.
class DeferredSamples {
 public:
  void add(std::size_t group, const DeferredSample& sample) {
    buckets_[group % kBuckets].push({static_cast<std::uint32_t>(group), sample});
  }

  /// Adds the samples of `later` after these, the group numbered g there being `renumbered[g]`
  /// here.
  void absorb(DeferredSamples&& later, std::span<const std::uint32_t> renumbered);

  /// Calls `visit(group, each)` once for every group that deferred samples, where `each(take)`
  /// calls `take` on each of the group's samples in the order they were added, during the visit;
  /// then holds none.
  template <typename Visit>
  void drain(Visit&& visit) && {
    std::vector<std::size_t> begins;
    std::vector<DeferredSample> copied;
    std::vector<const DeferredSample*> pointed;
    for (std::size_t bucket = 0; bucket < kBuckets; ++bucket) {
      const auto chunks = buckets_[bucket].chunks();
      std::size_t count = 0;
      std::uint32_t last_group = 0;
      for (const auto& chunk : chunks) {
        count += chunk.size();
        for (const Entry& entry : chunk) last_group = std::max(last_group, entry.group);
      }
      if (count == 0) continue;
      // The bucket's groups are those of its number plus a multiple of `kBuckets`.
      begins.assign(last_group / kBuckets + 2, 0);
      for (const auto& chunk : chunks) {
        for (const Entry& entry : chunk) ++begins[entry.group / kBuckets + 1];
      }
      for (std::size_t place = 1; place < begins.size(); ++place) {
        begins[place] += begins[place - 1];
      }
      std::vector<std::size_t> next(begins.begin(), begins.end() - 1);
      // Visits each group's samples, read by `sample_at(place)` at places in group order.
      const auto visit_groups = [&](const auto& sample_at) {
        for (std::size_t place = 0; place + 1 < begins.size(); ++place) {
          if (begins[place] == begins[place + 1]) continue;
          // By value: what `take` writes could otherwise alias them, to be read anew per sample.
          const auto each = [first = begins[place], last = begins[place + 1],
                             &sample_at](auto&& take) {
            for (std::size_t at = first; at < last; ++at) take(sample_at(at));
          };
          visit(place * kBuckets + bucket, each);
        }
      };
      // Writes `made(entry)` of every entry at its place in group order in `placed`.
      const auto place = [&](auto* placed, const auto& made) {
        for (const auto& chunk : chunks) {
          for (const Entry& entry : chunk) placed[next[entry.group / kBuckets]++] = made(entry);
        }
      };
      if (count <= tuning::kCopiedBucketEntries) {
        copied.resize(count);
        place(copied.data(), [](const Entry& entry) { return entry.sample; });
        buckets_[bucket].release();
        visit_groups([samples = copied.data()](std::size_t at) -> const DeferredSample& {
          return samples[at];
        });
      } else {
        pointed.resize(count);
        place(pointed.data(), [](const Entry& entry) { return &entry.sample; });
        visit_groups([samples = pointed.data()](std::size_t at) -> const DeferredSample& {
          return *samples[at];
        });
        buckets_[bucket].release();
        release(pointed);
      }
    }
  }

 private:
  static constexpr std::size_t kBuckets = tuning::kDeferredBuckets;

  struct Entry {
    std::uint32_t group;
    DeferredSample sample;
  };

  std::array<AppendList<Entry>, kBuckets> buckets_;
};

// The groups of one query, numbered by name in the order they opened.
class GroupTable {
 public:
  // Returns the number of the group `name`, whose `hash_text` is `hash`, opened with the
  // dimensions `open()` makes when the name is new.
  template <typename Open>
  std::size_t number_of(std::string_view name, std::uint64_t hash, std::uint64_t offset,
                        Open&& open) {
    const auto found = names_.find_or_add(name, hash);
    if (found.added) totals_.emplace_back(open().second, offset);
    return found.number;
  }

  // Returns whether group `number` is named `name`.
  [[nodiscard]] bool is_named(std::size_t number, std::string_view name) noexcept {
    return text::same_text(names_.text(number), name);
  }

  // The totals of group `number`; the reference holds until a group opens.
  Accumulator& totals(std::size_t number) noexcept { return totals_[number]; }

  /// Makes the table defer samples from now on, when group `kFoldedGroups` has opened: only the
  /// groups that had folded a large share of the samples by then go on folding (see
  /// `kHeavyShare`).
  void start_deferring();
  /// Whether a table that defers folds the next sample of group `number` into its totals now
  /// rather than deferring it.
  [[nodiscard, gnu::always_inline]] bool folds(std::size_t number) const noexcept {
    return number < tuning::kFoldedGroups && folds_[number];
  }

  // Keeps a sample of group `number` to fold in when the group is summarised, after the samples
  // it folded; what a group summarises does not depend on the order of its samples.
  void defer(std::size_t number, const DeferredSample& sample) { deferred_.add(number, sample); }

  /// Takes in the groups of `later`, a table of the same query over the samples that follow
  /// this one's: a group of a name met here takes its totals and samples, and one of a new name
  /// opens after those here, in the order it opened there.
  void absorb(GroupTable&& later);

  /// Returns the summary of every group, in the order they opened, each made of the samples
  /// folded as they were met and then those deferred, in scan order; each group's totals are
  /// released as it is summarised.
  [[nodiscard]] std::vector<GroupSummary> summarize(std::uint64_t clock_hz) &&;

 private:
  text::TextIndex names_;
  std::vector<Accumulator> totals_;
  DeferredSamples deferred_;
  std::array<bool, tuning::kFoldedGroups> folds_{};
};

}  // namespace ostrel_profile::detail

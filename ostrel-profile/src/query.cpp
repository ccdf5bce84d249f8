#include "ostrel_profile/query.h"

#include <algorithm>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel_profile/timeline.h"
#include "text_index.h"

namespace ostrel_profile {

namespace text = ostrel_table::detail;

namespace {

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

  // Summarises every group, in the order they opened, releasing each group's totals as it goes.
  std::vector<GroupSummary> summarize(std::uint64_t clock_hz) && {
    std::vector<GroupSummary> summaries;
    summaries.reserve(totals_.size());
    for (std::size_t number = 0; number < totals_.size(); ++number) {
      summaries.push_back(
          std::move(totals_[number]).summarize(std::move(names_.text(number)), clock_hz));
    }
    return summaries;
  }

 private:
  text::TextIndex names_;
  std::vector<Accumulator> totals_;
};

bool candidate_before(const Candidate& left, const Candidate& right) noexcept {
  return compare_candidates(left, right) < 0;
}

// Keeps the `limit` first candidates in list order without holding every match: the list is cut
// back to `limit` whenever it doubles, which costs linear time overall. Once cut, the last kept
// candidate bounds the list: one that does not go before it can never be listed, since `limit`
// others already do, and is dropped at once.
class CandidateList {
 public:
  explicit CandidateList(std::uint64_t limit) : limit_(limit) {
    constexpr std::uint64_t kMinimumBatch = 1024;
    prune_at_ = limit <= std::numeric_limits<std::uint64_t>::max() / 2
                    ? std::max(2 * limit, kMinimumBatch)
                    : std::numeric_limits<std::uint64_t>::max();
  }

  void add(const Candidate& candidate) {
    if (bounded_) {
      // Most matches are shorter than the last kept candidate, which settles it at once.
      const Candidate& bound = candidates_[limit_ - 1];
      if (candidate.duration() < bound.duration() || !candidate_before(candidate, bound)) return;
    }
    candidates_.push_back(candidate);
    if (candidates_.size() >= prune_at_) cut();
  }

  std::vector<SampleRecord> records() && {
    cut();
    std::ranges::sort(candidates_, candidate_before);
    std::vector<SampleRecord> records;
    records.reserve(candidates_.size());
    for (const auto& candidate : candidates_) records.push_back(sample_record(candidate));
    return records;
  }

 private:
  void cut() {
    if (candidates_.size() <= limit_ || limit_ == 0) return;
    const auto last_kept = candidates_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1);
    std::ranges::nth_element(candidates_, last_kept, candidate_before);
    candidates_.erase(last_kept + 1, candidates_.end());
    bounded_ = true;
  }

  std::uint64_t limit_;
  std::uint64_t prune_at_;
  bool bounded_ = false;
  std::vector<Candidate> candidates_;
};

// Which texts outside the sample record the filters and the group name of `query` read; fetching
// them a few samples ahead hides their cache misses behind the work on the samples before.
struct TextsRead {
  bool kernel = false;
  bool operation = false;
  bool metadata = false;
};

TextsRead texts_read(const Query& query) noexcept {
  TextsRead read;
  read.kernel = query.kernel.has_value() || query.group_by == GroupBy::Kernel;
  read.operation = query.operation_contains.has_value() || query.group_by == GroupBy::Operation;
  read.metadata = !query.metadata.empty() || query.group_by == GroupBy::Metadata;
  return read;
}

// Always inlined: out of line, a function that only prefetches reads to the compiler as one
// without effects, and its calls are dropped.
[[gnu::always_inline]] inline void prefetch_texts(const ostrel_package::ProfileStep& step,
                                                  TextsRead read) noexcept {
  if (read.kernel) __builtin_prefetch(step.kernel.data());
  if (read.operation) __builtin_prefetch(step.operation.data());
  // An empty list has no storage: its data() may be null, and null may not be offset.
  if (read.metadata && !step.metadata.empty()) {
    // An entry's value lies after its name and may start on the next cache line.
    const auto* entries = reinterpret_cast<const char*>(step.metadata.data());
    __builtin_prefetch(entries);
    __builtin_prefetch(entries + sizeof(ostrel_package::ProfileMetadata) - 1);
  }
}

bool filters_nothing(const Query& query) noexcept {
  return !query.kind && !query.kernel && !query.operation_contains && query.tiles.empty() &&
         query.phases.empty() && !query.at_offset && query.metadata.empty();
}

// How far ahead the texts of samples are fetched: far enough for a cache miss to resolve while
// the samples before are worked on.
constexpr std::size_t kTextLookahead = 8;

// What one walk over a report gathers for a query.
struct Scan {
  explicit Scan(std::uint64_t sample_limit) : candidates(sample_limit) {}

  GroupTable groups;
  CandidateList candidates;
  std::uint64_t matched = 0;
  // The span covers every sample, whatever the filters; it is taken in the walk rather than in a
  // pass of its own, which would read the whole report once more for the same placements.
  std::uint64_t span = 0;
};

// Walks the report once, folding every match into its group. Grouping by tile and listing samples
// are fixed for the walk, so that the loop carries no test of them per sample.
template <bool kByTile, bool kListsSamples>
void scan(const ProfileReport& report, const Query& request, const TimeAxis& axis, Scan& result) {
  const TextsRead read = texts_read(request);
  const bool match_all = filters_nothing(request);
  GroupNameBuffer scratch;
  std::uint64_t span = 0;
  std::uint64_t matched_count = 0;
  // The group of each position on the tile before. Tiles run one program, so a sample's group is
  // mostly that of the sample at its position on the tile before; a comparison of names then
  // settles it without hashing and probing the table.
  std::vector<std::uint32_t> group_at;
  for (const auto& tile : report.tiles) {
    const std::uint32_t physical_tile = tile.physical_tile;
    const std::span<const CycleSample> samples = tile.samples;
    if constexpr (!kByTile) {
      if (group_at.size() < samples.size()) group_at.resize(samples.size(), text::kNoNumber);
    }
    // Every sample of a tile is in the same group when grouping by tile.
    Accumulator* tile_group = nullptr;
    for (std::size_t index = 0; index < samples.size(); ++index) {
      if (index + kTextLookahead < samples.size()) {
        prefetch_texts(samples[index + kTextLookahead].step, read);
      }
      const CycleSample& sample = samples[index];
      const SamplePlacement placement = place_sample(sample, axis);
      span = std::max(span, placement.end);
      if (placement.sample_duration == 0) continue;
      if (!match_all && !matches_query(request, physical_tile, sample, placement.offset,
                                       placement.sample_duration)) {
        continue;
      }
      Accumulator* group = nullptr;
      if constexpr (kByTile) {
        if (tile_group == nullptr) {
          const std::string_view name = group_name(request, physical_tile, sample, scratch);
          tile_group = &result.groups.totals(
              result.groups.number_of(name, text::hash_text(name), placement.offset,
                                      [&] { return group_key(request, physical_tile, sample); }));
        }
        group = tile_group;
      } else {
        const std::string_view name = group_name(request, physical_tile, sample, scratch);
        std::uint32_t number = group_at[index];
        if (number == text::kNoNumber || !result.groups.is_named(number, name)) {
          number = static_cast<std::uint32_t>(
              result.groups.number_of(name, text::hash_text(name), placement.offset,
                                      [&] { return group_key(request, physical_tile, sample); }));
          group_at[index] = number;
        }
        group = &result.groups.totals(number);
      }
      group->fold(physical_tile, sample.step.phase, sample.step.epoch, placement.offset,
                  placement.sample_duration);
      if constexpr (kListsSamples) {
        result.candidates.add(Candidate(physical_tile, placement.offset, placement.sample_duration,
                                        sample, matched_count));
      }
      ++matched_count;
    }
  }
  result.matched = matched_count;
  result.span = span;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& request) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.sample_count = sample_count(report);
  const TimeAxis axis = time_axis(report, request.shared_clock);
  result.at_offset = request.at_offset;

  Scan walk(request.sample_limit);
  const bool by_tile = request.group_by == GroupBy::Tile;
  const bool lists_samples = request.sample_limit > 0;
  if (by_tile) {
    if (lists_samples) {
      scan<true, true>(report, request, axis, walk);
    } else {
      scan<true, false>(report, request, axis, walk);
    }
  } else if (lists_samples) {
    scan<false, true>(report, request, axis, walk);
  } else {
    scan<false, false>(report, request, axis, walk);
  }
  result.matched_sample_count = walk.matched;
  result.profile_span_cycles = walk.span;
  result.profile_span_ms = cycles_to_ms(walk.span, report.clock_hz);

  result.groups = std::move(walk.groups).summarize(report.clock_hz);
  std::ranges::sort(result.groups, [&](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(request.sort_by, left, right) < 0;
  });
  if (request.limit && *request.limit < result.groups.size()) {
    result.groups.resize(*request.limit);
  }
  if (lists_samples) result.samples = std::move(walk.candidates).records();
  return result;
}

}  // namespace ostrel_profile

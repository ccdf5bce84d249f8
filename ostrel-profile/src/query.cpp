#include "ostrel_profile/query.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel_profile/timeline.h"
#include "text_hash.h"

namespace ostrel_profile {

namespace {

// The groups of one query by name: open addressing over an array of groups, searched with a view
// so that a sample of an existing group costs no allocation. Consecutive samples often share a
// group (a tile's samples when grouping by tile, a tile's barrier and exchange when grouping by
// kernel), so the group found last is tried first.
class GroupTable {
 public:
  struct Group {
    std::string name;
    std::uint64_t hash = 0;
    Accumulator totals;
  };

  // Returns the totals of the group `name`, whose `hash_text` is `hash`, opened with `open()`
  // (which makes the name and dimensions) when the name is new. The reference holds until the
  // next call.
  template <typename Open>
  Accumulator& find_or_open(std::string_view name, std::uint64_t hash, std::uint64_t offset,
                            Open&& open) {
    if (last_ < groups_.size() && groups_[last_].hash == hash && groups_[last_].name == name) {
      return groups_[last_].totals;
    }
    if (2 * (groups_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t position = hash >> shift_;
    for (;; position = (position + 1) & mask) {
      const std::size_t slot = slots_[position];
      if (slot == kEmpty) break;
      if (groups_[slot].hash == hash && groups_[slot].name == name) {
        last_ = slot;
        return groups_[slot].totals;
      }
    }
    auto [key, dimensions] = open();
    slots_[position] = groups_.size();
    last_ = groups_.size();
    groups_.push_back({std::move(key), hash, Accumulator(std::move(dimensions), offset)});
    return groups_.back().totals;
  }

  // Returns the groups, in the order they were opened.
  std::vector<Group> release() && {
    slots_ = {};
    return std::move(groups_);
  }

 private:
  static constexpr std::size_t kEmpty = ~std::size_t{0};

  void grow() {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    slots_.assign(size, kEmpty);
    const std::size_t mask = size - 1;
    for (std::size_t index = 0; index < groups_.size(); ++index) {
      std::size_t position = groups_[index].hash >> shift_;
      while (slots_[position] != kEmpty) position = (position + 1) & mask;
      slots_[position] = index;
    }
  }

  std::vector<Group> groups_;
  std::vector<std::size_t> slots_;  // indices into `groups_`; the top bits of a hash pick one
  unsigned shift_ = 64;
  std::size_t last_ = kEmpty;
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
    if (bounded_ && !candidate_before(candidate, candidates_[limit_ - 1])) return;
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

void prefetch_texts(const ostrel_package::ProfileStep& step, TextsRead read) noexcept {
  if (read.kernel) __builtin_prefetch(step.kernel.data());
  if (read.operation) __builtin_prefetch(step.operation.data());
  if (read.metadata) __builtin_prefetch(step.metadata.data());
}

bool filters_nothing(const Query& query) noexcept {
  return !query.kind && !query.kernel && !query.operation_contains && query.tiles.empty() &&
         query.phases.empty() && !query.at_offset && query.metadata.empty();
}

// One matched sample between the two halves of the walk over a batch.
struct Matched {
  const CycleSample* sample;
  std::uint64_t offset;
  std::uint32_t duration;
  std::string_view name;  // may point into the batch's scratch buffers
  std::uint64_t hash;
};

constexpr std::size_t kBatch = 32;

// How far ahead the texts of samples are fetched: far enough for a cache miss to resolve while
// the samples before are worked on.
constexpr std::size_t kTextLookahead = 8;

}  // namespace

QueryReport query(const ProfileReport& report, const Query& request) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.sample_count = sample_count(report);
  const TimeAxis axis = time_axis(report, request.shared_clock);
  result.at_offset = request.at_offset;

  GroupTable groups;
  CandidateList candidates(request.sample_limit);
  const TextsRead read = texts_read(request);
  const bool match_all = filters_nothing(request);
  const bool by_tile = request.group_by == GroupBy::Tile;
  std::array<Matched, kBatch> batch;
  std::array<GroupNameBuffer, kBatch> scratch;
  // The span covers every sample, whatever the filters; it is taken here rather than in a pass of
  // its own, which would read the whole report once more for the same placements.
  std::uint64_t span = 0;
  for (const auto& tile : report.tiles) {
    const std::uint32_t physical_tile = tile.physical_tile;
    const std::span<const CycleSample> samples = tile.samples;
    // Every sample of a tile is in the same group when grouping by tile.
    Accumulator* tile_group = nullptr;
    for (std::size_t begin = 0; begin < samples.size(); begin += kBatch) {
      // First half: place, filter and name a batch of samples. These steps of different samples
      // are independent, so the cache misses on their texts overlap instead of queueing up.
      const std::size_t end = std::min(begin + kBatch, samples.size());
      std::size_t count = 0;
      for (std::size_t index = begin; index < end; ++index) {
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
        Matched& matched = batch[count];
        matched.sample = &sample;
        matched.offset = placement.offset;
        matched.duration = placement.sample_duration;
        matched.name = group_name(request, physical_tile, sample, scratch[count]);
        matched.hash = by_tile ? 0 : detail::hash_text(matched.name);
        ++count;
      }

      // Second half: fold them in report order.
      for (std::size_t m = 0; m < count; ++m) {
        const Matched& matched = batch[m];
        const CycleSample& sample = *matched.sample;
        const std::uint64_t ordinal = result.matched_sample_count++;
        Accumulator* group = tile_group;
        if (group == nullptr) {
          const std::uint64_t hash = by_tile ? detail::hash_text(matched.name) : matched.hash;
          group = &groups.find_or_open(matched.name, hash, matched.offset,
                                       [&] { return group_key(request, physical_tile, sample); });
          if (by_tile) tile_group = group;
        }
        group->fold(physical_tile, sample.step.phase, sample.step.epoch, matched.offset,
                    matched.duration);
        if (request.sample_limit > 0) {
          candidates.add(
              Candidate(physical_tile, matched.offset, matched.duration, sample, ordinal));
        }
      }
    }
  }

  result.profile_span_cycles = span;
  result.profile_span_ms = cycles_to_ms(span, report.clock_hz);

  auto opened = std::move(groups).release();
  result.groups.reserve(opened.size());
  for (auto& group : opened) {
    result.groups.push_back(
        std::move(group.totals).summarize(std::move(group.name), report.clock_hz));
  }
  opened = {};
  std::ranges::sort(result.groups, [&](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(request.sort_by, left, right) < 0;
  });
  if (request.limit && *request.limit < result.groups.size()) {
    result.groups.resize(*request.limit);
  }
  if (request.sample_limit > 0) result.samples = std::move(candidates).records();
  return result;
}

}  // namespace ostrel_profile

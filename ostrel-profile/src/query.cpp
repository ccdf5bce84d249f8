#include "ostrel_profile/query.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "ostrel_profile/timeline.h"

namespace ostrel_profile {

namespace {

// Lets the group table be searched with a view, so a sample of an existing group costs no
// allocation.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name);
  }
};

using GroupTable = std::unordered_map<std::string, Accumulator, NameHash, std::equal_to<>>;

bool candidate_before(const Candidate& left, const Candidate& right) noexcept {
  return compare_candidates(left, right) < 0;
}

// Keeps the `limit` first candidates in list order without holding every match: the list is cut
// back to `limit` whenever it doubles, which costs linear time overall.
class CandidateList {
 public:
  explicit CandidateList(std::uint64_t limit) : limit_(limit) {
    constexpr std::uint64_t kMinimumBatch = 1024;
    prune_at_ = limit <= std::numeric_limits<std::uint64_t>::max() / 2
                    ? std::max(2 * limit, kMinimumBatch)
                    : std::numeric_limits<std::uint64_t>::max();
  }

  void add(const Candidate& candidate) {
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
    if (candidates_.size() <= limit_) return;
    const auto keep = static_cast<std::ptrdiff_t>(limit_);
    std::ranges::nth_element(candidates_, candidates_.begin() + keep, candidate_before);
    candidates_.erase(candidates_.begin() + keep, candidates_.end());
  }

  std::uint64_t limit_;
  std::uint64_t prune_at_;
  std::vector<Candidate> candidates_;
};

}  // namespace

QueryReport query(const ProfileReport& report, const Query& request) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.sample_count = sample_count(report);
  const TimeAxis axis = time_axis(report, request.shared_clock);
  result.profile_span_cycles = profile_span_cycles(report, axis);
  result.profile_span_ms = cycles_to_ms(result.profile_span_cycles, report.clock_hz);
  result.at_offset = request.at_offset;

  GroupTable groups;
  CandidateList candidates(request.sample_limit);
  GroupNameBuffer scratch;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const SamplePlacement placement = place_sample(sample, axis);
      if (placement.sample_duration == 0) continue;
      if (!matches_query(request, tile.physical_tile, sample, placement.offset,
                         placement.sample_duration)) {
        continue;
      }
      const std::uint64_t ordinal = result.matched_sample_count++;

      const std::string_view name = group_name(request, tile.physical_tile, sample, scratch);
      auto group = groups.find(name);
      if (group == groups.end()) {
        auto [key, dimensions] = group_key(request, tile.physical_tile, sample);
        group = groups
                    .try_emplace(std::move(key), std::move(dimensions), placement.offset)
                    .first;
      }
      group->second.fold(tile.physical_tile, sample.step.phase, sample.step.epoch,
                         placement.offset, placement.sample_duration);

      if (request.sample_limit > 0) {
        candidates.add(Candidate(tile.physical_tile, placement.offset, placement.sample_duration,
                                 sample, ordinal));
      }
    }
  }

  result.groups.reserve(groups.size());
  while (!groups.empty()) {
    // Extracting node by node releases each group's totals as soon as it is summarised.
    auto node = groups.extract(groups.begin());
    result.groups.push_back(std::move(node.mapped()).summarize(std::move(node.key()),
                                                               report.clock_hz));
  }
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

// The samples a query may list, kept while it scans: at most the `limit` first in list order
// (longest first, then tile, offset and scan order), whatever the number of matches.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "sample_records.h"
#include "tuning.h"

namespace ostrel_profile::detail {

// Candidates of either form, records' or a table's, order alike.
template <typename Candidate>
bool candidate_before(const Candidate& left, const Candidate& right) noexcept {
  return candidate_order(left, right) < 0;
}

// The list order of a query's sample list, as a type.
struct ListOrder {
  template <typename Candidate>
  bool operator()(const Candidate& left, const Candidate& right) const noexcept {
    return candidate_before(left, right);
  }
};

/// Keeps the `limit` first candidates in list order without holding every match: the list is cut
/// back to `limit` whenever it doubles, which costs linear time overall. Once cut, the last kept
/// candidate bounds the list: one that does not go before it can never be listed, since `limit`
/// others already do, and is dropped at once. `Before` is the list order, strict and total: a
/// query's (see `candidate_order`) unless another is given.
template <typename Candidate, typename Before = ListOrder>
class CandidateList {
 public:
  explicit CandidateList(std::uint64_t limit) : limit_(limit) {
    prune_at_ = limit <= std::numeric_limits<std::uint64_t>::max() / 2
                    ? std::max(2 * limit, tuning::kCandidateBatch)
                    : std::numeric_limits<std::uint64_t>::max();
  }

  void add(const Candidate& candidate) {
    // A list of none keeps none; most matches go after the last kept candidate, which settles
    // them at once.
    if (limit_ == 0 || (bounded_ && !Before{}(candidate, candidates_[limit_ - 1]))) return;
    candidates_.push_back(candidate);
    if (candidates_.size() >= prune_at_) cut();
  }

  /// Adds the candidates `later` kept, each made by `moved` from its own: a list's candidates
  /// over the matches that follow this one's, whose ordinals `moved` moves past these.
  template <typename Move>
  void absorb(CandidateList&& later, Move&& moved) {
    for (const Candidate& candidate : later.candidates_) add(moved(candidate));
    later.candidates_ = {};
  }

  /// Returns the kept candidates in list order, each made a record by `record`.
  template <typename Record>
  [[nodiscard]] auto records(Record&& record) && {
    cut();
    std::ranges::sort(candidates_, Before{});
    std::vector<std::invoke_result_t<Record&, const Candidate&>> records;
    records.reserve(candidates_.size());
    for (const auto& candidate : candidates_) records.push_back(record(candidate));
    return records;
  }

 private:
  void cut() {
    if (candidates_.size() <= limit_) return;
    const auto last_kept = candidates_.begin() + static_cast<std::ptrdiff_t>(limit_ - 1);
    std::ranges::nth_element(candidates_, last_kept, Before{});
    candidates_.erase(last_kept + 1, candidates_.end());
    bounded_ = true;
  }

  std::uint64_t limit_;
  std::uint64_t prune_at_;
  bool bounded_ = false;
  std::vector<Candidate> candidates_;
};

}  // namespace ostrel_profile::detail

/*
 * Checks CandidateList against a plain model: sort all candidates with candidate_before and take
 * the first `limit`. Generated streams are fed one candidate at a time in scan order, and the
 * ordinals of the kept ones are compared with the model's. Ordinals are unique within a stream, so
 * they show which of several tied candidates was kept.
 */
#include "candidate_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using ostrel_profile::detail::CandidateList;

// Supplies the accessors the list is used with here. The fields stay public so that streams can be
// brace-initialised, sorted by duration and renumbered.
struct TestCandidate {
  std::uint32_t tile_;
  std::uint64_t offset_;
  std::uint32_t duration_;
  std::uint64_t ordinal_;

  [[nodiscard]] std::uint32_t tile() const noexcept { return tile_; }
  [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
  [[nodiscard]] std::uint32_t duration() const noexcept { return duration_; }
  [[nodiscard]] std::uint64_t ordinal() const noexcept { return ordinal_; }
};

struct Stream {
  std::string name;
  std::vector<TestCandidate> candidates;
};

// Candidates in scan order, `count` of them, with durations from `durations`: few distinct values
// make ties that tile, offset and scan order must break.
std::vector<TestCandidate> scanned(std::size_t count, std::uint32_t durations, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<TestCandidate> made;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Four tiles and three offsets give 12 combinations, so with few durations many candidates
    // agree in everything but their ordinal.
    made.push_back({static_cast<std::uint32_t>(rng() % 4), rng() % 3,
                    static_cast<std::uint32_t>(rng() % durations), i});
  }
  return made;
}

std::vector<Stream> streams() {
  auto ascending = scanned(5000, 1'000'000, 3);
  std::ranges::sort(ascending, {}, &TestCandidate::duration_);
  // Sorting moved the candidates, so the ordinals are assigned again to match the new scan order.
  for (std::uint64_t i = 0; i < ascending.size(); ++i) ascending[i].ordinal_ = i;
  return {
      {"none", {}},
      {"few, many ties", scanned(50, 3, 1)},
      {"many, many ties", scanned(20'000, 5, 2)},
      {"many, longer ones last", ascending},
      {"many, all alike", scanned(9'000, 1, 4)},
  };
}

// Each kept list must be the first `limit` of all candidates in list order, in that order.
TEST(CandidateList, KeepsTheFirstInListOrder) {
  // The largest limit exceeds every stream, so nothing may be dropped there.
  const std::uint64_t limits[] = {1, 3, 100, 1500, std::numeric_limits<std::uint64_t>::max()};
  for (const auto& stream : streams()) {
    auto expected = stream.candidates;
    std::ranges::stable_sort(expected, ostrel_profile::detail::candidate_before<TestCandidate>);
    for (const std::uint64_t limit : limits) {
      SCOPED_TRACE(stream.name + ", limit " + std::to_string(limit));
      CandidateList<TestCandidate> list(limit);
      for (const auto& candidate : stream.candidates) list.add(candidate);
      // records() is called on an rvalue and uses the list up, hence a new list for each limit.
      const auto kept = std::move(list).records([](const TestCandidate& c) { return c.ordinal(); });
      std::vector<std::uint64_t> first;
      for (std::size_t i = 0; i < expected.size() && i < limit; ++i) {
        first.push_back(expected[i].ordinal());
      }
      EXPECT_EQ(kept, first);
    }
  }
}

}  // namespace

/*
 * Pins down how candidates for the sample list are ranked and how a chosen one becomes a record.
 * The first two tests build candidates from plain numbers and check the ranking, pair by pair and
 * then through a real sort. The last two turn a candidate and the sample behind it into a record,
 * checking which values come from the candidate, which from the sample's step, and that the record
 * stays unchanged when the sample is edited.
 */
#include "ostrel_profile/sample_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include "profile_builder.h"

namespace {

using ostrel_package::ProfileStepKind;
using ostrel_profile::Candidate;
using ostrel_profile::MetadataEntry;
using ostrel_profile::SampleRecord;
using ostrel_test::sample;
using ostrel_test::with_metadata;

// Shared by the candidates of the ordering tests, so only the four numbers of a Key can tell two
// of them apart. Its own length of 50 cycles plays no part, since the duration is passed
// separately.
const ostrel_package::CycleSample kSample = sample(1, ProfileStepKind::Compute, "add", 0, 50);

// Fields stand in order of precedence: longer duration first, then smaller tile, offset and
// ordinal.
struct Key {
  std::uint32_t duration;
  std::uint32_t tile;
  std::uint64_t offset;
  std::uint64_t ordinal = 0;
};

Candidate candidate(const Key& key) {
  // The constructor takes tile and offset before duration, unlike Key. Swapping them would still
  // compile, as all are integers.
  return Candidate(key.tile, key.offset, key.duration, kSample, key.ordinal);
}

TEST(SampleList, CandidateOrder) {
  struct Case {
    std::string_view name;
    Key left;
    Key right;
    std::strong_ordering expected;
  };
  // Each later field is tested with the earlier ones equal, or set against them. The offset pair
  // straddles 32 bits: 4294967296 cut to 32 bits would be 0 and wrongly rank first.
  const Case cases[] = {
      {"longer first", {30, 3, 40}, {20, 1, 0}, std::strong_ordering::less},
      {"shorter after", {20, 1, 0}, {30, 3, 40}, std::strong_ordering::greater},
      {"longest possible first",
       {4294967295u, 9, 9},
       {4294967294u, 0, 0},
       std::strong_ordering::less},
      {"then smaller tile", {20, 1, 5}, {20, 2, 0}, std::strong_ordering::less},
      {"larger tile after", {20, 2, 0}, {20, 1, 5}, std::strong_ordering::greater},
      {"then smaller offset", {20, 1, 0}, {20, 1, 5}, std::strong_ordering::less},
      {"offset above 32 bits",
       {20, 1, 4294967296u},
       {20, 1, 4294967295u},
       std::strong_ordering::greater},
      {"then scan order", {20, 1, 0, 1}, {20, 1, 0, 2}, std::strong_ordering::less},
      {"scan order after", {20, 1, 0, 7}, {20, 1, 0, 2}, std::strong_ordering::greater},
      {"scan order loses to the offset", {20, 1, 0, 9}, {20, 1, 1, 0}, std::strong_ordering::less},
      {"identical", {20, 1, 0, 3}, {20, 1, 0, 3}, std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_profile::compare_candidates(candidate(c.left), candidate(c.right)),
              c.expected);
  }
}

TEST(SampleList, SortingByCandidateOrderLongestFirst) {
  std::vector<Candidate> candidates{candidate({20, 2, 0, 0}), candidate({30, 3, 40, 1}),
                                    candidate({20, 1, 5, 2}), candidate({20, 1, 0, 3})};
  // The comparison must be strictly below zero: sort needs a strict order, and accepting equality
  // would break that.
  std::ranges::sort(candidates, [](const Candidate& left, const Candidate& right) {
    return ostrel_profile::compare_candidates(left, right) < 0;
  });
  const Key expected[] = {{30, 3, 40}, {20, 1, 0}, {20, 1, 5}, {20, 2, 0}};
  // Fatal on mismatch, because the loop below indexes expected by the candidates' size.
  ASSERT_EQ(candidates.size(), std::size(expected));
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(candidates[i].duration(), expected[i].duration);
    EXPECT_EQ(candidates[i].tile(), expected[i].tile);
    EXPECT_EQ(candidates[i].offset(), expected[i].offset);
  }
}

TEST(SampleList, RecordCopiesTheCandidateAndItsStep) {
  auto source = with_metadata(sample(3, ProfileStepKind::Compute, "gemm", 100, 200),
                              {{"block", "1"}, {"reason", "x"}, {"block", "2"}});
  source.step.epoch = 4;
  source.step.operation = "matmul 3";
  // The crop cut this sample to 60 of its 100 cycles: the record carries the clipped length.
  const SampleRecord record = ostrel_profile::sample_record(Candidate(7, 0, 60, source, 11));

  EXPECT_EQ(record.physical_tile, 7u);
  EXPECT_EQ(record.offset, 0u);
  EXPECT_EQ(record.duration, 60u);
  EXPECT_EQ(record.phase, 3u);
  EXPECT_EQ(record.epoch, 4u);
  EXPECT_EQ(record.kind, "compute");
  EXPECT_EQ(record.operation, "matmul 3");
  EXPECT_EQ(record.kernel, "gemm");
  // Compared as a list, so both "block" entries must survive, in their original order.
  const std::vector<MetadataEntry> metadata{{"block", "1"}, {"reason", "x"}, {"block", "2"}};
  EXPECT_EQ(record.metadata, metadata);

  // The record owns its texts: changing the sample afterwards leaves it as it was.
  source.step.operation = "changed";
  source.step.kernel = "changed";
  source.step.metadata[0].value = "changed";
  EXPECT_EQ(record.operation, "matmul 3");
  EXPECT_EQ(record.kernel, "gemm");
  EXPECT_EQ(record.metadata, metadata);
}

TEST(SampleList, RecordKindTextAndEmptyKernel) {
  struct Case {
    ProfileStepKind kind;
    std::string_view text;
  };
  const Case cases[] = {{ProfileStepKind::Exchange, "exchange"},
                        {ProfileStepKind::Compute, "compute"},
                        {ProfileStepKind::Synchronization, "synchronization"},
                        {ProfileStepKind::Idle, "idle"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto source = with_metadata(sample(0, c.kind, "", 0, 1), {});
    // The offset is 2^32, which a 32-bit field would turn into 0.
    const auto record = ostrel_profile::sample_record(Candidate(0, 4294967296u, 1, source, 0));
    EXPECT_EQ(record.kind, c.text);
    EXPECT_EQ(record.kernel, "");  // not the "(no kernel)" of group names
    EXPECT_TRUE(record.metadata.empty());
    EXPECT_EQ(record.offset, 4294967296u);
  }
}

}  // namespace

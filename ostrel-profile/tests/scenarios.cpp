// The library's named scenarios over small synthetic profiles, one test each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "exchange_roles_reference.h"
#include "ostrel_profile/ostrel_profile.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_test::report;
using ostrel_test::sample;
using ostrel_test::tile;

// Returns the first group of that name, or null when there is none. The pointer leads into
// result.groups, so the report must outlive it and its groups must stay unmodified.
const ostrel_profile::GroupSummary* find_group(const ostrel_profile::QueryReport& result,
                                               std::string_view name) {
  auto it = std::ranges::find(result.groups, name, &ostrel_profile::GroupSummary::name);
  return it == result.groups.end() ? nullptr : &*it;
}

// The first sample starts 5 cycles before the 32-bit counter wraps and ends at 5, so it lasts 10
// cycles. The second runs from 5 to 15, which is offsets 10 to 20 from the origin.
TEST(Scenarios, filters_by_normalized_time_and_metadata_across_counter_wrap) {
  const auto profile =
      report(1'500'000'000, {tile(9, {sample(0, ProfileStepKind::Exchange, "", 4294967291u, 5),
                                      sample(1, ProfileStepKind::Compute, "add", 5, 15)})});
  EXPECT_EQ(ostrel_profile::cycle_origin(profile), 4294967291u);
  // With a single tile there is no spread between first starts, so nothing is cropped.
  EXPECT_EQ(ostrel_profile::initial_sample_entry_span(profile, 4294967291u), 0u);

  Query q;
  // Offset 12 lies inside the second sample only, which spans 10 to 20.
  q.at_offset = 12;
  q.metadata.push_back({"block", "1"});
  q.sample_limit = 1;
  const auto result = ostrel_profile::query(profile, q);

  EXPECT_EQ(result.tile_count, 1u);
  // The sample count and the span describe the whole profile; the filters narrow only the matched
  // count, the groups and the listed samples.
  EXPECT_EQ(result.sample_count, 2u);
  EXPECT_EQ(result.matched_sample_count, 1u);
  EXPECT_EQ(result.profile_span_cycles, 20u);
  EXPECT_EQ(result.at_offset, 12u);
  ASSERT_EQ(result.groups.size(), 1u);
  EXPECT_EQ(result.groups[0].name, "add");
  ASSERT_EQ(result.samples.size(), 1u);
  EXPECT_EQ(result.samples[0].phase, 1u);
  EXPECT_EQ(result.samples[0].offset, 10u);
  EXPECT_EQ(result.samples[0].duration, 10u);
}

TEST(Scenarios, common_origin_does_not_turn_first_exchange_skew_into_later_skew) {
  const auto profile =
      report(1'000'000'000, {tile(2, {sample(0, ProfileStepKind::Exchange, "", 100, 150),
                                      sample(1, ProfileStepKind::Compute, "gemm", 150, 160)}),
                             tile(3, {sample(0, ProfileStepKind::Exchange, "", 120, 150),
                                      sample(1, ProfileStepKind::Compute, "gemm", 150, 160)})});
  // The origin is the earliest first start, 100 on tile 2, not the 120 of tile 3.
  EXPECT_EQ(ostrel_profile::cycle_origin(profile), 100u);

  Query q;
  q.kind = ProfileStepKind::Compute;
  q.sample_limit = 2;
  q.shared_clock = true;
  const auto shared = ostrel_profile::query(profile, q);
  EXPECT_EQ(shared.sample_count, 4u);
  EXPECT_EQ(shared.matched_sample_count, 2u);
  // On the shared clock everything is measured from 100: the span is 160 - 100 = 60 and both
  // compute samples start at 150 - 100 = 50.
  EXPECT_EQ(shared.profile_span_cycles, 60u);
  ASSERT_EQ(shared.samples.size(), 2u);
  EXPECT_EQ(shared.samples[0].offset, 50u);
  // Both samples last 10 cycles, so the smaller tile is listed first.
  EXPECT_EQ(shared.samples[0].physical_tile, 2u);
  EXPECT_EQ(shared.samples[1].offset, 50u);
  ASSERT_EQ(shared.groups.size(), 1u);
  EXPECT_EQ(shared.groups[0].name, "gemm");
  // The two tiles compute at the same time, so their overlap counts once: 10 cycles, not 20.
  EXPECT_EQ(shared.groups[0].phase_cycles, 10u);

  // Without the shared clock, offsets count from the latest first start, 120, which gives 150 -
  // 120 = 30 on both tiles.
  q.shared_clock = false;
  const auto cropped = ostrel_profile::query(profile, q);
  ASSERT_EQ(cropped.samples.size(), 2u);
  EXPECT_EQ(cropped.samples[0].offset, 30u);
  EXPECT_EQ(cropped.samples[1].offset, 30u);
}

TEST(Scenarios, randomized_queries_crop_one_common_initial_entry_span) {
  // The fixed seed makes the cases repeat from run to run, though uniform_int_distribution may
  // draw differently under another standard library.
  std::mt19937_64 random(0x05'7e'11u);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  for (int c = 0; c < 64; ++c) {
    SCOPED_TRACE(c);
    const std::uint32_t tile_count = draw(2, 32);
    std::vector<std::uint32_t> starts(tile_count);
    for (auto& start : starts) start = draw(1000, 10000);
    const std::uint32_t latest = *std::ranges::max_element(starts);
    // At least one cycle past the latest start, so every tile keeps a non-empty synchronization
    // sample after cropping, and boundary - latest cannot underflow.
    const std::uint32_t boundary = latest + draw(1, 2000);
    const std::uint32_t work = draw(1, 2000);

    ostrel_package::ProfileReport profile;
    profile.clock_hz = 1'000'000'000;
    for (std::uint32_t i = 0; i < tile_count; ++i) {
      profile.tiles.push_back(
          tile(i, {sample(0, ProfileStepKind::Synchronization, "", starts[i], boundary),
                   sample(1, ProfileStepKind::Compute, "work", boundary, boundary + work)}));
    }

    Query q;
    q.group_by = GroupBy::Kind;
    const auto cropped = ostrel_profile::query(profile, q);
    // With a latest start of 9000, a boundary of 9500 and 300 cycles of work, the cropped span is
    // 500 + 300 = 800, however early the other tiles entered.
    EXPECT_EQ(cropped.profile_span_cycles, std::uint64_t{boundary - latest} + work);
    const auto* synchronization = find_group(cropped, "synchronization");
    const auto* compute = find_group(cropped, "compute");
    ASSERT_NE(synchronization, nullptr);
    ASSERT_NE(compute, nullptr);
    EXPECT_EQ(synchronization->first_offset, 0u);
    // Tiles that entered earlier are clipped to the latest start, so none shows a longer wait than
    // the last one to arrive.
    EXPECT_EQ(synchronization->maximum_cycles, boundary - latest);
    EXPECT_EQ(compute->first_offset, boundary - latest);

    q.shared_clock = true;
    const auto shared = ostrel_profile::query(profile, q);
    // The shared clock adds the gap between earliest and latest start. That gap is zero if all
    // tiles draw the same start, hence not strictly greater.
    EXPECT_GE(shared.profile_span_cycles, cropped.profile_span_cycles);
  }
}

TEST(Scenarios, groups_by_semantic_metadata_value) {
  const auto profile =
      report(1'000'000'000, {tile(1, {sample(0, ProfileStepKind::Compute, "add", 0, 10),
                                      sample(1, ProfileStepKind::Compute, "add", 10, 30)})});
  Query q;
  q.group_by = GroupBy::Metadata;
  q.metadata_key = "block";
  const auto result = ostrel_profile::query(profile, q);

  ASSERT_EQ(result.groups.size(), 2u);
  // Groups come longest first: block "1" has 20 cycles and block "0" has 10, although "0" runs
  // earlier.
  EXPECT_EQ(result.groups[0].name, "1");
  EXPECT_EQ(result.groups[0].phase_cycles, 20u);
  EXPECT_EQ(result.groups[1].name, "0");
  EXPECT_EQ(result.groups[1].phase_cycles, 10u);
  for (const auto& group : result.groups) {
    SCOPED_TRACE(group.name);
    const std::map<std::string, std::string> expected{{"metadataKey", "block"},
                                                      {"metadataValue", group.name}};
    EXPECT_EQ(group.dimensions, expected);
  }
}

TEST(Scenarios, groups_parallel_samples_by_kernel) {
  const auto profile =
      report(1'000'000'000, {tile(2, {sample(0, ProfileStepKind::Compute, "add", 100, 120)}),
                             tile(3, {sample(1, ProfileStepKind::Compute, "add", 100, 130)})});
  const auto result = ostrel_profile::query(profile, Query{});

  EXPECT_EQ(result.profile_span_cycles, 30u);
  ASSERT_EQ(result.groups.size(), 1u);
  const auto& add = result.groups[0];
  EXPECT_EQ(add.name, "add");
  EXPECT_TRUE(add.dimensions.empty());
  // The samples belong to different phases but overlap in time, so the shared 20 cycles count
  // once: 30, while the work adds up to 20 + 30 = 50.
  EXPECT_EQ(add.phase_cycles, 30u);
  EXPECT_EQ(add.work_cycles, 50u);
  EXPECT_DOUBLE_EQ(add.average_active_tiles, 50.0 / 30.0);
  EXPECT_EQ(add.sample_count, 2u);
  EXPECT_EQ(add.tile_count, 2u);
  EXPECT_EQ(add.phase_count, 2u);
  EXPECT_DOUBLE_EQ(add.mean_cycles, 25.0);
  EXPECT_EQ(add.p50_cycles, 20u);
  // Percentiles pick an actual sample and round down: the results fit index floor(p * (n - 1)),
  // which for two samples is 0 even at 0.95, hence 20 and not 30.
  EXPECT_EQ(add.p95_cycles, 20u);
  EXPECT_EQ(add.maximum_cycles, 30u);
  EXPECT_EQ(add.first_offset, 0u);
  EXPECT_EQ(add.last_offset, 30u);
}

TEST(Scenarios, phase_cycles_include_sequential_repeated_operations) {
  const auto profile =
      report(1'000'000'000, {tile(2, {sample(0, ProfileStepKind::Compute, "gemm", 100, 110),
                                      sample(0, ProfileStepKind::Compute, "gemm", 110, 120)}),
                             tile(3, {sample(0, ProfileStepKind::Compute, "gemm", 100, 108),
                                      sample(0, ProfileStepKind::Compute, "gemm", 108, 116)})});
  const auto result = ostrel_profile::query(profile, Query{});

  ASSERT_EQ(result.groups.size(), 1u);
  const auto& gemm = result.groups[0];
  EXPECT_EQ(gemm.name, "gemm");
  // Repeats within one phase add up: tile 2 is busy from 100 to 120, and tile 3's shorter run
  // falls inside that. Taking only the longest sample would give 10.
  EXPECT_EQ(gemm.phase_cycles, 20u);
  EXPECT_EQ(gemm.work_cycles, 36u);
  EXPECT_DOUBLE_EQ(gemm.average_active_tiles, 1.8);
  EXPECT_EQ(gemm.sample_count, 4u);
  EXPECT_EQ(gemm.tile_count, 2u);
  EXPECT_EQ(gemm.phase_count, 1u);
  EXPECT_EQ(gemm.p50_cycles, 8u);
  // For the sorted lengths 8, 8, 10, 10, the index at 0.95 is floor(2.85) = 2, which is 10; at 0.5
  // it is floor(1.5) = 1, which is 8.
  EXPECT_EQ(gemm.p95_cycles, 10u);
  EXPECT_EQ(gemm.maximum_cycles, 10u);
  EXPECT_DOUBLE_EQ(gemm.mean_cycles, 9.0);
}

TEST(Scenarios, randomized_exchange_role_accounting_tracks_simultaneous_intervals) {
  std::mt19937_64 random(0xe8c4a11u);
  auto draw = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  constexpr ExchangeActivityKind kKinds[] = {
      ExchangeActivityKind::Send, ExchangeActivityKind::Receive, ExchangeActivityKind::PartnerBusy};
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const std::uint32_t event_cycles = draw(1, 200);
    // Zero is allowed, so the empty list is compared too. Up to 40 activities in as little as one
    // cycle make overlaps of different kinds common.
    const std::uint32_t count = draw(0, 40);
    std::vector<ProfileExchangeActivity> activities;
    for (std::uint32_t i = 0; i < count; ++i) {
      ProfileExchangeActivity activity;
      activity.start_cycle = draw(0, event_cycles - 1);
      activity.kind = kKinds[draw(0, 2)];
      // Must be drawn after the start, which is at most event_cycles - 1. The range is therefore
      // never empty, and each activity lasts at least one cycle and ends within the event.
      activity.end_cycle = draw(activity.start_cycle + 1, event_cycles);
      activities.push_back(activity);
    }
    // The library's result must equal that of the separate reference count for the same list.
    EXPECT_EQ(ostrel_profile::exchange_role_cycles(activities, event_cycles),
              ostrel_test::count_role_cycles(activities, event_cycles));
  }
}

TEST(Scenarios, calibration_normalizes_merged_invocations_and_excludes_graph_metadata) {
  // Sets its metadata by hand, because the test depends on exactly which keys are present.
  auto gemm = [](std::uint32_t start, std::uint32_t end) {
    ostrel_package::CycleSample s;
    s.step.kind = ProfileStepKind::Compute;
    s.step.kernel = "gemm-f16";
    s.step.metadata = {
        {"block", "0"}, {"kernelSpec", "Gemm"}, {"invocations", "2"}, {"reason", "OperatorKernel"}};
    s.start_cycle = start;
    s.end_cycle = end;
    return s;
  };
  const std::vector<ostrel_package::ProfileReport> reports{
      report(1'500'000'000, {tile(0, {gemm(10, 50), gemm(100, 160)})})};

  const auto database = ostrel_profile::calibrate_profiles(reports, "ostrel21", "test-build");
  // Fatal, since the database is dereferenced below. The streamed error is evaluated only when the
  // assertion fails, so it is not read from a successful result.
  ASSERT_TRUE(database.has_value()) << database.error();
  EXPECT_EQ(database->schema_version, 1u);
  EXPECT_EQ(database->target, "ostrel21");
  EXPECT_EQ(database->build_id, "test-build");
  EXPECT_EQ(database->clock_hz, 1'500'000'000u);
  ASSERT_EQ(database->measurements.size(), 1u);
  const auto& measurement = database->measurements[0];
  EXPECT_EQ(measurement.key.kernel, "gemm-f16");
  // "invocations" and "reason" are left out of the key; the other two entries identify the
  // measurement.
  const std::map<std::string, std::string> dimensions{{"block", "0"}, {"kernelSpec", "Gemm"}};
  EXPECT_EQ(measurement.key.dimensions, dimensions);
  // Counts samples, not invocations, which would make four.
  EXPECT_EQ(measurement.samples, 2u);
  // Each length is divided by its two invocations: 40 / 2 = 20 and 60 / 2 = 30. The median and p95
  // of this pair both take the lower value.
  EXPECT_EQ(measurement.minimum_cycles, 20u);
  EXPECT_EQ(measurement.median_cycles, 20u);
  EXPECT_EQ(measurement.p95_cycles, 20u);
  EXPECT_EQ(measurement.maximum_cycles, 30u);
}

}  // namespace

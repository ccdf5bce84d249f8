// The entry operations run at once from several threads on one shared report, mixed together, and
// every result equals the one a single thread computes. Built under ThreadSanitizer, this also
// catches any hidden shared state (a static buffer, a cache) that happens to give right answers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <latch>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ostrel_profile/calibration.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/query_scan.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"

namespace {

using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::CalibrationDatabase;
using ostrel_profile::ExchangeRoleCycles;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::QueryReport;
using ostrel_profile::SortBy;

constexpr unsigned kThreads = 4;
constexpr unsigned kRounds = 3;

ProfileReport shared_report() {
  ostrel_synth::ProfileOptions options;
  options.tiles = 6;
  options.samples_per_tile = 120;
  options.kernels = 8;
  options.phases_per_epoch = 6;
  options.max_dimensions = 3;
  return ostrel_synth::generate_profile(options);
}

// Queries that between them take every road through the engine: each grouping, each order, the
// filters, both clocks, cut groups and listed samples.
std::vector<Query> queries(const ProfileReport& report) {
  std::vector<Query> result(8);
  result[1].group_by = GroupBy::Tile;
  result[1].sort_by = SortBy::Samples;
  result[1].sample_limit = 25;
  result[2].group_by = GroupBy::Metadata;
  result[2].metadata_key = "block";
  result[2].kind = ProfileStepKind::Compute;
  result[2].sample_limit = 1000;
  result[3].group_by = GroupBy::Phase;
  result[3].sort_by = SortBy::WorkCycles;
  result[3].shared_clock = true;
  result[3].limit = 4;
  result[4].group_by = GroupBy::Kind;
  result[4].at_offset = 20'000;
  result[4].sample_limit = 3;
  result[5].group_by = GroupBy::Operation;
  result[5].sort_by = SortBy::Name;
  result[5].tiles = {1, 4};
  result[5].phases = {0, 2, 3};
  result[6].sort_by = SortBy::MaximumCycles;
  result[6].kernel = report.tiles.front().samples.at(2).step.kernel;
  result[6].metadata.push_back({"block", std::nullopt});
  result[6].sample_limit = 10;
  result[7].group_by = GroupBy::Metadata;
  result[7].metadata_key = "reason";
  result[7].operation_contains = "conv";
  result[7].limit = 0;
  result[7].sample_limit = 5;
  return result;
}

struct Window {
  std::span<const ProfileExchangeActivity> activities;
  std::uint64_t event_cycles = 0;
};

// Every exchange step's activities over its own window, and the first ones again over a window of
// billions of cycles.
std::vector<Window> windows(const ProfileReport& report) {
  std::vector<Window> result;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      if (step.exchange_activities.empty()) continue;
      result.push_back({step.exchange_activities, step.exchange_event_cycles});
    }
  }
  if (!result.empty()) result.push_back({result.front().activities, std::uint64_t{1} << 40});
  return result;
}

using Calibration = std::expected<CalibrationDatabase, std::string_view>;

// Everything the operations return for one pass over all inputs.
struct Results {
  std::vector<QueryReport> queries;
  std::vector<ExchangeRoleCycles> roles;
  Calibration calibration;
  Calibration refused;
};

class Concurrency : public ::testing::Test {
 protected:
  Concurrency()
      : report_(shared_report()), queries_(queries(report_)), windows_(windows(report_)) {}

  std::size_t job_count() const { return queries_.size() + windows_.size() + 2; }

  // Runs job `job`, numbered across all operations, and stores its result in `out`.
  void run(std::size_t job, Results& out) const {
    if (job < queries_.size()) {
      out.queries[job] = ostrel_profile::query(report_, queries_[job]);
      return;
    }
    job -= queries_.size();
    if (job < windows_.size()) {
      out.roles[job] = ostrel_profile::exchange_role_cycles(windows_[job].activities,
                                                            windows_[job].event_cycles);
      return;
    }
    const std::span<const ProfileReport> one(&report_, 1);
    if (job == windows_.size()) {
      out.calibration = ostrel_profile::calibrate_profiles(one, "ostrel21", "concurrency");
    } else {
      out.refused = ostrel_profile::calibrate_profiles(one.first(0), "ostrel21", "concurrency");
    }
  }

  Results empty_results() const {
    return Results{std::vector<QueryReport>(queries_.size()),
                   std::vector<ExchangeRoleCycles>(windows_.size()), Calibration{}, Calibration{}};
  }

  ProfileReport report_;
  std::vector<Query> queries_;
  std::vector<Window> windows_;
};

TEST_F(Concurrency, SharedReportGivesTheSingleThreadedResults) {
  ASSERT_GT(windows_.size(), 1u) << "the generated report has no exchange activities";

  Results expected = empty_results();
  for (std::size_t job = 0; job < job_count(); ++job) run(job, expected);
  ASSERT_TRUE(expected.calibration.has_value());
  ASSERT_FALSE(expected.calibration->measurements.empty());
  ASSERT_FALSE(expected.refused.has_value());
  for (const auto& report : expected.queries) ASSERT_EQ(report.sample_count, 720u);

  // Each thread runs every job several times, starting at a different one, so that different
  // operations and different queries overlap; the latch lines the threads up first.
  std::vector<std::vector<Results>> actual(kThreads);
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (unsigned thread = 0; thread < kThreads; ++thread) {
      threads.emplace_back([&, thread] {
        auto& rounds = actual[thread];
        rounds.assign(kRounds, empty_results());
        start.arrive_and_wait();
        for (auto& round : rounds) {
          for (std::size_t step = 0; step < job_count(); ++step) {
            run((step + thread * job_count() / kThreads) % job_count(), round);
          }
        }
      });
    }
  }

  for (unsigned thread = 0; thread < kThreads; ++thread) {
    for (unsigned round = 0; round < kRounds; ++round) {
      SCOPED_TRACE("thread " + std::to_string(thread) + ", round " + std::to_string(round));
      const Results& got = actual[thread][round];
      for (std::size_t i = 0; i < queries_.size(); ++i) {
        EXPECT_TRUE(got.queries[i] == expected.queries[i]) << "query " << i;
      }
      for (std::size_t i = 0; i < windows_.size(); ++i) {
        EXPECT_EQ(got.roles[i], expected.roles[i]) << "window " << i;
      }
      EXPECT_TRUE(got.calibration == expected.calibration);
      EXPECT_TRUE(got.refused == expected.refused);
    }
  }
}

// The tiles of one table scanned at once, a stretch per thread, every query of the set: the
// merged scans give the single-threaded query.
TEST_F(Concurrency, StretchesOfOneTableScannedAtOnceMergeIntoItsQuery) {
  const ostrel_table::ProfileTable table = ostrel_table::table_from_report(report_);
  for (std::size_t i = 0; i < queries_.size(); ++i) {
    std::vector<std::optional<ostrel_profile::QueryScan>> scans(table.tile_count());
    std::latch start(static_cast<std::ptrdiff_t>(scans.size()));
    {
      std::vector<std::jthread> threads;
      for (std::size_t tile = 0; tile < scans.size(); ++tile) {
        threads.emplace_back([&, tile] {
          start.arrive_and_wait();
          scans[tile] = ostrel_profile::scan_tiles(table, queries_[i], tile, tile + 1);
        });
      }
    }
    ostrel_profile::QueryScan merged = std::move(*scans.front());
    for (std::size_t tile = 1; tile < scans.size(); ++tile) {
      ASSERT_TRUE(ostrel_profile::merge_scans(merged, std::move(*scans[tile])));
    }
    EXPECT_TRUE(ostrel_profile::finish_query(std::move(merged)) ==
                ostrel_profile::query(report_, queries_[i]))
        << "query " << i;
  }
}

}  // namespace

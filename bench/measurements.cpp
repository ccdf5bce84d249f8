/*
 * Builds the query requests and runs the timed loops that the record benchmarks share. Each
 * measuring function repeats its work on reports that exist before the loop starts, passes the
 * result to `DoNotOptimize` so the work is not thrown away, and sets the item count once the loop
 * is over. Items are the samples the reports hold, not those a query matched, so the rates of a
 * bare pass and a query over the same report compare directly.
 */
#include "measurements.h"

#include <array>
#include <cstdint>

#include "ostrel_profile/calibration.h"

namespace ostrel_bench {

namespace {

std::uint64_t sample_count(std::span<const ostrel_package::ProfileReport> reports) {
  std::uint64_t samples = 0;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) samples += tile.samples.size();
  }
  return samples;
}

void count_items(benchmark::State& state, std::uint64_t samples) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  state.counters["items"] = static_cast<double>(samples);
}

}  // namespace

ostrel_profile::Query tile_query(std::uint64_t sample_limit) {
  ostrel_profile::Query request;
  request.group_by = ostrel_profile::GroupBy::Tile;
  request.sample_limit = sample_limit;
  return request;
}

ostrel_profile::Query metadata_query() {
  ostrel_profile::Query request;
  request.kind = ostrel_package::ProfileStepKind::Compute;
  request.group_by = ostrel_profile::GroupBy::Metadata;
  request.metadata_key = "block";
  request.sample_limit = 100;
  return request;
}

void measure_bare_pass(benchmark::State& state, const ostrel_package::ProfileReport& report) {
  for (auto _ : state) {
    std::array<std::uint64_t, 4> cycles_per_kind{};
    std::uint64_t kernel_bytes = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& kernel = sample.step.kernel;
        // The mask keeps the index inside the four slots whatever the kind's value is: 5 would
        // land in slot 1.
        cycles_per_kind[static_cast<std::size_t>(sample.step.kind) & 3] +=
            sample.end_cycle - sample.start_cycle;
        // Adding the first character makes the pass read the name's text and not just its length:
        // "gemm" adds 4 + 103 = 107. An empty name adds 0 and its text is not touched.
        kernel_bytes +=
            kernel.size() + (kernel.empty() ? 0 : static_cast<unsigned char>(kernel[0]));
      }
    }
    benchmark::DoNotOptimize(cycles_per_kind);
    benchmark::DoNotOptimize(kernel_bytes);
  }
  count_items(state, sample_count({&report, 1}));
}

void measure_query(benchmark::State& state, const ostrel_package::ProfileReport& report,
                   const ostrel_profile::Query& request) {
  std::uint64_t matched = 0;
  for (auto _ : state) {
    auto result = ostrel_profile::query(report, request);
    matched = result.matched_sample_count;
    benchmark::DoNotOptimize(result);
  }
  count_items(state, sample_count({&report, 1}));
  state.counters["matched"] = static_cast<double>(matched);
}

void measure_calibration(benchmark::State& state,
                         std::span<const ostrel_package::ProfileReport> reports) {
  for (auto _ : state) {
    auto database = ostrel_profile::calibrate_profiles(reports, "ostrel21", "bench");
    benchmark::DoNotOptimize(database);
  }
  count_items(state, sample_count(reports));
}

}  // namespace ostrel_bench

// Queries over a report of realistic size: the default query, a metadata grouping of compute
// samples with a sample list, a grouping by tile, and the default query at a tenth of the size.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ostrel_profile/query.h"
#include "workloads.h"

namespace {

using ostrel_profile::Query;

void run_query(benchmark::State& state, const ostrel_package::ProfileReport& report,
               const Query& request) {
  std::uint64_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  std::uint64_t matched = 0;
  for (auto _ : state) {
    auto result = ostrel_profile::query(report, request);
    matched = result.matched_sample_count;
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  state.counters["items"] = static_cast<double>(samples);
  state.counters["matched"] = static_cast<double>(matched);
}

void query_default(benchmark::State& state) {
  run_query(state, ostrel_bench::query_report(), Query{});
}

void query_metadata(benchmark::State& state) {
  Query request;
  request.kind = ostrel_package::ProfileStepKind::Compute;
  request.group_by = ostrel_profile::GroupBy::Metadata;
  request.metadata_key = "block";
  request.sample_limit = 100;
  run_query(state, ostrel_bench::query_report(), request);
}

void query_tile(benchmark::State& state) {
  Query request;
  request.group_by = ostrel_profile::GroupBy::Tile;
  run_query(state, ostrel_bench::query_report(), request);
}

void query_scaling(benchmark::State& state, bool full) {
  run_query(state, full ? ostrel_bench::query_report() : ostrel_bench::tenth_query_report(),
            Query{});
}

}  // namespace

BENCHMARK(query_default)->Unit(benchmark::kMillisecond);
BENCHMARK(query_metadata)->Unit(benchmark::kMillisecond);
BENCHMARK(query_tile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_scaling, tenth, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_scaling, full, true)->Unit(benchmark::kMillisecond);

// Queries over a report of realistic size: the default query, a metadata grouping of compute
// samples with a sample list, a grouping by tile, and the default query at a tenth of the size.
#include <benchmark/benchmark.h>

#include "measurements.h"
#include "ostrel_profile/query.h"
#include "workloads.h"

namespace {

using ostrel_profile::Query;

void query_default(benchmark::State& state) {
  ostrel_bench::measure_query(state, ostrel_bench::query_report(), Query{});
}

void query_metadata(benchmark::State& state) {
  ostrel_bench::measure_query(state, ostrel_bench::query_report(), ostrel_bench::metadata_query());
}

void query_tile(benchmark::State& state) {
  ostrel_bench::measure_query(state, ostrel_bench::query_report(), ostrel_bench::tile_query(0));
}

void query_scaling(benchmark::State& state, bool full) {
  ostrel_bench::measure_query(
      state, full ? ostrel_bench::query_report() : ostrel_bench::tenth_query_report(), Query{});
}

}  // namespace

BENCHMARK(query_default)->Unit(benchmark::kMillisecond);
BENCHMARK(query_metadata)->Unit(benchmark::kMillisecond);
BENCHMARK(query_tile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_scaling, tenth, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_scaling, full, true)->Unit(benchmark::kMillisecond);

// The floor every query on the query report is measured against; see `measure_bare_pass`.
#include <benchmark/benchmark.h>

#include "measurements.h"
#include "workloads.h"

namespace {

void bare_pass(benchmark::State& state) {
  ostrel_bench::measure_bare_pass(state, ostrel_bench::query_report());
}

}  // namespace

BENCHMARK(bare_pass)->Unit(benchmark::kMillisecond);

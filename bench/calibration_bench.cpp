// Calibration of four reports of realistic size whose steps carry three descriptive metadata
// entries each, the keys the calibration map is ordered by.
#include <benchmark/benchmark.h>

#include "measurements.h"
#include "workloads.h"

namespace {

void calibration(benchmark::State& state) {
  ostrel_bench::measure_calibration(state, ostrel_bench::calibration_reports());
}

}  // namespace

BENCHMARK(calibration)->Unit(benchmark::kMillisecond);

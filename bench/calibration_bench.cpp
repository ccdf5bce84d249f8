// Calibration of four reports of realistic size whose steps carry three descriptive metadata
// entries each, the keys the calibration map is ordered by.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "ostrel_profile/calibration.h"
#include "workloads.h"

namespace {

void calibration(benchmark::State& state) {
  const auto& reports = ostrel_bench::calibration_reports();
  const std::uint64_t samples = ostrel_bench::total_samples(reports);
  for (auto _ : state) {
    auto database = ostrel_profile::calibrate_profiles(reports, "ostrel21", "bench");
    benchmark::DoNotOptimize(database);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  state.counters["items"] = static_cast<double>(samples);
}

}  // namespace

BENCHMARK(calibration)->Unit(benchmark::kMillisecond);

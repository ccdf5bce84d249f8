// The floor every query is measured against: one pass that touches what a query must read of
// each sample (its counter values, its kind and its kernel name) and does next to nothing with it.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "workloads.h"

namespace {

void bare_pass(benchmark::State& state) {
  const auto& report = ostrel_bench::query_report();
  std::uint64_t samples = 0;
  for (const auto& tile : report.tiles) samples += tile.samples.size();
  for (auto _ : state) {
    std::array<std::uint64_t, 4> cycles_per_kind{};
    std::uint64_t kernel_bytes = 0;
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& kernel = sample.step.kernel;
        cycles_per_kind[static_cast<std::size_t>(sample.step.kind) & 3] +=
            sample.end_cycle - sample.start_cycle;
        kernel_bytes +=
            kernel.size() + (kernel.empty() ? 0 : static_cast<unsigned char>(kernel[0]));
      }
    }
    benchmark::DoNotOptimize(cycles_per_kind);
    benchmark::DoNotOptimize(kernel_bytes);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  state.counters["items"] = static_cast<double>(samples);
}

}  // namespace

BENCHMARK(bare_pass)->Unit(benchmark::kMillisecond);

// Exchange role accounting of a million activities, beside a plain sort of as many integers as
// it has events: the sweep should cost little more than its sort, and nothing more for a window
// of billions of cycles than for a short one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "ostrel_profile/exchange_roles.h"
#include "workloads.h"

namespace {

constexpr std::uint64_t kActivities = 1'000'000;

void exchange_roles(benchmark::State& state, std::uint64_t window) {
  const auto activities =
      ostrel_bench::random_activities(ostrel_bench::scaled(kActivities), window);
  for (auto _ : state) {
    auto cycles = ostrel_profile::exchange_role_cycles(activities, window);
    benchmark::DoNotOptimize(cycles);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(activities.size()));
  state.counters["items"] = static_cast<double>(activities.size());
}

void sort_baseline(benchmark::State& state) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> values(2 * ostrel_bench::scaled(kActivities));
  for (auto& value : values) value = random();
  std::vector<std::uint64_t> work;
  for (auto _ : state) {
    // The copy stands for building the event list, which the accounting pays for too.
    work = values;
    std::ranges::sort(work);
    benchmark::DoNotOptimize(work.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(values.size()));
  state.counters["items"] = static_cast<double>(values.size());
}

}  // namespace

BENCHMARK(sort_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exchange_roles, long_window, std::uint64_t{1} << 32)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(exchange_roles, short_window, std::uint64_t{1000})->Unit(benchmark::kMillisecond);

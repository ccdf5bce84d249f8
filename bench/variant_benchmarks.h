// Registration of the measurements taken on every workload variant: one benchmark per variant
// and measurement, named "variant/<variant>/<measurement>", reading the variant's profile in
// whatever form the measurement is written for. Another form of the same profile (a table, say)
// gets its measurements by registering a second list with its own `form` and `make`.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include "workloads.h"

namespace ostrel_bench {

/// One measurement taken on every variant, reading `Input` built from the variant's profile.
template <typename Input>
struct Measurement {
  std::string name;  ///< the last part of the benchmark's name
  Cut cut;           ///< how much of the variant's profile it reads
  std::function<void(benchmark::State&, const Input&)> measure;
};

/// Registers each of `measurements` on `variant`, in their order. Each benchmark asks for its
/// input when it runs, so that a process running a few of them builds only the inputs they read;
/// `form` and `make` as for `variant_input`.
template <typename Input>
void register_variant_benchmarks(
    const Variant& variant, const std::string& form,
    const std::function<Input(const ostrel_synth::ProfileOptions&)>& make,
    const std::vector<Measurement<Input>>& measurements) {
  for (const Measurement<Input>& measurement : measurements) {
    const std::string name = "variant/" + variant.name + "/" + measurement.name;
    benchmark::RegisterBenchmark(name.c_str(), [&variant, form, make,
                                                measurement](benchmark::State& state) {
      const auto input = variant_input(variant, measurement.cut, form, make);
      measurement.measure(state, *input);
    })->Unit(benchmark::kMillisecond);
  }
}

}  // namespace ostrel_bench

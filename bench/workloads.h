// The inputs of the benchmarks, generated once per process and shared by every benchmark that
// measures the same report. Sizes follow the environment variable OSTREL_BENCH_SCALE (a factor
// in (0, 1], default 1), so that CI can run every benchmark once on a tiny input.
#pragma once

#include <cstdint>
#include <vector>

#include "ostrel_package/profile.h"

namespace ostrel_bench {

/// Returns `count` times the scale, at least 1.
[[nodiscard]] std::uint64_t scaled(std::uint64_t count);

/// Returns the query report: 1472 tiles × 2000 samples at full scale.
[[nodiscard]] const ostrel_package::ProfileReport& query_report();

/// Returns the query report at a tenth of the tiles, otherwise alike.
[[nodiscard]] const ostrel_package::ProfileReport& tenth_query_report();

/// Returns the calibration input: 4 reports × 1472 tiles × 500 samples, each step with 3
/// descriptive metadata entries.
[[nodiscard]] const std::vector<ostrel_package::ProfileReport>& calibration_reports();

/// Returns the number of samples of all `reports`.
[[nodiscard]] std::uint64_t total_samples(
    const std::vector<ostrel_package::ProfileReport>& reports);

/// Returns `count` activities of random kinds, starting anywhere in [0, `window`) and lasting up
/// to a tenth of it (at least one cycle); the same for the same arguments.
[[nodiscard]] std::vector<ostrel_package::ProfileExchangeActivity> random_activities(
    std::uint64_t count, std::uint64_t window);

}  // namespace ostrel_bench

// What the record benchmarks time, in one place for the benchmarks of the query report and for
// those of every workload variant: a bare pass, a query, a calibration, and the queries measured.
#pragma once

#include <benchmark/benchmark.h>

#include <span>

#include "ostrel_package/profile.h"
#include "ostrel_profile/query.h"

namespace ostrel_bench {

/// Returns the query grouped by tile; `sample_limit` samples listed.
[[nodiscard]] ostrel_profile::Query tile_query(std::uint64_t sample_limit);

/// Returns the query of compute samples grouped by their "block" metadata value, with a list of
/// 100 samples.
[[nodiscard]] ostrel_profile::Query metadata_query();

/// Times the floor every query is measured against: one pass over `report` that touches what a
/// query must read of each sample (its counter values, its kind and its kernel name) and does
/// next to nothing with it.
void measure_bare_pass(benchmark::State& state, const ostrel_package::ProfileReport& report);

/// Times `request` over `report`; counts its samples as items and reports the matched ones.
void measure_query(benchmark::State& state, const ostrel_package::ProfileReport& report,
                   const ostrel_profile::Query& request);

/// Times the calibration of `reports`; counts their samples as items.
void measure_calibration(benchmark::State& state,
                         std::span<const ostrel_package::ProfileReport> reports);

}  // namespace ostrel_bench

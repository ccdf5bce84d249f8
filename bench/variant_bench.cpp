// The query, its groupings, calibration and the query's scaling on every workload variant, each
// beside a bare pass over the same samples; `bench/run` prints their ratios per variant.
#include <benchmark/benchmark.h>

#include <span>
#include <vector>

#include "measurements.h"
#include "ostrel_profile/query.h"
#include "variant_benchmarks.h"
#include "workloads.h"

namespace {

using ostrel_bench::Cut;
using ostrel_bench::Measurement;
using ostrel_package::ProfileReport;

std::vector<Measurement<ProfileReport>> record_measurements() {
  using ostrel_bench::measure_query;
  // The default query on the full profile is also the numerator of both scaling ratios.
  return {
      {"bare_pass", Cut::Full, ostrel_bench::measure_bare_pass},
      {"query_default", Cut::Full,
       [](benchmark::State& state, const ProfileReport& report) {
         measure_query(state, report, ostrel_profile::Query{});
       }},
      {"query_tile", Cut::Full,
       [](benchmark::State& state, const ProfileReport& report) {
         measure_query(state, report, ostrel_bench::tile_query(100));
       }},
      {"query_metadata", Cut::Full,
       [](benchmark::State& state, const ProfileReport& report) {
         measure_query(state, report, ostrel_bench::metadata_query());
       }},
      {"calibration", Cut::Full,
       [](benchmark::State& state, const ProfileReport& report) {
         ostrel_bench::measure_calibration(state, std::span(&report, 1));
       }},
      {"query_tenth_samples", Cut::TenthOfSamples,
       [](benchmark::State& state, const ProfileReport& report) {
         measure_query(state, report, ostrel_profile::Query{});
       }},
      // The bare pass on the smaller profiles: what reading the samples alone does to the
      // scaling ratios, as the samples a pass touches in a tenth of the profile may stay in the
      // last-level cache between repetitions where those of the whole cannot.
      {"bare_tenth_samples", Cut::TenthOfSamples, ostrel_bench::measure_bare_pass},
      {"bare_tenth_tiles", Cut::TenthOfTiles, ostrel_bench::measure_bare_pass},
      {"query_tenth_tiles", Cut::TenthOfTiles,
       [](benchmark::State& state, const ProfileReport& report) {
         measure_query(state, report, ostrel_profile::Query{});
       }},
  };
}

const bool registered = [] {
  const std::function<ProfileReport(const ostrel_synth::ProfileOptions&)> generate =
      ostrel_synth::generate_profile;
  const auto measurements = record_measurements();
  for (const auto& variant : ostrel_bench::variants()) {
    ostrel_bench::register_variant_benchmarks(variant, "records", generate, measurements);
  }
  return true;
}();

}  // namespace

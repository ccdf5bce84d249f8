// The engine on the profile table: a bare pass over the table's own columns, the queries of the
// record benchmarks, and calibration, on the same generated profiles.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "measurements.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/query_scan.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "parallel_query.h"
#include "variant_benchmarks.h"
#include "workloads.h"

namespace {

using ostrel_profile::Query;
using ostrel_table::ProfileTable;

// Converted from the report on the first call and kept for the rest of the process, so later
// callers read the same table.
const ProfileTable& query_table() {
  static const ProfileTable table = ostrel_table::table_from_report(ostrel_bench::query_report());
  return table;
}

const ProfileTable& tenth_query_table() {
  static const ProfileTable table =
      ostrel_table::table_from_report(ostrel_bench::tenth_query_report());
  return table;
}

// One table per calibration report, in the reports' order; the lambda lets the vector be filled
// once and then stay const.
const std::vector<ProfileTable>& calibration_tables() {
  static const std::vector<ProfileTable> tables = [] {
    std::vector<ProfileTable> made;
    for (const auto& report : ostrel_bench::calibration_reports()) {
      made.push_back(ostrel_table::table_from_report(report));
    }
    return made;
  }();
  return tables;
}

// What a query must read of each sample in a table, and next to nothing done with it.
void bare_pass(benchmark::State& state, const ProfileTable& table) {
  const auto& columns = table.columns();
  // Row i of each column belongs to the same sample, so the length of one column bounds the loop
  // over all four.
  const std::size_t samples = columns.start_cycle.size();
  for (auto _ : state) {
    std::array<std::uint64_t, 4> cycles_per_kind{};
    std::uint64_t kernels = 0;
    for (std::size_t row = 0; row < samples; ++row) {
      // The mask keeps the index inside the four slots whatever the kind column holds, without a
      // branch: a kind of 5 would count in slot 1.
      cycles_per_kind[columns.kind[row] & 3] += columns.end_cycle[row] - columns.start_cycle[row];
      // The sum means nothing as a number; it makes the pass read the kernel column too.
      kernels += columns.kernel[row];
    }
    // Nothing else uses the two results, so without these calls the compiler could drop the loop
    // that is being timed.
    benchmark::DoNotOptimize(cycles_per_kind);
    benchmark::DoNotOptimize(kernels);
  }
  // The library wants the total over all iterations, while the counter below holds one pass: 10
  // iterations over 2,944,000 samples report 29,440,000 items processed.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  state.counters["items"] = static_cast<double>(samples);
}

void table_bare_pass(benchmark::State& state) {
  bare_pass(state, query_table());
  state.counters["column_bytes_per_sample"] =
      static_cast<double>(ostrel_table::column_bytes(query_table().columns())) /
      static_cast<double>(query_table().sample_count());
}

// The caller has the table and the request ready before the loop starts, so neither is timed. The
// result is destroyed at the end of each iteration, so releasing it is.
void run_query(benchmark::State& state, const ProfileTable& table, const Query& request) {
  std::uint64_t matched = 0;
  for (auto _ : state) {
    auto result = ostrel_profile::query(table, request);
    // Overwritten rather than summed, so that the counter gives the matches of one pass, to be
    // read against "items".
    matched = result.matched_sample_count;
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(table.sample_count()));
  state.counters["items"] = static_cast<double>(table.sample_count());
  state.counters["matched"] = static_cast<double>(matched);
}

void table_query_default(benchmark::State& state) { run_query(state, query_table(), Query{}); }

// The default query as the command runs it, on `state.range(0)` threads: wall time, as the
// threads beside this one are what it measures.
void table_query_threads(benchmark::State& state) {
  const auto threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    auto result = ostrel_cli::query_on_threads(query_table(), Query{}, threads);
    benchmark::DoNotOptimize(result);
  }
  state.counters["items"] = static_cast<double>(query_table().sample_count());
  // Asked once after the loop, with the table, query and thread count that were timed, so it adds
  // nothing to the measurement.
  state.counters["stretches"] =
      static_cast<double>(ostrel_profile::worthwhile_stretches(query_table(), Query{}, threads));
}

void table_query_metadata(benchmark::State& state) {
  run_query(state, query_table(), ostrel_bench::metadata_query());
}

// Grouping by phase: a group for each (phase, epoch), hundreds of them, each met in a run of
// steps on every tile.
void table_query_phase(benchmark::State& state) {
  Query request;
  request.group_by = ostrel_profile::GroupBy::Phase;
  run_query(state, query_table(), request);
}

void table_query_tile(benchmark::State& state) {
  run_query(state, query_table(), ostrel_bench::tile_query(0));
}

void table_query_scaling(benchmark::State& state, bool full) {
  // Both functions return references to the same type, so the conditional picks a table without
  // copying it.
  run_query(state, full ? query_table() : tenth_query_table(), Query{});
}

void table_calibration(benchmark::State& state) {
  const auto& tables = calibration_tables();
  std::uint64_t samples = 0;
  // Summed over all tables, as one iteration calibrates them together: at full scale 4 × 1472 ×
  // 500 = 2,944,000 samples, as many as the query table has.
  for (const auto& table : tables) samples += table.sample_count();
  for (auto _ : state) {
    auto database = ostrel_profile::calibrate_profiles(tables, "bench", "bench");
    benchmark::DoNotOptimize(database);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples));
  state.counters["items"] = static_cast<double>(samples);
}

// The table measurements of every workload variant, beside the records' ones: `bench/run` divides
// each by the bare pass over the same table.
const bool registered = [] {
  using ostrel_bench::Cut;
  using ostrel_bench::Measurement;
  // The type is spelled out because registration deduces its input type from this std::function,
  // which it could not do from a bare lambda.
  const std::function<ProfileTable(const ostrel_synth::ProfileOptions&)> make =
      [](const ostrel_synth::ProfileOptions& options) {
        // Each tile goes into the builder as it is generated, with no report collected here first.
        ostrel_table::TableBuilder builder(options.clock_hz);
        ostrel_synth::generate_tiles(
            options, [&](ostrel_package::TileProfile&& tile) { builder.add_tile(tile); });
        return std::move(builder).finish();
      };
  const auto query_on = [](const Query& request) {
    // The request is captured by value: the benchmark runs long after registration, when the
    // argument of query_on is gone.
    return [request](benchmark::State& state, const ProfileTable& table) {
      run_query(state, table, request);
    };
  };
  const std::vector<Measurement<ProfileTable>> measurements = {
      {"table_bare_pass", Cut::Full,
       [](benchmark::State& state, const ProfileTable& table) { bare_pass(state, table); }},
      {"table_query_default", Cut::Full, query_on(Query{})},
      {"table_query_tile", Cut::Full, query_on(ostrel_bench::tile_query(100))},
      {"table_query_metadata", Cut::Full, query_on(ostrel_bench::metadata_query())},
      {"table_calibration", Cut::Full,
       [](benchmark::State& state, const ProfileTable& table) {
         for (auto _ : state) {
           // A span of one presents the variant's table as a list without copying it.
           auto database = ostrel_profile::calibrate_profiles(std::span(&table, 1), "b", "b");
           benchmark::DoNotOptimize(database);
         }
         state.counters["items"] = static_cast<double>(table.sample_count());
       }},
  };
  for (const auto& variant : ostrel_bench::variants()) {
    // The form "table" is part of the key under which inputs are kept, as in "default/0/table".
    // Sharing a form with the records would let one kind of input be cast to the other. The
    // registered benchmarks also keep a reference to the variant, so the list must outlive them.
    ostrel_bench::register_variant_benchmarks(variant, "table", make, measurements);
  }
  // The value carries no information; initializing the constant is what runs the registration.
  return true;
}();

}  // namespace

BENCHMARK(table_bare_pass)->Unit(benchmark::kMillisecond);
BENCHMARK(table_query_default)->Unit(benchmark::kMillisecond);
BENCHMARK(table_query_threads)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(table_query_metadata)->Unit(benchmark::kMillisecond);
BENCHMARK(table_query_tile)->Unit(benchmark::kMillisecond);
BENCHMARK(table_query_phase)->Unit(benchmark::kMillisecond);
// The captured false selects the table with a tenth of the tiles, and the true below the whole
// one; comparing their times shows how the default query grows with the number of tiles.
BENCHMARK_CAPTURE(table_query_scaling, tenth, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(table_query_scaling, full, true)->Unit(benchmark::kMillisecond);
BENCHMARK(table_calibration)->Unit(benchmark::kMillisecond);

// Floors: the least any design must spend on two answers, measured the way the real ones are, so
// that a ratio's target can be held against what the work itself costs. Neither is an answer:
// they leave out what they say they leave out.
//
// - table_floor/totals: one pass over the query table's columns that places every sample, finds
//   its group by kernel id and keeps, per group, the count, work cycles, first and last offsets,
//   the longest duration, and tile and phase changes. The query also needs the union of each
//   group's intervals, the distinct phases and tiles (not just changes) and the percentiles.
// - table_floor/totals_and_durations: the same, with every duration kept, 2 bytes each, as the
//   percentiles need them.
// - calibration_result_floor: making and freeing a copy of the calibration database of
//   kernels_50000_varying, a million keys each with its kernel text and a map of dimensions; the
//   calibration must make that record and the benchmark frees it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel_profile/calibration.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "workloads.h"

namespace {

using ostrel_table::ProfileTable;

const ProfileTable& query_table() {
  static const ProfileTable table = ostrel_table::table_from_report(ostrel_bench::query_report());
  return table;
}

struct FloorGroup {
  std::uint64_t count = 0;
  std::uint64_t work = 0;
  std::uint64_t first = ~std::uint64_t{0};
  std::uint64_t last = 0;
  std::uint32_t longest = 0;
  std::uint32_t last_tile = ~std::uint32_t{0};
  std::uint64_t tile_changes = 0;
  std::uint64_t last_phase = ~std::uint64_t{0};
  std::uint64_t phase_changes = 0;
  std::vector<std::uint16_t> durations;
};

void table_floor(benchmark::State& state, bool keeps_durations) {
  const ProfileTable& table = query_table();
  const auto& columns = table.columns();
  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(table, false);
  for (auto _ : state) {
    std::vector<std::uint32_t> group_of(table.text_count(), ~std::uint32_t{0});
    std::vector<FloorGroup> groups;
    std::uint64_t span = 0;
    for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
      const std::uint32_t physical = table.physical_tile(tile);
      for (auto row = table.tile_begin(tile); row < table.tile_end(tile); ++row) {
        const auto placed =
            ostrel_profile::place_cycles(columns.start_cycle[row], columns.end_cycle[row], axis);
        span = std::max(span, placed.end);
        if (placed.sample_duration == 0) continue;
        std::uint32_t& number = group_of[columns.kernel[row]];
        if (number == ~std::uint32_t{0}) {
          number = static_cast<std::uint32_t>(groups.size());
          groups.emplace_back();
        }
        FloorGroup& group = groups[number];
        ++group.count;
        group.work += placed.sample_duration;
        group.first = std::min(group.first, placed.offset);
        group.last = std::max(group.last, placed.end);
        group.longest = std::max(group.longest, placed.sample_duration);
        if (group.last_tile != physical) {
          group.last_tile = physical;
          ++group.tile_changes;
        }
        const std::uint64_t phase = std::uint64_t{columns.phase[row]} << 32 | columns.epoch[row];
        if (phase != group.last_phase) {
          group.last_phase = phase;
          ++group.phase_changes;
        }
        if (keeps_durations) {
          group.durations.push_back(static_cast<std::uint16_t>(placed.sample_duration));
        }
      }
    }
    benchmark::DoNotOptimize(groups);
    benchmark::DoNotOptimize(span);
  }
  state.counters["items"] = static_cast<double>(table.sample_count());
}

void calibration_result_floor(benchmark::State& state) {
  const auto& variants = ostrel_bench::variants();
  const auto variant = std::ranges::find(variants, std::string_view("kernels_50000_varying"),
                                         &ostrel_bench::Variant::name);
  if (variant == variants.end()) {
    state.SkipWithError("no variant kernels_50000_varying");
    return;
  }
  const std::vector<ostrel_package::ProfileReport> reports = {
      ostrel_synth::generate_profile(variant->options)};
  const auto database = ostrel_profile::calibrate_profiles(reports, "bench", "bench");
  if (!database) {
    state.SkipWithError("calibration refused the variant");
    return;
  }
  for (auto _ : state) {
    auto copy = *database;
    benchmark::DoNotOptimize(copy);
  }
  state.counters["keys"] = static_cast<double>(database->measurements.size());
}

}  // namespace

BENCHMARK_CAPTURE(table_floor, totals, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(table_floor, totals_and_durations, true)->Unit(benchmark::kMillisecond);
BENCHMARK(calibration_result_floor)->Unit(benchmark::kMillisecond);

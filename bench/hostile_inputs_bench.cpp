// Inputs built to make a command's work grow with the square of their size, each at two sizes
// eight times apart: one exchange step of N activities (trace), one step of N metadata entries
// whose names repeat (trace), one step of N metadata entries in descending order (calibrate), and
// 8,000 tiles of one sample each drawn 10,000 and 1,000,000 pixels wide (timeline), and samples
// whose phases differ only in their high bits (query's phase count). bench/run takes the ratio of
// the two sizes: near 8 (or 1 for the width) is n log n, 64 a square.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "ostrel_profile/calibration.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_table/table_builder.h"
#include "timeline_svg.h"
#include "trace_json.h"
#include "workloads.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_table::ProfileTable;
using ostrel_table::table_from_report;

// Counts what it is given and keeps none of it: the benchmarks time the work, not a copy.
class Discard : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

ProfileReport one_sample_report(CycleSample sample) {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  report.tiles.push_back({0, {std::move(sample)}});
  return report;
}

// One exchange step of `count` activities that overlap each other in every way.
ProfileReport activities_report(std::uint64_t count) {
  CycleSample sample;
  sample.step.kind = ProfileStepKind::Exchange;
  sample.start_cycle = 0;
  sample.end_cycle = 1'000'000;
  sample.step.exchange_activities = ostrel_bench::random_activities(count, 1'000'000);
  return one_sample_report(std::move(sample));
}

// One step of `count` metadata entries, each name repeated four times.
ProfileReport repeated_metadata_report(std::uint64_t count) {
  CycleSample sample;
  sample.step.kind = ProfileStepKind::Compute;
  sample.step.kernel = "gemm";
  sample.end_cycle = 100;
  for (std::uint64_t i = 0; i < count; ++i) {
    sample.step.metadata.push_back({fmt::format("entry{}", i / 4), std::to_string(i)});
  }
  return one_sample_report(std::move(sample));
}

// Compute steps of one kernel, each with `count` metadata entries named in descending order.
std::vector<ProfileTable> descending_metadata_tables(std::uint64_t count) {
  CycleSample sample;
  sample.step.kind = ProfileStepKind::Compute;
  sample.step.kernel = "gemm";
  sample.end_cycle = 100;
  for (std::uint64_t i = count; i > 0; --i) {
    sample.step.metadata.push_back({fmt::format("name{:08}", i), "v"});
  }
  return {table_from_report(one_sample_report(std::move(sample)))};
}

// 8,000 tiles of one compute sample of a cycle each, at scattered times.
const ProfileTable& one_sample_tiles() {
  static const ProfileTable table = [] {
    ProfileReport made;
    made.clock_hz = 1'000'000'000;
    const auto tiles = static_cast<std::uint32_t>(ostrel_bench::scaled(8000));
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
      CycleSample sample;
      sample.step.kind = ProfileStepKind::Compute;
      sample.start_cycle = tile * 997 % 1'000'000;
      sample.end_cycle = sample.start_cycle + 1;  // narrower than a pixel at both widths
      made.tiles.push_back({tile, {sample}});
    }
    // Every tile enters at a different time; the shared clock keeps them where they are.
    made.tiles.front().samples.front().start_cycle = 0;
    made.tiles.front().samples.front().end_cycle = 2'000'000;
    return table_from_report(made);
  }();
  return table;
}

// One tile of `count` compute samples of one kernel, sample i in phase i << 16: phases that a
// hash of their low bits alone would pile onto one slot.
ProfileTable clustered_phases_table(std::uint64_t count) {
  ProfileReport report;
  report.clock_hz = 1'000'000'000;
  report.tiles.push_back({0, {}});
  for (std::uint64_t i = 0; i < count; ++i) {
    CycleSample sample;
    sample.step.kind = ProfileStepKind::Compute;
    sample.step.kernel = "gemm";
    sample.step.phase = static_cast<std::uint32_t>(i << 16);
    sample.step.epoch = static_cast<std::uint32_t>(i >> 16);
    sample.start_cycle = static_cast<std::uint32_t>(i * 10);
    sample.end_cycle = sample.start_cycle + 5;
    report.tiles.front().samples.push_back(std::move(sample));
  }
  return table_from_report(report);
}

void query_clustered_phases(benchmark::State& state) {
  const ProfileTable table =
      clustered_phases_table(ostrel_bench::scaled(static_cast<std::uint64_t>(state.range(0))));
  for (auto _ : state) {
    auto result = ostrel_profile::query(table, {});
    benchmark::DoNotOptimize(result);
  }
}

void trace_activities(benchmark::State& state) {
  const ProfileTable table = table_from_report(
      activities_report(ostrel_bench::scaled(static_cast<std::uint64_t>(state.range(0)))));
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    auto counts = ostrel_cli::write_trace_json(out, table, {}, table.clock_hz());
    benchmark::DoNotOptimize(counts);
  }
}

void trace_metadata(benchmark::State& state) {
  const ProfileTable table = table_from_report(
      repeated_metadata_report(ostrel_bench::scaled(static_cast<std::uint64_t>(state.range(0)))));
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    auto counts = ostrel_cli::write_trace_json(out, table, {}, table.clock_hz());
    benchmark::DoNotOptimize(counts);
  }
}

void calibrate_unordered_metadata(benchmark::State& state) {
  const auto tables =
      descending_metadata_tables(ostrel_bench::scaled(static_cast<std::uint64_t>(state.range(0))));
  for (auto _ : state) {
    auto database = ostrel_profile::calibrate_profiles(tables, "t", "b");
    benchmark::DoNotOptimize(database);
  }
}

void timeline_width(benchmark::State& state) {
  const ProfileTable& table = one_sample_tiles();
  ostrel_profile::Query query;
  query.shared_clock = true;
  const auto span =
      ostrel_profile::profile_span_cycles(table, ostrel_profile::time_axis(table, true));
  ostrel_cli::TimelineLayout layout;
  layout.width = static_cast<std::uint32_t>(state.range(0));
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    ostrel_cli::write_timeline_svg(out, table, query, {0, span}, layout);
  }
}

}  // namespace

BENCHMARK(trace_activities)->Arg(16384)->Arg(131072)->Unit(benchmark::kMillisecond);
BENCHMARK(trace_metadata)->Arg(8192)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(calibrate_unordered_metadata)->Arg(16384)->Arg(131072)->Unit(benchmark::kMillisecond);
BENCHMARK(query_clustered_phases)->Arg(65536)->Arg(524288)->Unit(benchmark::kMillisecond);
BENCHMARK(timeline_width)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

#include "workloads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "ostrel_synth/synth.h"

namespace ostrel_bench {

namespace {

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kSamplesPerTile = 2000;
constexpr std::uint32_t kCalibrationReports = 4;
constexpr std::uint32_t kCalibrationSamplesPerTile = 500;

double scale() {
  static const double value = [] {
    const char* text = std::getenv("OSTREL_BENCH_SCALE");
    if (text == nullptr) return 1.0;
    const double parsed = std::strtod(text, nullptr);
    return parsed > 0.0 && parsed <= 1.0 ? parsed : 1.0;
  }();
  return value;
}

ostrel_package::ProfileReport make_query_report(std::uint64_t tiles) {
  ostrel_synth::ProfileOptions options;
  options.tiles = static_cast<std::uint32_t>(tiles);
  options.samples_per_tile = kSamplesPerTile;
  options.seed = 2024;
  return ostrel_synth::generate_profile(options);
}

}  // namespace

std::uint64_t scaled(std::uint64_t count) {
  return std::max<std::uint64_t>(
      1, static_cast<std::uint64_t>(std::llround(static_cast<double>(count) * scale())));
}

const ostrel_package::ProfileReport& query_report() {
  static const ostrel_package::ProfileReport report = make_query_report(scaled(kTiles));
  return report;
}

const ostrel_package::ProfileReport& tenth_query_report() {
  static const ostrel_package::ProfileReport report =
      make_query_report(std::max<std::uint64_t>(1, scaled(kTiles) / 10));
  return report;
}

const std::vector<ostrel_package::ProfileReport>& calibration_reports() {
  static const std::vector<ostrel_package::ProfileReport> reports = [] {
    std::vector<ostrel_package::ProfileReport> result;
    for (std::uint32_t r = 0; r < kCalibrationReports; ++r) {
      ostrel_synth::ProfileOptions options;
      options.tiles = static_cast<std::uint32_t>(scaled(kTiles));
      options.samples_per_tile = kCalibrationSamplesPerTile;
      options.seed = 100 + r;
      options.min_dimensions = 3;
      options.max_dimensions = 3;
      result.push_back(ostrel_synth::generate_profile(options));
    }
    return result;
  }();
  return reports;
}

std::uint64_t total_samples(const std::vector<ostrel_package::ProfileReport>& reports) {
  std::uint64_t count = 0;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) count += tile.samples.size();
  }
  return count;
}

std::vector<ostrel_package::ProfileExchangeActivity> random_activities(std::uint64_t count,
                                                                       std::uint64_t window) {
  std::mt19937_64 random(window ^ count);
  constexpr std::uint64_t kLargestCycle = 0xffff'ffff;
  std::vector<ostrel_package::ProfileExchangeActivity> activities(count);
  for (auto& activity : activities) {
    const std::uint64_t start = random() % window;
    const std::uint64_t length = 1 + random() % std::max<std::uint64_t>(1, window / 10);
    activity.kind = static_cast<ostrel_package::ExchangeActivityKind>(random() % 3);
    activity.start_cycle = static_cast<std::uint32_t>(std::min(start, kLargestCycle));
    activity.end_cycle = static_cast<std::uint32_t>(std::min(start + length, kLargestCycle));
  }
  return activities;
}

}  // namespace ostrel_bench

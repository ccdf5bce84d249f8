/*
 * Builds the benchmark inputs with the synthetic profile generator and keeps them for later
 * callers. The fixed reports and the variant family are function-local statics, made on first use
 * and kept until the process ends, while inputs built from variants go through `kept_input`, a
 * cache ordered by last use and bounded by sample count. Tile counts start from `scaled`, which
 * depends on an environment variable read once, so the scale is settled by the first call. A
 * variant's options are cut before its profile is generated, and the cut sizes are also what the
 * cache charges for it.
 */
#include "workloads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <numeric>
#include <random>
#include <string>
#include <utility>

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
    // Text that is not a number parses as 0 and so falls back to 1, as do NaN and values outside
    // (0, 1].
    return parsed > 0.0 && parsed <= 1.0 ? parsed : 1.0;
  }();
  return value;
}

ostrel_synth::ProfileOptions query_options(std::uint64_t tiles) {
  ostrel_synth::ProfileOptions options;
  options.tiles = static_cast<std::uint32_t>(tiles);
  options.samples_per_tile = kSamplesPerTile;
  options.seed = 2024;
  return options;
}

ostrel_package::ProfileReport make_query_report(std::uint64_t tiles) {
  return ostrel_synth::generate_profile(query_options(tiles));
}

std::vector<Variant> make_variants() {
  using ostrel_synth::DurationSpread;
  using ostrel_synth::KernelPlacement;
  using ostrel_synth::NameLength;
  using ostrel_synth::TileAlignment;
  // At full scale 1472 × 2000 = 2,944,000 samples, the total that `split` has to preserve.
  const std::uint64_t samples = scaled(kTiles) * kSamplesPerTile;
  std::vector<Variant> family;
  // The reference points into `family` and may dangle after the next `add`, so each variant is
  // adjusted before another is added.
  auto add = [&](std::string name) -> ostrel_synth::ProfileOptions& {
    family.push_back({std::move(name), query_options(scaled(kTiles))});
    return family.back().options;
  };
  // The same samples in fewer, longer tiles or in more, shorter ones.
  auto split = [samples](ostrel_synth::ProfileOptions& options, std::uint32_t per_tile) {
    options.samples_per_tile = per_tile;
    // Division drops the remainder: 20,000 per tile gives 147 tiles (2,940,000 samples), 200 gives
    // exactly 14,720. At tiny scales the quotient can be 0, hence the minimum of one tile.
    options.tiles = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, samples / per_tile));
  };
  add("default");
  {
    auto& options = add("uniform_drifting");
    options.durations = DurationSpread::Uniform;
    options.alignment = TileAlignment::Drifting;
  }
  add("narrow_drifting").alignment = TileAlignment::Drifting;
  add("heavy_tailed").durations = DurationSpread::HeavyTailed;
  {
    auto& options = add("kernels_2000_varying");
    options.kernels = 2'000;
    options.kernel_placement = KernelPlacement::VaryingPerTile;
  }
  {
    auto& options = add("kernels_50000_varying");
    options.kernels = 50'000;
    options.kernel_placement = KernelPlacement::VaryingPerTile;
  }
  split(add("samples_20000_per_tile"), 20'000);
  split(add("samples_200_per_tile"), 200);
  add("short_names").name_length = NameLength::Short;
  add("long_names").name_length = NameLength::Long;
  return family;
}

}  // namespace

std::uint64_t scaled(std::uint64_t count) {
  // Rounds to nearest before applying the minimum: 1472 at scale 0.1 gives 147, at 0.0001 it
  // rounds to 0 and becomes 1.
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
      // Seeds 100 to 103 set the reports apart while their shape stays the same. Together they
      // hold as many samples as the query report: 4 × 1472 × 500 = 2,944,000.
      options.seed = 100 + r;
      options.min_dimensions = 3;
      options.max_dimensions = 3;
      result.push_back(ostrel_synth::generate_profile(options));
    }
    return result;
  }();
  return reports;
}

const std::vector<Variant>& variants() {
  // Benchmarks registered on a variant capture it by reference and run later, so the family has to
  // stay in place and unchanged once built.
  static const std::vector<Variant> family = make_variants();
  return family;
}

ostrel_synth::ProfileOptions cut_options(const ostrel_synth::ProfileOptions& options, Cut cut) {
  ostrel_synth::ProfileOptions result = options;
  switch (cut) {
    case Cut::Full:
      break;
    case Cut::TenthOfSamples:
      result.samples_per_tile = std::max<std::uint32_t>(1, options.samples_per_tile / 10);
      break;
    case Cut::TenthOfTiles:
      result.tiles = std::max<std::uint32_t>(1, options.tiles / 10);
      break;
  }
  return result;
}

namespace detail {

// A hit ignores `samples` and `make`, so `key` alone must determine the input, including its type:
// `variant_input` casts the untyped pointer back without a check. The list is shared by all
// callers and has no lock, so calls must not overlap.
std::shared_ptr<const void> kept_input(const std::string& key, std::uint64_t samples,
                                       const std::function<std::shared_ptr<const void>()>& make) {
  struct Kept {
    std::string key;
    std::uint64_t samples;
    std::shared_ptr<const void> input;
  };
  static std::list<Kept> kept;  // the most recently asked for first
  const auto found = std::ranges::find(kept, key, &Kept::key);
  if (found != kept.end()) {
    // Splicing relinks the node without copying it, so `found` is still valid on the next line.
    kept.splice(kept.begin(), kept, found);
    return found->input;
  }
  // Dropped before the new input is made, so that it never joins two others of full size.
  const std::uint64_t budget = 2 * scaled(kTiles) * kSamplesPerTile;
  std::uint64_t held =
      std::transform_reduce(kept.begin(), kept.end(), std::uint64_t{0}, std::plus<>{},
                            [](const Kept& k) { return k.samples; });
  // Drops from the back, the least recently asked for. With two full-size inputs held (5,888,000,
  // the whole budget), a tenth of 294,400 more pushes out one of them. An input above the budget
  // empties the list and is then kept alone.
  while (!kept.empty() && held + samples > budget) {
    held -= kept.back().samples;
    kept.pop_back();
  }
  // Made before it is listed, so a `make` that throws leaves no entry under the key.
  std::shared_ptr<const void> input = make();
  kept.push_front({key, samples, input});
  return input;
}

}  // namespace detail

std::shared_ptr<const ostrel_package::ProfileReport> variant_report(const Variant& variant,
                                                                    Cut cut) {
  // The form "records" matches the one the record benchmarks register with, so both share the same
  // kept reports.
  return variant_input<ostrel_package::ProfileReport>(variant, cut, "records",
                                                      ostrel_synth::generate_profile);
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
  // `window` must not be 0 unless `count` is, since starts are drawn modulo it. The seed comes
  // from the arguments alone, and the order of the draws below is part of what makes the result
  // repeatable.
  std::mt19937_64 random(window ^ count);
  constexpr std::uint64_t kLargestCycle = 0xffff'ffff;
  std::vector<ostrel_package::ProfileExchangeActivity> activities(count);
  for (auto& activity : activities) {
    const std::uint64_t start = random() % window;
    // A window of 1000 gives lengths 1 to 100, one below 20 gives length 1. An activity that
    // starts late can therefore end past the window.
    const std::uint64_t length = 1 + random() % std::max<std::uint64_t>(1, window / 10);
    activity.kind = static_cast<ostrel_package::ExchangeActivityKind>(random() % 3);
    // Cycles are 32 bits wide, so both ends are clamped rather than wrapped, which keeps the start
    // from passing the end. Starts at or beyond the limit give an empty activity.
    activity.start_cycle = static_cast<std::uint32_t>(std::min(start, kLargestCycle));
    activity.end_cycle = static_cast<std::uint32_t>(std::min(start + length, kLargestCycle));
  }
  return activities;
}

}  // namespace ostrel_bench

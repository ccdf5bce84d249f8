// The inputs of the benchmarks, generated once per process and shared by every benchmark that
// measures the same report, and the family of workload variants every query benchmark is also
// measured on. Sizes follow the environment variable OSTREL_BENCH_SCALE (a factor in (0, 1],
// default 1), so that CI can run every benchmark once on a tiny input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_synth/synth.h"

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

/// One workload of the family: the generator's profile in one shape, with as many samples as the
/// query report (1472 × 2000 at full scale) however they are split into tiles.
struct Variant {
  std::string name;                      ///< a benchmark name part: letters, digits, '_'
  ostrel_synth::ProfileOptions options;  ///< at the scale in force
};

/// Returns the family, "default" first: the query report's own shape, then shapes one or two
/// dimensions away from it (duration spread, distinct kernels and their placement, samples per
/// tile, name length, tile alignment).
[[nodiscard]] const std::vector<Variant>& variants();

/// How much of a variant's profile a measurement reads: all of it, or a tenth, by dividing the
/// samples per tile or by dividing the tiles (each at least 1).
enum class Cut { Full, TenthOfSamples, TenthOfTiles };

/// Returns `options` cut as asked.
[[nodiscard]] ostrel_synth::ProfileOptions cut_options(const ostrel_synth::ProfileOptions& options,
                                                       Cut cut);

namespace detail {

/// Returns the input kept under `key`, or the one `make` returns, kept from now on. Inputs are
/// dropped, least recently asked for first, so that those kept hold at most twice the samples of
/// a full-size variant; one dropped lives on while a caller holds it.
std::shared_ptr<const void> kept_input(const std::string& key, std::uint64_t samples,
                                       const std::function<std::shared_ptr<const void>()>& make);

}  // namespace detail

/// Returns what `make` builds from the options of `variant` cut as asked: generated on first
/// use, kept while it is among the most recent that fit within twice a full-size variant, so that
/// a process holds at most two full-size profiles (beyond any a caller still holds). `form` tells
/// apart inputs built from the same options, such as the records and a table of them.
template <typename Input>
[[nodiscard]] std::shared_ptr<const Input> variant_input(
    const Variant& variant, Cut cut, std::string_view form,
    const std::function<Input(const ostrel_synth::ProfileOptions&)>& make) {
  const ostrel_synth::ProfileOptions options = cut_options(variant.options, cut);
  const std::string key =
      variant.name + "/" + std::to_string(static_cast<int>(cut)) + "/" + std::string(form);
  return std::static_pointer_cast<const Input>(
      detail::kept_input(key, std::uint64_t{options.tiles} * options.samples_per_tile,
                         [&]() -> std::shared_ptr<const void> {
                           return std::make_shared<const Input>(make(options));
                         }));
}

/// Returns the variant's report cut as asked; see `variant_input`.
[[nodiscard]] std::shared_ptr<const ostrel_package::ProfileReport> variant_report(
    const Variant& variant, Cut cut);

}  // namespace ostrel_bench

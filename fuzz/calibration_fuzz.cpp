// `calibrate_profiles` on reports made from the fuzzer's bytes: its two refusals exactly as
// documented, the invariants of every database, and equality with a plain re-computation that
// parses invocation counts digit by digit and groups in a std::map.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_table/table_builder.h"

namespace {

using ostrel_fuzz::check;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::CalibrationDatabase;
using ostrel_profile::CalibrationKey;
using ostrel_profile::CalibrationMeasurement;

// Entries with these exact names stay out of the calibration key. The plain re-computation and the
// invariant check share this list.
bool excluded(std::string_view name) {
  return name == "invocations" || name == "reason" || name == "value";
}

// The count in the first "invocations" entry: an optional '+', then decimal digits only, at most
// 4294967295; 1 when there is none, it does not parse, or it is 0.
std::uint64_t plain_invocations(const std::vector<ProfileMetadata>& metadata) {
  for (const auto& entry : metadata) {
    if (entry.name != "invocations") continue;
    std::string_view text = entry.value;
    // Only one sign is dropped: "+5" is 5, while "++5" meets the second '+' in the loop and counts
    // as 1, and a lone "+" is left empty.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 1;
    std::uint64_t value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return 1;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      // Checked after every digit, so `value` is below 2^32 before each multiplication and the
      // 64-bit arithmetic cannot overflow, however long the text.
      if (value > 4'294'967'295u) return 1;
    }
    return value == 0 ? 1 : value;
  }
  return 1;
}

// Recomputes the expected database the slow way, one vector of cycle counts per key. The map hands
// keys out in ascending order, so measurements need no sorting of their own. `reports` must not be
// empty, because the clock is taken from the first.
CalibrationDatabase plain_database(const std::vector<ProfileReport>& reports,
                                   const std::string& target, const std::string& build_id) {
  std::map<CalibrationKey, std::vector<std::uint32_t>> groups;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        const auto& step = sample.step;
        if (step.kind != ProfileStepKind::Compute || step.kernel.empty()) continue;
        CalibrationKey key{step.kernel, {}};
        for (const auto& entry : step.metadata) {
          // Assignment lets the last of several entries with the same name win, whereas
          // `plain_invocations` takes the first.
          if (!excluded(entry.name)) key.dimensions[entry.name] = entry.value;
        }
        // The difference is taken modulo 2^32, so a sample that runs across the counter's wrap
        // keeps its length: start 4294967290 and end 5 give 11 cycles.
        const std::uint64_t length = std::uint32_t(sample.end_cycle - sample.start_cycle);
        const std::uint64_t count = plain_invocations(step.metadata);
        // Cycles per invocation, rounded up: 10 cycles over 4 invocations give 3, and 0 cycles
        // stay 0. The result is at most `length`, so it fits 32 bits.
        groups[key].push_back(static_cast<std::uint32_t>((length + count - 1) / count));
      }
    }
  }
  CalibrationDatabase database;
  database.target = target;
  database.build_id = build_id;
  database.clock_hz = reports.front().clock_hz;
  for (auto& [key, counts] : groups) {
    std::ranges::sort(counts);
    // Percentiles are elements of the sorted counts, with the index rounded down and no
    // interpolation. For 4 counts the median is at 3 * 50 / 100 = 1 and the 95th percentile at 3 *
    // 95 / 100 = 2. A single count serves as all four statistics.
    database.measurements.push_back({key, counts.size(), counts.front(),
                                     counts[(counts.size() - 1) * 50 / 100],
                                     counts[(counts.size() - 1) * 95 / 100], counts.back()});
  }
  return database;
}

// Checks what must hold for any accepted database without relying on `plain_database`, so a broken
// rule is reported by name before the comparison of whole databases.
void check_database(const CalibrationDatabase& got, const std::vector<ProfileReport>& reports) {
  std::uint64_t contributing = 0;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const auto& sample : tile.samples) {
        contributing += sample.step.kind == ProfileStepKind::Compute && !sample.step.kernel.empty();
      }
    }
  }
  std::uint64_t counted = 0;
  for (std::size_t i = 0; i < got.measurements.size(); ++i) {
    const CalibrationMeasurement& m = got.measurements[i];
    counted += m.samples;
    check(m.samples > 0, "a measurement without samples");
    check(!m.key.kernel.empty(), "a measurement without a kernel");
    check(m.minimum_cycles <= m.median_cycles && m.median_cycles <= m.p95_cycles &&
              m.p95_cycles <= m.maximum_cycles,
          "statistics out of order");
    for (const auto& [name, value] : m.key.dimensions) {
      check(!excluded(name), "a bookkeeping entry among the dimensions");
    }
    // Strict order also rules out two measurements with the same key, which would mean a group was
    // split.
    if (i > 0) check(got.measurements[i - 1].key < m.key, "keys not strictly ascending");
  }
  // Catches samples that were lost or counted twice, which the checks on single measurements
  // cannot see.
  check(counted == contributing, "samples do not add up to the contributing samples");
  check(got.schema_version == 1, "schema version");
}

}  // namespace

// Both overloads, on records and on tables, run on every input, and their results are compared
// before the refusals are looked at, so they have to agree on errors too. The early returns then
// leave only non-empty reports of one clock for the database checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string target = in.ConsumeRandomLengthString(8);
  const std::string build_id = in.ConsumeRandomLengthString(8);
  const std::uint64_t clock_hz = ostrel_fuzz::edgy<std::uint64_t>(in, 3);
  std::vector<ProfileReport> reports;
  for (auto n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    ProfileReport report = ostrel_fuzz::report(in);
    report.clock_hz = clock_hz;
    // Now and then one report, the first included, was taken at another clock.
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      // The mask is 1 to 3, not 0, so this report's clock is sure to differ from `clock_hz`.
      report.clock_hz ^= in.ConsumeIntegralInRange<std::uint64_t>(1, 3);
    }
    reports.push_back(std::move(report));
  }
  // Judged from the finished reports, since a changed clock need not mean a difference: a lone
  // changed report agrees with itself, and several may have been changed alike. With no reports
  // the predicate does not run, so `front()` is not reached.
  const bool clocks_differ = std::ranges::any_of(
      reports, [&](const ProfileReport& r) { return r.clock_hz != reports.front().clock_hz; });

  const auto got = ostrel_profile::calibrate_profiles(reports, target, build_id);
  std::vector<ostrel_table::ProfileTable> tables;
  for (const auto& report : reports) tables.push_back(ostrel_table::table_from_report(report));
  check(ostrel_profile::calibrate_profiles(tables, target, build_id) == got,
        "the tables calibrate otherwise than the records");
  // Tested before the clocks, as an empty input has its own error message.
  if (reports.empty()) {
    check(!got && got.error() == "at least one profile is required", "no reports accepted");
    return 0;
  }
  if (clocks_differ) {
    check(!got && got.error() == "profile clock frequencies differ", "differing clocks accepted");
    return 0;
  }
  check(got.has_value(), "reports of one clock refused");
  check_database(*got, reports);
  check(*got == plain_database(reports, target, build_id), "differs from the plain database");
  return 0;
}

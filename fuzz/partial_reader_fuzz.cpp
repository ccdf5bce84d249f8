// The readers of the partial results that fleet runs move between processes, on arbitrary bytes:
// a partial or the refusal, never a crash, hang or leak. The input is a byte form's body: it is
// sealed with its check sum before it is read (else almost nothing would pass the sum), and read
// once unsealed as well. What a reader accepts must survive its own byte form unchanged, merge
// with itself, and for calibration, merge as bytes to the byte form of the merge.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "byte_coding.h"
#include "check.h"
#include "ostrel_profile/calibration_partial.h"
#include "ostrel_profile/fleet_query.h"

namespace {

using ostrel_fuzz::check;

std::vector<std::byte> sealed(std::span<const std::byte> body) {
  std::vector<std::byte> bytes(body.begin(), body.end());
  const std::uint64_t sum = ostrel_profile::detail::check_sum(body);
  for (int shift = 0; shift < 64; shift += 8) bytes.push_back(static_cast<std::byte>(sum >> shift));
  return bytes;
}

void calibration(std::span<const std::byte> bytes) {
  namespace op = ostrel_profile;
  const auto read = op::read_calibration_partial(bytes);
  const auto empty = op::write_calibration_partial({});
  using Spans = std::vector<std::span<const std::byte>>;
  const auto with_empty = op::merge_calibration_partial_bytes(Spans{bytes, empty});
  check(with_empty.has_value() == read.has_value(), "the bytes merge and the reader disagree");
  if (!read) {
    check(read.error() == op::kNotACalibrationPartial, "a refusal of another wording");
    check(with_empty.error() == op::kNotACalibrationPartial, "a merge refusal of another wording");
    return;
  }

  const auto written = op::write_calibration_partial(*read);
  const auto again = op::read_calibration_partial(written);
  check(again.has_value() && *again == *read, "a partial read back differs");
  check(op::write_calibration_partial(*again) == written, "a byte form written twice differs");
  check(*with_empty == written, "a merge with no profiles is not the partial's byte form");

  const auto twice = op::merge_calibration_partials(*read, *read);
  const auto twice_bytes = op::merge_calibration_partial_bytes(Spans{bytes, bytes});
  check(twice_bytes.has_value() && *twice_bytes == op::write_calibration_partial(twice),
        "the bytes merge differs from the byte form of the merge");
  check(twice.first() == read->first() && twice.differing() == read->differing(),
        "a merge with itself changes the sources");
  if (!read->differing()) {
    check(twice.groups().size() == read->groups().size(), "a merge with itself changes the keys");
    const std::uint64_t samples = read->sample_count();
    if (samples <= std::numeric_limits<std::uint64_t>::max() / 2) {
      check(twice.sample_count() == 2 * samples, "a merge with itself does not double samples");
    }
  }

  const auto database = op::calibration_database(*read, "t", "b");
  const auto streamed = op::calibration_database_of_bytes(bytes, "t", "b");
  check(streamed.has_value() && *streamed == database,
        "the database read from the bytes differs from the partial's");
  if (database) {
    check(database->measurements.size() == read->groups().size(), "a key lost or made up");
    for (const auto& m : database->measurements) {
      check(m.minimum_cycles <= m.median_cycles && m.median_cycles <= m.p95_cycles &&
                m.p95_cycles <= m.maximum_cycles,
            "statistics out of order");
    }
  } else {
    check(!read->first() || read->differing(), "a refusal of a partial with one clock");
  }
}

void fleet_query(std::span<const std::byte> bytes) {
  namespace op = ostrel_profile;
  const auto read = op::read_fleet_query_partial(bytes);
  if (!read) {
    check(read.error() == op::kNotAFleetQueryPartial, "a refusal of another wording");
    return;
  }
  const auto written = op::write_fleet_query_partial(*read);
  const auto again = op::read_fleet_query_partial(written);
  // Doubles travel as bit patterns: a NaN read back is the same NaN, but not equal to itself.
  check(again.has_value() && op::write_fleet_query_partial(*again) == written,
        "a byte form written twice differs");

  const auto twice = op::merge_fleet_query_partials(*read, *read);
  check(twice.profiles().size() == 2 * read->profiles().size(),
        "a merge with itself loses a profile's answer");
  check(twice.groups().size() == read->groups().size(), "a merge with itself changes the groups");
  const auto report = op::fleet_query_report(twice);
  const auto single = op::fleet_query_report(*read);
  for (std::size_t g = 0; g < report.groups.size(); ++g) {
    const auto& group = report.groups[g];
    check(group.p50_cycles <= group.p95_cycles && group.p95_cycles <= group.maximum_cycles,
          "statistics out of order");
    // Each value's samples doubled: the median and the maximum stay, unless the sums wrapped.
    if (single.groups[g].sample_count > std::numeric_limits<std::uint64_t>::max() / 2) continue;
    check(group.p50_cycles == single.groups[g].p50_cycles &&
              group.maximum_cycles == single.groups[g].maximum_cycles,
          "a merge with itself moves a percentile");
  }
  // A profile merged twice is one position twice, which the reader refuses in a byte form. A
  // group of more than 2^63 samples, which only made-up bytes hold, counts past 2^64 merged with
  // itself, and that byte form is refused for its count whatever its positions.
  const bool counts_wrap = std::ranges::any_of(single.groups, [](const auto& group) {
    return group.sample_count > std::numeric_limits<std::uint64_t>::max() / 2;
  });
  const auto twice_read = op::read_fleet_query_partial(op::write_fleet_query_partial(twice));
  check(counts_wrap || twice_read.has_value() == read->profiles().empty(),
        "a byte form with a position twice is taken, or one without refused");
  check(op::write_fleet_query_partial(op::merge_fleet_query_partials(*read, {})) == written &&
            op::write_fleet_query_partial(op::merge_fleet_query_partials({}, *read)) == written,
        "a merge with no profiles changes the partial");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = std::as_bytes(std::span(data, size));
  const auto bytes = sealed(body);
  calibration(bytes);
  fleet_query(bytes);
  // As given, so that the check sum's own refusals are taken too.
  calibration(body);
  fleet_query(body);
  return 0;
}

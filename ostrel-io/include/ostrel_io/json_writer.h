// Writes ostrel's records as JSON: profile reports (from records or from tables), query reports,
// calibration databases, exchange role totals and the facts about a profile, field for field under
// the records' own names (see docs/formats.md).
//
//   if (auto written = ostrel_io::write_query_report(out, answer); !written) {
//     std::cerr << written.error().message << '\n';
//   }
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <span>
#include <string>

#include "ostrel_io/error.h"
#include "ostrel_package/profile.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/profile_facts.h"
#include "ostrel_profile/query.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_io {

/// How a document is laid out; both read back the same.
enum class JsonLayout : std::uint8_t {
  Compact = 0,   ///< one line, no spaces
  Indented = 1,  ///< one field or element per line, indented by two spaces per level
};

/// Exchange role cycles summed over the `samples` of one group, such as one kernel's.
struct RoleTotals {
  std::string name;
  std::uint64_t samples = 0;
  ostrel_profile::ExchangeRoleCycles cycles;

  friend bool operator==(const RoleTotals&, const RoleTotals&) = default;
};

// Every writer below writes one document followed by a newline to `out`. It returns an
// `ErrorKind::Content` error, naming the place, for what JSON cannot hold: a string that is not
// valid UTF-8, a double that is not finite, or an enumeration value outside its enumeration; and
// an `ErrorKind::Io` error when `out` fails. After an error `out` may hold part of the document.
// Doubles are written in the shortest form that reads back to the same value.

/// Writes `report` in the form `read_report` reads, every field included, so that reading it
/// back gives an equal report.
[[nodiscard]] std::expected<void, Error> write_profile_report(
    std::ostream& out, const ostrel_package::ProfileReport& report,
    JsonLayout layout = JsonLayout::Compact);

/// Writes the report `table` holds, byte for byte as `write_profile_report` writes
/// `report_from_table(table)`, errors included, without making the report.
[[nodiscard]] std::expected<void, Error> write_profile_table(
    std::ostream& out, const ostrel_table::ProfileTable& table,
    JsonLayout layout = JsonLayout::Compact);

/// Writes `report` with all its fields: `at_offset` as null when absent, each group's
/// `dimensions` as an object, each sample's `metadata` as a list of name/value objects.
[[nodiscard]] std::expected<void, Error> write_query_report(
    std::ostream& out, const ostrel_profile::QueryReport& report,
    JsonLayout layout = JsonLayout::Compact);

/// Writes `database` in the form `read_calibration_database` reads; each measurement's `key` is
/// an object of `kernel` and `dimensions`.
[[nodiscard]] std::expected<void, Error> write_calibration_database(
    std::ostream& out, const ostrel_profile::CalibrationDatabase& database,
    JsonLayout layout = JsonLayout::Compact);

/// Writes {"groups": [...], "total": {...}}, each entry with its `name`, `samples` and `cycles`,
/// the cycles as {"send", "receive", "simultaneous", "partner_busy", "idle"}. Groups keep the
/// order of `groups`.
[[nodiscard]] std::expected<void, Error> write_role_totals(std::ostream& out,
                                                           std::span<const RoleTotals> groups,
                                                           const RoleTotals& total,
                                                           JsonLayout layout = JsonLayout::Compact);

/// Writes the facts about a profile, field for field under their own names, with the misreadings'
/// fields at the top level and `warnings`, the text made of them, last; `samples_per_kind` as an
/// object by kind name.
[[nodiscard]] std::expected<void, Error> write_profile_facts(
    std::ostream& out, const ostrel_profile::ProfileFacts& facts,
    std::span<const std::string> warnings, JsonLayout layout = JsonLayout::Compact);

}  // namespace ostrel_io

// Writes ostrel's records as JSON: profile reports (from records or from tables), query reports,
// calibration databases, exchange role totals, the facts about a profile and the comparison of
// two, field for field under the records' own names (see docs/formats.md); and any document value
// by value, streamed, for what is too large to build first.
//
//   if (auto written = ostrel_io::write_query_report(out, answer); !written) {
//     std::cerr << written.error().message << '\n';
//   }
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_io/error.h"
#include "ostrel_package/profile.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/profile_diff.h"
#include "ostrel_profile/profile_facts.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_io {

/// How a document is laid out; both read back the same.
enum class JsonLayout : std::uint8_t {
  Compact = 0,   ///< one line, no spaces
  Indented = 1,  ///< one field or element per line, indented by two spaces per level
  /// compact, except that each element of an array that is a field of the top-level object, and
  /// the closing bracket of such an array when it has elements, starts a line of its own
  Lines = 2,
};

/// Returns the number that a query group's dimension stands for, where its key names one that a
/// query makes from a number ("phase", "epoch", "physicalTile") and its value is one; absent for
/// every other dimension, which is text. Query reports and role totals write such dimensions as
/// numbers; the Python package gives them as ints.
[[nodiscard]] std::optional<std::uint64_t> group_dimension_number(std::string_view key,
                                                                  std::string_view value) noexcept;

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
/// `report_from_table(table)`, errors included, without making the report. The tiles of a large
/// table are written on `threads` threads besides this one when more than 1, a few tiles a
/// thread at a time, to the same bytes.
[[nodiscard]] std::expected<void, Error> write_profile_table(
    std::ostream& out, const ostrel_table::ProfileTable& table,
    JsonLayout layout = JsonLayout::Compact, std::size_t threads = 1);

/// Writes `report` with all its fields: `at_offset` as null when absent, each group's
/// `dimensions` as an object (the numbers of "phase", "epoch" and "physicalTile" as numbers, the
/// others as strings), each sample's `metadata` as a list of name/value objects.
[[nodiscard]] std::expected<void, Error> write_query_report(
    std::ostream& out, const ostrel_profile::QueryReport& report,
    JsonLayout layout = JsonLayout::Compact);

/// Writes {"window": ..., "samples": [...]}: the window as {"from_cycle", "to_cycle"}, or null
/// for the whole axis, and each sample as `write_query_report` writes a listed sample.
[[nodiscard]] std::expected<void, Error> write_sample_list(
    std::ostream& out, std::span<const ostrel_profile::SampleRecord> samples,
    std::optional<ostrel_profile::CycleWindow> window = std::nullopt,
    JsonLayout layout = JsonLayout::Compact);

/// Writes `database` in the form `read_calibration_database` reads; each measurement's `key` is
/// an object of `kernel` and `dimensions`.
[[nodiscard]] std::expected<void, Error> write_calibration_database(
    std::ostream& out, const ostrel_profile::CalibrationDatabase& database,
    JsonLayout layout = JsonLayout::Compact);

/// Writes {"window": ..., "groups": [...], "total": {...}}: the window as {"from_cycle",
/// "to_cycle"}, or null for the whole axis; each entry with its `name`, `dimensions`
/// (as a query report writes them; none for the total), `sample_count`,
/// `window_cycles`, its overlapping `cycles` as {"send", "receive", "simultaneous",
/// "partner_busy", "idle"} and their split that adds up to the window, `exclusive_cycles`, as
/// {"send_only", "receive_only", "send_and_receive", "partner_busy_only", "idle"}. Groups keep the
/// order of `groups`.
[[nodiscard]] std::expected<void, Error> write_role_totals(
    std::ostream& out, std::span<const ostrel_profile::RoleGroup> groups,
    const ostrel_profile::RoleGroup& total,
    std::optional<ostrel_profile::CycleWindow> window = std::nullopt,
    JsonLayout layout = JsonLayout::Compact);

/// Writes {"sort", "base", "new", "groups"}: `sort` the order as `ostrel diff --sort` spells it
/// ("phase-cycles", "work-cycles", "maximum-cycles", "samples", "name"); `base` and `new` each
/// {"clock_hz", "sample_count", "matched_sample_count", "profile_span_cycles"}; each group with
/// its `name`, `dimensions` (as a query report writes them), `status` (`status_text`), then for
/// each of "phase_cycles", "work_cycles", "sample_count", "p50_cycles", "p95_cycles" and
/// "maximum_cycles" an object {"base", "new", "change", "ratio"}: the change new − base, signed;
/// the ratio new ÷ base, null where base is 0.
[[nodiscard]] std::expected<void, Error> write_profile_diff(
    std::ostream& out, const ostrel_profile::ProfileDiff& diff,
    JsonLayout layout = JsonLayout::Compact);

/// Writes the facts about a profile, field for field under their own names, with the misreadings'
/// fields at the top level and `warnings`, the text made of them, last; `samples_per_kind` as an
/// object by kind name.
[[nodiscard]] std::expected<void, Error> write_profile_facts(
    std::ostream& out, const ostrel_profile::ProfileFacts& facts,
    std::span<const std::string> warnings, JsonLayout layout = JsonLayout::Compact);

/// Elements of an array written apart from their document by a `JsonStream::elements`, as the
/// text that goes into it.
class JsonElements {
 public:
  JsonElements() = default;

  /// How many elements there are.
  [[nodiscard]] std::uint64_t count() const noexcept { return count_; }

 private:
  friend class JsonStream;
  // The text in pieces of a megabyte or so: each element after what its layout puts before it,
  // a separator from the element before left out of the first.
  using Pieces = std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>>;

  Pieces pieces_;
  std::uint64_t count_ = 0;
  JsonLayout layout_ = JsonLayout::Compact;
};

/// Writes one JSON document value by value, for a document too large to build first, such as a
/// trace of millions of events: the text reaches `out` in pieces of about a megabyte, so memory
/// stays bounded whatever the document's size. Values must nest as JSON requires: a key before
/// each value of an object, every object and array closed. The first value refused (a text that
/// is not valid UTF-8, a number that is not finite) ends the writing: later calls do nothing, and
/// `finish` returns why, without saying where; callers that know the place say it.
///
///   ostrel_io::JsonStream json(out, ostrel_io::JsonLayout::Lines);
///   json.begin_object().key("events").begin_array();
///   for (const auto& event : events) json.begin_object().key("name").string(event).end_object();
///   json.end_array().end_object();
///   if (auto written = json.finish(); !written) { ... }
///
/// The elements of an array that is a field of the top-level object can be written apart, in
/// parts, by streams from `elements`, side by side on threads, and joined in order by `splice`:
///
///   auto part = ostrel_io::JsonStream::elements(ostrel_io::JsonLayout::Lines);
///   part.begin_object().key("name").string(event).end_object();
///   auto written = part.finish_elements();  // an error, or the elements to splice
///   json.splice(std::move(*written));
class JsonStream {
 public:
  explicit JsonStream(std::ostream& out, JsonLayout layout = JsonLayout::Compact);
  JsonStream(const JsonStream&) = delete;
  JsonStream& operator=(const JsonStream&) = delete;
  /// A stream moved from may only be assigned to or destroyed.
  JsonStream(JsonStream&&) noexcept;
  JsonStream& operator=(JsonStream&&) noexcept;
  ~JsonStream();

  /// Returns a stream whose values are elements of an array that is a field of the top-level
  /// object of a document written in `layout`, laid out as that document's stream lays them out;
  /// `finish_elements` hands them over.
  [[nodiscard]] static JsonStream elements(JsonLayout layout = JsonLayout::Compact);

  JsonStream& begin_object();
  JsonStream& end_object();
  JsonStream& begin_array();
  JsonStream& end_array();
  /// A key of the object being written; refused when it is not valid UTF-8.
  JsonStream& key(std::string_view name);
  /// Refused when it is not valid UTF-8.
  JsonStream& string(std::string_view text);
  template <std::unsigned_integral Number>
  requires(!std::same_as<Number, bool>) JsonStream& number(Number value) {
    return unsigned_number(value);
  }
  template <std::signed_integral Number>
  JsonStream& number(Number value) {
    return signed_number(value);
  }
  /// In the shortest form that reads back to the same value; refused when it is not finite.
  JsonStream& number(double value);
  /// A number already written as JSON writes numbers, such as a decimal to a fixed number of
  /// places that a double would round; refused when it is not one.
  JsonStream& number_text(std::string_view text);
  JsonStream& null();

  /// Whether a value has been refused.
  [[nodiscard]] bool failed() const noexcept;

  /// Ends the document with a newline and hands the rest of it to `out`. Returns an
  /// `ErrorKind::Content` error for the value refused, or for a document left unclosed, and an
  /// `ErrorKind::Io` error when `out` fails; `out` then holds part of the document.
  [[nodiscard]] std::expected<void, Error> finish();

  /// Of a stream from `elements`: returns the elements written, or an `ErrorKind::Content` error
  /// for the value refused, for an element left unclosed, or when this stream is not one of
  /// elements.
  [[nodiscard]] std::expected<JsonElements, Error> finish_elements();

  /// Writes `elements` after the elements of the array being written. Refused unless that array
  /// is a field of the top-level object and `elements` were written in this stream's layout.
  JsonStream& splice(JsonElements&& elements);

  class Impl;

 private:
  JsonStream();

  JsonStream& unsigned_number(std::uint64_t value);
  JsonStream& signed_number(std::int64_t value);

  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel_io

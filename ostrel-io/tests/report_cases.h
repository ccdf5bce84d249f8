// What the tests of both report readers share: reports that are awkward to read, the reports'
// comparison, and every refused input with the error it must give, so that the record reader and
// the table reader are held to the same cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "file_test.h"
#include "ostrel_io/error.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_package/profile.h"

namespace ostrel_io_test {

inline constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

/// A report of every field of every record: extreme numbers, every kind, repeated metadata names,
/// fields out of order, a tile whose samples come before its number, and an empty tile.
inline constexpr std::string_view kEveryFieldReport = R"({
    "clock_hz": 18446744073709551615,
    "tiles": [
      {"physical_tile": 4294967295, "samples": [
        {"start_cycle": 4294967291, "end_cycle": 5, "step": {
          "local_index": 7, "phase": 3, "epoch": 2, "operation": "layer 3/matmul",
          "kind": "exchange", "kernel": "",
          "metadata": [{"name": "block", "value": "3"}, {"name": "block", "value": "4"}],
          "exchange_activities": [
            {"kind": "send", "start_cycle": 0, "end_cycle": 4},
            {"kind": "receive", "start_cycle": 2, "end_cycle": 9},
            {"kind": "partner_busy", "start_cycle": 4294967295, "end_cycle": 0}],
          "exchange_event_cycles": 10}},
        {"step": {"kind": "idle"}, "end_cycle": 30, "start_cycle": 20}]},
      {"samples": [{"start_cycle": 0, "end_cycle": 0, "step": {"kind": "synchronization"}},
                   {"start_cycle": 1, "end_cycle": 2, "step": {"kind": "compute",
                    "kernel": "gemm"}}],
       "physical_tile": 0},
      {"physical_tile": 8, "samples": []}
    ]})";

/// A report that leaves out every field that may be left out.
inline constexpr std::string_view kOmittedFieldsReport =
    R"({"clock_hz": 0, "tiles": [{"physical_tile": 1, "samples": [
      {"start_cycle": 1, "end_cycle": 2, "step": {"kind": "compute",
       "metadata": [{}, {"value": "v"}], "exchange_activities": [{}, {"end_cycle": 3}]}}]}]})";

/// A report whose texts are written with every kind of escape.
inline constexpr std::string_view kEscapedTextReport =
    R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [
      {"start_cycle": 0, "end_cycle": 1, "step": {"kind": "compute",
       "operation": "a\"b\\c\/d\n\t\b\f\r", "kernel": "\u00e9\ud834\udd1e\u0000é",
       "metadata": [{"name": "\u0041", "value": "\"{[]}\""}]}}]}]})";

/// Returns where `actual` first differs from `expected`, as a path with both values, or "" when
/// they are equal. The records' own equality decides; the walk only says where they differ.
[[nodiscard]] std::string first_difference(const ostrel_package::ProfileReport& expected,
                                           const ostrel_package::ProfileReport& actual);

/// Returns `report` as `write_profile_report` writes it; fails the test when it cannot.
[[nodiscard]] std::string written(const ostrel_package::ProfileReport& report,
                                  ostrel_io::JsonLayout layout);

/// Returns a report of strings a writer must escape, numbers at their limits and every kind.
[[nodiscard]] ostrel_package::ProfileReport awkward_report();

/// Returns a generated report of `tiles` tiles of `samples_per_tile` samples.
[[nodiscard]] ostrel_package::ProfileReport generated_report(std::uint32_t tiles,
                                                             std::uint32_t samples_per_tile);

/// Returns the bytes of the file at `path`.
[[nodiscard]] std::string file_contents(const std::filesystem::path& path);

/// Returns a report of 5 tiles of 20 samples whose sample at tiles[3].samples[17] is `sample`.
[[nodiscard]] std::string report_with_sample(std::string_view sample);

/// Returns a report of one tile of one sample whose step is `step`.
[[nodiscard]] std::string report_with_step(std::string_view step);

/// An input a report reader refuses, and the error it gives.
struct Refusal {
  std::string_view name;
  std::string json;
  ostrel_io::ErrorKind kind;
  std::string_view message;
};

/// Numbers negative, fractional, malformed or too large for their field.
[[nodiscard]] std::vector<Refusal> bad_number_refusals();
/// Values of the wrong type, and kind texts that name no kind.
[[nodiscard]] std::vector<Refusal> wrong_type_refusals();
/// Unknown, repeated and missing fields.
[[nodiscard]] std::vector<Refusal> field_refusals();
/// Text that is not one well-formed JSON document in UTF-8.
[[nodiscard]] std::vector<Refusal> malformed_text_refusals();

/// A file a report reader refuses, and the error it gives.
struct FileRefusal {
  std::string_view name;
  std::filesystem::path path;
  ostrel_io::ErrorKind kind;
  std::string message;
};

/// A directory of files for each test, with the files that report readers refuse.
class ReportFileTest : public FileTest {
 protected:
  /// Returns missing, unreadable, empty and bad files, each with its error.
  [[nodiscard]] std::vector<FileRefusal> file_refusals() const;
};

}  // namespace ostrel_io_test

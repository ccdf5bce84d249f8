/*
 * Checks that calibration databases come back equal after a trip through JSON, and that texts
 * breaking the format are refused with an exact kind and message. Valid databases go through
 * write_calibration_database and back, while many of the refused texts are made by pasting a
 * measurement into a fixed frame. Between them the cases fix the rules a database keeps: no
 * unknown, missing or repeated fields, cycle figures that do not descend, and measurements
 * strictly ascending by key. The stream and file entrances are checked briefly at the end.
 */
#include "ostrel_io/calibration_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_io/json_writer.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_synth/synth.h"
#include "profile_builder.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::read_calibration_database;
using ostrel_profile::CalibrationDatabase;

// EXPECT_TRUE reports a failed write and goes on; ASSERT_TRUE would not compile here, because it
// leaves with a bare return and this function returns a string. After a failure the caller gets
// whatever had reached the stream.
std::string written(const CalibrationDatabase& database) {
  std::ostringstream out;
  const auto result = ostrel_io::write_calibration_database(out, database);
  EXPECT_TRUE(result) << result.error().message;
  return out.str();
}

TEST(CalibrationReader, ReadsBackAnEqualDatabase) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 4;
  options.samples_per_tile = 120;
  const ostrel_package::ProfileReport reports[] = {ostrel_synth::generate_profile(options)};
  const auto calibrated = ostrel_profile::calibrate_profiles(reports, "ostrel21", "test-build");
  ASSERT_TRUE(calibrated);
  // Keeps the round trip from passing on a database with few measurements or none.
  ASSERT_GT(calibrated->measurements.size(), 10u);

  // Strings that need escaping, a letter outside ASCII, an empty string and the largest 64-bit
  // number, which a reader going through double would round.
  CalibrationDatabase awkward{1, "target \"quoted\" \\ é", "", 18446744073709551615u, {}};
  // The order of these three matters, since the reader refuses keys that do not ascend. "Gemm"
  // precedes "gemm" because 'G' is 0x47 and 'g' is 0x67, and of the two "gemm" keys the one whose
  // first dimension is named "" precedes the one that starts with "block". Equal cycle figures are
  // allowed, zeros too, and 4294967295 is the largest that fits in 32 bits.
  awkward.measurements.push_back({{"Gemm", {}}, 1, 0, 0, 0, 0});
  awkward.measurements.push_back({{"gemm", {{"", ""}, {"block", "0"}}}, 3, 1, 2, 3, 4294967295u});
  awkward.measurements.push_back({{"gemm", {{"block", "1"}, {"name\n", "\x01"}}}, 2, 5, 5, 5, 5});

  for (const auto& database : {*calibrated, awkward, CalibrationDatabase{}}) {
    const std::string json = written(database);
    SCOPED_TRACE(json.substr(0, 200));
    const auto read = read_calibration_database(json);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, database);
  }
}

// A database of the one measurement `measurement`.
std::string with_measurement(std::string_view measurement) {
  // The text goes in unescaped and unchecked, so a caller may also pass nothing, for an empty
  // list, or two objects joined by ", ".
  return R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 1, "measurements": [)" +
         std::string(measurement) + "]}";
}

// Complete, with cycle figures that ascend from 1 to 4, so that where two measurements are joined
// below only the relation of their keys is wrong.
constexpr std::string_view kGood =
    R"({"key": {"kernel": "gemm", "dimensions": {"block": "0"}}, "samples": 2,
        "minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 3, "maximum_cycles": 4})";

// Some texts break more than one rule and so fix which is told first: a minimum_cycles of
// 4294967296 is reported although median_cycles is missing as well, so a bad value comes before a
// missing field of the object around it.
TEST(CalibrationReader, RefusesWhatNoCalibrationWrites) {
  struct Case {
    std::string_view name;
    // Owns its text, as many are put together at run time; the views beside it point at string
    // literals.
    std::string json;
    ErrorKind kind;
    std::string_view message;
  };
  // Bytes count from 0, columns from 1. The frame has 86 bytes up to and including its opening
  // bracket and 88 in all, so in the last case the space is byte 88 and the stray list starts at
  // byte 89. In the nesting case the list starts 44 bytes into the measurement, at 86 + 44 = 130,
  // and would be a sixth level below the top object, measurements, the measurement, key and
  // dimensions.
  const Case cases[] = {
      {"an empty input", "", ErrorKind::Syntax, "the input is empty"},
      {"another schema version",
       R"({"schema_version": 2, "target": "t", "build_id": "b", "clock_hz": 1, "measurements": []})",
       ErrorKind::Content, "schema_version: 2 is not a version this reader knows; it reads 1"},
      {"no build", R"({"schema_version": 1, "target": "t", "clock_hz": 1, "measurements": []})",
       ErrorKind::Content, "top level: missing field \"build_id\""},
      {"an unknown field",
       R"({"schema_version": 1, "target": "t", "build_id": "b", "clock_hz": 1, "measurements": [],
           "comment": ""})",
       ErrorKind::Content, "top level: unknown field \"comment\""},
      {"a measurement without a maximum",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {}}, "samples": 1,
                            "minimum_cycles": 1, "median_cycles": 1, "p95_cycles": 1})"),
       ErrorKind::Content, "measurements[0]: missing field \"maximum_cycles\""},
      {"a key without dimensions", with_measurement(R"({"key": {"kernel": "k"}})"),
       ErrorKind::Content, "measurements[0].key: missing field \"dimensions\""},
      {"a dimension that is a number",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {"block": 0}}})"),
       ErrorKind::Content,
       "measurements[0].key.dimensions.block: expected a string, found a number"},
      {"a dimension named twice",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {"b": "0", "b": "1"}}})"),
       ErrorKind::Content, "measurements[0].key.dimensions: duplicate field \"b\""},
      {"dimensions that are a list",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": ["b", "0"]}})"),
       ErrorKind::Content, "measurements[0].key.dimensions: expected an object, found an array"},
      {"an empty kernel",
       with_measurement(R"({"key": {"kernel": "", "dimensions": {}}, "samples": 1,
                            "minimum_cycles": 1, "median_cycles": 1, "p95_cycles": 1,
                            "maximum_cycles": 1})"),
       ErrorKind::Content, "measurements[0].key.kernel: empty; every measurement names a kernel"},
      {"no samples", with_measurement(R"({"key": {"kernel": "k", "dimensions": {}}, "samples": 0,
                            "minimum_cycles": 1, "median_cycles": 1, "p95_cycles": 1,
                            "maximum_cycles": 1})"),
       ErrorKind::Content, "measurements[0].samples: 0; a measurement counts at least one sample"},
      {"a minimum above the median",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {}}, "samples": 1,
                            "minimum_cycles": 3, "median_cycles": 2, "p95_cycles": 3,
                            "maximum_cycles": 4})"),
       ErrorKind::Content, "measurements[0]: minimum_cycles 3 is above median_cycles 2"},
      {"a 95th percentile above the maximum",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {}}, "samples": 1,
                            "minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 5,
                            "maximum_cycles": 4})"),
       ErrorKind::Content, "measurements[0]: p95_cycles 5 is above maximum_cycles 4"},
      {"a cycle count beyond 32 bits",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {}}, "samples": 1,
                            "minimum_cycles": 4294967296})"),
       ErrorKind::Content, "measurements[0].minimum_cycles: 4294967296 does not fit in 32 bits"},
      {"the same key twice", with_measurement(std::string(kGood) + ", " + std::string(kGood)),
       ErrorKind::Content,
       "measurements[1].key: equals the key of measurements[0]; measurements are strictly "
       "ascending by key"},
      {"keys out of order",
       with_measurement(std::string(kGood) + ", " +
                        R"({"key": {"kernel": "Gemm", "dimensions": {}}, "samples": 2,
                           "minimum_cycles": 1, "median_cycles": 2, "p95_cycles": 3,
                           "maximum_cycles": 4})"),
       ErrorKind::Content,
       "measurements[1].key: precedes the key of measurements[0]; measurements are strictly "
       "ascending by key"},
      {"nesting deeper than a database goes",
       with_measurement(R"({"key": {"kernel": "k", "dimensions": {"b": ["0"]}}})"),
       ErrorKind::Content,
       "nesting deeper than the 5 levels of a calibration database at byte 130 (line 1, column "
       "131)"},
      {"data after the database", with_measurement("") + " []", ErrorKind::Syntax,
       "data after the document at byte 89 (line 1, column 90)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto database = read_calibration_database(c.json);
    // Stops this test before error() is asked of a result that has none.
    ASSERT_FALSE(database);
    EXPECT_EQ(database.error().message, c.message);
    EXPECT_EQ(database.error().kind, c.kind);
  }
}

TEST(CalibrationReader, ReadsStreamsAndFiles) {
  std::istringstream in(with_measurement(kGood));
  const auto from_stream = read_calibration_database(in);
  ASSERT_TRUE(from_stream) << from_stream.error().message;
  ASSERT_EQ(from_stream->measurements.size(), 1u);
  EXPECT_EQ(from_stream->measurements[0].key.dimensions.at("block"), "0");

  // Relies on no file of this name being in the temporary directory, which other programs share.
  const auto missing = std::filesystem::temp_directory_path() / "ostrel-io-no-such-database.json";
  const auto from_file = ostrel_io::read_calibration_database_file(missing);
  ASSERT_FALSE(from_file);
  EXPECT_EQ(from_file.error(),
            (ostrel_io::Error{ErrorKind::Io,
                              missing.string() + ": cannot open: No such file or directory"}));
}

}  // namespace

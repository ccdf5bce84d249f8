// Reads a calibration database back from the JSON that `write_calibration_database` gives it, so
// that a cost model can load what a calibration wrote. Strict, like the report reader.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "ostrel_io/error.h"
#include "ostrel_profile/calibration.h"

namespace ostrel_io {

/// Returns the database that `json` holds, or the first problem found in it.
///
/// Every field is required, `schema_version` must be 1, and the database must be one that a
/// calibration can produce: each measurement names a kernel, counts at least one sample, has
/// minimum ≤ median ≤ p95 ≤ maximum, and the measurements are strictly ascending by key.
/// Reading what `write_calibration_database` wrote gives an equal database.
[[nodiscard]] std::expected<ostrel_profile::CalibrationDatabase, Error> read_calibration_database(
    std::string_view json);

/// Returns the database that the rest of `input` holds; see
/// `read_calibration_database(std::string_view)`.
[[nodiscard]] std::expected<ostrel_profile::CalibrationDatabase, Error> read_calibration_database(
    std::istream& input);

/// Returns the database in the file at `path`; see `read_calibration_database(std::string_view)`.
/// Every message starts with `path`.
[[nodiscard]] std::expected<ostrel_profile::CalibrationDatabase, Error>
read_calibration_database_file(const std::filesystem::path& path);

}  // namespace ostrel_io

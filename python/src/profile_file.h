// Profile files as the Python module reads and writes them: one place that decides how a path
// becomes a table and a table a file, so that a new file form is taken in here alone.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "ostrel_io/error.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_python {

/// The forms a profile is saved in.
enum class ProfileFormat : std::uint8_t {
  Json = 0,
  Binary = 1,
};

/// Returns the table of the profile file at `path`, or the reader's error: an `ErrorKind::Io`
/// one when the file cannot be read, any other when its content is refused. Messages start with
/// `path`, as the command prints them.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, ostrel_io::Error> load_profile(
    const std::string& path);

/// Writes `table` to `path` in `format`, replacing the file whole or not at all; returns the
/// command's message when that fails.
[[nodiscard]] std::expected<void, std::string> save_profile(const ostrel_table::ProfileTable& table,
                                                            const std::string& path,
                                                            ProfileFormat format);

}  // namespace ostrel_python

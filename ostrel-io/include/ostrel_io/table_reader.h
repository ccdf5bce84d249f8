// Reads a profile report from JSON straight into a profile table, without making the report's
// records on the way; the tiles are parsed on two threads. Accepts and refuses exactly what
// `read_report` does, with the same errors. See docs/formats.md.
//
//   auto table = ostrel_io::read_table_file("profile.json");
//   if (!table) std::cerr << table.error().message << '\n';
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "ostrel_io/binary_table.h"
#include "ostrel_io/error.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_io {

/// Returns the table of the report that `json` holds, or the first problem found in it: the
/// error `read_report(json)` gives, word for word. `report_from_table` of the result equals what
/// `read_report(json)` gives.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_table(std::string_view json);

/// Returns the table of the report that the rest of `input` holds; see
/// `read_table(std::string_view)`. A stream that fails while being read gives an `ErrorKind::Io`
/// error.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_table(std::istream& input);

/// Returns the table of the report in the file at `path`, parsed where the file is mapped into
/// memory; see `read_table(std::string_view)` and `read_report_file`, whose errors it gives.
///
/// Memory: the table, plus a window of the file's text for each thread that moves through it,
/// plus parser buffers that grow with the largest tile's text, plus the parts of the table that
/// threads have made and not yet handed over. The file must not shrink while it is read.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_table_file(
    const std::filesystem::path& path);

/// Returns the profile in the file at `path`, in either form, recognised by its content, not
/// its name: a binary table (`is_binary_table`) is mapped and checked as
/// `read_binary_table_file` does, calling `on_map` with the mapped range; anything else is read
/// as JSON by `read_table_file`. A pipe or device is read once, whole, and then recognised.
/// Every message starts with `path`.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_profile_file(
    const std::filesystem::path& path, const MappedRangeObserver& on_map = {});

/// Returns the profile that the rest of `input` holds, in either form, recognised by content.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_profile(std::istream& input);

}  // namespace ostrel_io

// Reads a profile report from JSON. Strict: anything that is not exactly a report is refused
// with an error that names the place; nothing is guessed or skipped. See docs/formats.md.
#pragma once

#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string_view>

#include "ostrel_io/error.h"
#include "ostrel_package/profile.h"

namespace ostrel_io {

/// Returns the report that `json` holds, or the first problem found in it.
///
/// Required: `clock_hz`, `tiles`, each tile's `physical_tile` and `samples`, each sample's
/// `start_cycle`, `end_cycle` and `step`, and the step's `kind`; every other field may be left
/// out and then keeps its record default. Refused: malformed JSON or UTF-8, an empty input, data
/// after the document, wrong types, unknown, duplicate or missing fields, unknown kind texts,
/// numbers that are negative, fractional or too large for their field, and nesting deeper than a
/// report has.
///
/// Parses `json` where it lies, copying at most the last tile; the report owns all it holds.
[[nodiscard]] std::expected<ostrel_package::ProfileReport, Error> read_report(
    std::string_view json);

/// Returns the report that the rest of `input` holds; see `read_report(std::string_view)`.
/// A stream that fails while being read gives an `ErrorKind::Io` error.
[[nodiscard]] std::expected<ostrel_package::ProfileReport, Error> read_report(std::istream& input);

/// Returns the report in the file at `path`, parsed where the file is mapped into memory; see
/// `read_report(std::string_view)`. Every message starts with `path`. A file that cannot be
/// opened or read, or a directory, gives an `ErrorKind::Io` error. The file must not shrink while
/// it is read.
///
/// Memory: the report's records, plus a window of the file's text that moves through it (the
/// pages behind go back to the page cache every 64 MiB), plus parser buffers that grow with the
/// largest tile's text, not with the file. One tile's text must stay below 4 GiB. A file that
/// cannot be mapped is read whole instead, and then costs its size as well.
[[nodiscard]] std::expected<ostrel_package::ProfileReport, Error> read_report_file(
    const std::filesystem::path& path);

}  // namespace ostrel_io

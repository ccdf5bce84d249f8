// Profile tables as binary files (".ostrel"): the table's columns laid out so that a mapped file is
// used in place, with a checksum per column. Opening checks every byte before the table is used;
// a file that fails a check is refused with a message that names the part at fault. The layout
// and its versioning rule are in docs/formats.md.
//
//   if (auto written = ostrel_io::write_binary_table(out, table); !written) { ... }
//   auto table = ostrel_io::read_binary_table_file("profile.ostrel");
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

#include "ostrel_io/error.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_io {

/// Returns whether `first_bytes`, the start of a file or stream, is the start of a binary table,
/// so that a caller can choose between this reader and the JSON one by content. Looks at the
/// first 8 bytes only; fewer than 8 give false.
[[nodiscard]] bool is_binary_table(std::string_view first_bytes) noexcept;

/// Writes `table` in the binary form. Reads the table's columns twice, once for their checksums
/// and once to write them, and copies nothing. Returns an `ErrorKind::Io` error when `out` fails;
/// `out` may then hold part of the file.
[[nodiscard]] std::expected<void, Error> write_binary_table(
    std::ostream& out, const ostrel_table::ProfileTable& table);

/// Returns the table that `bytes` hold, after checking all of them; or the first fault found.
///
/// The table's columns point into `bytes`, which `owner` keeps alive for as long as the table
/// lives; `bytes` must not change meanwhile. When `bytes` do not start on an 8-byte boundary
/// they are copied once, into memory the table owns. Faults of the layout (magic, version,
/// sizes, offsets, checksums) are `ErrorKind::Syntax` errors, columns that do not make a table
/// (an id or range out of bounds, text that is not UTF-8) `ErrorKind::Content` errors.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_binary_table(
    std::span<const std::byte> bytes, std::shared_ptr<const void> owner);

/// Returns the table that the rest of `input` holds, read into memory the table owns; see
/// `read_binary_table(std::span<const std::byte>, ...)`. A stream that fails while being read
/// gives an `ErrorKind::Io` error.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_binary_table(
    std::istream& input);

/// Called with the address range of a file as soon as it is mapped, before any byte of it is
/// read. Reading a page of a file that has shrunk since it was mapped raises SIGBUS; a caller
/// that guards the range against it can then stop with a message rather than be killed. The
/// range stays mapped for as long as the table (or a copy of it) lives.
using MappedRangeObserver = std::function<void(std::span<const std::byte> mapped)>;

/// Returns the table in the file at `path`, mapped read-only and used in place; see
/// `read_binary_table(std::span<const std::byte>, ...)`. Every message starts with `path`.
///
/// A file that cannot be mapped (a pipe, a device, a special file that tells size 0, a file
/// system without mappings) is read into memory instead, and `on_map` is not called. A missing
/// file or a directory gives an `ErrorKind::Io` error. The file must not change while the table
/// lives: what changes after the checks is not noticed, and a file that shrinks raises SIGBUS
/// when a page that is gone is read (see `MappedRangeObserver`).
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> read_binary_table_file(
    const std::filesystem::path& path, const MappedRangeObserver& on_map = {});

}  // namespace ostrel_io

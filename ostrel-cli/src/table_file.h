// The forms a profile is written in: JSON, the report format every tool reads, or the binary
// table file that opens without a parse. One place decides the form and writes it.
#pragma once

#include <cstddef>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel_io/error.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_cli {

enum class TableFileForm : std::uint8_t { Json, Binary };

/// The texts `--format` takes, in the order of `TableFileForm`.
inline constexpr std::string_view kTableFileForms = "json|binary";

/// Returns the form `format` names ("json" or "binary"), or, when `format` is empty, the form
/// `path`'s extension names (".json" or ".ostrel"); nothing when neither names one.
[[nodiscard]] std::optional<TableFileForm> table_file_form(std::string_view format,
                                                           const std::string& path);

/// Writes `table` to `out` in `form`; JSON in `layout`, on `threads` threads. Returns the
/// writer's error, `out` then holding part of the file.
[[nodiscard]] std::expected<void, ostrel_io::Error> write_table_file(
    std::ostream& out, const ostrel_table::ProfileTable& table, TableFileForm form,
    ostrel_io::JsonLayout layout = ostrel_io::JsonLayout::Compact, std::size_t threads = 1);

}  // namespace ostrel_cli

// The report readers' parse of a text already loaded: the public entry points load it from a
// string, a stream or a file; tests load it themselves to choose how a mapped file is released
// and how the tiles are shared out between threads.
#pragma once

#include <cstddef>
#include <expected>

#include "input_text.h"
#include "ostrel_io/error.h"
#include "ostrel_package/profile.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_io::detail {

/// Returns the report that `input` holds, or the first problem found in it, releasing the text
/// behind each pass over it (see `InputText::release_before`).
[[nodiscard]] std::expected<ostrel_package::ProfileReport, Error> parse_report(InputText& input);

/// How the table reader shares out the tiles of a report.
struct TableReading {
  /// Threads that parse tiles, the caller's included; 0 counts as 1.
  std::size_t threads = 2;
  /// Tiles go to threads in batches of consecutive tiles with about this much text, each made
  /// into a table part of its own; 0 chooses from the size of the text.
  std::size_t batch_bytes = 0;
};

/// Returns the table of the report that `input` holds, or the error `parse_report` gives,
/// releasing the text behind each pass over it.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, Error> parse_table(
    InputText& input, const TableReading& reading = {});

}  // namespace ostrel_io::detail

// The report reader's parse of a text already loaded: the public entry points load it from a
// string, a stream or a file; tests load it themselves to choose how a mapped file is released.
#pragma once

#include <expected>

#include "input_text.h"
#include "ostrel_io/error.h"
#include "ostrel_package/profile.h"

namespace ostrel_io::detail {

/// Returns the report that `input` holds, or the first problem found in it, releasing the text
/// behind each pass over it (see `InputText::release_before`).
[[nodiscard]] std::expected<ostrel_package::ProfileReport, Error> parse_report(InputText& input);

}  // namespace ostrel_io::detail

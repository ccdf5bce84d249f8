// JSON string escaping, for messages that show a text from a document; the writers escape the
// same way, through the same library.
#pragma once

#include <string>
#include <string_view>

namespace ostrel_io::detail {

/// Returns `text` as a JSON string literal, quotes included: '"', '\' and control characters
/// escaped, everything else (UTF-8 included) as it is.
[[nodiscard]] std::string json_quoted(std::string_view text);

}  // namespace ostrel_io::detail

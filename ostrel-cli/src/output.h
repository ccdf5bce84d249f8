// Where a command's answer goes: standard output, or a file that is written whole or not at all.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <string>

namespace ostrel_cli {

/// Calls `write` with the stream to write to: standard output when `path` is empty or "-",
/// otherwise a new temporary file beside `path` that replaces it only once everything was written
/// and flushed. Returns an error message, leaving any existing file at `path` untouched, when the
/// file cannot be made or written or when `write` throws.
[[nodiscard]] std::expected<void, std::string> write_output(
    const std::string& path, const std::function<void(std::ostream&)>& write);

}  // namespace ostrel_cli

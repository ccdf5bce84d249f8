// Answers compressed as gzip on their way out, for outputs named "*.gz" (trace viewers open a
// gzip trace as they open the JSON).
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string_view>

namespace ostrel_cli {

/// Whether an answer written to `path` is to be compressed: its name ends in ".gz".
[[nodiscard]] bool wants_gzip(std::string_view path) noexcept;

/// Calls `write` with a stream whose bytes reach `out` as one gzip member (zlib, default level),
/// complete once `write` returns, compressed on `threads` threads besides this one when more
/// than 1; the member is the same on any number. Throws std::runtime_error when zlib fails;
/// whatever `write` throws passes through, `out` then holding part of a member.
void write_gzip(std::ostream& out, const std::function<void(std::ostream&)>& write,
                std::size_t threads = 1);

}  // namespace ostrel_cli

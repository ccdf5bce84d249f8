// Where a command's answer goes: standard output; a device, pipe or open descriptor, written as
// the answer comes; or a file, replaced whole or not at all. Bytes go out as they are written,
// so binary answers pass unchanged.
#pragma once

#include <expected>
#include <functional>
#include <iosfwd>
#include <string>

namespace ostrel_cli {

/// Calls `write` with the stream to write to, and returns an error message when the answer could
/// not be written whole. Where the answer goes depends on what `path` names, symbolic links
/// followed to their end (a dangling link to where it points):
///
/// - nothing or "-": standard output;
/// - one of this process's open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N): that
///   descriptor, where it stands, as the shell opened it;
/// - a device, a FIFO or a socket: opened and written as the answer comes, as the shell's `>`
///   would; a reader of a FIFO gets the answer, and writing to /dev/null costs nothing;
/// - a regular file, or nothing yet: a new temporary file in the same folder, named after it but
///   never longer than a name may be, takes the answer. Once all of it was written and flushed to
///   the disk, the temporary file takes the old file's mode (and owner, where that is allowed)
///   and replaces the old file by a rename; a new file gets the mode the umask leaves. A file
///   with more than one hard link is instead overwritten from the temporary file once that is
///   complete, so that every link keeps seeing it. A file this process may not write is refused.
///
/// When the file cannot be made or written, when `write` throws, or when a signal that ends the
/// process arrives meanwhile (Ctrl-C, SIGTERM, SIGHUP, SIGPIPE, ...), the temporary file is
/// removed and the old file stays as it was.
[[nodiscard]] std::expected<void, std::string> write_output(
    const std::string& path, const std::function<void(std::ostream&)>& write);

/// Removes the temporary file of the answer being written, if there is one. Async-signal-safe: for
/// the handlers of signals that end the process, which must leave no temporary file behind.
void remove_unfinished_output() noexcept;

}  // namespace ostrel_cli

// Why reading or writing a JSON document failed: one line that says what is wrong and where, for
// a person to read, and its kind, for a tool to choose an exit code.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel_io {

/// What went wrong, broadly.
enum class ErrorKind : std::uint8_t {
  Io = 0,       ///< a file or stream could not be opened, read or written
  Syntax = 1,   ///< the text is not one well-formed JSON document in UTF-8, or is empty
  Content = 2,  ///< well-formed JSON that does not describe the record (type, field, range)
};

/// A failure to read or write a document. `message` names the place first: a JSON path such as
/// "tiles[3].samples[17].end_cycle: 4294967296 does not fit in 32 bits" ("top level" for the
/// document itself), or a byte offset with line and column for malformed text. Readers of files
/// put the file's path in front.
struct Error {
  ErrorKind kind = ErrorKind::Content;
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace ostrel_io

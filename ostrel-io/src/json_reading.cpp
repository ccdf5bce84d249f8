/*
 * Opens pieces of a JSON document with simdjson's On-Demand parser and turns failures into errors
 * that say where they lie. `open` records the document, its bytes and their origin; later reports
 * use these to turn simdjson's pointers into document offsets, so it must succeed before anything
 * is read. `syntax_at` points at a byte of malformed text, while `content` names the JSON path of
 * a value that is not what the reader wants. The reporters store the error in `error_` and return
 * false, so a reading method can return their result directly.
 */
#include "json_reading.h"

#include <algorithm>

#include "input_text.h"
#include "json_quote.h"
#include "utf8.h"

namespace ostrel_io::detail {

namespace {

// Returns the offset of the first control character inside a string, or `text.size()`.
std::size_t first_unescaped_control(std::string_view text) noexcept {
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '\\') {
      // Skips the escaped character, so that the quote in `\"` does not count as the end of the
      // string.
      ++at;
    } else if (c == '"') {
      in_string = false;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return at;
    }
  }
  return text.size();
}

std::string_view found_name(od::json_type type) noexcept {
  switch (type) {
    case od::json_type::array:
      return "an array";
    case od::json_type::object:
      return "an object";
    case od::json_type::number:
      return "a number";
    case od::json_type::string:
      return "a string";
    case od::json_type::boolean:
      return "a boolean";
    case od::json_type::null:
      return "null";
  }
  return "a value";
}

// Returns the number as written, without the white space simdjson's token keeps after it and
// cut short when it is too long to be worth showing whole.
std::string shown_token(std::string_view token) {
  while (!token.empty() && is_white_space(token.back())) token.remove_suffix(1);
  constexpr std::size_t kLongest = 40;
  // White space is gone by now, so it takes none of the 40 characters; a token of 50 digits shows
  // as its first 40 and "...".
  if (token.size() > kLongest) return std::string(token.substr(0, kLongest)) + "...";
  return std::string(token);
}

}  // namespace

// Keeps the address of `out` and a view of `bytes`, so both must stay alive and in place while
// errors may still be reported. On failure the recorded state is left as it was, which is why
// `open_error` gets the text and origin as arguments.
bool JsonReader::open(od::parser& parser, simdjson::padded_string_view bytes, Origin origin,
                      const JsonPath& path, od::document& out) {
  const std::string_view text(bytes.data(), bytes.length());
  if (const auto error = parser.iterate(bytes).get(out); error != simdjson::SUCCESS) {
    return open_error(error, text, origin, path);
  }
  current_ = &out;
  current_bytes_ = text;
  current_origin_ = origin;
  return true;
}

bool JsonReader::open_error(simdjson::error_code code, std::string_view text, Origin origin,
                            const JsonPath& path) {
  switch (code) {
    case simdjson::UTF8_ERROR:
      // simdjson says only that the text is invalid, not where.
      return syntax_at(document_offset(origin, first_invalid_utf8(text)), "invalid UTF-8", "");
    case simdjson::UNESCAPED_CHARS:
      return syntax_at(document_offset(origin, first_unescaped_control(text)), "invalid JSON",
                       "a control character in a string must be escaped");
    case simdjson::UNCLOSED_STRING:
      // Only the end of the text shows that the closing quote is missing, so the error points
      // there.
      return syntax_at(document_offset(origin, text.size()), "invalid JSON",
                       "a string is never closed");
    case simdjson::EMPTY:
      error_ = empty_input_error();
      return false;
    case simdjson::CAPACITY:
      return content(path, std::to_string(text.size()) +
                               " bytes of text, more than the 4 GiB that one parse takes");
    default:
      // No document was opened that could tell a position, so the error points at the start of the
      // piece.
      return syntax_at(document_offset(origin, 0), "invalid JSON", simdjson::error_message(code));
  }
}

// `document` must be the one last opened, since `syntax` takes the position from `current_`. A
// root such as `[1]` is a content error, "expected an object, found an array"; other failures are
// syntax errors.
bool JsonReader::root_object(od::document& document, const JsonPath& path, od::object& out) {
  const auto error = document.get_object().get(out);
  if (error == simdjson::SUCCESS) return true;
  if (error != simdjson::INCORRECT_TYPE) return syntax(error);
  od::json_type type{};
  if (const auto type_error = document.type().get(type); type_error != simdjson::SUCCESS) {
    return syntax(type_error);
  }
  return content(path, "expected an object, found " + std::string(found_name(type)));
}

// To be called once the root value has been read to its end: simdjson then answers OUT_OF_BOUNDS
// if nothing follows, and any location it gives instead is the first byte of surplus data.
bool JsonReader::at_end(od::document& document) {
  const char* at = nullptr;
  const auto error = document.current_location().get(at);
  if (error == simdjson::OUT_OF_BOUNDS) return true;
  if (error != simdjson::SUCCESS) return syntax(error);
  return syntax_at(document_offset(at), "data after the document", "");
}

bool JsonReader::content(const JsonPath& path, std::string_view detail) {
  error_ = {ErrorKind::Content, path.text() + ": " + std::string(detail)};
  return false;
}

bool JsonReader::syntax(simdjson::error_code code) {
  // The end of the piece stands in when simdjson has no location left to give, as after running
  // out of input.
  std::size_t offset = document_offset(current_bytes_.data() + current_bytes_.size());
  const char* at = nullptr;
  if (current_ != nullptr && current_->current_location().get(at) == simdjson::SUCCESS) {
    offset = document_offset(at);
  }
  return syntax_at(offset, code);
}

bool JsonReader::syntax_at(std::size_t offset, simdjson::error_code code) {
  switch (code) {
    case simdjson::STRING_ERROR:
      return syntax_at(offset, "invalid JSON",
                       "invalid escape sequence in the string that starts here");
    case simdjson::NUMBER_ERROR:
      return syntax_at(offset, "invalid JSON", "invalid number");
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR:
      return syntax_at(offset, "invalid JSON", "invalid literal");
    case simdjson::TAPE_ERROR:
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
    case simdjson::INCORRECT_TYPE:
      // The structure broke at this byte, so the message shows it, or says "unexpected end of
      // input" when the offset is at the end of the document.
      return syntax_at(offset, "invalid JSON", describe_byte(document_, offset));
    default:
      return syntax_at(offset, "invalid JSON", simdjson::error_message(code));
  }
}

// Measures from the start of the current piece, so the result also holds for a piece parsed from a
// copy. The distance is clamped because a pointer may lie in the padding: in a piece of 100 bytes,
// one 103 bytes on counts as 100.
std::size_t JsonReader::document_offset(const char* at) const noexcept {
  const std::ptrdiff_t relative = at - current_bytes_.data();
  const auto size = static_cast<std::ptrdiff_t>(current_bytes_.size());
  return document_offset(current_origin_,
                         static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(relative, 0, size)));
}

bool JsonReader::value_error(od::value& value, const JsonPath& path, simdjson::error_code code,
                             std::string_view expected) {
  // Where the value starts: after a failed read the position may already be past it.
  const std::size_t offset = document_offset(value.raw_json_token().data());
  // Only a type mismatch may concern a well-formed value; any other code already means that the
  // text is malformed.
  if (code != simdjson::INCORRECT_TYPE) return syntax_at(offset, code);
  od::json_type type{};
  if (const auto error = value.type().get(type); error != simdjson::SUCCESS) {
    return syntax_at(offset, error);
  }
  // The type comes from the first byte alone: make sure the literal is one before naming it.
  if (type == od::json_type::boolean) {
    bool ignored = false;
    if (const auto error = value.get_bool().get(ignored); error != simdjson::SUCCESS) {
      // Text such as `trux` passes for a boolean by its first letter and fails here, so it is
      // reported as an invalid literal and not as "found a boolean".
      return syntax_at(offset, simdjson::T_ATOM_ERROR);
    }
  } else if (type == od::json_type::null) {
    bool is_null = false;
    if (const auto error = value.is_null().get(is_null); error != simdjson::SUCCESS || !is_null) {
      return syntax_at(offset, simdjson::N_ATOM_ERROR);
    }
  }
  return content(path,
                 "expected " + std::string(expected) + ", found " + std::string(found_name(type)));
}

// Explains why a whole number could not be read, going from the broadest cause to the narrowest:
// not a number, not valid JSON, negative, fractional, too large. The order decides the wording:
// -1.5 is reported as negative, not as having a fraction.
bool JsonReader::number_error(od::value& value, const JsonPath& path, simdjson::error_code code,
                              int bits) {
  if (code != simdjson::INCORRECT_TYPE && code != simdjson::NUMBER_ERROR &&
      code != simdjson::NUMBER_OUT_OF_RANGE) {
    return syntax(code);
  }
  od::json_type type{};
  if (const auto error = value.type().get(type); error != simdjson::SUCCESS) return syntax(error);
  if (type != od::json_type::number) {
    return value_error(value, path, simdjson::INCORRECT_TYPE, "a whole number");
  }
  const std::string token = shown_token(value.raw_json_token());
  double ignored = 0.0;
  // Reading the token as a double tells a malformed number from a valid one that is no fitting
  // integer: 18446744073709551616, which is 2^64, passes here and ends as "does not fit in 64
  // bits".
  if (code == simdjson::NUMBER_ERROR || value.get_double().get(ignored) != simdjson::SUCCESS) {
    error_ = {ErrorKind::Syntax, path.text() + ": " + token + " is not a valid number"};
    return false;
  }
  if (token.starts_with('-')) return content(path, token + " is negative");
  if (token.find_first_of(".eE") != std::string::npos) {
    return content(path, token + " has a fraction or exponent; expected a whole number");
  }
  return content(path, token + " does not fit in " + std::to_string(bits) + " bits");
}

// Makes no comparison itself: the caller has found that `value`, already read as an integer, is
// too large for its field, as 300 is for 8 bits.
bool JsonReader::out_of_range(const JsonPath& path, std::uint64_t value, int bits) {
  return content(path,
                 std::to_string(value) + " does not fit in " + std::to_string(bits) + " bits");
}

bool JsonReader::unknown_field(od::field& field, const JsonPath& path) {
  // Shown as written, escapes and all: names are matched as written, so "clock\u005fhz" is
  // unknown although it means "clock_hz", and showing it unescaped would hide why.
  const char* name = field.key().raw();
  // The raw key runs on into the rest of the text, so its closing quote has to be found. A
  // backslash counts together with the character after it: for `a\"b"` the length goes 1, 3, 4 and
  // stops at the last quote.
  std::size_t length = 0;
  while (name[length] != '"') length += name[length] == '\\' ? 2 : 1;
  return content(path, "unknown field \"" + std::string(name, length) + "\"");
}

bool JsonReader::duplicate_field(const JsonPath& path, std::string_view name) {
  return content(path, "duplicate field " + json_quoted(name));
}

bool JsonReader::missing_field(const JsonPath& path, std::string_view name) {
  return content(path, "missing field " + json_quoted(name));
}

bool JsonReader::syntax_at(std::size_t offset, std::string_view what, std::string_view detail) {
  error_ = syntax_error(document_, offset, what, detail);
  return false;
}

}  // namespace ostrel_io::detail

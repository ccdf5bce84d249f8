// Reading records out of simdjson On-Demand documents: fields matched by name, with unknown,
// duplicate and missing ones refused; numbers checked against their field's range; every failure
// turned into an `Error` that names the place, by JSON path or by byte, line and column.
//
// Each reading call returns false once it has failed, leaving the error in the reader; callers
// return false in turn until the entry point takes the error.
#pragma once

#include <simdjson.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "json_path.h"
#include "ostrel_io/error.h"
#include "structure_scan.h"
#include "text_index.h"

namespace ostrel_io::detail {

namespace od = simdjson::ondemand;

/// The fields of one kind of object, in the order a writer puts them, and which are required.
template <std::size_t N>
struct FieldNames {
  static_assert(N <= 32, "one bit per field");
  std::array<std::string_view, N> names;
  std::uint32_t required = 0;  ///< bit i set: `names[i]` must be present

  /// Returns the index of `key`, trying `hint` first (the field after the previous one, which is
  /// where a writer puts it), or N for an unknown name. Compares raw bytes: a name written with
  /// escapes is not recognised, and so is refused as unknown.
  [[nodiscard]] std::size_t find(od::raw_json_string key, std::size_t hint) const noexcept {
    if (hint < N && is(key, names[hint])) return hint;
    for (std::size_t i = 0; i < N; ++i) {
      if (is(key, names[i])) return i;
    }
    return N;
  }

 private:
  // As `raw_json_string::unsafe_is_equal`, without a library call for a few bytes. Reading as
  // many bytes as the name from a shorter key is safe: simdjson's padding after the text is
  // longer than any name.
  [[nodiscard]] static bool is(od::raw_json_string key, std::string_view name) noexcept {
    return ostrel_table::detail::same_text({key.raw(), name.size()}, name) &&
           key.raw()[name.size()] == '"';
  }
};

/// Returns whether `text` holds a backslash. Looks a word at a time: most texts are a few words
/// long, and a library call costs more than they (io_benchmark, read_table).
[[nodiscard]] inline bool has_backslash(std::string_view text) noexcept {
  constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101u;
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  auto holds = [](std::uint64_t word) {
    const std::uint64_t x = word ^ (kOnes * '\\');
    return ((x - kOnes) & ~x & (kOnes * 0x80)) != 0;  // a byte of `x` is zero
  };
  const std::size_t size = text.size();
  if (size < kWord) {
    for (const char c : text) {
      if (c == '\\') return true;
    }
    return false;
  }
  std::uint64_t word = 0;
  for (std::size_t at = 0; at + kWord <= size; at += kWord) {
    std::memcpy(&word, text.data() + at, kWord);
    if (holds(word)) return true;
  }
  // The last word may overlap the one before.
  std::memcpy(&word, text.data() + size - kWord, kWord);
  return holds(word);
}

class JsonReader {
 public:
  /// Where the bytes of one parse come from, so that positions in them can be given as
  /// positions in the document: the stretch of the document that starts at `offset`, or, when
  /// `skeleton` is set, that skeleton of the document.
  struct Origin {
    std::size_t offset = 0;
    const Skeleton* skeleton = nullptr;
  };

  /// Reads `document`, the caller's whole text, which must outlive the reader.
  explicit JsonReader(std::string_view document) noexcept : document_(document) {}

  /// Returns the error of the call that failed.
  [[nodiscard]] Error take_error() noexcept { return std::move(error_); }

  /// Starts `parser` on `bytes`, which come from `origin`, and makes `out` the document that
  /// positions are taken from. `path` names the bytes in an error about their size.
  [[nodiscard]] bool open(od::parser& parser, simdjson::padded_string_view bytes, Origin origin,
                          const JsonPath& path, od::document& out);

  /// Makes the document of an earlier `open` current again once `Resume` goes out of scope, so
  /// that a piece can be parsed in the middle of the document around it.
  class Resume {
   public:
    explicit Resume(JsonReader& reader) noexcept
        : reader_(reader),
          document_(reader.current_),
          bytes_(reader.current_bytes_),
          origin_(reader.current_origin_) {}
    Resume(const Resume&) = delete;
    Resume& operator=(const Resume&) = delete;
    ~Resume() {
      reader_.current_ = document_;
      reader_.current_bytes_ = bytes_;
      reader_.current_origin_ = origin_;
    }

   private:
    JsonReader& reader_;
    od::document* document_;
    std::string_view bytes_;
    Origin origin_;
  };

  /// Reads the top-level value of the current document as an object.
  [[nodiscard]] bool root_object(od::document& document, const JsonPath& path, od::object& out);
  /// Checks that nothing follows the top-level value of the current document.
  [[nodiscard]] bool at_end(od::document& document);

  [[nodiscard]] bool object(od::value& value, const JsonPath& path, od::object& out) {
    if (const auto error = value.get_object().get(out); error != simdjson::SUCCESS) [[unlikely]] {
      return value_error(value, path, error, "an object");
    }
    return true;
  }

  [[nodiscard]] bool array(od::value& value, const JsonPath& path, od::array& out) {
    if (const auto error = value.get_array().get(out); error != simdjson::SUCCESS) [[unlikely]] {
      return value_error(value, path, error, "an array");
    }
    return true;
  }

  /// Reads a string; the view lasts as long as the parser's current document.
  [[nodiscard]] bool text(od::value& value, const JsonPath& path, std::string_view& out) {
    // A string without escapes is its own bytes, already checked when the document was opened:
    // view them where they lie rather than copy them (io_benchmark, read_table).
    std::string_view token = value.raw_json_token();
    while (!token.empty() && is_white_space(token.back())) token.remove_suffix(1);
    if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
      const std::string_view bytes = token.substr(1, token.size() - 2);
      od::raw_json_string ignored;
      if (!has_backslash(bytes) && value.get_raw_json_string().get(ignored) == simdjson::SUCCESS) {
        out = bytes;
        return true;
      }
    }
    if (const auto error = value.get_string().get(out); error != simdjson::SUCCESS) [[unlikely]] {
      return value_error(value, path, error, "a string");
    }
    return true;
  }

  [[nodiscard]] bool string(od::value& value, const JsonPath& path, std::string& out) {
    std::string_view view;
    if (!text(value, path, view)) return false;
    out.assign(view);
    return true;
  }

  /// Reads a whole number that fits in `Unsigned`; a negative, fractional or too large one is
  /// refused by name.
  template <class Unsigned>
  [[nodiscard]] bool number(od::value& value, const JsonPath& path, Unsigned& out) {
    std::uint64_t wide = 0;
    if (const auto error = value.get_uint64().get(wide); error != simdjson::SUCCESS) [[unlikely]] {
      return number_error(value, path, error, std::numeric_limits<Unsigned>::digits);
    }
    if (wide > std::numeric_limits<Unsigned>::max()) [[unlikely]] {
      return out_of_range(path, wide, std::numeric_limits<Unsigned>::digits);
    }
    out = static_cast<Unsigned>(wide);
    return true;
  }

  /// Reads every field of `object`, calling `on_field(index, value, path)` with the field's
  /// index in `fields`; refuses an unknown or repeated field, and afterwards a missing required
  /// one. `on_field` returns false when it failed.
  template <std::size_t N, class OnField>
  [[nodiscard]] bool fields(od::object& object, const JsonPath& path, const FieldNames<N>& fields,
                            OnField&& on_field) {
    std::uint32_t seen = 0;
    std::size_t next = 0;
    for (auto result : object) {
      if (const auto error = result.error(); error != simdjson::SUCCESS) [[unlikely]] {
        return syntax(error);
      }
      // Used where it lies: a copy, written field by field and read back whole, makes the
      // processor wait for the writes (io_benchmark, read_table).
      od::field& field = result.value_unsafe();
      const std::size_t index = fields.find(field.key(), next);
      if (index == N) [[unlikely]]
        return unknown_field(field, path);
      const std::uint32_t bit = std::uint32_t{1} << index;
      if ((seen & bit) != 0) [[unlikely]]
        return duplicate_field(path, fields.names[index]);
      seen |= bit;
      next = index + 1;
      const JsonPath field_path = path.field(fields.names[index]);
      if (!on_field(index, field.value(), field_path)) return false;
    }
    if (const std::uint32_t missing = fields.required & ~seen; missing != 0) [[unlikely]] {
      return missing_field(path, fields.names[static_cast<std::size_t>(std::countr_zero(missing))]);
    }
    return true;
  }

  /// Calls `on_element(index, value, path)` for every element of `array`.
  template <class OnElement>
  [[nodiscard]] bool elements(od::array& array, const JsonPath& path, OnElement&& on_element) {
    std::size_t index = 0;
    for (auto result : array) {
      if (const auto error = result.error(); error != simdjson::SUCCESS) [[unlikely]] {
        return syntax(error);
      }
      od::value& element = result.value_unsafe();  // in place, as a field is
      const JsonPath element_path = path.element(index);
      if (!on_element(index, element, element_path)) return false;
      ++index;
    }
    return true;
  }

  /// Fails with `detail` about the value at `path`, an `ErrorKind::Content` error.
  [[nodiscard]] bool content(const JsonPath& path, std::string_view detail);
  /// Fails with what simdjson found wrong at the current position.
  [[nodiscard]] bool syntax(simdjson::error_code code);
  /// Fails with `error`, found by another reader of the same document.
  [[nodiscard]] bool fail(Error error) noexcept {
    error_ = std::move(error);
    return false;
  }

  /// Returns the position in the document of `at`, a byte of the current parse's bytes.
  [[nodiscard]] std::size_t document_offset(const char* at) const noexcept;

 private:
  [[nodiscard]] bool value_error(od::value& value, const JsonPath& path, simdjson::error_code code,
                                 std::string_view expected);
  [[nodiscard]] bool number_error(od::value& value, const JsonPath& path, simdjson::error_code code,
                                  int bits);
  [[nodiscard]] bool out_of_range(const JsonPath& path, std::uint64_t value, int bits);
  [[nodiscard]] bool unknown_field(od::field& field, const JsonPath& path);
  [[nodiscard]] bool duplicate_field(const JsonPath& path, std::string_view name);
  [[nodiscard]] bool missing_field(const JsonPath& path, std::string_view name);
  [[nodiscard]] bool open_error(simdjson::error_code code, std::string_view bytes, Origin origin,
                                const JsonPath& path);
  [[nodiscard]] static std::size_t document_offset(Origin origin, std::size_t offset) noexcept {
    return origin.skeleton != nullptr ? origin.skeleton->document_offset(offset)
                                      : origin.offset + offset;
  }
  [[nodiscard]] bool syntax_at(std::size_t offset, simdjson::error_code code);
  [[nodiscard]] bool syntax_at(std::size_t offset, std::string_view what, std::string_view detail);

  std::string_view document_;
  od::document* current_ = nullptr;
  std::string_view current_bytes_;
  Origin current_origin_;
  Error error_;
};

}  // namespace ostrel_io::detail

// The outline of a document, found ahead of simdjson in one fast pass: whether its brackets match
// and its strings close, where it ends, and where the objects of one large top-level array lie.
// A profile report is then parsed one tile at a time, so that parser memory follows the largest
// tile rather than the file, and files beyond simdjson's 4 GiB limit still load. The pass checks
// only what it has to track; simdjson checks everything else when it parses the pieces.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input_text.h"
#include "ostrel_io/error.h"

namespace ostrel_io::detail {

/// Returns whether `c` is JSON white space: space, tab, line feed or return.
[[nodiscard]] constexpr bool is_white_space(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// What the outline pass looks for.
struct OutlineRules {
  std::string_view document_name;  ///< "a profile report", for the depth message
  std::size_t max_depth = 0;       ///< nesting of the format's deepest value; deeper is refused
  std::string_view split_field;    ///< top-level field whose array's objects become spans; or ""
};

/// One object element of the split array: the bytes [`begin`, `end`) of the text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  /// Objects that are elements of arrays directly inside this one (a tile's samples); a
  /// capacity hint, exact for a well-formed report.
  std::size_t inner_objects = 0;
};

/// Returns the spans of the object elements of the top-level field `rules.split_field` (none
/// when it is empty, absent, or not an array), or a syntax error for what the pass can see: a
/// string that never closes, a bracket that does not match, nesting deeper than
/// `rules.max_depth`, input that ends inside a value, or data after the document. A document
/// whose first character is not '{' is left alone, for the reader to refuse by its type.
[[nodiscard]] std::expected<std::vector<Span>, Error> outline(std::string_view text,
                                                              const OutlineRules& rules);
/// Returns the outline of `input.text()`, as above, releasing the text behind the pass as it
/// goes (see `InputText::release_before`).
[[nodiscard]] std::expected<std::vector<Span>, Error> outline(InputText& input,
                                                              const OutlineRules& rules);
/// As above, handing each span to `on_span` as soon as the pass has gone past it, so that it can
/// be parsed while the pass goes on; the spans count only when the pass succeeds.
[[nodiscard]] std::expected<void, Error> outline(InputText& input, const OutlineRules& rules,
                                                 const std::function<void(const Span&)>& on_span);

/// What is left of a document once its spans are cut out: each replaced by "{}", padded for
/// simdjson, with the way back from its offsets to those of the document.
class Skeleton {
 public:
  Skeleton(std::string_view text, std::span<const Span> spans);
  /// The skeleton of `input.text()`, releasing the text behind as it goes (see
  /// `InputText::release_before`).
  Skeleton(InputText& input, std::span<const Span> spans);

  [[nodiscard]] simdjson::padded_string_view padded() const noexcept {
    return simdjson::padded_string_view(storage_.data(), size_, storage_.size());
  }
  [[nodiscard]] const char* data() const noexcept { return storage_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  /// Returns the skeleton offset of the placeholder of span `index`.
  [[nodiscard]] std::size_t placeholder(std::size_t index) const noexcept {
    return placeholders_[index];
  }

  /// Returns the document offset of the skeleton's byte at `offset`; a placeholder's braces map
  /// to the first and last byte of their span.
  [[nodiscard]] std::size_t document_offset(std::size_t offset) const noexcept;

 private:
  void build(InputText& input);

  std::string storage_;
  std::size_t size_ = 0;
  std::span<const Span> spans_;
  std::vector<std::size_t> placeholders_;
};

}  // namespace ostrel_io::detail

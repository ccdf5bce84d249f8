#include "structure_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "input_text.h"

namespace ostrel_io::detail {

namespace {

constexpr std::size_t kBlock = 64;

// One bit per byte of a 64-byte block, for the characters the outline follows.
struct BlockBits {
  std::uint64_t quote = 0;
  std::uint64_t backslash = 0;
  std::uint64_t opening = 0;  // '{' or '['
  std::uint64_t closing = 0;  // '}' or ']'
};

#if defined(__SSE2__)
std::uint64_t bits_of(__m128i a, __m128i b, __m128i c, __m128i d) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(a))) |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(b))) << 16 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(c))) << 32 |
         static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(d))) << 48;
}

BlockBits classify(const char* block) noexcept {
  __m128i chunk[4];
  for (int i = 0; i < 4; ++i) {
    chunk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + std::ptrdiff_t{16} * i));
  }
  auto equal = [&](char c) {
    const __m128i wanted = _mm_set1_epi8(c);
    return bits_of(_mm_cmpeq_epi8(chunk[0], wanted), _mm_cmpeq_epi8(chunk[1], wanted),
                   _mm_cmpeq_epi8(chunk[2], wanted), _mm_cmpeq_epi8(chunk[3], wanted));
  };
  return {equal('"'), equal('\\'), equal('{') | equal('['), equal('}') | equal(']')};
}
#else
BlockBits classify(const char* block) noexcept {
  BlockBits bits;
  for (std::size_t i = 0; i < kBlock; ++i) {
    const std::uint64_t bit = std::uint64_t{1} << i;
    switch (block[i]) {
      case '"':
        bits.quote |= bit;
        break;
      case '\\':
        bits.backslash |= bit;
        break;
      case '{':
      case '[':
        bits.opening |= bit;
        break;
      case '}':
      case ']':
        bits.closing |= bit;
        break;
      default:
        break;
    }
  }
  return bits;
}
#endif

// Returns the positions of characters escaped by a backslash. `carry` says whether the block's
// first character is escaped by the last byte of the block before, and is set for the next one.
// Backslashes are rare, so a loop over them beats the branch-free formulation.
std::uint64_t escaped_positions(std::uint64_t backslash, bool& carry) noexcept {
  if (backslash == 0 && !carry) return 0;
  std::uint64_t escaped = 0;
  if (carry) {
    escaped = 1;
    backslash &= ~std::uint64_t{1};
  }
  carry = false;
  while (backslash != 0) {
    const int at = std::countr_zero(backslash);
    if (at == 63) {
      carry = true;
      break;
    }
    escaped |= std::uint64_t{2} << at;
    backslash &= ~(std::uint64_t{3} << at);  // the backslash and the character it escapes
  }
  return escaped;
}

// Returns, for each bit, the parity of the set bits at and below it: with the quotes as input,
// the bits inside strings (opening quote included, closing quote not).
std::uint64_t prefix_xor(std::uint64_t bits) noexcept {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

// Returns whether the '[' at `at` is the value of the field `name`: only white space and a colon
// between it and the string "name", which itself follows a '{' or ','. The pass is outside any
// string at `at`, so the quote before the colon closes a string.
bool is_value_of(std::string_view text, std::size_t at, std::string_view name) noexcept {
  auto skip_back = [&] {
    while (at > 0 && is_white_space(text[at - 1])) --at;
  };
  skip_back();
  if (at == 0 || text[at - 1] != ':') return false;
  --at;
  skip_back();
  if (at < name.size() + 2 || text[at - 1] != '"') return false;
  at -= 1 + name.size();
  if (text.substr(at, name.size()) != name || text[at - 1] != '"') return false;
  --at;
  skip_back();
  return at > 0 && (text[at - 1] == '{' || text[at - 1] == ',');
}

const char* container_name(bool object) noexcept { return object ? "object" : "array"; }

}  // namespace

std::expected<std::vector<Span>, Error> outline(std::string_view text, const OutlineRules& rules) {
  InputText input = InputText::borrow(text);
  return outline(input, rules);
}

std::expected<std::vector<Span>, Error> outline(InputText& input, const OutlineRules& rules) {
  std::vector<Span> spans;
  if (auto outlined = outline(input, rules, [&spans](const Span& span) { spans.push_back(span); });
      !outlined) {
    return std::unexpected(std::move(outlined.error()));
  }
  return spans;
}

std::expected<void, Error> outline(InputText& input, const OutlineRules& rules,
                                   const std::function<void(const Span&)>& on_span) {
  const std::string_view text = input.text();
  input.begin_pass();
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  if (first == std::string_view::npos || text[first] != '{') return {};

  struct Level {
    std::size_t begin;
    bool object;
  };
  // The open containers, innermost last: `open[depth - 1]` is the innermost. Room for one more
  // than the deepest allowed, and one before the first, so that the loop below may write and
  // read a level on either side of the innermost before it looks at `depth`.
  std::vector<Level> levels(rules.max_depth + 2);
  Level* const open = levels.data() + 1;
  std::size_t depth = 0;
  bool in_split_array = false;
  bool in_span = false;
  Span span;
  std::uint64_t inside_string = 0;  // all ones while the block before ended inside a string
  bool escape = false;
  std::size_t string_start = 0;  // of the latest string
  std::size_t end = std::string_view::npos;

  for (std::size_t block = 0; block < text.size() && end == std::string_view::npos;
       block += kBlock) {
    input.release_before(block);
    const char* bytes = text.data() + block;
    char last[kBlock];
    if (text.size() - block < kBlock) {
      std::memset(last, ' ', kBlock);
      std::memcpy(last, bytes, text.size() - block);
      bytes = last;
    }
    const BlockBits bits = classify(bytes);
    const std::uint64_t quotes = bits.quote & ~escaped_positions(bits.backslash, escape);
    const std::uint64_t in_string = prefix_xor(quotes) ^ inside_string;
    inside_string = static_cast<std::uint64_t>(static_cast<std::int64_t>(in_string) >> 63);
    if (const std::uint64_t openings = quotes & in_string; openings != 0) {
      string_start = block + 63 - static_cast<std::size_t>(std::countl_zero(openings));
    }

    for (std::uint64_t brackets = (bits.opening | bits.closing) & ~in_string; brackets != 0;
         brackets &= brackets - 1) {
      const std::size_t at = block + static_cast<std::size_t>(std::countr_zero(brackets));
      const char c = bytes[at - block];
      // '{' and '[' have bit 1 set, '}' and ']' do not; braces have bit 5 set, brackets do not.
      // Deep inside a report every bracket takes the same few steps without a branch that
      // depends on which it is, as the mix of brackets there follows no pattern to predict
      // (io_benchmark, read_table).
      const bool opening = (c & 0x02) != 0;
      const bool object = (c & 0x20) != 0;
      if (!opening && open[depth - 1].object != object) [[unlikely]] {
        return std::unexpected(syntax_error(text, at, "invalid JSON",
                                            std::string("'") + c + "' does not close the " +
                                                container_name(open[depth - 1].object) +
                                                " that starts at byte " +
                                                std::to_string(open[depth - 1].begin)));
      }
      open[depth] = {at, object};  // above the innermost for a closing bracket: never read
      const std::size_t before = depth;
      depth = opening ? depth + 1 : depth - 1;
      if (depth > rules.max_depth) [[unlikely]] {
        Error error = syntax_error(text, at,
                                   "nesting deeper than the " + std::to_string(rules.max_depth) +
                                       " levels of " + std::string(rules.document_name),
                                   "");
        error.kind = ErrorKind::Content;
        return std::unexpected(std::move(error));
      }
      // Depths before an opening bracket: the top-level object opens at 0, the split array at
      // 1, its objects at 2, their arrays at 3 and the elements of those at 4. Only those
      // brackets need more than the steps above.
      if (depth > 5) continue;
      if (opening) {
        if (in_span) {
          if (before == 4 && object) ++span.inner_objects;
        } else if (in_split_array) {
          if (before == 2 && object) {
            in_span = true;
            span = Span{at, 0, 0};
          }
        } else if (before == 1 && !object && !rules.split_field.empty() &&
                   is_value_of(text, at, rules.split_field)) {
          in_split_array = true;
        }
      } else if (in_span && depth == 2) {
        span.end = at + 1;
        on_span(span);
        in_span = false;
      } else if (in_split_array && depth == 1) {
        in_split_array = false;
      } else if (depth == 0) {
        end = at + 1;
        break;
      }
    }
  }

  if (end == std::string_view::npos) {
    if (inside_string != 0) {
      return std::unexpected(syntax_error(text, string_start, "invalid JSON",
                                          "the string that starts here is never closed"));
    }
    return std::unexpected(syntax_error(
        text, text.size(), "invalid JSON",
        std::string("the input ends inside the ") + container_name(open[depth - 1].object) +
            " that starts at byte " + std::to_string(open[depth - 1].begin)));
  }
  if (const std::size_t rest = text.find_first_not_of(" \t\n\r", end);
      rest != std::string_view::npos) {
    return std::unexpected(syntax_error(text, rest, "data after the document", ""));
  }
  return {};
}

Skeleton::Skeleton(std::string_view text, std::span<const Span> spans) : spans_(spans) {
  InputText input = InputText::borrow(text);
  build(input);
}

Skeleton::Skeleton(InputText& input, std::span<const Span> spans) : spans_(spans) { build(input); }

void Skeleton::build(InputText& input) {
  const std::string_view text = input.text();
  // Reading the few bytes between two spans maps in the pages around them as well.
  input.begin_pass();
  std::size_t kept = text.size();
  for (const Span& span : spans_) kept -= span.end - span.begin - 2;
  storage_.reserve(kept + simdjson::SIMDJSON_PADDING);
  placeholders_.reserve(spans_.size());
  std::size_t from = 0;
  for (const Span& span : spans_) {
    storage_.append(text.substr(from, span.begin - from));
    input.release_before(span.begin);
    placeholders_.push_back(storage_.size());
    storage_ += "{}";
    from = span.end;
  }
  storage_.append(text.substr(from));
  size_ = storage_.size();
  storage_.append(simdjson::SIMDJSON_PADDING, '\0');
}

std::size_t Skeleton::document_offset(std::size_t offset) const noexcept {
  const auto after = std::upper_bound(placeholders_.begin(), placeholders_.end(), offset);
  if (after == placeholders_.begin()) return offset;
  const auto index = static_cast<std::size_t>(after - placeholders_.begin()) - 1;
  const std::size_t placeholder = placeholders_[index];
  const Span& span = spans_[index];
  if (offset == placeholder) return span.begin;
  if (offset == placeholder + 1) return span.end - 1;
  return span.end + (offset - placeholder - 2);
}

}  // namespace ostrel_io::detail

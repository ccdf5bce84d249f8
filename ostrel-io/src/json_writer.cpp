/*
 * Turns profile reports, tables, query results, diffs, calibration databases and facts into JSON
 * text through rapidjson, and backs the stream with which callers write JSON of their own. A
 * public write function hands a body to `write_document`, which picks the writer for the layout
 * and wraps it in an `Emitter`; the text then gathers in a `StreamOutput` and leaves in large
 * pieces. A body returns false at the first value JSON cannot hold, and that error, with its JSON
 * path, becomes the result. A large table may have its tiles written apart on helper threads, into
 * pieces that are spliced in tile order. Keys, values and the begin and end calls must come in
 * document order, since separators are worked out from counts kept per open level.
 */
#include "ostrel_io/json_writer.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "in_order.h"
#include "json_path.h"
#include "json_quote.h"
#include "utf8.h"

namespace ostrel_io {

namespace detail {

// The literal comes from a whole rapidjson document that is one string, so quotes and escapes are
// those of the writers. The text is not checked for UTF-8 first, unlike what `write_text` does for
// documents.
std::string json_quoted(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  // The length is capped rather than just cast: with a 32-bit size type, a text of 4,294,967,301
  // bytes would otherwise wrap round and be shown as its first 5 bytes.
  writer.String(text.data(), static_cast<rapidjson::SizeType>(
                                 std::min<std::size_t>(text.size(), rapidjson::SizeType(-1))));
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace detail

namespace {

using detail::is_utf8;
using detail::JsonPath;

// Where rapidjson writes: the text gathers here and goes to the stream in large pieces, so that
// a report of millions of samples never sits in memory whole. A plain buffer rather than a
// std::string: rapidjson puts every character on its own, and the string's push_back was a tenth
// of the trace's time (perf on `ostrel trace` of 512,000 samples).
class StreamOutput {
 public:
  using Ch = char;
  using Pieces = std::vector<std::pair<std::unique_ptr<char[]>, std::size_t>>;

  // A set `out_` selects streaming and a null one selects keeping pieces; `put_raw` and `deliver`
  // branch on it. The stream is held by pointer and must outlive this object.
  explicit StreamOutput(std::ostream& out) : out_(&out) {}
  // Keeps the text in pieces, to be taken by `take_pieces`, rather than handing it to a stream:
  // a piece is moved there whole, never copied into a growing text.
  StreamOutput() = default;

  void Put(char c) {
    // A value longer than the room left goes on in pieces; a failed stream is told at the end.
    if (used_ == kCapacity) deliver();
    // There is room here in either mode, since `deliver` leaves `used_` at 0 whether it wrote the
    // buffer out or moved it into the pieces.
    text_[used_++] = c;
  }
  // rapidjson calls this when a top-level value ends. It does nothing, so that when text moves on
  // is decided by `deliver_if_full` and `deliver` alone.
  void Flush() {}
  // Puts `text` between quotes, whole.
  void put_quoted(std::string_view text) {
    // Nothing is escaped here, so the caller must have found the text plain with `is_plain_text`;
    // a quote or a line feed inside would break the JSON.
    Put('"');
    put_raw(text);
    Put('"');
  }
  // Puts `text` as it is; a text of a piece or more goes on without a copy here.
  void put_raw(std::string_view text) {
    // An empty view may hold no pointer at all, which memcpy may not be given.
    if (text.empty()) return;
    if (text.size() >= kPiece) {
      // The buffered text comes before this one in the document, so it has to go on first;
      // otherwise the two would change places in the output.
      deliver();
      if (out_ != nullptr) {
        out_->write(text.data(), static_cast<std::streamsize>(text.size()));
      } else {
        // A large text gets a piece of exactly its own size. It is copied because the view may
        // point at bytes that are gone by the time the pieces are taken.
        pieces_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()), text.size());
        std::memcpy(pieces_.back().first.get(), text.data(), text.size());
      }
      return;
    }
    // One delivery is enough: a text that gets here is shorter than 1,048,576 bytes and an empty
    // buffer holds 1,179,648. With 1,100,000 bytes used, a text of 100,000 does not fit the 79,648
    // left, so the buffer goes on first.
    if (text.size() > kCapacity - used_) deliver();
    std::memcpy(text_.get() + used_, text.data(), text.size());
    used_ += text.size();
  }

  // Hands the text so far on once a piece has gathered.
  void deliver_if_full() {
    // Meant for the gaps between records. A stream that fails here is not reported at once; it
    // keeps its failed state, which the last `deliver` of the document returns.
    if (used_ >= kPiece) deliver();
  }
  // Hands all the text so far on; returns whether the stream took it.
  bool deliver() {
    if (out_ == nullptr) {
      if (used_ > 0) {
        // The buffer itself moves into the list and a fresh one takes its place, while the used
        // length is read and set to 0 in the same step. A piece keeps its full allocation of
        // `kCapacity` bytes however few are used. The test above keeps empty pieces out of the
        // list.
        pieces_.emplace_back(
            std::exchange(text_, std::make_unique_for_overwrite<char[]>(kCapacity)),
            std::exchange(used_, 0));
      }
      return true;
    }
    out_->write(text_.get(), static_cast<std::streamsize>(used_));
    // The count is reset even when the write failed, so the text is dropped and later writing
    // finds room. The failure is not lost, because the stream's own state is what the next line
    // returns.
    used_ = 0;
    return static_cast<bool>(*out_);
  }

  // The text kept, all of it.
  [[nodiscard]] Pieces take_pieces() {
    // The last text is still in the buffer, mostly less than a full piece; without this call the
    // end of the text would be missing from the pieces.
    deliver();
    return std::move(pieces_);
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  // An eighth of a piece, 131,072 bytes, lies between the mark at which `deliver_if_full` acts and
  // the point where the buffer is full, so a record begun just below the mark can usually be
  // finished without a delivery in its middle.
  static constexpr std::size_t kCapacity = kPiece + kPiece / 8;
  std::ostream* out_ = nullptr;
  std::unique_ptr<char[]> text_ = std::make_unique_for_overwrite<char[]>(kCapacity);
  std::size_t used_ = 0;
  Pieces pieces_;
};

// Whether JSON holds `text` as it is between quotes: ASCII without control characters, quotes
// or backslashes, told eight bytes at a time. Most texts of a profile are such; rapidjson's
// escaping, a character at a time, and the check of their UTF-8 before it took a third of the
// time of `ostrel trace` (perf on the trace of 2.9 million samples).
[[nodiscard]] bool is_plain_text(std::string_view text) noexcept {
  // Multiplying a byte value by this repeats it in all eight bytes, as 0x20 becomes
  // 0x2020202020202020, so one subtraction or exclusive or treats eight characters at once.
  constexpr std::uint64_t kOnes = 0x0101'0101'0101'0101u;
  constexpr std::uint64_t kHigh = 0x8080'8080'8080'8080u;
  // Bytes with the top bit set, below a space, or equal to a quote or a backslash; exact for
  // whether any byte is one, if not for which.
  const auto special = [](std::uint64_t word) {
    // A zero byte less one is 0xFF, and its complement is 0xFF too, so its top bit stays set; 0x01
    // gives 0x00 and is not marked. A borrow can mark the byte above a zero byte by mistake, but
    // only where a zero byte was found anyway.
    const auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    // For a line feed, 0x0A - 0x20 is 0xEA, and with the complement 0xF5 that leaves 0xE0, top bit
    // set. For 'a', 0x41 and 0x9E leave 0x00. The exclusive or turns a quote or a backslash into a
    // zero byte. Just the top bit of each byte means anything, so the caller must mask the result
    // with `kHigh`.
    return word | ((word - 0x20 * kOnes) & ~word) | zero_byte(word ^ ('"' * kOnes)) |
           zero_byte(word ^ ('\\' * kOnes));
  };
  // The first argument serves only to name the type to load. Copying with `memcpy` allows any
  // alignment, and widening to 64 bits lets the result of a 32-bit load be shifted by 32 without
  // losing it.
  const auto load = [&text]<typename Word>(Word, std::size_t at) {
    Word word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return std::uint64_t{word};
  };
  const std::size_t size = text.size();
  std::uint64_t found = 0;
  if (size >= sizeof found) {
    for (std::size_t at = 0; at + sizeof found <= size; at += sizeof found) {
      found |= special(load(std::uint64_t{}, at));
    }
    // The last word may overlap the one before; a copy of the few bytes left would be a call.
    found |= special(load(std::uint64_t{}, size - sizeof found));
  } else if (size >= sizeof(std::uint32_t)) {
    // Two loads of four bytes cover four to seven characters by overlapping: for a text of six
    // they take bytes 0 to 3 and 2 to 5. Looking at a byte twice changes nothing, as the question
    // is whether any is special.
    found = special(load(std::uint32_t{}, 0) << 32 | load(std::uint32_t{}, size - 4));
  } else {
    // Up to three bytes among letters, which are plain.
    std::uint64_t word = 'a' * kOnes;
    // Each character pushes one 'a' out at the top, so `x"` gives six letters 'a', then 'x' and
    // the quote. An empty text leaves the letters alone and so counts as plain.
    for (const char c : text) word = word << 8 | static_cast<unsigned char>(c);
    found = special(word);
  }
  return (found & kHigh) == 0;
}

// What the writers add to rapidjson's for the elements of an array written apart from their
// document (see `JsonStream::elements`): the array is a field of the top-level object.
template <class Base>
class SplicingWriter : public Base {
 public:
  explicit SplicingWriter(StreamOutput& output) : Base(output) {}

  // Makes this writer's values elements of such an array, none written yet.
  void enter_elements() {
    // No byte is written here; the writer is put into the state it would have inside the array of
    // `{"key":[`. Separators, indentation and line breaks of the elements then come out as they
    // would in the document. The root flag is normally set by the first value, which this writer
    // never writes.
    this->hasRoot_ = true;
    // The object, its key written; then the array.
    new (this->level_stack_.template Push<Level>()) Level(false);
    // The count of one stands for the key, as rapidjson counts keys and values alike.
    // `at_elements` and the line breaks look at the depth and at whether this level is an array,
    // not at this count.
    this->level_stack_.template Top<Level>()->valueCount = 1;
    new (this->level_stack_.template Push<Level>()) Level(true);
  }

  // Whether the value being written is an element of such an array.
  [[nodiscard]] bool at_elements() const {
    // Sizes are in bytes, so this asks for exactly two open levels, an array within an object.
    // Inside an element that is itself an object there are three, and the answer is false. The
    // size is tested first because the top and the bottom may be looked at only when levels exist.
    return this->level_stack_.GetSize() == 2 * sizeof(Level) &&
           this->level_stack_.template Top<Level>()->inArray &&
           !this->level_stack_.template Bottom<Level>()->inArray;
  }

  // How many elements the array holds so far, where `at_elements`.
  [[nodiscard]] std::uint64_t elements() const {
    return this->level_stack_.template Top<Level>()->valueCount;
  }

  // Writes `count` elements written apart, whose text is in `pieces`, where `at_elements`.
  void splice(const StreamOutput::Pieces& pieces, std::uint64_t count) {
    // Without this an empty part would put a comma with no element behind it.
    if (count == 0) return;
    Level* array = this->level_stack_.template Top<Level>();
    // A part starts with its count at 0 and so puts no comma before its first element; the one
    // that joins it to the elements already there is due here. With 3 elements written and a part
    // of 2, the comma and the part's text go out and the count becomes 5.
    if (array->valueCount > 0) this->os_->Put(',');
    for (const auto& [text, size] : pieces) this->os_->put_raw({text.get(), size});
    // The count must take in the spliced elements: the next element's comma depends on it, and so
    // does the line break before the closing bracket where the layout has one.
    array->valueCount += count;
  }

 protected:
  using Level = typename Base::Level;
};

class CompactWriter : public SplicingWriter<rapidjson::Writer<StreamOutput>> {
 public:
  explicit CompactWriter(StreamOutput& output) : SplicingWriter(output) {}

  // A string or a key that `is_plain_text`.
  bool PlainString(std::string_view text) {
    // Serves keys and values alike: `Prefix` puts the comma or colon that is due and counts the
    // text in its level. Skipping it would lose the separator and upset the parity by which
    // rapidjson tells a key from a value.
    Prefix(rapidjson::kStringType);
    os_->put_quoted(text);
    return EndValue(true);
  }
};

class IndentedWriter : public SplicingWriter<rapidjson::PrettyWriter<StreamOutput>> {
 public:
  explicit IndentedWriter(StreamOutput& output) : SplicingWriter(output) { SetIndent(' ', 2); }

  // A string or a key that `is_plain_text`.
  bool PlainString(std::string_view text) {
    // The indenting counterpart of `Prefix`: besides the separator it puts the line break and the
    // spaces for the current depth.
    PrettyPrefix(rapidjson::kStringType);
    os_->put_quoted(text);
    return EndValue(true);
  }
};

// Compact, except that each element of an array that is a field of the top-level object starts a
// line of its own, and so does the closing bracket of a non-empty one: a trace of millions of
// events stays readable line by line and greppable.
class LinesWriter : public SplicingWriter<rapidjson::Writer<StreamOutput>> {
  using Base = rapidjson::Writer<StreamOutput>;

 public:
  explicit LinesWriter(StreamOutput& output) : SplicingWriter(output) {}

  // The value methods of this class hide rapidjson's, which are not virtual. Each puts the
  // separator with `prefix` and then calls a `Write...` method that puts the bytes alone; calling
  // the base's public method instead would separate a second time.
  bool Null() {
    prefix();
    return Base::WriteNull();
  }
  bool Int64(std::int64_t value) {
    prefix();
    return Base::WriteInt64(value);
  }
  bool Uint64(std::uint64_t value) {
    prefix();
    return Base::WriteUint64(value);
  }
  bool String(const char* text, rapidjson::SizeType length, bool = false) {
    prefix();
    return Base::WriteString(text, length);
  }
  // A string or a key that `is_plain_text`.
  bool PlainString(std::string_view text) {
    prefix();
    os_->put_quoted(text);
    return true;
  }
  // A key is written as any other string, since `prefix` tells by the parity of the level's count
  // whether a comma or a colon comes before it.
  bool Key(const char* text, rapidjson::SizeType length, bool copy = false) {
    return String(text, length, copy);
  }
  bool RawValue(const char* json, std::size_t length, rapidjson::Type) {
    prefix();
    return Base::WriteRawValue(json, length);
  }
  bool StartObject() {
    prefix();
    // The new level is pushed after `prefix`, which must count the object in its parent and choose
    // the separator there; pushed before, the object would be counted as a value of itself.
    new (level_stack_.template Push<Level>()) Level(false);
    return Base::WriteStartObject();
  }
  bool EndObject(rapidjson::SizeType = 0) {
    level_stack_.template Pop<Level>(1);
    return Base::WriteEndObject();
  }
  bool StartArray() {
    prefix();
    new (level_stack_.template Push<Level>()) Level(true);
    return Base::WriteStartArray();
  }
  bool EndArray(rapidjson::SizeType = 0) {
    // The popped level's memory stays in the stack until the next push, so its count can still be
    // read through the pointer returned.
    const bool empty = level_stack_.template Pop<Level>(1)->valueCount == 0;
    // The depth is taken after the pop, so 1 means that the array was directly inside the
    // top-level value, and the second test that this value is an object. An empty array stays `[]`
    // on its line.
    if (!empty && depth() == 1 && !level_stack_.template Top<Level>()->inArray) os_->Put('\n');
    return Base::WriteEndArray();
  }

 private:
  [[nodiscard]] std::size_t depth() const { return level_stack_.GetSize() / sizeof(Level); }

  // The separator before a value, as the compact writer puts it, and the line break of an
  // element of a top-level field's array.
  void prefix() {
    // The top-level value has no separator. The flag is still needed, because rapidjson's
    // `IsComplete`, which the stream's `finish` asks, is false without it.
    if (depth() == 0) {
      hasRoot_ = true;
      return;
    }
    Level* level = level_stack_.template Top<Level>();
    if (level->valueCount > 0) {
      // In an object keys and values are counted together. For `{"a":1,"b":2}` the counts before
      // each are 0, 1, 2 and 3, which put nothing, a colon, a comma and a colon.
      os_->Put(level->inArray || level->valueCount % 2 == 0 ? ',' : ':');
    }
    if (level->inArray && depth() == 2 && !level_stack_.template Bottom<Level>()->inArray) {
      // The line break comes after the comma, so a line ends with its comma and the first element
      // too starts on a new line.
      os_->Put('\n');
    }
    ++level->valueCount;
  }
};

// Why JSON cannot hold `text`, or nothing when it can. Checked here rather than by rapidjson,
// which reads on past the end of a character cut short: a table's texts have no terminator
// behind them to stop it.
std::optional<std::string> text_refusal(std::string_view text) {
  // The length is tested first: it costs nothing beside the pass over the text for UTF-8, and a
  // longer one would be cut by the cast to rapidjson's length type in `write_text`.
  if (text.size() > std::numeric_limits<rapidjson::SizeType>::max()) {
    return "text longer than 4 GiB";
  }
  if (!is_utf8(text)) return "text is not valid UTF-8";
  return std::nullopt;
}

// Writes `text` as a string or a key through `writer`; returns why JSON cannot hold it instead,
// having written nothing.
template <class Writer>
std::optional<std::string> write_text(Writer& writer, std::string_view text) {
  // The length is tested here as well because `is_plain_text` says nothing about it; a plain text
  // that is too long falls through to `text_refusal`, which words the error.
  if (text.size() <= std::numeric_limits<rapidjson::SizeType>::max() && is_plain_text(text)) {
    writer.PlainString(text);
    return std::nullopt;
  }
  if (auto refusal = text_refusal(text)) return refusal;
  // What gets here is valid UTF-8 with a character outside the plain ones, so rapidjson goes
  // through it and escapes where needed.
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  return std::nullopt;
}

// A double in the shortest form that reads back to the same value.
struct DoubleText {
  // The shortest form of a double takes at most 24 characters, as in `-2.2250738585072014e-308`,
  // so the conversion cannot run out of room and its error code is not looked at.
  char text[32];
  std::size_t length = 0;

  explicit DoubleText(double value) noexcept {
    // Integral values have no decimal point, and the exponent form is used where it is shorter:
    // 100.0 gives `100` and 1000000.0 gives `1e+06`, both JSON numbers. Values that are not finite
    // give `nan` or `inf`, which go into error messages and not into documents.
    const auto written = std::to_chars(text, text + sizeof text, value);
    length = static_cast<std::size_t>(written.ptr - text);
  }
  [[nodiscard]] std::string_view view() const noexcept { return {text, length}; }
};

// The values of the documents, written through one rapidjson writer; the first refusal is
// kept with its place.
template <class Writer>
class Emitter {
 public:
  using WriterType = Writer;

  // Both are kept by reference, and `output` must be the one `writer` writes to; otherwise
  // `deliver_if_full` would act on a buffer that does not fill.
  Emitter(Writer& writer, StreamOutput& output) noexcept : writer_(writer), output_(output) {}

  void begin_object() { writer_.StartObject(); }
  void end_object() { writer_.EndObject(); }
  void begin_array() { writer_.StartArray(); }
  void end_array() { writer_.EndArray(); }
  void key(std::string_view name) {
    // This method cannot refuse a name, so it suits names from the code itself. A name that comes
    // from data must go through `string`, which checks it and writes the same bytes, as
    // `write_dimensions` does.
    if (is_plain_text(name)) {
      writer_.PlainString(name);
    } else {
      writer_.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    }
  }
  void number(std::uint64_t value) { writer_.Uint64(value); }
  void signed_number(std::int64_t value) { writer_.Int64(value); }
  void null() { writer_.Null(); }

  bool number(double value, const JsonPath& path) {
    const DoubleText text(value);
    // JSON has no form for infinities and NaN. The text is made before this test so that the error
    // can say which it was, as in `groups[2].phase_ms: nan is not a finite number`.
    if (!std::isfinite(value)) {
      return fail(path, std::string(text.view()) + " is not a finite number");
    }
    writer_.RawValue(text.text, text.length, rapidjson::kNumberType);
    return true;
  }

  bool string(std::string_view text, const JsonPath& path) {
    if (auto refusal = write_text(writer_, text)) return fail(path, std::move(*refusal));
    return true;
  }

  // Writes the text that `kind_name` gives a kind; `what` names the enumeration in an error.
  template <class Kind>
  bool kind(Kind kind, const JsonPath& path, std::string_view what) {
    const std::string_view text = ostrel_package::kind_name(kind);
    // This name marks a value outside the enumeration. It is refused rather than written, with its
    // number in the message: `tiles[0].samples[2].step.kind: 9 is not a step kind`.
    if (text == "unknown") {
      return fail(path,
                  std::to_string(static_cast<unsigned>(kind)) + " is not " + std::string(what));
    }
    return string(text, path);
  }

  void deliver_if_full() { output_.deliver_if_full(); }

  // Writes `count` elements written apart, whose text is in `pieces`, after those of the array
  // being written, a field of the top-level object.
  void splice(const StreamOutput::Pieces& pieces, std::uint64_t count) {
    writer_.splice(pieces, count);
    output_.deliver_if_full();
  }

  // Keeps `error`, met where the values were written apart.
  bool fail(Error error) {
    // Nothing is added to the message: an error from a part already begins with the path of its
    // place in the whole document.
    error_ = std::move(error);
    return false;
  }

  [[nodiscard]] Error take_error() noexcept { return std::move(error_).value_or(Error{}); }

 private:
  bool fail(const JsonPath& path, std::string detail) {
    // The path is turned into text at once, since it is a chain of pointers to objects on the
    // callers' stacks, which are gone once they return.
    error_ = Error{ErrorKind::Content, path.text() + ": " + std::move(detail)};
    return false;
  }

  Writer& writer_;
  StreamOutput& output_;
  std::optional<Error> error_;
};

// Writes the document that `body` emits, laid out as asked, then a newline.
template <class Body>
std::expected<void, Error> write_document(std::ostream& out, JsonLayout layout, Body&& body) {
  StreamOutput output(out);
  std::optional<Error> refused;
  // Generic because the three writers are unrelated types to the compiler; `body` is instantiated
  // for each and so must take its emitter as `auto&`.
  auto emit = [&](auto& writer) {
    Emitter emitter(writer, output);
    if (!body(emitter)) refused = emitter.take_error();
  };
  if (layout == JsonLayout::Indented) {
    IndentedWriter writer(output);
    emit(writer);
  } else if (layout == JsonLayout::Lines) {
    LinesWriter writer(output);
    emit(writer);
  } else {
    CompactWriter writer(output);
    emit(writer);
  }
  // A refused document gets no newline and its buffered text is dropped. Pieces delivered before
  // the refusal are already in the stream, so the caller may find the beginning of a long document
  // there.
  if (refused) return std::unexpected(std::move(*refused));
  output.Put('\n');
  // The one place where a stream failure is reported, including one from an earlier delivery, as a
  // failed stream stays failed. The stream is not flushed here; that is left to the caller.
  if (!output.deliver()) return std::unexpected(Error{ErrorKind::Io, "writing the output failed"});
  return {};
}

template <class E>
bool write_metadata_entry(E& e, std::string_view name, std::string_view value,
                          const JsonPath& path) {
  // An early return below leaves this object open. That is the rule for all these functions: after
  // a refusal the document is given up, so nobody closes its levels.
  e.begin_object();
  e.key("name");
  if (!e.string(name, path.field("name"))) return false;
  e.key("value");
  if (!e.string(value, path.field("value"))) return false;
  e.end_object();
  return true;
}

// A calibration key's dimensions are metadata, texts under any name; a query group's are typed.
enum class DimensionValues : std::uint8_t { Texts, Typed };

template <class E>
bool write_dimensions(E& e, const std::map<std::string, std::string>& dimensions,
                      const JsonPath& path, DimensionValues values = DimensionValues::Texts) {
  e.begin_object();
  // The map gives each name once and in sorted order, so the same dimensions give the same text.
  for (const auto& [name, value] : dimensions) {
    const JsonPath at = path.field(name);
    if (!e.string(name, at)) return false;  // as a key: the same text, the same checks
    // With `Typed`, the value "12" under "phase" is written as the number 12, while "all" under
    // the same name stays a string. With `Texts` both stay strings.
    const auto number =
        values == DimensionValues::Typed ? group_dimension_number(name, value) : std::nullopt;
    if (number) {
      e.number(*number);
    } else if (!e.string(value, at)) {
      return false;
    }
  }
  e.end_object();
  return true;
}

// `Step` is a `ProfileStep` or a view of one with the same members; its `metadata` and
// `exchange_activities` need only `size()` and `operator[]`.
template <class E, class Step>
bool write_step(E& e, const Step& step, const JsonPath& path) {
  // The fields go out in a fixed order. Integers cannot be refused and need no path; each text,
  // and each kind, is given the path of its own field for the error.
  e.begin_object();
  e.key("local_index");
  e.number(step.local_index);
  e.key("phase");
  e.number(step.phase);
  e.key("epoch");
  e.number(step.epoch);
  e.key("operation");
  if (!e.string(step.operation, path.field("operation"))) return false;
  e.key("kind");
  if (!e.kind(step.kind, path.field("kind"), "a step kind")) return false;
  e.key("kernel");
  if (!e.string(step.kernel, path.field("kernel"))) return false;
  e.key("metadata");
  // The path needs a name of its own: the elements' paths point to it, and `JsonPath` deletes
  // `element` and `field` for temporaries so that a parent cannot vanish before its child.
  const JsonPath metadata = path.field("metadata");
  e.begin_array();
  for (std::size_t i = 0; i < step.metadata.size(); ++i) {
    // For a table `operator[]` returns an entry by value; the const reference keeps that temporary
    // alive to the end of the loop body, and for a report it refers to the entry in place.
    const auto& entry = step.metadata[i];
    if (!write_metadata_entry(e, entry.name, entry.value, metadata.element(i))) return false;
  }
  e.end_array();
  e.key("exchange_activities");
  const JsonPath activities = path.field("exchange_activities");
  e.begin_array();
  for (std::size_t i = 0; i < step.exchange_activities.size(); ++i) {
    const auto& activity = step.exchange_activities[i];
    const JsonPath at = activities.element(i);
    e.begin_object();
    e.key("kind");
    if (!e.kind(activity.kind, at.field("kind"), "an activity kind")) return false;
    e.key("start_cycle");
    e.number(activity.start_cycle);
    e.key("end_cycle");
    e.number(activity.end_cycle);
    e.end_object();
  }
  e.end_array();
  e.key("exchange_event_cycles");
  e.number(step.exchange_event_cycles);
  e.end_object();
  return true;
}

// A report's records, as `write_report` walks a report.
class RecordReport {
 public:
  // Holds a reference and copies nothing, so the report must outlive this object. Its methods have
  // the same names as those of `TableReport`, which is what lets `write_tile` and `write_report`
  // serve both.
  explicit RecordReport(const ostrel_package::ProfileReport& report) noexcept : report_(report) {}

  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return report_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const noexcept { return report_.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const noexcept {
    return report_.tiles[tile].physical_tile;
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const noexcept {
    return report_.tiles[tile].samples.size();
  }
  [[nodiscard]] const ostrel_package::CycleSample& sample(std::size_t tile,
                                                          std::size_t index) const noexcept {
    return report_.tiles[tile].samples[index];
  }

 private:
  const ostrel_package::ProfileReport& report_;
};

// A table's rows seen as records, their texts viewed in the string pool.
class TableReport {
 public:
  struct Entry {
    std::string_view name;
    std::string_view value;
  };
  // A name and its value are two ids at the same index, looked up in the table when an entry is
  // asked for. Nothing is copied, so the entries last as long as the table.
  struct Metadata {
    const ostrel_table::ProfileTable* table;
    ostrel_table::MetadataIds ids;

    [[nodiscard]] std::size_t size() const noexcept { return ids.size(); }
    [[nodiscard]] Entry operator[](std::size_t i) const noexcept {
      return {table->text(ids.names[i]), table->text(ids.values[i])};
    }
  };
  struct Step {
    std::uint32_t local_index;
    std::uint32_t phase;
    std::uint32_t epoch;
    std::string_view operation;
    ostrel_package::ProfileStepKind kind;
    std::string_view kernel;
    Metadata metadata;
    ostrel_table::ActivityColumns exchange_activities;
    std::uint32_t exchange_event_cycles;
  };
  struct Sample {
    std::uint32_t start_cycle;
    std::uint32_t end_cycle;
    Step step;
  };

  explicit TableReport(const ostrel_table::ProfileTable& table) noexcept : table_(table) {}

  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return table_.clock_hz(); }
  [[nodiscard]] std::size_t tile_count() const noexcept { return table_.tile_count(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const noexcept {
    return table_.physical_tile(tile);
  }
  [[nodiscard]] std::size_t sample_count(std::size_t tile) const noexcept {
    // A tile's rows are the half-open range from its begin to its end, so the difference is their
    // number, and 0 for a tile without samples.
    return static_cast<std::size_t>(table_.tile_end(tile) - table_.tile_begin(tile));
  }
  [[nodiscard]] Sample sample(std::size_t tile, std::size_t index) const noexcept {
    // Samples are counted from 0 within their tile, rows across the whole table: for a tile that
    // begins at row 100, sample 3 is row 103.
    const std::uint64_t row = table_.tile_begin(tile) + index;
    const auto& c = table_.columns();
    // The values are matched to the members of `Sample` and `Step` by position. Many are 32-bit
    // integers, so two that change places would still compile and come out under each other's
    // keys.
    return {c.start_cycle[row],
            c.end_cycle[row],
            {c.local_index[row], c.phase[row], c.epoch[row], table_.operation(row),
             table_.kind(row), table_.kernel(row), Metadata{&table_, table_.metadata(row)},
             table_.activities(row), c.exchange_event_cycles[row]}};
  }

 private:
  const ostrel_table::ProfileTable& table_;
};

// Writes tile `t` of the report, an element of its "tiles".
template <class E, class Report>
bool write_tile(E& e, const Report& report, std::size_t t) {
  // The path is built from the tile's index in the report, so an error met in a part written apart
  // names the same place, `tiles[7]` for instance, as one met while writing in sequence.
  const JsonPath top;
  const JsonPath tiles = top.field("tiles");
  const JsonPath tile_path = tiles.element(t);
  const JsonPath samples = tile_path.field("samples");
  e.begin_object();
  e.key("physical_tile");
  e.number(report.physical_tile(t));
  e.key("samples");
  e.begin_array();
  for (std::size_t s = 0; s < report.sample_count(t); ++s) {
    // A table's sample is made on the fly and returned by value; the reference extends its life
    // over the loop body, in which the step's views are used.
    const auto& sample = report.sample(t, s);
    const JsonPath sample_path = samples.element(s);
    e.begin_object();
    e.key("start_cycle");
    e.number(sample.start_cycle);
    e.key("end_cycle");
    e.number(sample.end_cycle);
    e.key("step");
    if (!write_step(e, sample.step, sample_path.field("step"))) return false;
    e.end_object();
    // Done after each sample, not each tile, because a single tile can hold far more than a piece.
    e.deliver_if_full();
  }
  e.end_array();
  e.end_object();
  return true;
}

// Writes the report, its tiles through `write_tiles(e)`. `Report` is a `RecordReport` or a
// `TableReport`.
template <class E, class Report, class WriteTiles>
bool write_report(E& e, const Report& report, const WriteTiles& write_tiles) {
  e.begin_object();
  e.key("clock_hz");
  e.number(report.clock_hz());
  e.key("tiles");
  e.begin_array();
  // `write_tiles` must write complete elements and leave the array open; it is closed on the next
  // line.
  if (!write_tiles(e)) return false;
  e.end_array();
  e.end_object();
  return true;
}

template <class E, class Report>
bool write_report(E& e, const Report& report) {
  return write_report(e, report, [&](E& tiles) {
    for (std::size_t t = 0; t < report.tile_count(); ++t) {
      if (!write_tile(tiles, report, t)) return false;
    }
    return true;
  });
}

// Some tiles of a report, written apart, or the error met there.
struct TilesPart {
  // Filled, as the count is, only when `error` is empty: a part that fails is given back without
  // the text it had written.
  StreamOutput::Pieces pieces;
  std::uint64_t tiles = 0;
  std::optional<Error> error;
};

// Writes the tiles of the table's report in the parts of whole tiles that `bounds` cuts (see
// `tile_parts`), on `threads` helper threads, and splices them after what `e` has written, in
// order; the first error in tile order is the
// one kept, as when the tiles are written one after another.
template <class E>
bool write_tiles_in_parts(E& e, const TableReport& report, std::span<const std::size_t> bounds,
                          std::size_t threads) {
  using Writer = typename E::WriterType;
  // Each call has an output, a writer and an emitter of its own, so parts made at the same time
  // share only the table, which they read.
  const auto make = [&](std::size_t part) {
    StreamOutput output;
    Writer writer(output);
    writer.enter_elements();
    Emitter<Writer> emitter(writer, output);
    TilesPart made;
    // Neighbouring bounds are the first tile of a part and the one after its last: with bounds 0,
    // 4 and 9, part 1 writes tiles 4 to 8.
    for (std::size_t t = bounds[part]; t < bounds[part + 1]; ++t) {
      if (!write_tile(emitter, report, t)) {
        made.error = emitter.take_error();
        return made;
      }
    }
    made.tiles = bounds[part + 1] - bounds[part];
    // The count and the pieces belong together: `splice` puts the text in as it is and trusts the
    // number for the array's count.
    made.pieces = output.take_pieces();
    return made;
  };
  bool written = true;
  const auto take = [&](std::size_t, TilesPart&& part) {
    if (part.error) {
      // `fail` keeps the error in the document's emitter, from which `write_document` takes it,
      // and returns false, which becomes the result of this function.
      written = e.fail(std::move(*part.error));
      return false;
    }
    e.splice(part.pieces, part.tiles);
    return true;
  };
  // There is one bound more than there are parts. The result is read only after this call, as
  // `written` is set from within `take`.
  detail::in_order_on_threads<TilesPart>(bounds.size() - 1, threads, 2 * threads, make, take);
  return written;
}

template <class E>
bool write_group(E& e, const ostrel_profile::GroupSummary& group, const JsonPath& path) {
  // The same shape serves whatever the query grouped by, as the dimensions sit in an object of
  // their own. Counts and cycles are integers and cannot fail; the three floating-point values
  // need a path because each may turn out not to be finite.
  e.begin_object();
  e.key("name");
  if (!e.string(group.name, path.field("name"))) return false;
  e.key("dimensions");
  if (!write_dimensions(e, group.dimensions, path.field("dimensions"), DimensionValues::Typed)) {
    return false;
  }
  e.key("sample_count");
  e.number(group.sample_count);
  e.key("tile_count");
  e.number(group.tile_count);
  e.key("phase_count");
  e.number(group.phase_count);
  e.key("phase_cycles");
  e.number(group.phase_cycles);
  e.key("phase_ms");
  if (!e.number(group.phase_ms, path.field("phase_ms"))) return false;
  e.key("work_cycles");
  e.number(group.work_cycles);
  e.key("average_active_tiles");
  if (!e.number(group.average_active_tiles, path.field("average_active_tiles"))) return false;
  e.key("mean_cycles");
  if (!e.number(group.mean_cycles, path.field("mean_cycles"))) return false;
  e.key("p50_cycles");
  e.number(group.p50_cycles);
  e.key("p95_cycles");
  e.number(group.p95_cycles);
  e.key("maximum_cycles");
  e.number(group.maximum_cycles);
  e.key("first_offset");
  e.number(group.first_offset);
  e.key("last_offset");
  e.number(group.last_offset);
  e.end_object();
  return true;
}

template <class E>
bool write_sample_record(E& e, const ostrel_profile::SampleRecord& sample, const JsonPath& path) {
  e.begin_object();
  e.key("physical_tile");
  e.number(sample.physical_tile);
  e.key("offset");
  e.number(sample.offset);
  e.key("duration");
  e.number(sample.duration);
  e.key("phase");
  e.number(sample.phase);
  e.key("epoch");
  e.number(sample.epoch);
  e.key("kind");
  // The kind is already text in this record, so it is written as any other string, without the
  // test for an unknown kind that `kind` makes for an enumeration value.
  if (!e.string(sample.kind, path.field("kind"))) return false;
  e.key("operation");
  if (!e.string(sample.operation, path.field("operation"))) return false;
  e.key("kernel");
  if (!e.string(sample.kernel, path.field("kernel"))) return false;
  e.key("metadata");
  const JsonPath metadata = path.field("metadata");
  e.begin_array();
  for (std::size_t i = 0; i < sample.metadata.size(); ++i) {
    const auto& entry = sample.metadata[i];
    if (!write_metadata_entry(e, entry.name, entry.value, metadata.element(i))) return false;
  }
  e.end_array();
  e.end_object();
  return true;
}

// The totals of a query's report, which the query's output and each side of a diff give alike;
// a diff's sides leave the tile count out.
enum class TileCount : std::uint8_t { LeftOut, Written };

// Writes fields into an object that the caller has opened and will close. It returns nothing, as
// all its values are integers, which are not refused.
template <class E>
void write_report_totals(E& e, const ostrel_profile::QueryReport& report, TileCount tile_count) {
  e.key("clock_hz");
  e.number(report.clock_hz);
  if (tile_count == TileCount::Written) {
    e.key("tile_count");
    e.number(report.tile_count);
  }
  e.key("sample_count");
  e.number(report.sample_count);
  e.key("matched_sample_count");
  e.number(report.matched_sample_count);
  e.key("profile_span_cycles");
  e.number(report.profile_span_cycles);
}

template <class E>
bool write_query(E& e, const ostrel_profile::QueryReport& report) {
  const JsonPath top;
  e.begin_object();
  write_report_totals(e, report, TileCount::Written);
  e.key("profile_span_ms");
  if (!e.number(report.profile_span_ms, top.field("profile_span_ms"))) return false;
  e.key("at_offset");
  // The key is written in either case, so readers find `null` rather than a missing field when no
  // offset was asked for.
  if (report.at_offset) {
    e.number(*report.at_offset);
  } else {
    e.null();
  }
  e.key("groups");
  const JsonPath groups = top.field("groups");
  e.begin_array();
  for (std::size_t i = 0; i < report.groups.size(); ++i) {
    if (!write_group(e, report.groups[i], groups.element(i))) return false;
  }
  e.end_array();
  e.key("samples");
  const JsonPath samples = top.field("samples");
  e.begin_array();
  for (std::size_t i = 0; i < report.samples.size(); ++i) {
    if (!write_sample_record(e, report.samples[i], samples.element(i))) return false;
  }
  e.end_array();
  e.end_object();
  return true;
}

template <class E>
bool write_database(E& e, const ostrel_profile::CalibrationDatabase& database) {
  const JsonPath top;
  e.begin_object();
  e.key("schema_version");
  e.number(database.schema_version);
  e.key("target");
  if (!e.string(database.target, top.field("target"))) return false;
  e.key("build_id");
  if (!e.string(database.build_id, top.field("build_id"))) return false;
  e.key("clock_hz");
  e.number(database.clock_hz);
  e.key("measurements");
  const JsonPath measurements = top.field("measurements");
  e.begin_array();
  for (std::size_t i = 0; i < database.measurements.size(); ++i) {
    const auto& measurement = database.measurements[i];
    const JsonPath at = measurements.element(i);
    const JsonPath key = at.field("key");
    e.begin_object();
    e.key("key");
    e.begin_object();
    e.key("kernel");
    if (!e.string(measurement.key.kernel, key.field("kernel"))) return false;
    e.key("dimensions");
    // The values keep the default `Texts`, so a calibration dimension "phase" with value "3" stays
    // the string "3", unlike in a query's groups.
    if (!write_dimensions(e, measurement.key.dimensions, key.field("dimensions"))) return false;
    e.end_object();
    e.key("samples");
    e.number(measurement.samples);
    e.key("minimum_cycles");
    e.number(measurement.minimum_cycles);
    e.key("median_cycles");
    e.number(measurement.median_cycles);
    e.key("p95_cycles");
    e.number(measurement.p95_cycles);
    e.key("maximum_cycles");
    e.number(measurement.maximum_cycles);
    e.end_object();
  }
  e.end_array();
  e.end_object();
  return true;
}

// The order as `ostrel diff --sort` spells it.
std::string_view sort_name(ostrel_profile::SortBy sort_by) noexcept {
  using ostrel_profile::SortBy;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      return "phase-cycles";
    case SortBy::WorkCycles:
      return "work-cycles";
    case SortBy::MaximumCycles:
      return "maximum-cycles";
    case SortBy::Samples:
      return "samples";
    case SortBy::Name:
      return "name";
  }
  // Reached for a value outside the enumeration. Unlike an unknown kind in `Emitter::kind`, this
  // text is written to the document. The switch has no default, so a compiler can warn when an
  // enumerator is added without a name.
  return "unknown";
}

template <class E>
bool write_diff(E& e, const ostrel_profile::ProfileDiff& diff) {
  using ostrel_profile::Change;
  using ostrel_profile::GroupDiff;
  // Pairs the JSON key with the member it shows, so that one loop writes all the metrics; the
  // order of the table is the order of the keys in the output.
  struct Metric {
    std::string_view field;
    Change GroupDiff::*change;
  };
  static constexpr Metric kMetrics[] = {
      {"phase_cycles", &GroupDiff::phase_cycles}, {"work_cycles", &GroupDiff::work_cycles},
      {"sample_count", &GroupDiff::sample_count}, {"p50_cycles", &GroupDiff::p50_cycles},
      {"p95_cycles", &GroupDiff::p95_cycles},     {"maximum_cycles", &GroupDiff::maximum_cycles},
  };
  const JsonPath top;
  e.begin_object();
  e.key("sort");
  if (!e.string(sort_name(diff.sort_by), top.field("sort"))) return false;
  // The keys are "base" and "new", while the member behind the second is `current`. A side's
  // totals are integers, so this loop cannot fail.
  for (const auto& [name, report] : {std::pair{"base", &diff.base}, {"new", &diff.current}}) {
    e.key(name);
    e.begin_object();
    write_report_totals(e, *report, TileCount::LeftOut);
    e.end_object();
  }
  e.key("groups");
  const JsonPath groups = top.field("groups");
  e.begin_array();
  for (std::size_t i = 0; i < diff.groups.size(); ++i) {
    const GroupDiff& group = diff.groups[i];
    const JsonPath path = groups.element(i);
    e.begin_object();
    e.key("name");
    if (!e.string(group.name, path.field("name"))) return false;
    e.key("dimensions");
    if (!write_dimensions(e, group.dimensions, path.field("dimensions"), DimensionValues::Typed)) {
      return false;
    }
    e.key("status");
    if (!e.string(ostrel_profile::status_text(group), path.field("status"))) return false;
    for (const Metric& metric : kMetrics) {
      const Change& change = group.*metric.change;
      e.key(metric.field);
      e.begin_object();
      e.key("base");
      e.number(change.base);
      e.key("new");
      e.number(change.current);
      e.key("change");
      // Signed, because a value may have gone down, whereas the two values themselves are
      // unsigned.
      e.signed_number(change.difference());
      e.key("ratio");
      // Where there is no ratio the field holds `null`, so each metric has the same four keys. A
      // ratio that is there is still checked for being finite, and refused as
      // `groups[0].p50_cycles.ratio` would name it.
      if (const auto ratio = change.ratio()) {
        const JsonPath values = path.field(metric.field);
        if (!e.number(*ratio, values.field("ratio"))) return false;
      } else {
        e.null();
      }
      e.end_object();
    }
    e.end_object();
  }
  e.end_array();
  e.end_object();
  return true;
}

// A window of the common axis as {"from_cycle", "to_cycle"}, or null for the whole axis.
template <class E>
void write_window(E& e, const std::optional<ostrel_profile::CycleWindow>& window) {
  if (!window) {
    e.null();
    return;
  }
  e.begin_object();
  e.key("from_cycle");
  e.number(window->from);
  e.key("to_cycle");
  e.number(window->to);
  e.end_object();
}

template <class E>
bool write_totals(E& e, const ostrel_profile::RoleGroup& totals, const JsonPath& path) {
  e.begin_object();
  e.key("name");
  if (!e.string(totals.name, path.field("name"))) return false;
  e.key("dimensions");
  if (!write_dimensions(e, totals.dimensions, path.field("dimensions"), DimensionValues::Typed)) {
    return false;
  }
  e.key("sample_count");
  e.number(totals.sample_count);
  e.key("window_cycles");
  e.number(totals.window_cycles);
  e.key("cycles");
  e.begin_object();
  e.key("send");
  e.number(totals.cycles.send());
  e.key("receive");
  e.number(totals.cycles.receive());
  e.key("simultaneous");
  e.number(totals.cycles.simultaneous());
  e.key("partner_busy");
  e.number(totals.cycles.partner_busy());
  e.key("idle");
  e.number(totals.cycles.idle());
  e.end_object();
  // The exclusive split is not stored in the totals but derived here from the role cycles and the
  // window length, so both objects describe the same window.
  const auto split = ostrel_profile::exclusive_role_cycles(totals.cycles, totals.window_cycles);
  e.key("exclusive_cycles");
  e.begin_object();
  e.key("send_only");
  e.number(split.send_only);
  e.key("receive_only");
  e.number(split.receive_only);
  e.key("send_and_receive");
  e.number(split.send_and_receive);
  e.key("partner_busy_only");
  e.number(split.partner_busy_only);
  e.key("idle");
  e.number(split.idle);
  e.end_object();
  e.end_object();
  return true;
}

}  // namespace

std::optional<std::uint64_t> group_dimension_number(std::string_view key,
                                                    std::string_view value) noexcept {
  // Only these three names are numbers by meaning; under any other name a value such as "12" stays
  // text.
  if (key != "phase" && key != "epoch" && key != "physicalTile") return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  // The whole value has to be the number. "12" gives 12; "12a" stops before its end, "-1" and "+1"
  // do not start with a digit, and a number past 64 bits is out of range, so all of these stay
  // text.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    return std::nullopt;
  }
  return number;
}

std::expected<void, Error> write_profile_report(std::ostream& out,
                                                const ostrel_package::ProfileReport& report,
                                                JsonLayout layout) {
  return write_document(out, layout,
                        [&](auto& e) { return write_report(e, RecordReport(report)); });
}

std::expected<void, Error> write_profile_table(std::ostream& out,
                                               const ostrel_table::ProfileTable& table,
                                               JsonLayout layout, std::size_t threads) {
  const TableReport report(table);
  const std::vector<std::size_t> bounds = detail::tile_parts(table, detail::kSamplesPerTextPart);
  // Two bounds or fewer make at most one part, which would gain nothing from helper threads, so
  // the tiles then go straight to the stream.
  if (threads <= 1 || bounds.size() <= 2) {
    return write_document(out, layout, [&](auto& e) { return write_report(e, report); });
  }
  return write_document(out, layout, [&](auto& e) {
    // The parts use the same writer type as the document around them, which is what makes their
    // separators and indentation fit.
    return write_report(e, report, [&](auto& tiles) {
      return write_tiles_in_parts(tiles, report, bounds, threads);
    });
  });
}

std::expected<void, Error> write_sample_list(std::ostream& out,
                                             std::span<const ostrel_profile::SampleRecord> samples,
                                             std::optional<ostrel_profile::CycleWindow> window,
                                             JsonLayout layout) {
  return write_document(out, layout, [&](auto& e) {
    const JsonPath top;
    const JsonPath paths = top.field("samples");
    e.begin_object();
    e.key("window");
    write_window(e, window);
    e.key("samples");
    e.begin_array();
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (!write_sample_record(e, samples[i], paths.element(i))) return false;
    }
    e.end_array();
    e.end_object();
    return true;
  });
}

std::expected<void, Error> write_query_report(std::ostream& out,
                                              const ostrel_profile::QueryReport& report,
                                              JsonLayout layout) {
  return write_document(out, layout, [&](auto& e) { return write_query(e, report); });
}

std::expected<void, Error> write_calibration_database(
    std::ostream& out, const ostrel_profile::CalibrationDatabase& database, JsonLayout layout) {
  return write_document(out, layout, [&](auto& e) { return write_database(e, database); });
}

std::expected<void, Error> write_role_totals(std::ostream& out,
                                             std::span<const ostrel_profile::RoleGroup> groups,
                                             const ostrel_profile::RoleGroup& total,
                                             std::optional<ostrel_profile::CycleWindow> window,
                                             JsonLayout layout) {
  return write_document(out, layout, [&](auto& e) {
    const JsonPath top;
    const JsonPath group_paths = top.field("groups");
    e.begin_object();
    e.key("window");
    write_window(e, window);
    e.key("groups");
    e.begin_array();
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (!write_totals(e, groups[i], group_paths.element(i))) return false;
    }
    e.end_array();
    e.key("total");
    if (!write_totals(e, total, top.field("total"))) return false;
    e.end_object();
    return true;
  });
}

std::expected<void, Error> write_profile_diff(std::ostream& out,
                                              const ostrel_profile::ProfileDiff& diff,
                                              JsonLayout layout) {
  return write_document(out, layout, [&](auto& e) { return write_diff(e, diff); });
}

std::expected<void, Error> write_profile_facts(std::ostream& out,
                                               const ostrel_profile::ProfileFacts& facts,
                                               std::span<const std::string> warnings,
                                               JsonLayout layout) {
  using ostrel_package::ProfileStepKind;
  return write_document(out, layout, [&](auto& e) {
    const JsonPath top;
    // Writes a key and its whole array of tile numbers into the object that is open at the time,
    // so it has to be called between two fields.
    const auto tiles = [&](std::string_view name, const std::vector<std::uint32_t>& list) {
      e.key(name);
      e.begin_array();
      for (const std::uint32_t tile : list) e.number(std::uint64_t{tile});
      e.end_array();
    };
    e.begin_object();
    e.key("clock_hz");
    e.number(facts.clock_hz);
    e.key("tile_count");
    e.number(facts.tile_count);
    e.key("tiles_with_samples");
    e.number(facts.tiles_with_samples);
    e.key("sample_count");
    e.number(facts.sample_count);
    e.key("samples_per_kind");
    e.begin_object();
    // The kinds are listed by hand, which fixes the order of the keys and gives a kind without
    // samples its count as well. A new kind must be added here to appear, and its number must be
    // within the bounds of `samples_per_kind`.
    for (const auto kind : {ProfileStepKind::Exchange, ProfileStepKind::Compute,
                            ProfileStepKind::Synchronization, ProfileStepKind::Idle}) {
      e.key(ostrel_package::kind_name(kind));
      e.number(facts.samples_per_kind[static_cast<std::size_t>(kind)]);
    }
    e.end_object();
    e.key("span_cycles");
    e.number(facts.span_cycles);
    e.key("span_ms");
    if (!e.number(facts.span_ms, top.field("span_ms"))) return false;
    e.key("origin");
    e.number(std::uint64_t{facts.origin});
    e.key("entry_span");
    e.number(facts.entry_span);
    e.key("crop");
    e.number(facts.crop);
    e.key("largest_entry_skews");
    e.begin_array();
    for (const auto& skew : facts.largest_entry_skews) {
      e.begin_object();
      e.key("physical_tile");
      e.number(std::uint64_t{skew.physical_tile});
      e.key("cycles");
      e.number(skew.cycles);
      e.end_object();
    }
    e.end_array();
    e.key("zero_length_samples");
    e.number(facts.zero_length_samples);
    e.key("samples_before_crop");
    e.number(facts.samples_before_crop);
    tiles("wrapping_tiles", facts.wrapping_tiles);
    e.key("backward_sample_count");
    e.number(facts.backward_sample_count);
    e.key("backward_samples");
    e.begin_array();
    for (const auto& sample : facts.backward_samples) {
      e.begin_object();
      e.key("physical_tile");
      e.number(std::uint64_t{sample.physical_tile});
      e.key("index");
      e.number(sample.index);
      e.key("start_cycle");
      e.number(std::uint64_t{sample.start_cycle});
      e.key("end_cycle");
      e.number(std::uint64_t{sample.end_cycle});
      e.end_object();
    }
    e.end_array();
    tiles("repeated_tiles", facts.misreadings.repeated_tiles);
    tiles("folding_tiles", facts.misreadings.folding_tiles);
    e.key("kernels_named_as_none");
    e.number(facts.misreadings.kernels_named_as_none);
    e.key("values_named_as_missing");
    e.number(facts.misreadings.values_named_as_missing);
    e.key("warnings");
    e.begin_array();
    const JsonPath warning_paths = top.field("warnings");
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      // Warnings are free text and may repeat text from a profile, so they get the same length and
      // UTF-8 checks as any other string.
      if (!e.string(warnings[i], warning_paths.element(i))) return false;
    }
    e.end_array();
    e.end_object();
    return true;
  });
}

namespace {

// Whether `text` is a number as JSON writes it: an optional minus, an integer part without
// leading zeros, optional decimals, an optional exponent.
bool is_json_number(std::string_view text) noexcept {
  std::size_t at = 0;
  // Moves past the digits at the current position and returns how many there were, so 0 means that
  // a required digit is missing.
  const auto digits = [&] {
    const std::size_t begin = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - begin;
  };
  if (at < text.size() && text[at] == '-') ++at;
  const std::size_t integer_begin = at;
  const std::size_t integer = digits();
  // "0" and "-0.5" pass, while "007" has three digits that begin with a zero and is refused; so
  // are an empty text and ".5", which have no integer part.
  if (integer == 0 || (integer > 1 && text[integer_begin] == '0')) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (digits() == 0) return false;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // "1e5" and "1E+05" pass, as an exponent may begin with zeros; "1e" and "1e+" have no digit
    // and are refused.
    if (digits() == 0) return false;
  }
  // Anything left over makes it no number, even a trailing space: the text goes into the document
  // byte for byte, so "1,2" would otherwise become two values.
  return at == text.size();
}

}  // namespace

// Hides which writer a stream uses, as the layout is known only at run time. A method that returns
// bool returns false when the value was refused; the void ones take values that cannot be refused.
class JsonStream::Impl {
 public:
  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  virtual ~Impl() = default;

  virtual void begin_object() = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual bool key(std::string_view name) = 0;
  virtual bool string(std::string_view text) = 0;
  virtual void unsigned_number(std::uint64_t value) = 0;
  virtual void signed_number(std::int64_t value) = 0;
  virtual bool number(double value) = 0;
  virtual bool number_text(std::string_view text) = 0;
  virtual void null() = 0;
  virtual std::expected<void, Error> finish() = 0;
  virtual std::expected<JsonElements, Error> finish_elements() = 0;
  virtual bool splice(JsonElements&& elements) = 0;

  // Set by `JsonStream`, which then stops passing values on. The error itself stays with the
  // writer until one of the finishing calls returns it.
  bool failed = false;

 protected:
  // `StreamWriter` reaches the pieces and the layout through these helpers; friendship is not
  // inherited in C++, so access given to `Impl` would not extend to it. The count must match the
  // pieces, because `splice` goes by it.
  static JsonElements made_elements(JsonElements::Pieces pieces, std::uint64_t count,
                                    JsonLayout layout) {
    JsonElements elements;
    elements.pieces_ = std::move(pieces);
    elements.count_ = count;
    elements.layout_ = layout;
    return elements;
  }
  static JsonLayout layout_of(const JsonElements& elements) { return elements.layout_; }
  static const JsonElements::Pieces& pieces_of(const JsonElements& elements) {
    return elements.pieces_;
  }
};

namespace {

// A stream's values through one rapidjson writer; refusals name no place, as the stream knows
// none.
template <class Writer>
class StreamWriter final : public JsonStream::Impl {
 public:
  // An empty tag that tells the constructor for elements from the one that takes a stream.
  struct Elements {};

  StreamWriter(std::ostream& out, JsonLayout layout)
      : output_(out), writer_(output_), layout_(layout) {}
  // `output_` is not named here and so is default-constructed, which makes it keep its text in
  // pieces.
  StreamWriter(Elements, JsonLayout layout)
      : writer_(output_), layout_(layout), of_elements_(true) {
    writer_.enter_elements();
  }

  void begin_object() override { writer_.StartObject(); }
  void end_object() override {
    writer_.EndObject();
    // Text moves on at the ends of objects and arrays; what gathers between them is held back
    // until `StreamOutput` itself runs out of room.
    output_.deliver_if_full();
  }
  void begin_array() override { writer_.StartArray(); }
  void end_array() override {
    writer_.EndArray();
    output_.deliver_if_full();
  }
  bool key(std::string_view name) override {
    // A name comes from the caller here, so it is checked as a value is, and may be refused.
    if (auto refusal = write_text(writer_, name)) return refuse(std::move(*refusal));
    return true;
  }
  bool string(std::string_view text) override {
    if (auto refusal = write_text(writer_, text)) return refuse(std::move(*refusal));
    return true;
  }
  void unsigned_number(std::uint64_t value) override { writer_.Uint64(value); }
  void signed_number(std::int64_t value) override { writer_.Int64(value); }
  bool number(double value) override {
    const DoubleText text(value);
    if (!std::isfinite(value)) return refuse(std::string(text.view()) + " is not a finite number");
    writer_.RawValue(text.text, text.length, rapidjson::kNumberType);
    return true;
  }
  bool number_text(std::string_view text) override {
    if (!is_json_number(text)) return refuse(detail::json_quoted(text) + " is not a JSON number");
    // The digits are written as they were given: "1.50" stays "1.50", and an integer too long for
    // 64 bits keeps all its digits.
    writer_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
    return true;
  }
  void null() override { writer_.Null(); }

  std::expected<void, Error> finish() override {
    // The first refusal comes before the tests below, since it also leaves the document incomplete
    // and is the more telling error. It is copied, not moved, so asking again gives the same
    // answer.
    if (error_) return std::unexpected(*error_);
    if (of_elements_) {
      return std::unexpected(Error{ErrorKind::Content, "a stream of elements is not a document"});
    }
    // True only once a top-level value was written and all its levels are closed, so a stream that
    // wrote nothing is refused here too.
    if (!writer_.IsComplete()) {
      return std::unexpected(Error{ErrorKind::Content, "the document is not complete"});
    }
    output_.Put('\n');
    if (!output_.deliver()) {
      return std::unexpected(Error{ErrorKind::Io, "writing the output failed"});
    }
    return {};
  }

  std::expected<JsonElements, Error> finish_elements() override {
    if (error_) return std::unexpected(*error_);
    if (!of_elements_) {
      return std::unexpected(Error{ErrorKind::Content, "the stream is of a document"});
    }
    // An element still open adds a level to the two that `enter_elements` made, and an `end_array`
    // too many takes one away; in both cases the pieces would not be a list of whole elements.
    if (!writer_.at_elements()) {
      return std::unexpected(Error{ErrorKind::Content, "an element is not complete"});
    }
    return made_elements(output_.take_pieces(), writer_.elements(), layout_);
  }

  bool splice(JsonElements&& elements) override {
    // `at_elements` is true for a stream of elements as well, because of the levels it was given
    // at the start, so that case has to be excluded by its flag.
    if (of_elements_ || !writer_.at_elements()) {
      return refuse("elements go only into an array that is a field of the top-level object");
    }
    // The pieces already hold the line breaks and spaces of their layout and go in unchanged, so
    // another layout would give a mixture of both.
    if (layout_of(elements) != layout_) return refuse("elements of another layout");
    writer_.splice(pieces_of(elements), elements.count());
    output_.deliver_if_full();
    return true;
  }

 private:
  bool refuse(std::string detail) {
    error_ = Error{ErrorKind::Content, std::move(detail)};
    return false;
  }

  // Declared before the writer because members are initialised in this order and the writer is
  // built on a reference to this one.
  StreamOutput output_;
  Writer writer_;
  JsonLayout layout_;
  bool of_elements_ = false;
  // A later refusal would replace an earlier one here; `JsonStream` prevents that by passing
  // nothing on after the first.
  std::optional<Error> error_;
};

// A null `out` asks for a stream of elements, which writes to no stream and keeps its pieces until
// `finish_elements`.
std::unique_ptr<JsonStream::Impl> stream_writer(std::ostream* out, JsonLayout layout) {
  // The empty `type_identity` argument carries the writer's type into the lambda without a writer
  // having to be built for it.
  const auto made =
      [&]<class Writer>(std::type_identity<Writer>) -> std::unique_ptr<JsonStream::Impl> {
    if (out == nullptr) {
      return std::make_unique<StreamWriter<Writer>>(typename StreamWriter<Writer>::Elements{},
                                                    layout);
    }
    return std::make_unique<StreamWriter<Writer>>(*out, layout);
  };
  switch (layout) {
    case JsonLayout::Indented:
      return made(std::type_identity<IndentedWriter>{});
    case JsonLayout::Lines:
      return made(std::type_identity<LinesWriter>{});
    // Takes the compact layout and any value outside the enumeration, the same choice as the last
    // branch of `write_document`.
    default:
      return made(std::type_identity<CompactWriter>{});
  }
}

}  // namespace

// The stream is kept by pointer and not copied, so `out` must outlive this object.
JsonStream::JsonStream(std::ostream& out, JsonLayout layout) : impl_(stream_writer(&out, layout)) {}

// These are defined here, behind the full definition of `Impl`, because destroying one needs the
// complete type.
JsonStream::JsonStream() = default;
JsonStream::JsonStream(JsonStream&&) noexcept = default;
JsonStream& JsonStream::operator=(JsonStream&&) noexcept = default;
JsonStream::~JsonStream() = default;

JsonStream JsonStream::elements(JsonLayout layout) {
  // Starts without an implementation and is given one on the next line; the other methods use
  // `impl_` without asking whether it is there.
  JsonStream stream;
  stream.impl_ = stream_writer(nullptr, layout);
  return stream;
}

// The calls can be chained and need no check after each one: once a value was refused, all further
// ones do nothing, and the finishing call tells what went wrong.
JsonStream& JsonStream::begin_object() {
  if (!impl_->failed) impl_->begin_object();
  return *this;
}
JsonStream& JsonStream::end_object() {
  if (!impl_->failed) impl_->end_object();
  return *this;
}
JsonStream& JsonStream::begin_array() {
  if (!impl_->failed) impl_->begin_array();
  return *this;
}
JsonStream& JsonStream::end_array() {
  if (!impl_->failed) impl_->end_array();
  return *this;
}
JsonStream& JsonStream::key(std::string_view name) {
  // `failed` turns true with the first refusal and is not reset by any method here, so a refused
  // stream cannot be taken up again.
  if (!impl_->failed) impl_->failed = !impl_->key(name);
  return *this;
}
JsonStream& JsonStream::string(std::string_view text) {
  if (!impl_->failed) impl_->failed = !impl_->string(text);
  return *this;
}
JsonStream& JsonStream::unsigned_number(std::uint64_t value) {
  if (!impl_->failed) impl_->unsigned_number(value);
  return *this;
}
JsonStream& JsonStream::signed_number(std::int64_t value) {
  if (!impl_->failed) impl_->signed_number(value);
  return *this;
}
JsonStream& JsonStream::number(double value) {
  if (!impl_->failed) impl_->failed = !impl_->number(value);
  return *this;
}
JsonStream& JsonStream::number_text(std::string_view text) {
  if (!impl_->failed) impl_->failed = !impl_->number_text(text);
  return *this;
}
JsonStream& JsonStream::null() {
  if (!impl_->failed) impl_->null();
  return *this;
}
bool JsonStream::failed() const noexcept { return impl_->failed; }
// Passed on even after a refusal, since this is how the caller gets the error that was kept.
std::expected<void, Error> JsonStream::finish() { return impl_->finish(); }
std::expected<JsonElements, Error> JsonStream::finish_elements() {
  return impl_->finish_elements();
}
JsonStream& JsonStream::splice(JsonElements&& elements) {
  if (!impl_->failed) impl_->failed = !impl_->splice(std::move(elements));
  return *this;
}

}  // namespace ostrel_io

// The JSON stream against a parser: a document of the fuzzer's values, texts of any bytes among
// them, reads back as those values, or is refused when a text is not UTF-8 or a number not
// finite; and it is the same document, or the same refusal, when the elements of its top-level
// array field are written in parts apart and spliced in, in any layout.
#include <fuzzer/FuzzedDataProvider.h>
#include <simdjson.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.h"
#include "ostrel_io/json_writer.h"

namespace {

using ostrel_fuzz::check;
using ostrel_io::JsonLayout;
using ostrel_io::JsonStream;

// One value of the fuzzer's.
struct Value {
  enum class Kind : std::uint8_t { Text, Unsigned, Signed, Double, Null, Array, Object };
  Kind kind = Kind::Null;
  std::string text;
  std::uint64_t whole = 0;
  std::int64_t signed_whole = 0;
  double real = 0;
  std::vector<Value> members;
  std::vector<std::string> names;  // of an object's members
};

std::string some_text(FuzzedDataProvider& in) {
  // Mostly plain words, whose lengths straddle a word's; now and then any bytes at all.
  if (in.ConsumeIntegralInRange(0, 3) == 0) return in.ConsumeRandomLengthString(40);
  const std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789 /_-.";
  std::string text(in.ConsumeIntegralInRange<std::size_t>(0, 24), 'a');
  for (char& c : text) c = letters[in.ConsumeIntegralInRange<std::size_t>(0, letters.size() - 1)];
  return text;
}

Value some_value(FuzzedDataProvider& in, int depth) {
  Value value;
  const int kinds = depth > 3 ? 4 : 6;
  switch (in.ConsumeIntegralInRange(0, kinds)) {
    case 0:
      value.kind = Value::Kind::Text;
      value.text = some_text(in);
      break;
    case 1:
      value.kind = Value::Kind::Unsigned;
      value.whole = in.ConsumeIntegral<std::uint64_t>();
      break;
    case 2:
      value.kind = Value::Kind::Signed;
      value.signed_whole = in.ConsumeIntegral<std::int64_t>();
      break;
    case 3:
      value.kind = Value::Kind::Double;
      value.real = in.ConsumeFloatingPoint<double>();
      break;
    case 4:
      value.kind = Value::Kind::Null;
      break;
    default: {
      value.kind = in.ConsumeBool() ? Value::Kind::Array : Value::Kind::Object;
      const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, 4);
      for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        if (value.kind == Value::Kind::Object) value.names.push_back(some_text(in));
        value.members.push_back(some_value(in, depth + 1));
      }
    }
  }
  return value;
}

void write(JsonStream& json, const Value& value) {
  switch (value.kind) {
    case Value::Kind::Text:
      json.string(value.text);
      break;
    case Value::Kind::Unsigned:
      json.number(value.whole);
      break;
    case Value::Kind::Signed:
      json.number(value.signed_whole);
      break;
    case Value::Kind::Double:
      json.number(value.real);
      break;
    case Value::Kind::Null:
      json.null();
      break;
    case Value::Kind::Array:
      json.begin_array();
      for (const Value& member : value.members) write(json, member);
      json.end_array();
      break;
    case Value::Kind::Object:
      json.begin_object();
      for (std::size_t i = 0; i < value.members.size(); ++i) {
        json.key(value.names[i]);
        write(json, value.members[i]);
      }
      json.end_object();
      break;
  }
}

// Whether JSON can hold every text and number of `value`.
bool holdable(const Value& value) {
  switch (value.kind) {
    case Value::Kind::Text:
      return simdjson::validate_utf8(value.text.data(), value.text.size());
    case Value::Kind::Double:
      return std::isfinite(value.real);
    case Value::Kind::Array:
    case Value::Kind::Object:
      for (const std::string& name : value.names) {
        if (!simdjson::validate_utf8(name.data(), name.size())) return false;
      }
      for (const Value& member : value.members) {
        if (!holdable(member)) return false;
      }
      return true;
    default:
      return true;
  }
}

// Whether `element` reads back as `value`. Objects are compared member by member in order, names
// as well, so that a repeated name counts as often as it was written.
bool reads_as(simdjson::dom::element element, const Value& value) {
  switch (value.kind) {
    case Value::Kind::Text: {
      std::string_view text;
      return element.get_string().get(text) == simdjson::SUCCESS && text == value.text;
    }
    case Value::Kind::Unsigned: {
      std::uint64_t whole = 0;
      return element.get_uint64().get(whole) == simdjson::SUCCESS && whole == value.whole;
    }
    case Value::Kind::Signed: {
      std::int64_t whole = 0;
      return element.get_int64().get(whole) == simdjson::SUCCESS && whole == value.signed_whole;
    }
    case Value::Kind::Double: {
      double real = 0;
      // A whole double may be written as an integer, which simdjson reads back as one.
      if (element.get_double().get(real) != simdjson::SUCCESS) return false;
      return real == value.real;
    }
    case Value::Kind::Null:
      return element.is_null();
    case Value::Kind::Array: {
      simdjson::dom::array array;
      if (element.get_array().get(array) != simdjson::SUCCESS) return false;
      std::size_t i = 0;
      for (simdjson::dom::element member : array) {
        if (i >= value.members.size() || !reads_as(member, value.members[i])) return false;
        ++i;
      }
      return i == value.members.size();
    }
    case Value::Kind::Object: {
      simdjson::dom::object object;
      if (element.get_object().get(object) != simdjson::SUCCESS) return false;
      std::size_t i = 0;
      for (const simdjson::dom::key_value_pair member : object) {
        if (i >= value.members.size() || member.key != value.names[i] ||
            !reads_as(member.value, value.members[i])) {
          return false;
        }
        ++i;
      }
      return i == value.members.size();
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto layout = static_cast<JsonLayout>(in.ConsumeIntegralInRange(0, 2));
  const Value head = some_value(in, 0);
  std::vector<Value> elements(in.ConsumeIntegralInRange<std::size_t>(0, 12));
  for (Value& element : elements) element = some_value(in, 1);
  // How the elements are cut: a part a count, written apart or by the document's stream.
  std::vector<std::pair<std::size_t, bool>> parts;
  for (std::size_t cut = 0; cut < elements.size();) {
    // Once the bytes run out, the rest is one part.
    const std::size_t count = in.remaining_bytes() == 0 ? elements.size() - cut
                                                        : in.ConsumeIntegralInRange<std::size_t>(
                                                              0, elements.size() - cut);
    parts.emplace_back(count, in.ConsumeBool());
    cut += count;
  }

  const auto document = [&](const auto& write_elements) {
    std::ostringstream out;
    JsonStream json(out, layout);
    json.begin_object().key("head");
    write(json, head);
    json.key("events").begin_array();
    write_elements(json);
    json.end_array().key("tail").null().end_object();
    const auto finished = json.finish();
    return std::pair(finished.has_value(), out.str());
  };
  const auto [whole_written, whole] = document([&](JsonStream& json) {
    for (const Value& element : elements) write(json, element);
  });
  const auto [parted_written, parted] = document([&](JsonStream& json) {
    std::size_t next = 0;
    for (const auto& [count, apart] : parts) {
      if (!apart) {
        for (std::size_t k = 0; k < count; ++k) write(json, elements[next++]);
        continue;
      }
      JsonStream part = JsonStream::elements(layout);
      for (std::size_t k = 0; k < count; ++k) write(part, elements[next++]);
      auto made = part.finish_elements();
      if (!made) {
        // Refused, as the document's stream refuses the same element; what follows is left out
        // of both, the document's stream writing nothing after its refusal.
        json.string("\xFF");
        return;
      }
      check(made->count() == count, "a part counts the elements written");
      json.splice(std::move(*made));
    }
  });

  bool all_holdable = holdable(head);
  for (const Value& element : elements) all_holdable = all_holdable && holdable(element);
  check(whole_written == all_holdable, "a document is refused exactly when a value is not JSON");
  check(parted_written == whole_written, "spliced parts are refused as the whole is");
  if (!whole_written) return 0;
  check(parted == whole, "spliced parts make the document of one stream");

  simdjson::dom::parser parser;
  simdjson::dom::element root;
  check(parser.parse(whole).get(root) == simdjson::SUCCESS, "the document parses");
  check(reads_as(root["head"].value(), head), "the head reads back as written");
  simdjson::dom::array events;
  check(root["events"].get_array().get(events) == simdjson::SUCCESS, "the events are an array");
  std::size_t i = 0;
  for (simdjson::dom::element event : events) {
    check(i < elements.size() && reads_as(event, elements[i]), "each element reads back");
    ++i;
  }
  check(i == elements.size(), "every element is there");
  return 0;
}

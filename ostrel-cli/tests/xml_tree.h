// A parsed XML document for tests, read by expat, so that a test checks what a conforming parser
// sees: well-formedness, entity references resolved, attribute values as the parser gives them.
#pragma once

#include <expat.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_test {

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;  ///< the character data directly inside, entity references resolved
  std::vector<std::unique_ptr<XmlElement>> children;

  [[nodiscard]] std::string attribute(const std::string& key) const {
    const auto found = attributes.find(key);
    return found == attributes.end() ? std::string() : found->second;
  }
  /// Returns the first child named `child_name`, or null.
  [[nodiscard]] const XmlElement* child(std::string_view child_name) const {
    for (const auto& c : children) {
      if (c->name == child_name) return c.get();
    }
    return nullptr;
  }
  /// Returns every element below this one, in document order, that `keep` accepts.
  [[nodiscard]] std::vector<const XmlElement*> find_all(
      const std::function<bool(const XmlElement&)>& keep) const {
    std::vector<const XmlElement*> found;
    for (const auto& c : children) {
      if (keep(*c)) found.push_back(c.get());
      for (const XmlElement* below : c->find_all(keep)) found.push_back(below);
    }
    return found;
  }
};

/// Returns the document's root element, or expat's message with the line of the first error.
inline std::expected<std::unique_ptr<XmlElement>, std::string> parse_xml(std::string_view text) {
  struct State {
    std::unique_ptr<XmlElement> root;
    std::vector<XmlElement*> open;
  } state;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      &XML_ParserFree);
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& s = *static_cast<State*>(data);
        auto element = std::make_unique<XmlElement>();
        element->name = name;
        for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
          element->attributes[attributes[i]] = attributes[i + 1];
        }
        XmlElement* raw = element.get();
        if (s.open.empty()) {
          s.root = std::move(element);
        } else {
          s.open.back()->children.push_back(std::move(element));
        }
        s.open.push_back(raw);
      },
      [](void* data, const XML_Char*) { static_cast<State*>(data)->open.pop_back(); });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* characters, int length) {
    auto& s = *static_cast<State*>(data);
    if (!s.open.empty()) s.open.back()->text.append(characters, static_cast<std::size_t>(length));
  });
  if (XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) ==
      XML_STATUS_ERROR) {
    return std::unexpected(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                           " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  return std::move(state.root);
}

}  // namespace ostrel_test

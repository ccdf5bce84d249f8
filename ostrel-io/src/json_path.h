// A place inside a JSON document, such as `tiles[3].samples[17].end_cycle`. Built on the stack as
// reading or writing descends, for free, and turned into text only when something is wrong there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel_io::detail {

class JsonPath {
 public:
  /// The top level of the document.
  JsonPath() = default;

  /// Returns the place of the field `name` of the object here. The result refers to this path,
  /// so it must not outlive it; hence only lvalues may have children.
  [[nodiscard]] JsonPath field(std::string_view name) const& noexcept {
    return JsonPath(this, name, 0, false);
  }
  JsonPath field(std::string_view name) const&& = delete;

  /// Returns the place of element `index` of the array here; see `field`.
  [[nodiscard]] JsonPath element(std::size_t index) const& noexcept {
    return JsonPath(this, {}, index, true);
  }
  JsonPath element(std::size_t index) const&& = delete;

  /// Returns the path as text ("tiles[3].samples[17].end_cycle"), or "top level" for the top.
  [[nodiscard]] std::string text() const {
    if (parent_ == nullptr) return "top level";
    std::string out;
    append_to(out);
    return out;
  }

 private:
  JsonPath(const JsonPath* parent, std::string_view name, std::size_t index,
           bool is_element) noexcept
      : parent_(parent), name_(name), index_(index), is_element_(is_element) {}

  void append_to(std::string& out) const {
    if (parent_ == nullptr) return;
    parent_->append_to(out);
    if (is_element_) {
      out += '[';
      out += std::to_string(index_);
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out += name_;
    }
  }

  const JsonPath* parent_ = nullptr;
  std::string_view name_;
  std::size_t index_ = 0;
  bool is_element_ = false;
};

}  // namespace ostrel_io::detail

// Checks of option values, made before CLI11 converts them, so that every number option refuses
// alike what it cannot hold exactly, and a text that must reach an output as UTF-8 is refused as
// the option's fault. A refusal ends the command with the usage status and names the option.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_cli {

/// Returns a check that passes whole numbers written in decimal digits only (no sign, space,
/// base prefix, fraction or exponent) from `minimum` to `maximum`; any other value is refused
/// with "VALUE is not a whole number from MINIMUM to MAXIMUM".
[[nodiscard]] CLI::Validator whole_number(std::uint64_t minimum, std::uint64_t maximum);

/// `whole_number` up to the largest value of `Number`, the option's type.
template <typename Number>
[[nodiscard]] CLI::Validator whole_number(std::uint64_t minimum = 0) {
  return whole_number(minimum, std::numeric_limits<Number>::max());
}

/// Returns a check that passes texts of well-formed UTF-8 and refuses others with "the text is
/// not valid UTF-8".
[[nodiscard]] CLI::Validator utf8_text();

/// Returns a check that passes exactly the texts of `choices` and refuses any other with
/// "VALUE" is not one of A, B, C: every choice, in the order given.
[[nodiscard]] CLI::Validator one_of(std::vector<std::string> choices);

/// Returns the texts of `choices` joined by "|", as an option shows what it takes.
[[nodiscard]] std::string choice_text(const std::vector<std::string>& choices);

/// A choice of an option whose value is an enumeration: its text and its value.
template <typename Value>
struct Choice {
  std::string text;
  Value value;
};

/// Returns a check that passes the texts of `choices`, each turned into the number of its value
/// so that the option stores the enumeration, and refuses any other text as `one_of` does.
template <typename Value>
[[nodiscard]] CLI::Validator one_of(const std::vector<Choice<Value>>& choices) {
  std::vector<std::string> texts;
  for (const auto& choice : choices) texts.push_back(choice.text);
  CLI::Validator check = one_of(texts);
  return CLI::Validator(
      [check, choices](std::string& value) -> std::string {
        std::string refusal = check(value);
        if (!refusal.empty()) return refusal;
        for (const auto& choice : choices) {
          if (choice.text == value) {
            value = std::to_string(static_cast<long long>(choice.value));
            break;
          }
        }
        return {};
      },
      "");
}

/// Returns the text of `value` among `choices`, or "" when none has it.
template <typename Value>
[[nodiscard]] std::string_view text_of(const std::vector<Choice<Value>>& choices,
                                       Value value) noexcept {
  for (const auto& choice : choices) {
    if (choice.value == value) return choice.text;
  }
  return {};
}

}  // namespace ostrel_cli

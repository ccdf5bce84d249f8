/*
 * Builds CLI11 validators over an option's raw text: an empty string returned accepts the value,
 * anything else is the refusal message. Each validator holds its own limits or choices, so it
 * outlives the call that made it, and none here alters the value. Refusals that quote the value
 * pass it through one helper first.
 */
#include "option_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <string>

#include "utf8.h"

namespace ostrel_cli {

using ostrel_io::detail::is_utf8;

namespace {

// A refused number as the message shows it, quoted: at most 40 bytes of it, other bytes than
// printable ASCII as \xHH, so that the message stays one readable line.
std::string shown(std::string_view value) {
  constexpr std::size_t kShown = 40;
  std::string text = "\"";
  // The limit counts bytes taken, not characters written: the single byte 0xC3 becomes the four
  // characters \xc3.
  for (const char c : value.substr(0, kShown)) {
    if (c >= ' ' && c <= '~') {
      text += c;
    } else {
      text += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    }
  }
  return text + (value.size() > kShown ? "...\"" : "\"");
}

}  // namespace

CLI::Validator whole_number(std::uint64_t minimum, std::uint64_t maximum) {
  return CLI::Validator(
      [minimum, maximum](std::string& value) -> std::string {
        std::uint64_t number = 0;
        const char* const end = value.data() + value.size();
        const bool digits = !value.empty() &&
                            std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; });
        // Digits alone are not enough: 18446744073709551616 overflows 64 bits, so from_chars
        // reports an error and leaves the number at 0, which a minimum of 0 would otherwise
        // accept.
        const auto [stop, error] = std::from_chars(value.data(), end, number);
        if (digits && error == std::errc() && stop == end && number >= minimum &&
            number <= maximum) {
          return {};
        }
        return fmt::format("{} is not a whole number from {} to {}", shown(value), minimum,
                           maximum);
      },
      "");
}

CLI::Validator one_of(std::vector<std::string> choices) {
  return CLI::Validator(
      [choices = std::move(choices)](std::string& value) -> std::string {
        if (std::ranges::find(choices, value) != choices.end()) return {};
        std::string listed;
        // The separator precedes each choice once the list has text, so "a" and "b" give "a, b".
        for (const auto& choice : choices) listed += (listed.empty() ? "" : ", ") + choice;
        return fmt::format("{} is not one of {}", shown(value), listed);
      },
      "");
}

std::string choice_text(const std::vector<std::string>& choices) {
  std::string text;
  for (const auto& choice : choices) text += (text.empty() ? "" : "|") + choice;
  return text;
}

CLI::Validator utf8_text() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        return is_utf8(value) ? std::string() : std::string("the text is not valid UTF-8");
      },
      "");
}

}  // namespace ostrel_cli

// Checks of option values, made before CLI11 converts them, so that every number option refuses
// alike what it cannot hold exactly, and a text that must reach an output as UTF-8 is refused as
// the option's fault. A refusal ends the command with the usage status and names the option.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <limits>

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

}  // namespace ostrel_cli

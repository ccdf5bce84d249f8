// Stops a fuzz run when an invariant breaks, so that libFuzzer keeps the input as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ostrel_fuzz {

/// Stops the run with `what` on stderr when `holds` is false.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace ostrel_fuzz

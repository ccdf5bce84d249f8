// Emptying a vector so that its memory goes back at once. `values = {}` does not: it assigns an
// empty list, which keeps the capacity until the vector itself goes, and a query summarising many
// groups one after another then held what every summarised group had used.
#pragma once

#include <vector>

namespace ostrel_profile::detail {

template <typename T>
void release(std::vector<T>& values) noexcept {
  std::vector<T>().swap(values);
}

}  // namespace ostrel_profile::detail

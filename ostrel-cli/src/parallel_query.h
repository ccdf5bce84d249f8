// Passes over a table on several threads (a query, the role accounting of its matches, a
// picture): the tiles cut into stretches of about as many samples each, every stretch scanned on
// a thread of its own and the parts merged in order, which gives the answer the single-threaded
// pass gives, field for field.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel_profile/query.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_cli {

/// Returns the threads this process may run on, at least 1.
[[nodiscard]] std::size_t usable_cores() noexcept;

/// Returns `count(first, end)` of every stretch of tiles [first, end) that `ends` bounds (the
/// first tile, then the end of each stretch), the first counted on this thread and each other on
/// a helper thread of its own, or on this one where no thread is to be had. What a helper's count
/// threw is thrown again here: out of memory on a thread, a command must fail as it fails on this
/// one.
template <typename Part, typename Count>
std::vector<Part> on_threads(const std::vector<std::size_t>& ends, const Count& count) {
  const std::size_t stretches = ends.size() - 1;
  std::vector<std::optional<Part>> parts(stretches);
  std::vector<std::exception_ptr> failures(stretches);
  {
    std::vector<std::jthread> helpers;
    for (std::size_t stretch = 1; stretch < stretches; ++stretch) {
      const auto counted = [&, stretch] {
        try {
          parts[stretch].emplace(count(ends[stretch], ends[stretch + 1]));
        } catch (...) {
          failures[stretch] = std::current_exception();
        }
      };
      try {
        helpers.emplace_back(counted);
      } catch (const std::system_error&) {
        counted();
      }
    }
    parts[0].emplace(count(ends[0], ends[1]));
  }  // every helper joined
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  std::vector<Part> made;
  made.reserve(stretches);
  for (auto& part : parts) made.push_back(std::move(*part));
  return made;
}

/// Returns `query(table, request)`, scanned on at most `threads` threads (0 for one per usable
/// core). A query that would not gain from more (see `worthwhile_stretches`) is answered on this
/// thread alone, and so is every stretch that finds no thread to run on.
[[nodiscard]] ostrel_profile::QueryReport query_on_threads(const ostrel_table::ProfileTable& table,
                                                           const ostrel_profile::Query& request,
                                                           std::size_t threads = 0);

/// Returns `role_groups(table, request)`, counted on at most `threads` threads (0 for one per
/// usable core), as `query_on_threads` scans (see `worthwhile_sample_stretches`).
[[nodiscard]] ostrel_profile::RoleGroups roles_on_threads(const ostrel_table::ProfileTable& table,
                                                          const ostrel_profile::Query& request,
                                                          std::size_t threads = 0);

}  // namespace ostrel_cli

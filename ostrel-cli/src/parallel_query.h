// A query, or the role accounting of its matches, over a table on several threads: the tiles cut
// into stretches of about as many samples each, every stretch scanned on a thread of its own and
// the scans merged in order, which gives the answer the single-threaded call gives, field for
// field.
#pragma once

#include <cstddef>

#include "ostrel_profile/query.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_cli {

/// Returns the threads this process may run on, at least 1.
[[nodiscard]] std::size_t usable_cores() noexcept;

/// Returns `query(table, request)`, scanned on at most `threads` threads (0 for one per usable
/// core). A query that would not gain from more (see `worthwhile_stretches`) is answered on this
/// thread alone, and so is every stretch that finds no thread to run on.
[[nodiscard]] ostrel_profile::QueryReport query_on_threads(const ostrel_table::ProfileTable& table,
                                                           const ostrel_profile::Query& request,
                                                           std::size_t threads = 0);

/// Returns `role_groups(table, request)`, counted on at most `threads` threads (0 for one per
/// usable core), as `query_on_threads` scans (see `worthwhile_role_stretches`).
[[nodiscard]] ostrel_profile::RoleGroups roles_on_threads(const ostrel_table::ProfileTable& table,
                                                          const ostrel_profile::Query& request,
                                                          std::size_t threads = 0);

}  // namespace ostrel_cli

/*
 * Answers a query, or accounts the roles of its matches, in the same steps: ask the profile
 * library how many stretches are worthwhile, scan them through `on_threads`, then fold the parts
 * into the first one in tile order. When one stretch is enough, both functions call the plain pass
 * and start no helper thread. Helpers read the caller's table and request by reference, which
 * holds because `on_threads` joins them before it returns.
 */
#include "parallel_query.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ostrel_profile/query_scan.h"
#include "ostrel_profile/role_groups.h"

namespace ostrel_cli {

// The affinity mask comes first because it can be smaller than the machine: a process pinned to 2
// of 16 cores gets 2. `hardware_concurrency` is the fallback when the mask can't be read; it may
// return 0, hence the floor of 1.
std::size_t usable_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

ostrel_profile::QueryReport query_on_threads(const ostrel_table::ProfileTable& table,
                                             const ostrel_profile::Query& request,
                                             std::size_t threads) {
  if (threads == 0) threads = usable_cores();
  const std::size_t stretches = ostrel_profile::worthwhile_stretches(table, request, threads);
  if (stretches == 1) return ostrel_profile::query(table, request);
  std::vector<ostrel_profile::QueryScan> scans = on_threads<ostrel_profile::QueryScan>(
      ostrel_profile::stretch_bounds(table, stretches), [&](std::size_t first, std::size_t end) {
        return ostrel_profile::scan_tiles(table, request, first, end);
      });
  ostrel_profile::QueryScan merged = std::move(scans[0]);
  for (std::size_t stretch = 1; stretch < scans.size(); ++stretch) {
    // Neighbouring stretches of one table for one query always merge; should one not, the
    // answer is made on this thread alone rather than left without it.
    if (!ostrel_profile::merge_scans(merged, std::move(scans[stretch]))) {
      // Starts again from the table, since `merged` and the scans have been moved from by now and
      // can't be reused.
      return ostrel_profile::query(table, request);
    }
  }
  return ostrel_profile::finish_query(std::move(merged));
}

ostrel_profile::RoleGroups roles_on_threads(const ostrel_table::ProfileTable& table,
                                            const ostrel_profile::Query& request,
                                            std::size_t threads) {
  if (threads == 0) threads = usable_cores();
  const std::size_t stretches = ostrel_profile::worthwhile_sample_stretches(table, threads);
  if (stretches == 1) return ostrel_profile::role_groups(table, request);
  std::vector<ostrel_profile::RoleGroups> parts = on_threads<ostrel_profile::RoleGroups>(
      ostrel_profile::stretch_bounds(table, stretches), [&](std::size_t first, std::size_t end) {
        return ostrel_profile::role_groups(table, request, first, end);
      });
  ostrel_profile::RoleGroups merged = std::move(parts[0]);
  for (std::size_t stretch = 1; stretch < parts.size(); ++stretch) {
    ostrel_profile::merge_role_groups(merged, std::move(parts[stretch]));
  }
  return merged;
}

}  // namespace ostrel_cli

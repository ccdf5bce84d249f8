#include "parallel_query.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "ostrel_profile/query_scan.h"

namespace ostrel_cli {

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
  const std::vector<std::size_t> ends = ostrel_profile::stretch_bounds(table, stretches);
  std::vector<std::optional<ostrel_profile::QueryScan>> scans(ends.size() - 1);
  // What a helper's scan threw, thrown again here: out of memory on a thread, a query must fail
  // as it fails on this one.
  std::vector<std::exception_ptr> failures(scans.size());
  {
    std::vector<std::jthread> helpers;
    for (std::size_t stretch = 1; stretch < scans.size(); ++stretch) {
      const auto scan = [&, stretch] {
        try {
          scans[stretch] =
              ostrel_profile::scan_tiles(table, request, ends[stretch], ends[stretch + 1]);
        } catch (...) {
          failures[stretch] = std::current_exception();
        }
      };
      try {
        helpers.emplace_back(scan);
      } catch (const std::system_error&) {
        scan();  // no thread to be had: this one scans the stretch
      }
    }
    scans[0] = ostrel_profile::scan_tiles(table, request, ends[0], ends[1]);
  }  // every helper joined
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  ostrel_profile::QueryScan merged = std::move(*scans[0]);
  for (std::size_t stretch = 1; stretch < scans.size(); ++stretch) {
    // Neighbouring stretches of one table for one query always merge; should one not, the
    // answer is made on this thread alone rather than left without it.
    if (!ostrel_profile::merge_scans(merged, std::move(*scans[stretch]))) {
      return ostrel_profile::query(table, request);
    }
  }
  return ostrel_profile::finish_query(std::move(merged));
}

}  // namespace ostrel_cli

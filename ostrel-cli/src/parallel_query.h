// Passes over a table on several threads (a query, the role accounting of its matches, a
// picture): the tiles cut into stretches of about as many samples each, every stretch scanned on
// a thread of its own and the parts merged in order, which gives the answer the single-threaded
// pass gives, field for field.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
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

/// Makes parts 0 to `count` − 1 with `make(part)` on `threads` helper threads, each taking the
/// next part as it finishes one, and hands them to `take(part, made)` on this thread in order,
/// each as soon as it and those before it are made, while the helpers make the parts after it, at
/// most `ahead` beyond the one taken last. Stops making and handing parts once `take` returns
/// false. Where no helper thread is to be had, this thread makes each part before taking it. What
/// a `make` threw is thrown here, once the parts before it were taken.
template <typename Part, typename Make, typename Take>
void in_order_on_threads(std::size_t count, std::size_t threads, std::size_t ahead,
                         const Make& make, const Take& take) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Part>> made(count);
  std::vector<std::exception_ptr> failures(count);
  std::vector<bool> ready(count, false);
  std::size_t next = 0;   // the next part a helper takes on
  std::size_t taken = 0;  // parts taken
  bool stop = false;
  const auto help = [&] {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return stop || next == count || next < taken + ahead; });
      if (stop || next == count) return;
      const std::size_t part = next++;
      lock.unlock();
      std::optional<Part> result;
      std::exception_ptr failure;
      try {
        result.emplace(make(part));
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      made[part] = std::move(result);
      failures[part] = failure;
      ready[part] = true;
      changed.notify_all();
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t helper = 0; helper < threads && helper < count; ++helper) {
    try {
      helpers.emplace_back(help);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Stops the helpers, whose threads join as `helpers` goes, however this function is left.
  const auto stop_helpers = [&] {
    const std::scoped_lock lock(mutex);
    stop = true;
    changed.notify_all();
  };
  try {
    for (std::size_t part = 0; part < count; ++part) {
      std::optional<Part> result;
      if (helpers.empty()) {
        result.emplace(make(part));
      } else {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return ready[part]; });
        if (failures[part]) std::rethrow_exception(failures[part]);
        result = std::move(made[part]);
        made[part].reset();
        taken = part + 1;
        changed.notify_all();
      }
      if (!take(part, std::move(*result))) break;
    }
  } catch (...) {
    stop_helpers();
    throw;
  }
  stop_helpers();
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

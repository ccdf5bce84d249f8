// Parts of one answer made side by side and handed over in order, for the io library (a report
// written as JSON) and the command (a trace): the parts of a table, and the threads that make
// them. Never installed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel_table/profile_table.h"

namespace ostrel_io::detail {

/// The fewest samples in a part of a text written on threads (a trace, a report as JSON): some
/// 4 MB of text, which a thread writes in a few milliseconds, long beside handing a part over
/// (ostrel trace and ostrel convert to JSON of 2.9 million samples on 1 to 15 threads: parts of
/// 2048 to 32768 samples all ran as fast).
inline constexpr std::uint64_t kSamplesPerTextPart = 8192;

/// Returns the first tile of each part of `table` cut at tiles, then the end of the last: each
/// part holds `least_samples` samples or more, the last maybe fewer.
[[nodiscard]] inline std::vector<std::size_t> tile_parts(const ostrel_table::ProfileTable& table,
                                                         std::uint64_t least_samples) {
  std::vector<std::size_t> bounds{0};
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    if (table.tile_end(tile) - table.tile_begin(bounds.back()) >= least_samples) {
      bounds.push_back(tile + 1);
    }
  }
  if (bounds.back() != table.tile_count()) bounds.push_back(table.tile_count());
  return bounds;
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
  // Stops the helpers, whose threads join as `helpers` goes, however this function is left.
  const auto stop_helpers = [&] {
    const std::scoped_lock lock(mutex);
    stop = true;
    changed.notify_all();
  };
  // Waits for part `part` to be made, and takes it.
  const auto made_part = [&](std::size_t part) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ready[part]; });
    if (failures[part]) std::rethrow_exception(failures[part]);
    Part result = std::move(made[part]).value();
    made[part].reset();
    taken = part + 1;
    changed.notify_all();
    return result;
  };
  try {
    for (std::size_t helper = 0; helper < threads && helper < count; ++helper) {
      try {
        helpers.emplace_back(help);
      } catch (const std::system_error&) {
        break;
      }
    }
    for (std::size_t part = 0; part < count; ++part) {
      if (!take(part, helpers.empty() ? make(part) : made_part(part))) break;
    }
  } catch (...) {
    stop_helpers();
    throw;
  }
  stop_helpers();
}

}  // namespace ostrel_io::detail

// Progress of a long load, conversion or generation, on standard error while it is a terminal:
// a bar with what is done of the total, the rate and the time left, or a spinner with the time
// spent when the total or the amount done is not known. Nothing at all when standard error is not
// a terminal, and nothing for work that ends within about a second.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace ostrel_cli {

/// What a progress counts.
enum class ProgressUnit : std::uint8_t { Bytes, Samples, Tiles };

/// One moment of a progress, as `progress_line` shows it.
struct ProgressView {
  std::string_view label;  ///< what runs: "loading profile.json"
  ProgressUnit unit = ProgressUnit::Bytes;
  /// Whether `done` is known; when it is not, `total` is shown as the size of the work.
  bool counted = true;
  std::uint64_t done = 0;
  std::optional<std::uint64_t> total = {};
  double elapsed_seconds = 0.0;
  std::size_t columns = 80;  ///< of the terminal; the line is cut to one less
};

/// Returns the line that shows `view`, without a line end: the label, then a bar, the percentage,
/// the amount done of the total, the rate and the time left when both are known; a spinner, the
/// amount done and the rate when only `done` is; a spinner, the time spent and the total when
/// only `total` is.
[[nodiscard]] std::string progress_line(const ProgressView& view);

/// Shows the progress of one piece of work on `fd` (standard error) for as long as it lives: from
/// `show_after` on, and only when `fd` is a terminal, a line redrawn a few times a second by a
/// thread of its own, cleared when the work is done. `add` and `set` may be called from any
/// thread.
class Progress {
 public:
  Progress(std::string label, ProgressUnit unit, std::optional<std::uint64_t> total,
           bool counted = true, int fd = STDERR_FILENO,
           std::chrono::milliseconds show_after = std::chrono::seconds(1));
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  void add(std::uint64_t count) noexcept { done_.fetch_add(count, std::memory_order_relaxed); }
  void set(std::uint64_t done) noexcept { done_.store(done, std::memory_order_relaxed); }

 private:
  void draw(std::stop_token stop);

  std::string label_;
  ProgressUnit unit_;
  std::optional<std::uint64_t> total_;
  bool counted_;
  int fd_;
  std::chrono::milliseconds show_after_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> done_{0};
  std::jthread drawer_;
};

/// Calls `write` with a stream that passes everything on to `out`, and shows how many bytes went
/// through as the progress of `label`.
void write_counted(std::ostream& out, std::string label,
                   const std::function<void(std::ostream&)>& write);

}  // namespace ostrel_cli

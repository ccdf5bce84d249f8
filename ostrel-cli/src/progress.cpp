/*
 * Draws a one-line progress display on a terminal and counts the bytes that pass through a stream.
 * Workers change an atomic count through add and set; if the descriptor is a terminal, the
 * constructor starts a thread that reads the count, turns it into text with progress_line and
 * writes it over the previous line. The destructor stops and joins that thread, which clears the
 * line as its last act. write_counted joins the two halves: a CountingBuffer in front of the
 * caller's stream feeds a Progress.
 */
#include "progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <streambuf>

#include "text_format.h"

namespace ostrel_cli {

namespace {

constexpr std::size_t kBarCells = 20;
constexpr std::size_t kFewestBarCells = 8;
constexpr auto kRedraw = std::chrono::milliseconds(250);
constexpr std::array<char, 4> kSpinner{'|', '/', '-', '\\'};

// Three significant digits in decimal units, as file sizes are quoted: "286 MB", "1.09 GB".
std::string bytes_text(double bytes) {
  constexpr std::array<std::string_view, 5> kUnits{"B", "kB", "MB", "GB", "TB"};
  std::size_t unit = 0;
  // The limit is 999.5 and not 1000 because of rounding: 999.6 would print as "1000 B", but goes
  // up a unit and prints as "1.00 kB". The last unit has no successor, so 5e15 bytes stay "5000
  // TB".
  while (bytes >= 999.5 && unit + 1 < kUnits.size()) {
    bytes /= 1000.0;
    ++unit;
  }
  if (unit == 0) return fmt::format("{:.0f} B", bytes);
  // The limits lie just under 10 and 100 for the same reason: 9.996 with two decimals would come
  // out as "10.00", four digits; with one decimal it is "10.0".
  const int decimals = bytes < 9.995 ? 2 : bytes < 99.95 ? 1 : 0;
  return fmt::format("{:.{}f} {}", bytes, decimals, kUnits[unit]);
}

// Bytes would be called "tiles" here, so callers deal with that unit before they ask for a name.
std::string_view unit_name(ProgressUnit unit) noexcept {
  return unit == ProgressUnit::Samples ? "samples" : "tiles";
}

std::string amount_text(ProgressUnit unit, std::uint64_t amount) {
  if (unit == ProgressUnit::Bytes) return bytes_text(static_cast<double>(amount));
  return fmt::format("{} {}", grouped(amount), unit_name(unit));
}

std::string rate_text(ProgressUnit unit, double per_second) {
  if (unit == ProgressUnit::Bytes) return bytes_text(per_second) + "/s";
  return fmt::format("{} {}/s", grouped(static_cast<std::uint64_t>(per_second + 0.5)),
                     unit_name(unit));
}

std::string duration_text(double seconds) {
  // Rounding comes before the split into units, so 59.6 s becomes 60 and reads "1 min 00 s"
  // instead of "60 s".
  const auto whole = static_cast<std::uint64_t>(seconds + 0.5);
  if (whole < 60) return fmt::format("{} s", whole);
  if (whole < 3600) return fmt::format("{} min {:02} s", whole / 60, whole % 60);
  return fmt::format("{} h {:02} min", whole / 3600, whole % 3600 / 60);
}

// Cuts `line` to at most `length` bytes, never inside a UTF-8 character.
void cut(std::string& line, std::size_t length) {
  // This return also guarantees that line[length] exists below. The loop steps back over
  // continuation bytes (10xxxxxx): with a two-byte character at indexes 4 and 5 and a length of 5,
  // it stops at 4 and drops the character whole.
  if (line.size() <= length) return;
  while (length > 0 && (static_cast<unsigned char>(line[length]) & 0xC0) == 0x80) --length;
  line.resize(length);
}

std::size_t terminal_columns(int fd) {
  winsize size{};
  // A terminal may answer the call yet report a width of 0, which is treated like a failure.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may take less than it was given, so the loop goes on with the rest.
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written <= 0) return;  // a progress line is not worth an error
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Passes everything to `target`, unbuffered, and counts the bytes that it took.
class CountingBuffer : public std::streambuf {
 public:
  // No put area is set, so single characters arrive in overflow and blocks in xsputn, and the
  // count stays current. Both references must outlive the buffer.
  CountingBuffer(std::streambuf& target, Progress& progress)
      : target_(target), progress_(progress) {}

 protected:
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character to put; any other value than eof reports
    // success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const int_type put = target_.sputc(traits_type::to_char_type(c));
    if (!traits_type::eq_int_type(put, traits_type::eof())) progress_.add(1);
    return put;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    // The target may take fewer bytes than offered; the count follows what it took.
    const std::streamsize put = target_.sputn(data, size);
    if (put > 0) progress_.add(static_cast<std::uint64_t>(put));
    return put;
  }
  int sync() override { return target_.pubsync(); }

 private:
  std::streambuf& target_;
  Progress& progress_;
};

}  // namespace

std::string progress_line(const ProgressView& view) {
  // Four steps a second match the 250 ms redraw. At 1.6 s the index is 6 % 4 = 2, the '-'. The
  // clamp keeps a negative time out of the unsigned conversion.
  const char spinner =
      kSpinner[static_cast<std::size_t>(std::max(view.elapsed_seconds, 0.0) * 4.0) %
               kSpinner.size()];
  // This is the average since the start, not the recent speed.
  const double rate =
      view.elapsed_seconds > 0.0 ? static_cast<double>(view.done) / view.elapsed_seconds : 0.0;
  std::string line(view.label);
  if (!view.counted) {
    line += fmt::format("  {}  {}", spinner, duration_text(view.elapsed_seconds));
    if (view.total) line += fmt::format("  ({})", amount_text(view.unit, *view.total));
  } else if (view.total) {
    const std::uint64_t total = *view.total;
    // The clamp keeps the percentage at 100 or below and stops `total - done` from wrapping when
    // more was done than announced.
    const std::uint64_t done = std::min(view.done, total);
    const double fraction =
        total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    // The percentage is truncated, so 999 of 1000 shows 99%. The padding to three digits keeps the
    // figures from shifting as it grows.
    std::string figures = fmt::format(
        "{:3}%  {}", static_cast<unsigned>(fraction * 100.0),
        view.unit == ProgressUnit::Bytes
            ? fmt::format("{} of {}", bytes_text(static_cast<double>(done)),
                          bytes_text(static_cast<double>(total)))
            : fmt::format("{} of {} {}", grouped(done), grouped(total), unit_name(view.unit)));
    if (rate > 0.0) {
      figures += fmt::format("  {}  {} left", rate_text(view.unit, rate),
                             duration_text(static_cast<double>(total - done) / rate));
    }
    // The bar gives way to the figures on a narrow terminal: it narrows, then goes.
    const std::size_t fixed = line.size() + figures.size() + 6;  // "  [" "]  " around the cells
    // One column stays free so that the line does not wrap, since "\r" could not return to the
    // start of a wrapped line. With a label of 20 and figures of 40 bytes, `fixed` is 66: 80
    // columns leave 13 cells, while 72 leave 5, too few for a bar.
    const std::size_t width = std::max<std::size_t>(view.columns, 2) - 1;
    const std::size_t cells = std::min(width > fixed ? width - fixed : 0, kBarCells);
    if (cells >= kFewestBarCells) {
      const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(cells));
      line += fmt::format("  [{}{}]", std::string(filled, '#'), std::string(cells - filled, '.'));
    }
    line += "  " + figures;
  } else {
    line += fmt::format("  {}  {}", spinner, amount_text(view.unit, view.done));
    if (rate > 0.0) line += "  " + rate_text(view.unit, rate);
    line += "  " + duration_text(view.elapsed_seconds);
  }
  cut(line, std::max<std::size_t>(view.columns, 2) - 1);
  return line;
}

Progress::Progress(std::string label, ProgressUnit unit, std::optional<std::uint64_t> total,
                   bool counted, int fd, std::chrono::milliseconds show_after)
    : label_(std::move(label)),
      unit_(unit),
      total_(total),
      counted_(counted),
      fd_(fd),
      show_after_(show_after),
      start_(std::chrono::steady_clock::now()) {
  // The thread starts in the body, once the members that draw reads are initialised. Without a
  // terminal drawer_ stays empty, and add and set merely count.
  if (::isatty(fd_) == 1) drawer_ = std::jthread([this](std::stop_token stop) { draw(stop); });
}

Progress::~Progress() {
  // Joining here lets draw clear its line before the members it reads are destroyed.
  if (drawer_.joinable()) {
    drawer_.request_stop();
    drawer_.join();
  }
}

void Progress::draw(std::stop_token stop) {
  // The mutex guards no data and nobody notifies `wake`; they exist because an interruptible wait
  // needs them.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // Returns false once the work is done.
  const auto sleep_until = [&](std::chrono::steady_clock::time_point until) {
    // The predicate stays false, so a spurious wakeup does not end the wait; the deadline or a
    // stop request does.
    wake.wait_until(lock, stop, until, [] { return false; });
    return !stop.stop_requested();
  };
  // Work that ends before the delay leaves without writing a byte to the terminal.
  if (!sleep_until(start_ + show_after_)) return;
  do {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const std::string line = progress_line({.label = label_,
                                            .unit = unit_,
                                            .counted = counted_,
                                            .done = done_.load(std::memory_order_relaxed),
                                            .total = total_,
                                            .elapsed_seconds = elapsed.count(),
                                            .columns = terminal_columns(fd_)});
    // "\r" goes back to the first column and "\x1b[K" erases what a longer previous line left
    // behind.
    write_all(fd_, "\r" + line + "\x1b[K");
  } while (sleep_until(std::chrono::steady_clock::now() + kRedraw));
  write_all(fd_, "\r\x1b[K");
}

void write_counted(std::ostream& out, std::string label,
                   const std::function<void(std::ostream&)>& write) {
  // Declared before the buffer that refers to it, so it is destroyed after it. Without a total the
  // line shows a spinner, the amount and the rate.
  Progress progress(std::move(label), ProgressUnit::Bytes, std::nullopt);
  // Writing goes straight to the buffer of `out`, which must not be null. `counted` is a new
  // stream, so format flags set on `out` do not apply to it, and its errors do not reach `out` by
  // themselves.
  CountingBuffer buffer(*out.rdbuf(), progress);
  std::ostream counted(&buffer);
  write(counted);
  // What the target refused is a fault of `out` too, for its writer to see.
  if (!counted) out.setstate(std::ios::badbit);
}

}  // namespace ostrel_cli

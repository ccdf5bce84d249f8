/*
 * Checks the progress display at two levels. The text of a line is tested through progress_line,
 * which gets the elapsed time and the terminal width in a ProgressView, so that its results need
 * neither a clock nor a screen. The Progress object is then run against real descriptors: a pipe,
 * where it must stay silent, and a pseudo-terminal, where it must draw and finally clear its line.
 * Because the line is drawn from another thread, read_until collects the output with a time limit.
 */
#include "progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace std::chrono_literals;
using ostrel_cli::Progress;
using ostrel_cli::ProgressUnit;
using ostrel_cli::ProgressView;

TEST(Progress, LineShowsWhatIsKnown) {
  struct Case {
    std::string name;
    // Designated initialisers must follow the order in which ProgressView declares its fields, and
    // fields left out keep their defaults; the cases without a unit read as bytes.
    ProgressView view;
    std::string line;
  };
  // In the first case 250 of 1,090 MB is 22.9%, cut to 22%, and fills 4 of 20 cells; the remaining
  // 840 MB at 25 MB/s take 33.6 s, shown as 34. With 20 of 16 tiles the amount is capped but the
  // rate is not: 20 tiles in 2 s give 10 tiles/s. The spinner follows the fraction of the second:
  // "|" at .0, "/" at .25 and "\" at .75. In the last case nine bytes would split the fifth
  // two-byte character, so the cut falls back to eight.
  const Case cases[] = {
      {"bytes of a known total",
       {.label = "loading p.json",
        .done = 250'000'000,
        .total = 1'090'000'000,
        .elapsed_seconds = 10.0,
        .columns = 120},
       "loading p.json  [####................]   22%  250 MB of 1.09 GB  25.0 MB/s  34 s left"},
      {"samples, all done",
       {.label = "reading",
        .unit = ProgressUnit::Samples,
        .done = 2'944'000,
        .total = 2'944'000,
        .elapsed_seconds = 125.0,
        .columns = 120},
       "reading  [####################]  100%  2,944,000 of 2,944,000 samples  23,552 samples/s  "
       "0 s left"},
      {"more done than the total reads as the total",
       {.label = "generating",
        .unit = ProgressUnit::Tiles,
        .done = 20,
        .total = 16,
        .elapsed_seconds = 2.0},
       "generating  [####################]  100%  16 of 16 tiles  10 tiles/s  0 s left"},
      {"nothing done yet: no rate, no time left",
       {.label = "generating",
        .unit = ProgressUnit::Tiles,
        .done = 0,
        .total = 1'472,
        .elapsed_seconds = 3.0},
       "generating  [....................]    0%  0 of 1,472 tiles"},
      {"an empty total is done at once",
       {.label = "generating", .unit = ProgressUnit::Tiles, .total = 0, .elapsed_seconds = 1.0},
       "generating  [####################]  100%  0 of 0 tiles"},
      {"the bar narrows to leave room for the figures",
       {.label = "generating",
        .unit = ProgressUnit::Tiles,
        .done = 1,
        .total = 68'000,
        .elapsed_seconds = 1.0},
       "generating  [...........]    0%  1 of 68,000 tiles  1 tiles/s  18 h 53 min left"},
      {"and goes when there is too little",
       {.label = "loading p.json",
        .done = 250'000'000,
        .total = 1'090'000'000,
        .elapsed_seconds = 10.0,
        .columns = 66},
       "loading p.json   22%  250 MB of 1.09 GB  25.0 MB/s  34 s left"},
      {"counted without a total: amount, rate and time spent",
       {.label = "writing out.json", .done = 120'000'000, .elapsed_seconds = 10.0},
       "writing out.json  |  120 MB  12.0 MB/s  10 s"},
      {"small amounts in bytes",
       {.label = "writing", .done = 999, .elapsed_seconds = 1.25},
       "writing  /  999 B  799 B/s  1 s"},
      {"not counted, the size known",
       {.label = "loading big.json",
        .counted = false,
        .total = 1'090'000'000,
        .elapsed_seconds = 65.0},
       "loading big.json  |  1 min 05 s  (1.09 GB)"},
      {"not counted, nothing known",
       {.label = "loading standard input", .counted = false, .elapsed_seconds = 12'300.75},
       "loading standard input  \\  3 h 25 min"},
      {"cut to the terminal's width",
       {.label = "loading p.json", .done = 1, .total = 2, .elapsed_seconds = 1.0, .columns = 20},
       "loading p.json   50"},
      {"never inside a character",
       {.label = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", .counted = false, .columns = 10},
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel_cli::progress_line(c.view), c.line);
  }
}

// Returns what arrives on `fd` until it holds `needle`, or nothing more comes within `wait`.
std::string read_until(int fd, std::string_view needle, std::chrono::milliseconds wait) {
  // On a timeout the text gathered so far is returned, so callers must check the content
  // themselves.
  std::string text;
  pollfd ready{fd, POLLIN, 0};
  // The text is searched before polling, so there is no further wait once the needle is there. The
  // limit applies to each poll and starts again whenever data arrives; it does not bound the whole
  // call. A timeout, an error or a hang-up without data ends the loop.
  while (text.find(needle) == std::string::npos &&
         ::poll(&ready, 1, static_cast<int>(wait.count())) == 1 && (ready.revents & POLLIN)) {
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // Zero is the end of the stream and a negative count an error; neither can bring more text.
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

TEST(Progress, ShowsNothingWhereItIsNoTerminal) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  {
    // The inner scope destroys the Progress before its descriptor is closed, so nothing can be
    // written to a closed or reused number.
    Progress progress("loading p.json", ProgressUnit::Bytes, 100, true, pipe_ends[1], 0ms);
    progress.add(40);
    progress.set(90);
    // Time enough for a line to be drawn, were it drawn at all.
    std::this_thread::sleep_for(300ms);
  }
  ::close(pipe_ends[1]);
  // The needle is never expected: whatever had been written would be returned and differ from the
  // empty text. With the write end closed and the pipe empty, the call returns at once.
  EXPECT_EQ(read_until(pipe_ends[0], "never", 0ms), "");
  ::close(pipe_ends[0]);
}

TEST(Progress, DrawsOnATerminalAndClearsTheLineWhenDone) {
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test process.
  // It must be granted and unlocked before its other end can be opened.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  // Progress writes to this end as to a screen, and the test reads what was drawn from the other
  // end.
  const int screen = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  // Wide enough for the whole bar whatever the rate reads.
  const winsize size{.ws_row = 24, .ws_col = 200, .ws_xpixel = 0, .ws_ypixel = 0};
  ASSERT_EQ(::ioctl(screen, TIOCSWINSZ, &size), 0);
  std::string shown;
  {
    Progress progress("loading p.json", ProgressUnit::Bytes, 100, true, screen, 0ms);
    // 50 of 100 fills exactly 10 of the 20 cells.
    progress.set(50);
    // The line comes from a thread of its own, a few times a second: wait for it, generously.
    shown = read_until(terminal, "50 B of 100 B", 10s);
  }
  // rfind from position 0 is a prefix test: the very first output must return to the start of the
  // line and begin with the label.
  EXPECT_EQ(shown.rfind("\rloading p.json  [", 0), 0u) << shown;
  // The expected text stops before the rate and the time left, since both depend on how long the
  // test has been running.
  EXPECT_NE(shown.find("\rloading p.json  [##########..........]   50%  50 B of 100 B  "),
            std::string::npos)
      << shown;
  // Leaving the scope must end the output with a carriage return and the sequence that erases to
  // the end of the line, with nothing drawn after it.
  EXPECT_TRUE(read_until(terminal, "\r\x1b[K", 10s).ends_with("\r\x1b[K"));
  ::close(screen);
  ::close(terminal);
}

}  // namespace

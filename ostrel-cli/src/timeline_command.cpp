// ostrel timeline: a picture of the common time axis, one row per tile, as SVG.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <ostream>

#include "command.h"
#include "option_checks.h"
#include "ostrel_profile/timeline.h"
#include "output.h"
#include "query_options.h"
#include "timeline_svg.h"

namespace ostrel_cli {

namespace {

// The parser writes into these fields through references taken when the options are added, so the
// object must stay where it is until `run` has read it.
struct TimelineCommand {
  std::string report;
  QueryOptions query;
  TimelineLayout layout;
  std::string format;
  std::string output;
  std::size_t threads = 0;  // 0: one per core the process may run on
};

int run(const TimelineCommand& command) {
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::Query query = to_query(command.query);
  // Measured on the same axis, shared clock or not, that the query's samples are placed on;
  // otherwise the window and the bars would disagree.
  const auto span = ostrel_profile::profile_span_cycles(
      *table, ostrel_profile::time_axis(*table, query.shared_clock));
  // The picture shows the query's window, and the samples come cut to it as every command cuts
  // them; without a window it shows the whole profile.
  std::optional<std::uint64_t> from;
  std::optional<std::uint64_t> to;
  // Only bounds given on the command line are passed on, since `timeline_window` fills in a
  // missing one itself: `--from 500` alone on a span of 2,000 cycles shows 500 to 2,000.
  if (query.window) {
    if (command.query.from_option->count() > 0) from = query.window->from;
    if (command.query.to_option->count() > 0) to = query.window->to;
  }
  // Refused before any output is asked for. A profile of no cycles without bounds still gets the
  // window 0 to 1, so the scale never divides by zero.
  const auto window = timeline_window(span, from, to);
  if (!window) return refuse(window.error());
  auto written = write_output(command.output, [&](std::ostream& out) {
    write_timeline_svg(out, *table, query, *window, command.layout, command.threads);
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_timeline_command(CLI::App& app, Runner& runner) {
  // Shared because parsing happens after this function has returned; the callbacks below keep the
  // options alive.
  auto command = std::make_shared<TimelineCommand>();
  CLI::App* sub = app.add_subcommand(
      "timeline",
      "Draw the matched samples on the common time axis as SVG: one row per tile, a bar per "
      "sample coloured by kind, kernel or operation, with tooltips and phase starts");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  add_query_options(*sub, command->query, {.grouping = false, .ordering = false, .samples = false});
  // The plot is 100 pixels narrower than this, for the labels and the right margin: 1,200 leaves
  // 1,100.
  sub->add_option("--width", command->layout.width,
                  "Width of the picture in pixels, labels included (default 1200)")
      ->check(whole_number(TimelineLayout::kMinimumWidth, 1'000'000))
      ->option_text("PIXELS")
      ->group("Picture");
  sub->add_option("--row-height", command->layout.row_height,
                  "Height of each tile's row in pixels (default 14)")
      ->check(whole_number(TimelineLayout::kMinimumRowHeight, 1'000))
      ->option_text("PIXELS")
      ->group("Picture");
  // A sample exactly this wide is still drawn as a bar of its own; only narrower ones are merged.
  sub->add_option("--merge-below", command->layout.merge_below,
                  "Merge samples narrower than this many pixels, per row and kind (default 2)")
      ->check(whole_number(1, 1'000))
      ->option_text("PIXELS")
      ->group("Picture");
  sub->add_option("--color-by", command->layout.color_by,
                  "Colour bars by this (default kind); by kernel or operation, the " +
                      std::to_string(kColouredGroups) +
                      " with the most cycles get a colour each and the rest share grey")
      ->transform(one_of(std::vector<Choice<ColorBy>>{
          {"kind", ColorBy::Kind}, {"kernel", ColorBy::Kernel}, {"operation", ColorBy::Operation}}))
      ->option_text("kind|kernel|operation")
      ->group("Picture");
  add_output_options(*sub, command->format, command->output, {"svg"});
  add_threads_option(*sub, command->threads);
  // Parsing only stores the work in `runner`, and the drawing starts when the caller invokes it.
  // `runner` is held by reference and must outlive the parse, while the stored function owns its
  // share of the options.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

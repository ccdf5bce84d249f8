// ostrel trace: the matched samples as a Chrome Trace Event file for Perfetto or chrome://tracing.
#include <cstddef>
#include <memory>
#include <ostream>
#include <stdexcept>

#include "command.h"
#include "gzip_output.h"
#include "output.h"
#include "parallel_query.h"
#include "query_options.h"
#include "trace_json.h"

namespace ostrel_cli {

namespace {

// Holds the parsed arguments of one invocation: add_trace_command binds the options to these
// fields, and run reads them once parsing is over.
struct TraceCommand {
  std::string report;
  QueryOptions query;
  bool cycles = false;
  std::string format;
  std::string output;
  std::size_t threads = 0;  // 0: one per core the process may run on
};

int run(const TraceCommand& command) {
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  // Settled before write_output is called, so a clock that trace_clock refuses ends the command
  // before any output is begun.
  const auto clock_hz = trace_clock(table->clock_hz(), command.cycles);
  if (!clock_hz) return refuse(command.report + ": " + clock_hz.error());
  const auto write_trace = [&](std::ostream& out) {
    const auto counts =
        write_trace_json(out, *table, to_query(command.query), *clock_hz, command.threads);
    // The writer returns nothing, so an exception is the only way to report the failure; returning
    // normally would pass a failed trace off as a finished one.
    if (!counts) throw std::runtime_error(counts.error());
  };
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (wants_gzip(command.output)) {
      // A thread count of 0 is resolved to a number of cores here, whereas write_trace_json
      // receives the 0 as it is.
      write_gzip(out, write_trace, command.threads == 0 ? usable_cores() : command.threads);
    } else {
      write_trace(out);
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_trace_command(CLI::App& app, Runner& runner) {
  // Shared because the options refer to these fields and the callback reads them after this
  // function has returned.
  auto command = std::make_shared<TraceCommand>();
  CLI::App* sub = app.add_subcommand(
      "trace",
      "Write the matched samples as a Chrome Trace Event file (JSON) that Perfetto's UI and "
      "chrome://tracing open: one thread per tile, one event per sample, exchange roles inside");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  add_query_options(*sub, command->query, {.grouping = false, .ordering = false, .samples = false});
  sub->add_flag("--cycles", command->cycles,
                "Write one cycle as one microsecond instead of converting at the report's clock "
                "(needed when the clock is 0 Hz)")
      ->group("Time axis");
  add_output_options(*sub, command->format, command->output, {"json"});
  add_threads_option(*sub, command->threads);
  // Has to follow add_output_options: get_option throws when the option is not yet registered.
  sub->get_option("--output")
      ->description(
          "Write to FILE instead of standard output; a name ending in .gz is written as gzip");
  // Parsing only stores the run in `runner`, which is held by reference and so must outlive the
  // parse; the copied pointer keeps the arguments alive until then.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel generate: a synthetic profile report of any size, so that every command can be tried.
#include <memory>
#include <ostream>

#include "command.h"
#include "option_checks.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_synth/synth.h"
#include "output.h"

namespace ostrel_cli {

namespace {

struct GenerateCommand {
  ostrel_synth::ProfileOptions options;
  bool no_wrap = false;
  bool indented = false;
  std::string format;
  std::string output;
};

int run(GenerateCommand command) {
  command.options.wrap = !command.no_wrap;
  const auto report = ostrel_synth::generate_profile(command.options);
  const auto layout =
      command.indented ? ostrel_io::JsonLayout::Indented : ostrel_io::JsonLayout::Compact;
  auto written = write_output(command.output, [&](std::ostream& out) {
    written_or_throw(ostrel_io::write_profile_report(out, report, layout));
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_generate_command(CLI::App& app, Runner& runner) {
  auto command = std::make_shared<GenerateCommand>();
  CLI::App* sub = app.add_subcommand(
      "generate",
      "Write a synthetic profile report: tiles running phases of barrier, exchange and compute "
      "steps, entering at different counter values; the same seed gives the same report");
  ostrel_synth::ProfileOptions& options = command->options;
  sub->add_option("--tiles", options.tiles, "Number of tiles (default 16)")
      ->check(whole_number<decltype(options.tiles)>())
      ->option_text("N");
  sub->add_option("--samples", options.samples_per_tile, "Samples per tile (default 200)")
      ->check(whole_number<decltype(options.samples_per_tile)>())
      ->option_text("M");
  sub->add_option("--seed", options.seed, "Seed of the pseudo-random draws (default 1)")
      ->check(whole_number<decltype(options.seed)>())
      ->option_text("S");
  sub->add_option("--clock-hz", options.clock_hz, "Counter clock in hertz (default 1330000000)")
      ->check(whole_number<decltype(options.clock_hz)>())
      ->option_text("HZ");
  sub->add_flag("--no-wrap", command->no_wrap,
                "Keep the counters from wrapping past 0 during the profile");
  sub->add_flag("--indented", command->indented, "One field per line instead of one line");
  add_output_options(*sub, command->format, command->output, {"json"});
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

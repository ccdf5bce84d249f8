// ostrel generate: a synthetic profile report of any size, so that every command can be tried.
#include <memory>
#include <ostream>
#include <utility>

#include "command.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "output.h"
#include "progress.h"
#include "table_file.h"

namespace ostrel_cli {

namespace {

struct GenerateCommand {
  ostrel_synth::ProfileOptions options;
  bool no_wrap = false;
  bool indented = false;
  std::string format;  // empty: from the output's extension, else JSON
  std::string output;
};

// Returns the generator's profile as a table, counting its tiles into `progress` as they are
// added. Every tile goes into the table on its own, so that a generator that hands over one tile
// at a time can take the report's place here and keep only the table in memory.
ostrel_table::ProfileTable generate_table(const ostrel_synth::ProfileOptions& options,
                                          Progress& progress) {
  const auto report = ostrel_synth::generate_profile(options);
  ostrel_table::TableBuilder builder(report.clock_hz);
  for (const auto& tile : report.tiles) {
    builder.add_tile(tile);
    progress.add(1);
  }
  return std::move(builder).finish();
}

int run(GenerateCommand command) {
  command.options.wrap = !command.no_wrap;
  const TableFileForm form =
      table_file_form(command.format, command.output).value_or(TableFileForm::Json);
  const auto table = [&] {
    Progress progress("generating", ProgressUnit::Tiles, command.options.tiles);
    return generate_table(command.options, progress);
  }();
  const auto layout =
      command.indented ? ostrel_io::JsonLayout::Indented : ostrel_io::JsonLayout::Compact;
  auto written = write_output(command.output, [&](std::ostream& out) {
    write_counted(out, "writing " + (command.output.empty() ? "standard output" : command.output),
                  [&](std::ostream& counted) {
                    written_or_throw(write_table_file(counted, table, form, layout));
                  });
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
      ->check(CLI::NonNegativeNumber)
      ->option_text("N");
  sub->add_option("--samples", options.samples_per_tile, "Samples per tile (default 200)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("M");
  sub->add_option("--seed", options.seed, "Seed of the pseudo-random draws (default 1)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("S");
  sub->add_option("--clock-hz", options.clock_hz, "Counter clock in hertz (default 1330000000)")
      ->check(CLI::NonNegativeNumber)
      ->option_text("HZ");
  sub->add_flag("--no-wrap", command->no_wrap,
                "Keep the counters from wrapping past 0 during the profile");
  sub->add_flag("--indented", command->indented, "One field per line instead of one line");
  add_output_options(*sub, command->format, command->output, {"json", "binary"});
  // Not json by default: a name ending in .ostrel asks for the binary form.
  command->format.clear();
  sub->get_option("--format")
      ->description(
          "Form of the report (default from the output's name: .ostrel binary, else "
          "json)");
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel generate: a synthetic profile report of any size, so that every command can be tried.
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "command.h"
#include "option_checks.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "output.h"
#include "parallel_query.h"
#include "progress.h"
#include "table_file.h"

namespace ostrel_cli {

namespace {

using ostrel_synth::DurationSpread;
using ostrel_synth::NameLength;

const std::vector<Choice<DurationSpread>> kSpreads{
    {"narrow", DurationSpread::Narrow},
    {"uniform", DurationSpread::Uniform},
    {"heavy-tailed", DurationSpread::HeavyTailed},
};

const std::vector<Choice<NameLength>> kNameLengths{
    {"typical", NameLength::Typical},
    {"short", NameLength::Short},
    {"long", NameLength::Long},
};

struct GenerateCommand {
  ostrel_synth::ProfileOptions options;
  bool vary_kernels = false;
  bool drift = false;
  bool no_wrap = false;
  bool indented = false;
  std::string format;  // empty: from the output's extension, else JSON
  std::string output;
};

// Returns the generator's profile as a table, counting its tiles into `progress` as they are
// added. The generator hands over its tiles in batches, so that only the table and one batch
// are in memory at once, however large the profile.
ostrel_table::ProfileTable generate_table(const ostrel_synth::ProfileOptions& options,
                                          Progress& progress) {
  ostrel_table::TableBuilder builder(options.clock_hz);
  builder.reserve(std::uint64_t{options.tiles} * options.samples_per_tile, 0);
  ostrel_synth::generate_tiles(options, [&](ostrel_package::TileProfile&& tile) {
    builder.add_tile(tile);
    progress.add(1);
  });
  return std::move(builder).finish();
}

int run(GenerateCommand command) {
  command.options.wrap = !command.no_wrap;
  if (command.vary_kernels) {
    command.options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
  }
  if (command.drift) command.options.alignment = ostrel_synth::TileAlignment::Drifting;
  const TableFileForm form =
      table_file_form(command.format, command.output).value_or(TableFileForm::Json);
  const auto table = [&] {
    Progress progress("generating", ProgressUnit::Tiles, command.options.tiles);
    return generate_table(command.options, progress);
  }();
  const auto layout =
      command.indented ? ostrel_io::JsonLayout::Indented : ostrel_io::JsonLayout::Compact;
  auto written = write_output(command.output, [&](std::ostream& out) {
    write_counted(
        out, "writing " + (command.output.empty() ? "standard output" : command.output),
        [&](std::ostream& counted) {
          written_or_throw(write_table_file(counted, table, form, layout, usable_cores()));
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
      ->check(whole_number<decltype(options.tiles)>())
      ->option_text("N");
  sub->add_option("--samples-per-tile", options.samples_per_tile,
                  "Samples of each tile (default 200)")
      ->check(whole_number<decltype(options.samples_per_tile)>())
      ->option_text("M");
  // The option's former name, kept working for scripts written before it was renamed; not
  // shown, so that `--samples` reads as what it means elsewhere: a number of samples to list.
  sub->add_option("--samples", options.samples_per_tile)
      ->check(whole_number<decltype(options.samples_per_tile)>())
      ->excludes("--samples-per-tile")
      ->group("");
  sub->add_option("--seed", options.seed, "Seed of the pseudo-random draws (default 1)")
      ->check(whole_number<decltype(options.seed)>())
      ->option_text("S");
  sub->add_option("--clock-hz", options.clock_hz, "Counter clock in hertz (default 1330000000)")
      ->check(whole_number<decltype(options.clock_hz)>())
      ->option_text("HZ");
  sub->add_option("--kernels", options.kernels,
                  "Distinct kernel names the program draws from (default 40)")
      ->check(whole_number<decltype(options.kernels)>(1))
      ->option_text("K");
  sub->add_flag("--vary-kernels", command->vary_kernels,
                "Draw each step's kernel anew on every tile instead of running one program");
  sub->add_option("--durations", options.durations,
                  "Compute step lengths: narrow around each kernel's own (default), uniform "
                  "from 50 to 20000, or heavy-tailed from 50 up to 2^31 cycles")
      ->transform(one_of(kSpreads))
      ->option_text("narrow|uniform|heavy-tailed");
  sub->add_option("--names", options.name_length,
                  "Kernel name lengths: typical (about 25 bytes, default), short (at most 15) "
                  "or long (30 to 60)")
      ->transform(one_of(kNameLengths))
      ->option_text("typical|short|long");
  sub->add_flag("--drift", command->drift,
                "Let tiles run at their own pace with small gaps between steps instead of "
                "meeting at barriers");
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

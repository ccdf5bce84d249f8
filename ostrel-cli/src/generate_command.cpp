// ostrel generate: a synthetic profile report of any size, so that every command can be tried.
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "command.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_synth/synth.h"
#include "output.h"

namespace ostrel_cli {

namespace {

using ostrel_synth::DurationSpread;
using ostrel_synth::NameLength;

const std::map<std::string, DurationSpread> kSpreads{
    {"narrow", DurationSpread::Narrow},
    {"uniform", DurationSpread::Uniform},
    {"heavy-tailed", DurationSpread::HeavyTailed},
};

const std::map<std::string, NameLength> kNameLengths{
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
  std::string format;
  std::string output;
};

int run(GenerateCommand command) {
  command.options.wrap = !command.no_wrap;
  if (command.vary_kernels) {
    command.options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
  }
  if (command.drift) command.options.alignment = ostrel_synth::TileAlignment::Drifting;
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
  sub->add_option("--kernels", options.kernels,
                  "Distinct kernel names the program draws from (default 40)")
      ->check(CLI::PositiveNumber)
      ->option_text("K");
  sub->add_flag("--vary-kernels", command->vary_kernels,
                "Draw each step's kernel anew on every tile instead of running one program");
  sub->add_option("--durations", options.durations,
                  "Compute step lengths: narrow around each kernel's own (default), uniform "
                  "from 50 to 20000, or heavy-tailed from 50 up to 2^31 cycles")
      ->transform(CLI::CheckedTransformer(kSpreads))
      ->option_text("narrow|uniform|heavy-tailed");
  sub->add_option("--names", options.name_length,
                  "Kernel name lengths: typical (about 25 bytes, default), short (at most 15) "
                  "or long (30 to 60)")
      ->transform(CLI::CheckedTransformer(kNameLengths))
      ->option_text("typical|short|long");
  sub->add_flag("--drift", command->drift,
                "Let tiles run at their own pace with small gaps between steps instead of "
                "meeting at barriers");
  sub->add_flag("--no-wrap", command->no_wrap,
                "Keep the counters from wrapping past 0 during the profile");
  sub->add_flag("--indented", command->indented, "One field per line instead of one line");
  add_output_options(*sub, command->format, command->output, {"json"});
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel info: what to check before trusting a profile.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>

#include "command.h"
#include "info.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/profile_facts.h"
#include "ostrel_profile/timeline.h"
#include "output.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

using ostrel_package::ProfileStepKind;

// The options of one `ostrel info` call: filled while the command line is parsed, read by run()
// afterwards.
struct InfoCommand {
  std::string report;
  bool shared_clock = false;
  // run() takes any text other than "json" and "csv" as the table.
  std::string format;
  // Handed to write_output, where an empty path or "-" means standard output.
  std::string output;
};

// The order in which the table and the CSV show the kinds. Counts are looked up by each kind's own
// value, so this order may differ from the enumeration's, but the CSV header and row must both
// follow it.
constexpr std::array kKinds{ProfileStepKind::Exchange, ProfileStepKind::Compute,
                            ProfileStepKind::Synchronization, ProfileStepKind::Idle};

// Wider than the longest label, "largest entry skews" with 19 characters, so that a gap stays
// before the value. Continuation lines are indented by the same width.
constexpr std::size_t kLabelWidth = 22;

// Only a count of 1 takes `one`; 0 takes `many`, as in "0 cycles".
std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", grouped(count), count == 1 ? one : many);
}

// A clock of 0 Hz stands for an unknown one and is answered first, so the conversion to
// milliseconds is never asked to work with it.
std::string cycles_and_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return plural(cycles, "cycle", "cycles") + " (clock unknown)";
  return fmt::format("{} ({} ms)", plural(cycles, "cycle", "cycles"),
                     milliseconds(ostrel_profile::cycles_to_ms(cycles, clock_hz)));
}

// Writes one labelled line for each fact. Values that need several lines bring their own line
// breaks and indentation, as `line` pads only the label.
void write_table(std::ostream& out, const ostrel_profile::ProfileFacts& info) {
  // The inner braces take the width from the next argument: "clock" gets 17 spaces after it to
  // fill 22 columns.
  auto line = [&out](std::string_view label, const std::string& value) {
    out << fmt::format("{:<{}}{}\n", label, kLabelWidth, value);
  };
  line("clock",
       info.clock_hz == 0 ? "0 Hz (unknown: no milliseconds)" : grouped(info.clock_hz) + " Hz");
  // The tiles without samples are derived: 10 tiles, 7 of them with samples, leave 3. This needs
  // `tiles_with_samples` to be no larger than `tile_count`.
  line("tiles", fmt::format("{}: {} with samples, {} without", grouped(info.tile_count),
                            grouped(info.tiles_with_samples),
                            grouped(info.tile_count - info.tiles_with_samples)));
  std::string kinds;
  for (const auto kind : kKinds) {
    kinds += fmt::format("{}{} {}", kinds.empty() ? "" : ", ", ostrel_package::kind_name(kind),
                         grouped(info.samples_per_kind[static_cast<std::size_t>(kind)]));
  }
  line("samples", fmt::format("{}: {}", grouped(info.sample_count), kinds));
  line("span", cycles_and_ms(info.span_cycles, info.clock_hz));
  line("common origin", "counter value " + grouped(info.origin));
  // The span is tested before the crop: a span of 0 with a crop of 0 would otherwise be reported
  // as kept under a shared clock.
  line("initial entry span",
       info.entry_span == 0 ? "0 cycles: the tiles enter together"
       : info.crop == 0 ? cycles_and_ms(info.entry_span, info.clock_hz) + ", kept (shared clock)"
                        : cycles_and_ms(info.entry_span, info.clock_hz) + ", cropped");
  std::string skews;
  for (const auto& skew : info.largest_entry_skews) {
    skews += fmt::format("{}tile {}: {}", skews.empty() ? "" : ", ", skew.physical_tile,
                         grouped(skew.cycles));
  }
  // The unit is added once, after the whole list, as in "tile 3: 120, tile 7: 95 cycles".
  line("largest entry skews", skews.empty() ? "none (no samples)" : skews + " cycles");
  line("never visible",
       fmt::format("{} of zero length, {} ending at or before the crop point",
                   grouped(info.zero_length_samples), grouped(info.samples_before_crop)));
  // A whole list of 1,472 tiles is no line to read: the first few and how many more.
  std::string wraps;
  for (std::size_t i = 0;
       i < std::min(info.wrapping_tiles.size(), ostrel_profile::kFactsListLength); ++i) {
    wraps += fmt::format("{}{}", wraps.empty() ? "" : ", ", info.wrapping_tiles[i]);
  }
  if (info.wrapping_tiles.size() > ostrel_profile::kFactsListLength) {
    wraps += fmt::format(" and {} more (all of them in JSON)",
                         grouped(info.wrapping_tiles.size() - ostrel_profile::kFactsListLength));
  }
  // The count is that of the whole list, even where only its first tiles are named.
  line("counter wraps", info.wrapping_tiles.empty()
                            ? "none"
                            : plural(info.wrapping_tiles.size(), "tile", "tiles") + ": " + wraps);
  // On a counter that wraps at 2^32, a sample from 100 to 90 reads as a run of 2^32 - 10 cycles,
  // which is past 2^31.
  std::string backward = info.backward_sample_count == 0
                             ? "none"
                             : plural(info.backward_sample_count, "sample", "samples") +
                                   ", read as runs of more than 2^31 cycles (faults?)";
  // Each listed sample gets a line of its own, an empty text padded to the label width putting it
  // under the value column. The total above comes from its own field, not from the length of this
  // list.
  for (const auto& sample : info.backward_samples) {
    backward += fmt::format("\n{:<{}}tile {} sample {}: start {}, end {}", "", kLabelWidth,
                            sample.physical_tile, sample.index, grouped(sample.start_cycle),
                            grouped(sample.end_cycle));
  }
  line("end before start", backward);
  const std::vector<std::string> found = warnings(info.misreadings);
  std::string read_otherwise = found.empty() ? "none" : "";
  // The first warning follows the label on its line and takes no padding; later ones start a new
  // line indented to the value column.
  for (std::size_t i = 0; i < found.size(); ++i) {
    read_otherwise +=
        fmt::format("{}{:<{}}{}", i == 0 ? "" : "\n", "", i == 0 ? 0 : kLabelWidth, found[i]);
  }
  line("warnings", read_otherwise);
}

// One header and one record, so that the facts of many profiles stack into one sheet. The lists
// are cut to what fits a cell: their lengths, and the largest entry skew.
void write_csv(std::ostream& out, const ostrel_profile::ProfileFacts& info) {
  // Names here and values in `row` are matched by position alone: 4 fields, then one for each
  // kind, then 11 more. A column added to one must be added at the same place in the other.
  std::vector<std::string> header{"clock_hz", "tile_count", "tiles_with_samples", "sample_count"};
  for (const auto kind : kKinds) {
    header.push_back(fmt::format("{}_sample_count", ostrel_package::kind_name(kind)));
  }
  header.insert(header.end(),
                {"span_cycles", "span_ms", "origin", "entry_span", "crop",
                 "largest_entry_skew_tile", "largest_entry_skew_cycles", "zero_length_samples",
                 "samples_before_crop", "wrapping_tile_count", "backward_sample_count"});
  write_csv_record(out, header);
  // Numbers are written plainly here, without the table's grouping, so that a spreadsheet reads
  // each as one number.
  std::vector<std::string> row{fmt::format("{}", info.clock_hz), fmt::format("{}", info.tile_count),
                               fmt::format("{}", info.tiles_with_samples),
                               fmt::format("{}", info.sample_count)};
  for (const auto kind : kKinds) {
    row.push_back(fmt::format("{}", info.samples_per_kind[static_cast<std::size_t>(kind)]));
  }
  // With no skews the list is empty and front() must not be called; the two cells stay blank so
  // that later values keep their columns. Otherwise the first entry is taken as the largest.
  const bool skewed = !info.largest_entry_skews.empty();
  row.insert(
      row.end(),
      {fmt::format("{}", info.span_cycles), shortest(info.span_ms), fmt::format("{}", info.origin),
       fmt::format("{}", info.entry_span), fmt::format("{}", info.crop),
       skewed ? fmt::format("{}", info.largest_entry_skews.front().physical_tile) : "",
       skewed ? fmt::format("{}", info.largest_entry_skews.front().cycles) : "",
       fmt::format("{}", info.zero_length_samples), fmt::format("{}", info.samples_before_crop),
       fmt::format("{}", info.wrapping_tiles.size()),
       fmt::format("{}", info.backward_sample_count)});
  write_csv_record(out, row);
}

// Loads the report and works out the facts before any output is opened, so a report that cannot be
// loaded leaves an existing output file as it was.
int run(const InfoCommand& command) {
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::ProfileFacts info =
      ostrel_profile::profile_facts(*table, command.shared_clock);
  // For a named output, an exception thrown in this callback comes back as an error, and a regular
  // file keeps its old contents. On standard output it passes through to main, which reports it.
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "json") {
      written_or_throw(ostrel_io::write_profile_facts(out, info, warnings(info.misreadings),
                                                      ostrel_io::JsonLayout::Indented));
    } else if (command.format == "csv") {
      write_csv(out, info);
    } else {
      write_table(out, info);
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_info_command(CLI::App& app, Runner& runner) {
  // Shared because the parser writes into these fields after this function has returned; the
  // callback below holds a copy of the pointer, which keeps them alive.
  auto command = std::make_shared<InfoCommand>();
  CLI::App* sub = app.add_subcommand(
      "info",
      "What to check before trusting a report: size, time axis, entry skews, samples no query "
      "sees, counters that wrap or run backwards");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  sub->add_flag("--shared-clock", command->shared_clock,
                "The tiles share one clock: keep the initial entry span")
      ->group("Time axis");
  // The formats offered here must match the ones run() tells apart: a new one without a branch
  // there would come out as the table.
  add_output_options(*sub, command->format, command->output, {"table", "json", "csv"});
  // Parsing only stores the work in `runner`; main calls it once the whole command line has been
  // accepted. `runner` is held by reference and must outlive the parsing, while the inner lambda
  // takes its own share of the options.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel info: what to check before trusting a profile.
#include <fmt/format.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <array>
#include <memory>
#include <ostream>

#include "command.h"
#include "info.h"
#include "ostrel_profile/profile_facts.h"
#include "ostrel_profile/timeline.h"
#include "output.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

using ostrel_package::ProfileStepKind;

struct InfoCommand {
  std::string report;
  bool shared_clock = false;
  std::string format;
  std::string output;
};

constexpr std::array kKinds{ProfileStepKind::Exchange, ProfileStepKind::Compute,
                            ProfileStepKind::Synchronization, ProfileStepKind::Idle};

constexpr std::size_t kLabelWidth = 22;

std::string plural(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", grouped(count), count == 1 ? one : many);
}

std::string cycles_and_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  if (clock_hz == 0) return plural(cycles, "cycle", "cycles") + " (clock unknown)";
  return fmt::format("{} ({} ms)", plural(cycles, "cycle", "cycles"),
                     milliseconds(ostrel_profile::cycles_to_ms(cycles, clock_hz)));
}

void write_table(std::ostream& out, const ostrel_profile::ProfileFacts& info) {
  auto line = [&out](std::string_view label, const std::string& value) {
    out << fmt::format("{:<{}}{}\n", label, kLabelWidth, value);
  };
  line("clock",
       info.clock_hz == 0 ? "0 Hz (unknown: no milliseconds)" : grouped(info.clock_hz) + " Hz");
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
  line("initial entry span",
       info.entry_span == 0 ? "0 cycles: the tiles enter together"
       : info.crop == 0 ? cycles_and_ms(info.entry_span, info.clock_hz) + ", kept (shared clock)"
                        : cycles_and_ms(info.entry_span, info.clock_hz) + ", cropped");
  std::string skews;
  for (const auto& skew : info.largest_entry_skews) {
    skews += fmt::format("{}tile {}: {}", skews.empty() ? "" : ", ", skew.physical_tile,
                         grouped(skew.cycles));
  }
  line("largest entry skews", skews.empty() ? "none (no samples)" : skews + " cycles");
  line("never visible",
       fmt::format("{} of zero length, {} ending at or before the crop point",
                   grouped(info.zero_length_samples), grouped(info.samples_before_crop)));
  std::string wraps;
  for (const auto tile : info.wrapping_tiles) {
    wraps += fmt::format("{}{}", wraps.empty() ? "" : ", ", tile);
  }
  line("counter wraps", info.wrapping_tiles.empty()
                            ? "none"
                            : plural(info.wrapping_tiles.size(), "tile", "tiles") + ": " + wraps);
  std::string backward = info.backward_sample_count == 0
                             ? "none"
                             : plural(info.backward_sample_count, "sample", "samples") +
                                   ", read as runs of more than 2^31 cycles (faults?)";
  for (const auto& sample : info.backward_samples) {
    backward += fmt::format("\n{:<{}}tile {} sample {}: start {}, end {}", "", kLabelWidth,
                            sample.physical_tile, sample.index, grouped(sample.start_cycle),
                            grouped(sample.end_cycle));
  }
  line("end before start", backward);
  const std::vector<std::string> found = warnings(info.misreadings);
  std::string read_otherwise = found.empty() ? "none" : "";
  for (std::size_t i = 0; i < found.size(); ++i) {
    read_otherwise +=
        fmt::format("{}{:<{}}{}", i == 0 ? "" : "\n", "", i == 0 ? 0 : kLabelWidth, found[i]);
  }
  line("warnings", read_otherwise);
}

void write_json(std::ostream& out, const ostrel_profile::ProfileFacts& info) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("clock_hz");
  w.Uint64(info.clock_hz);
  w.Key("tile_count");
  w.Uint64(info.tile_count);
  w.Key("tiles_with_samples");
  w.Uint64(info.tiles_with_samples);
  w.Key("sample_count");
  w.Uint64(info.sample_count);
  w.Key("samples_per_kind");
  w.StartObject();
  for (const auto kind : kKinds) {
    const auto name = ostrel_package::kind_name(kind);
    w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    w.Uint64(info.samples_per_kind[static_cast<std::size_t>(kind)]);
  }
  w.EndObject();
  w.Key("span_cycles");
  w.Uint64(info.span_cycles);
  w.Key("span_ms");
  w.Double(info.span_ms);
  w.Key("origin");
  w.Uint(info.origin);
  w.Key("entry_span");
  w.Uint64(info.entry_span);
  w.Key("crop");
  w.Uint64(info.crop);
  w.Key("largest_entry_skews");
  w.StartArray();
  for (const auto& skew : info.largest_entry_skews) {
    w.StartObject();
    w.Key("physical_tile");
    w.Uint(skew.physical_tile);
    w.Key("cycles");
    w.Uint64(skew.cycles);
    w.EndObject();
  }
  w.EndArray();
  w.Key("zero_length_samples");
  w.Uint64(info.zero_length_samples);
  w.Key("samples_before_crop");
  w.Uint64(info.samples_before_crop);
  w.Key("wrapping_tiles");
  w.StartArray();
  for (const auto tile : info.wrapping_tiles) w.Uint(tile);
  w.EndArray();
  w.Key("backward_sample_count");
  w.Uint64(info.backward_sample_count);
  w.Key("backward_samples");
  w.StartArray();
  for (const auto& sample : info.backward_samples) {
    w.StartObject();
    w.Key("physical_tile");
    w.Uint(sample.physical_tile);
    w.Key("index");
    w.Uint64(sample.index);
    w.Key("start_cycle");
    w.Uint(sample.start_cycle);
    w.Key("end_cycle");
    w.Uint(sample.end_cycle);
    w.EndObject();
  }
  w.EndArray();
  const ostrel_profile::Misreadings& misread = info.misreadings;
  w.Key("repeated_tiles");
  w.StartArray();
  for (const auto tile : misread.repeated_tiles) w.Uint(tile);
  w.EndArray();
  w.Key("folding_tiles");
  w.StartArray();
  for (const auto tile : misread.folding_tiles) w.Uint(tile);
  w.EndArray();
  w.Key("kernels_named_as_none");
  w.Uint64(misread.kernels_named_as_none);
  w.Key("values_named_as_missing");
  w.Uint64(misread.values_named_as_missing);
  w.Key("warnings");
  w.StartArray();
  for (const auto& warning : warnings(misread)) {
    w.String(warning.data(), static_cast<rapidjson::SizeType>(warning.size()));
  }
  w.EndArray();
  w.EndObject();
  out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
  out << '\n';
}

int run(const InfoCommand& command) {
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::ProfileFacts info =
      ostrel_profile::profile_facts(*table, command.shared_clock);
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "json") {
      write_json(out, info);
    } else {
      write_table(out, info);
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_info_command(CLI::App& app, Runner& runner) {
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
  add_output_options(*sub, command->format, command->output, {"table", "json"});
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel calibrate: per-kernel cycle statistics of one invocation, for a cost model.
#include <memory>
#include <ostream>

#include "command.h"
#include "option_checks.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/calibration.h"
#include "output.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

// Parsing fills one shared CalibrateCommand, and the subcommand's callback puts a closure over it
// into the caller's runner, so no report is opened until that runner is called. `run` then loads
// the reports in the order given, merges them into one database and writes it as a table or as
// JSON. A failure at any of these steps ends the run with what `refuse` returns.
struct CalibrateCommand {
  std::vector<std::string> reports;
  std::string target;
  std::string build_id;
  std::string format;
  std::string output;
};

void write_table(std::ostream& out, const ostrel_profile::CalibrationDatabase& database) {
  out << "target " << database.target << "  build " << database.build_id << "  clock "
      << grouped(database.clock_hz) << " Hz  schema " << database.schema_version << "\n\n";
  Table table({{"kernel", Table::Align::Left},
               {"dimensions", Table::Align::Left},
               {"samples"},
               {"min"},
               {"median"},
               {"p95"},
               {"max"}});
  for (const auto& measurement : database.measurements) {
    std::string dimensions;
    // Joined as name=value with single spaces: n=4 and m=8 give "n=4 m=8", and a key without
    // dimensions leaves the cell empty.
    for (const auto& [name, value] : measurement.key.dimensions) {
      dimensions += (dimensions.empty() ? "" : " ") + name + "=" + value;
    }
    table.add_row({measurement.key.kernel, std::move(dimensions), grouped(measurement.samples),
                   grouped(measurement.minimum_cycles), grouped(measurement.median_cycles),
                   grouped(measurement.p95_cycles), grouped(measurement.maximum_cycles)});
  }
  // The target line is already out by now, so an empty database still shows its clock and build
  // above this message.
  if (table.empty()) {
    out << "no compute samples with a kernel\n";
  } else {
    table.write(out);
  }
}

int run(const CalibrateCommand& command) {
  std::vector<ostrel_table::ProfileTable> tables;
  tables.reserve(command.reports.size());
  for (const auto& path : command.reports) {
    auto table = load_table(path);
    // The first report that fails to load ends the command, before any output is begun.
    if (!table) return refuse(table.error());
    tables.push_back(std::move(*table));
  }
  const auto database =
      ostrel_profile::calibrate_profiles(tables, command.target, command.build_id);
  // Checked before `write_output` is called, so a refused merge does not touch the output.
  if (!database) return refuse(database.error());
  auto written = write_output(command.output, [&](std::ostream& out) {
    // Any format but "table" is written as JSON.
    if (command.format == "table") {
      write_table(out, *database);
    } else {
      written_or_throw(
          ostrel_io::write_calibration_database(out, *database, ostrel_io::JsonLayout::Indented));
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_calibrate_command(CLI::App& app, Runner& runner) {
  // The options below keep references to these fields and parsing happens after this function
  // returns, so the callback's copy of the pointer must keep them alive.
  auto command = std::make_shared<CalibrateCommand>();
  CLI::App* sub = app.add_subcommand(
      "calibrate",
      "Merge reports taken at one clock into a calibration database of per-kernel cycle "
      "statistics of one invocation");
  sub->add_option("--target", command->target, "Target the profiles were taken on")
      ->check(utf8_text())
      ->required()
      ->option_text("T");
  sub->add_option("--build-id", command->build_id, "Build that was profiled")
      ->check(utf8_text())
      ->required()
      ->option_text("B");
  sub->add_option("REPORT", command->reports, "Profile reports, JSON or binary")->required();
  add_output_options(*sub, command->format, command->output, {"json", "table"});
  // `runner` is held by reference and must outlive parsing; the inner closure holds its own copy
  // of the pointer.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

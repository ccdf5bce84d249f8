// ostrel calibrate: per-kernel cycle statistics of one invocation, for a cost model.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "command.h"
#include "option_checks.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/calibration.h"
#include "output.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

struct CalibrateCommand {
  std::vector<std::string> reports;
  std::string target;
  std::string build_id;
  std::string format;
  std::string output;
};

void write_table(std::ostream& out, const ostrel_profile::CalibrationDatabase& database) {
  out << "target " << visible_text(database.target) << "  build " << visible_text(database.build_id)
      << "  clock " << grouped(database.clock_hz) << " Hz  schema " << database.schema_version
      << "\n\n";
  Table table({{"kernel", Table::Align::Left},
               {"dimensions", Table::Align::Left},
               {"samples"},
               {"min"},
               {"median"},
               {"p95"},
               {"max"}});
  for (const auto& measurement : database.measurements) {
    std::string dimensions;
    for (const auto& [name, value] : measurement.key.dimensions) {
      dimensions += (dimensions.empty() ? "" : " ") + name + "=" + value;
    }
    table.add_row({measurement.key.kernel, std::move(dimensions), grouped(measurement.samples),
                   grouped(measurement.minimum_cycles), grouped(measurement.median_cycles),
                   grouped(measurement.p95_cycles), grouped(measurement.maximum_cycles)});
  }
  if (table.empty()) {
    out << "no compute samples with a kernel\n";
  } else {
    table.write(out);
  }
}

// One record per measurement. Its dimensions are metadata under any names, so each name that
// occurs gets a column of its own, "dimension." and the name, in ascending byte order; a
// measurement without that dimension leaves it empty.
void write_csv(std::ostream& out, const ostrel_profile::CalibrationDatabase& database) {
  std::set<std::string> names;
  for (const auto& measurement : database.measurements) {
    for (const auto& [name, value] : measurement.key.dimensions) names.insert(name);
  }
  std::vector<std::string> header{"target", "build_id", "clock_hz", "kernel"};
  for (const auto& name : names) header.push_back("dimension." + name);
  header.insert(header.end(), {"sample_count", "minimum_cycles", "median_cycles", "p95_cycles",
                               "maximum_cycles"});
  write_csv_record(out, header);
  for (const auto& measurement : database.measurements) {
    std::vector<std::string> row{database.target, database.build_id,
                                 fmt::format("{}", database.clock_hz), measurement.key.kernel};
    for (const auto& name : names) {
      const auto found = measurement.key.dimensions.find(name);
      row.push_back(found == measurement.key.dimensions.end() ? std::string() : found->second);
    }
    row.insert(
        row.end(),
        {fmt::format("{}", measurement.samples), fmt::format("{}", measurement.minimum_cycles),
         fmt::format("{}", measurement.median_cycles), fmt::format("{}", measurement.p95_cycles),
         fmt::format("{}", measurement.maximum_cycles)});
    write_csv_record(out, row);
  }
}

int run(const CalibrateCommand& command) {
  std::vector<ostrel_table::ProfileTable> tables;
  tables.reserve(command.reports.size());
  for (const auto& path : command.reports) {
    auto table = load_table(path);
    if (!table) return refuse(table.error());
    tables.push_back(std::move(*table));
  }
  // The library refuses differing clocks with a fixed text; the files and their clocks say
  // which report is the odd one.
  if (std::ranges::any_of(tables, [&](const ostrel_table::ProfileTable& table) {
        return table.clock_hz() != tables.front().clock_hz();
      })) {
    std::string clocks;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      clocks += fmt::format("{}{} at {} Hz", i == 0 ? "" : ", ",
                            command.reports[i] == "-" ? "standard input" : command.reports[i],
                            grouped(tables[i].clock_hz()));
    }
    return refuse("profile clock frequencies differ, and calibration needs one clock: " + clocks);
  }
  const auto database =
      ostrel_profile::calibrate_profiles(tables, command.target, command.build_id);
  if (!database) return refuse(database.error());
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "table") {
      write_table(out, *database);
    } else if (command.format == "csv") {
      write_csv(out, *database);
    } else {
      written_or_throw(
          ostrel_io::write_calibration_database(out, *database, ostrel_io::JsonLayout::Indented));
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_calibrate_command(CLI::App& app, Runner& runner) {
  auto command = std::make_shared<CalibrateCommand>();
  CLI::App* sub = app.add_subcommand(
      "calibrate",
      "Merge reports taken at one clock into a calibration database of per-kernel cycle "
      "statistics of one invocation");
  sub->footer(
      "Only compute samples that name a kernel count. Each is measured per invocation: a step\n"
      "whose metadata entry \"invocations\" says it ran its kernel N times counts its cycles\n"
      "divided by N, rounded up (no entry, or one that is not a number, counts 1).\n"
      "Samples are grouped by kernel and dimensions: every other metadata entry of the step,\n"
      "name and value, except \"invocations\", \"reason\" and \"value\", which never split a\n"
      "group. Each group gets its sample count and the minimum, median, 95th percentile and\n"
      "maximum cycles of one invocation. All reports must share one clock.\n\n"
      "Example: ostrel calibrate --target ostrel21 --build-id 4f2a9c run1.json run2.json");
  sub->add_option("--target", command->target,
                  "Target the profiles were taken on, written into the database")
      ->check(utf8_text())
      ->required()
      ->option_text("T (required)");
  sub->add_option("--build-id", command->build_id,
                  "Build that was profiled, written into the database")
      ->check(utf8_text())
      ->required()
      ->option_text("B (required)");
  sub->add_option("REPORT", command->reports, "Profile reports, JSON or binary")->required();
  add_output_options(*sub, command->format, command->output, {"json", "table", "csv"});
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel query: groups, summaries and the longest samples of one report.
#include <fmt/format.h>

#include <cstddef>
#include <memory>
#include <ostream>

#include "command.h"
#include "group_columns.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/query.h"
#include "output.h"
#include "parallel_query.h"
#include "query_options.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

// Filled by CLI11 through references to these fields while the command line is parsed, and read
// later by `run`; both happen after `add_query_command` has returned, so the object lives in a
// `shared_ptr`.
struct QueryCommand {
  std::string report;
  QueryOptions query;
  std::string format;
  std::string output;
  std::size_t threads = 0;  // 0: one per core the process may run on
};

// Writes a line about the whole report, the table of groups and, if there are any, the table of
// samples. Numbers go through `grouped` and `milliseconds` for human readers, where `write_csv`
// prints plain values. Cells match headers by position alone, 14 for a group and 8 for a sample,
// so a column added to one list needs its cell at the same place in the other.
void write_table(std::ostream& out, const ostrel_profile::QueryReport& result) {
  out << fmt::format(
      "clock {} Hz   tiles {}   samples {}   matched {}   span {} cycles ({} ms)\n\n",
      grouped(result.clock_hz), grouped(result.tile_count), grouped(result.sample_count),
      grouped(result.matched_sample_count), grouped(result.profile_span_cycles),
      milliseconds(result.profile_span_ms));
  using Align = Table::Align;
  Table groups({{"group", Align::Left},
                {"samples"},
                {"tiles"},
                {"phases"},
                {"phase cycles"},
                {"phase ms"},
                {"work cycles"},
                {"avg tiles"},
                {"mean"},
                {"p50"},
                {"p95"},
                {"max"},
                {"first"},
                {"last"}});
  for (const auto& group : result.groups) {
    groups.add_row(
        {group.name, grouped(group.sample_count), grouped(group.tile_count),
         grouped(group.phase_count), grouped(group.phase_cycles), milliseconds(group.phase_ms),
         grouped(group.work_cycles), grouped(group.average_active_tiles, 2),
         grouped(group.mean_cycles, 1), grouped(group.p50_cycles), grouped(group.p95_cycles),
         grouped(group.maximum_cycles), grouped(group.first_offset), grouped(group.last_offset)});
  }
  if (groups.empty()) {
    out << "no matching samples\n";
  } else {
    groups.write(out);
  }
  // The samples are a second table of their own; without any, its blank line and header are left
  // out too.
  if (result.samples.empty()) return;

  out << '\n';
  Table samples({{"tile"},
                 {"offset"},
                 {"duration"},
                 {"phase/epoch", Align::Left},
                 {"kind", Align::Left},
                 {"kernel", Align::Left},
                 {"operation", Align::Left},
                 {"metadata", Align::Left}});
  for (const auto& sample : result.samples) {
    std::string metadata;
    for (const auto& entry : sample.metadata) {
      // Joins the entries with single spaces: the entries a=1 and b=2 give "a=1 b=2", and a sample
      // without metadata gets an empty cell.
      metadata += fmt::format("{}{}={}", metadata.empty() ? "" : " ", entry.name, entry.value);
    }
    samples.add_row({fmt::format("{}", sample.physical_tile), grouped(sample.offset),
                     grouped(sample.duration), fmt::format("{}/{}", sample.phase, sample.epoch),
                     sample.kind, sample.kernel, sample.operation, std::move(metadata)});
  }
  samples.write(out);
}

// One record per group: its name, its dimensions in columns of their own, then its summary.
void write_csv(std::ostream& out, const ostrel_profile::QueryReport& result,
               ostrel_profile::GroupBy group_by) {
  // Header and rows are built by the same three steps (name, dimensions, summary), and nothing but
  // that order ties a value to its column. A change to one list must be made at the same place in
  // the other.
  std::vector<std::string> header{"name"};
  for (const auto column : dimension_columns(group_by)) header.emplace_back(column);
  header.insert(header.end(),
                {"sample_count", "tile_count", "phase_count", "phase_cycles", "phase_ms",
                 "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles", "p95_cycles",
                 "maximum_cycles", "first_offset", "last_offset"});
  write_csv_record(out, header);
  for (const auto& group : result.groups) {
    std::vector<std::string> row{group.name};
    // `dimension_cells` has to yield one cell per column of `dimension_columns` for the same
    // `group_by`; one more or less would shift each summary value after it. `run` therefore passes
    // the `group_by` of the query that made the groups.
    for (auto& cell : dimension_cells(group_by, group.dimensions)) row.push_back(std::move(cell));
    row.insert(row.end(),
               {fmt::format("{}", group.sample_count), fmt::format("{}", group.tile_count),
                fmt::format("{}", group.phase_count), fmt::format("{}", group.phase_cycles),
                shortest(group.phase_ms), fmt::format("{}", group.work_cycles),
                shortest(group.average_active_tiles), shortest(group.mean_cycles),
                fmt::format("{}", group.p50_cycles), fmt::format("{}", group.p95_cycles),
                fmt::format("{}", group.maximum_cycles), fmt::format("{}", group.first_offset),
                fmt::format("{}", group.last_offset)});
    write_csv_record(out, row);
  }
}

int run(const QueryCommand& command) {
  // A CSV holds one table; a second one after the groups would break every reader of it, and
  // leaving the samples out without a word would lose them.
  if (command.format == "csv" && command.query.sample_limit > 0) {
    // Checked before the report is loaded, so that a wrong combination of options fails at once
    // rather than after a long read.
    refuse(
        "--samples has no CSV form: a CSV holds one table, the groups; use --format json or "
        "table for the samples");
    return kUsage;
  }
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::Query query = to_query(command.query);
  // The answer is complete before `write_output` is called: a report that can't be loaded or a
  // scan that throws leaves the output file untouched.
  const auto result = query_on_threads(*table, query, command.threads);
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "json") {
      // The callback returns nothing, so a failed JSON write has to leave it as an exception;
      // `write_output` then drops the temporary file and keeps the old one.
      written_or_throw(ostrel_io::write_query_report(out, result, ostrel_io::JsonLayout::Indented));
    } else if (command.format == "csv") {
      write_csv(out, result, query.group_by);
    } else {
      write_table(out, result);
    }
  });
  // `refuse` supplies the exit status of a failure, here as for a report that can't be loaded.
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

// Registers the subcommand without running it. When `query` is parsed, its callback stores a
// closure in `runner`, and the work starts when the caller invokes that. The closure holds its own
// share of `command`, while `runner` is captured by reference and must still exist when the
// command line is parsed.
void add_query_command(CLI::App& app, Runner& runner) {
  auto command = std::make_shared<QueryCommand>();
  CLI::App* sub = app.add_subcommand(
      "query", "Filter, group and summarise the samples of a report on the common time axis");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  add_query_options(*sub, command->query);
  add_output_options(*sub, command->format, command->output, {"table", "json", "csv"});
  add_threads_option(*sub, command->threads);
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel diff: what got slower? One query over two reports, the groups joined by name.
#include <fmt/format.h>

#include <array>
#include <map>
#include <memory>
#include <ostream>
#include <utility>

#include "command.h"
#include "group_columns.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/profile_diff.h"
#include "output.h"
#include "parallel_query.h"
#include "query_options.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

using ostrel_profile::Change;
using ostrel_profile::GroupDiff;
using ostrel_profile::Presence;
using ostrel_profile::ProfileDiff;
using ostrel_profile::SortBy;

struct DiffCommand {
  std::string base;
  std::string current;
  QueryOptions query;
  std::string format;
  std::string output;
  std::size_t threads = 0;  // 0: one per core the process may run on
};

// The values of a group, in the order every format lists them.
struct Metric {
  std::string_view field;  // CSV, as the JSON names it
  std::string_view label;  // table
  // A pointer to member, so that one list of metrics picks the value out of any group, for headers
  // and cells alike.
  Change GroupDiff::*change;
};

// The order here is the column order of both the table and the CSV, and the first entry is what
// the table shows in full when no other matches the sort.
constexpr std::array<Metric, 6> kMetrics{{
    {"phase_cycles", "phase cycles", &GroupDiff::phase_cycles},
    {"work_cycles", "work cycles", &GroupDiff::work_cycles},
    {"sample_count", "samples", &GroupDiff::sample_count},
    {"p50_cycles", "p50", &GroupDiff::p50_cycles},
    {"p95_cycles", "p95", &GroupDiff::p95_cycles},
    {"maximum_cycles", "max", &GroupDiff::maximum_cycles},
}};

// Negates in unsigned arithmetic because the smallest 64-bit value has no positive counterpart as
// a signed one. For -5 the cast gives 2^64 - 5, and 0 minus that wraps round to 5, shown as "-5";
// a rise of 5 shows as "+5", and 0 takes no sign.
std::string signed_grouped(std::int64_t value) {
  if (value == 0) return "0";
  const std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  return (value < 0 ? "-" : "+") + grouped(magnitude);
}

// A change may have no ratio; the table then shows a dash, where the CSV leaves the cell empty.
std::string ratio_text(const Change& change) {
  const auto ratio = change.ratio();
  return ratio ? grouped(*ratio, 3) : "-";
}

void write_table(std::ostream& out, const ProfileDiff& diff) {
  auto side = [](const ostrel_profile::QueryReport& report) {
    return fmt::format("{} samples, {} matched, span {} cycles", grouped(report.sample_count),
                       grouped(report.matched_sample_count), grouped(report.profile_span_cycles));
  };
  out << "base: " << side(diff.base) << "\nnew:  " << side(diff.current) << "\n\n";
  // The two summary lines are already out by now, so an empty comparison still tells how many
  // samples each side matched.
  if (diff.groups.empty()) {
    out << "no groups to compare\n";
    return;
  }
  // The value the groups are ordered by in full; the others as ratios, new over base.
  const GroupDiff probe;
  const Metric* shown = &kMetrics[0];
  for (const auto& metric : kMetrics) {
    // `sort_value` returns a reference into the group it is given, so comparing addresses inside
    // `probe` tells which metric the sort uses; the values themselves are never read. This holds
    // only while it refers to a member of that same group and not to a copy.
    if (&(probe.*metric.change) == &sort_value(probe, diff.sort_by)) shown = &metric;
  }
  out << shown->label << " from base to new; the other values as ratios, new over base\n\n";
  using Align = Table::Align;
  std::vector<Table::Column> columns{
      {"group", Align::Left}, {"status", Align::Left}, {"base"}, {"new"}, {"change"}, {"ratio"}};
  for (const auto& metric : kMetrics) {
    // Tells metrics apart by their address in `kMetrics`, so the loop variable must stay a
    // reference: a copy would never equal `shown`, and its column would appear twice. Six fixed
    // columns and the five other metrics make eleven.
    if (&metric != shown) columns.push_back({fmt::format("{} ×", metric.label)});
  }
  Table table(std::move(columns));
  for (const auto& group : diff.groups) {
    const Change& change = group.*shown->change;
    std::vector<std::string> row{group.name,
                                 std::string(status_text(group)),
                                 grouped(change.base),
                                 grouped(change.current),
                                 signed_grouped(change.difference()),
                                 ratio_text(change)};
    // The same order and the same skip as for the headers, so that each ratio falls under its own
    // label.
    for (const auto& metric : kMetrics) {
      if (&metric != shown) row.push_back(ratio_text(group.*metric.change));
    }
    table.add_row(std::move(row));
  }
  table.write(out);
}

// Columns are the name, the dimensions of the grouping, the status and four for each metric:
// grouped by phase, 1 + 2 + 1 + 6 × 4 = 28. Without groups the header is still written.
void write_csv(std::ostream& out, const ProfileDiff& diff, ostrel_profile::GroupBy group_by) {
  std::vector<std::string> header{"name"};
  for (const auto column : dimension_columns(group_by)) header.emplace_back(column);
  header.emplace_back("status");
  for (const auto& metric : kMetrics) {
    for (const char* part : {"base", "new", "change", "ratio"}) {
      header.push_back(fmt::format("{}_{}", metric.field, part));
    }
  }
  write_csv_record(out, header);
  for (const auto& group : diff.groups) {
    std::vector<std::string> row{group.name};
    // The cells are a temporary that lives until the loop ends, so their strings can be moved out.
    for (auto& cell : dimension_cells(group_by, group.dimensions)) row.push_back(std::move(cell));
    row.emplace_back(status_text(group));
    for (const auto& metric : kMetrics) {
      const Change& change = group.*metric.change;
      const auto ratio = change.ratio();
      // Plain digits here, without the grouping or plus sign of the table, so that other programs
      // can read the numbers.
      row.push_back(fmt::format("{}", change.base));
      row.push_back(fmt::format("{}", change.current));
      row.push_back(fmt::format("{}", change.difference()));
      row.push_back(ratio ? shortest(*ratio) : "");
    }
    write_csv_record(out, row);
  }
}

// Loads both reports before any query runs; a refused base ends the command before the new report
// is opened.
int run(const DiffCommand& command) {
  auto base = load_table(command.base);
  if (!base) return refuse(base.error());
  auto current = load_table(command.current);
  if (!current) return refuse(current.error());
  const ostrel_profile::Query query = to_query(command.query);
  // Each side is queried on the threads asked for in turn, then the two joined: what
  // `diff_profiles` gives.
  const ostrel_profile::Query each = ostrel_profile::side_query(query);
  // The sort and the limit come from the full query and are applied to the joined groups: a limit
  // on one side alone could drop a group that the other side keeps. The two queries are arguments
  // of one call, so neither may rely on the other having run first.
  const ProfileDiff diff = ostrel_profile::diff_query_reports(
      query_on_threads(*base, each, command.threads),
      query_on_threads(*current, each, command.threads), query.sort_by, query.limit);
  auto written = write_output(command.output, [&](std::ostream& out) {
    // The option accepts only table, json and csv, so the last branch is the table.
    if (command.format == "json") {
      written_or_throw(ostrel_io::write_profile_diff(out, diff, ostrel_io::JsonLayout::Indented));
    } else if (command.format == "csv") {
      write_csv(out, diff, query.group_by);
    } else {
      write_table(out, diff);
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_diff_command(CLI::App& app, Runner& runner) {
  // Shared with the callback, since parsing fills these fields after this function has returned.
  auto command = std::make_shared<DiffCommand>();
  CLI::App* sub = app.add_subcommand(
      "diff",
      "Compare two reports under one query: each group's phase cycles, work cycles, samples, "
      "p50, p95 and maximum on both sides, the change and the ratio, largest change first");
  sub->add_option("BASE", command->base, "The report to compare against, JSON or binary")
      ->required();
  sub->add_option("NEW", command->current, "The report to compare, JSON or binary")->required();
  add_query_options(*sub, command->query, {.grouping = true, .ordering = true, .samples = false});
  // "table" comes first and so is the default; its presence also brings in `--wide`.
  add_output_options(*sub, command->format, command->output, {"table", "json", "csv"});
  add_threads_option(*sub, command->threads);
  // Parsing only stores the work; the reports are loaded when the runner is called. `runner` is
  // held by reference and must outlive the parse.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

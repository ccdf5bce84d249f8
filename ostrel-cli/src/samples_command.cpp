// ostrel samples: the matched samples themselves, longest or earliest first.
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "option_checks.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/sample_selection.h"
#include "output.h"
#include "query_options.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

using ostrel_profile::SampleGroup;
using ostrel_profile::SampleOrder;
using ostrel_profile::SelectedSample;
using ostrel_table::ProfileTable;

// Texts the `--sort` option accepts, each with the value its transform stores in
// `SamplesCommand::order`.
const std::vector<Choice<SampleOrder>> kOrders{
    {"duration", SampleOrder::Duration},
    {"offset", SampleOrder::Offset},
};

// `run` looks the first `--per` word up here. The option's own check lists the same words
// separately, so a new group has to be added in both places: a word that passes the check but has
// no entry here would leave `selection.per` unset by `run`, while `per_limit` is still filled in.
const std::vector<Choice<SampleGroup>> kGroups{
    {"tile", SampleGroup::Tile},
    {"kernel", SampleGroup::Kernel},
    {"phase", SampleGroup::Phase},
};

constexpr std::uint64_t kDefaultLimit = 20;

// Everything the parser fills in for one invocation. The options are bound to these fields by
// reference, so the object has to stay at one address from `add_samples_command` until `run` has
// read it.
struct SamplesCommand {
  std::string report;
  QueryOptions query;
  SampleOrder order = SampleOrder::Duration;
  // Empty without `--per`; otherwise the group word at index 0 and the count, still as text, at
  // index 1.
  std::vector<std::string> per;  // GROUP N
  std::uint64_t limit = kDefaultLimit;
  bool all = false;
  // Names to show, in column order. Empty means no filter: table and JSON then give every entry,
  // CSV none.
  std::vector<std::string> metadata;
  std::string format;
  std::string output;
};

// Returns the value of the sample's first metadata entry named `name`, if it has one.
std::optional<std::string_view> metadata_value(const ProfileTable& table, std::uint64_t row,
                                               std::string_view name) {
  // A linear scan in stored order, so with duplicate names the earliest wins. An absent name gives
  // nullopt, which differs from an entry whose value is empty, though both callers print an empty
  // cell for either.
  const auto entries = table.metadata(row);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (table.text(entries.names[i]) == name) return table.text(entries.values[i]);
  }
  return std::nullopt;
}

std::string all_metadata(const ProfileTable& table, std::uint64_t row) {
  std::string text;
  const auto entries = table.metadata(row);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Testing `text` for emptiness is enough to place the separator, because each piece holds at
    // least its "=". Entries a=1 and b=2 become "a=1 b=2". Spaces or "=" inside a value are not
    // quoted, so the cell is for reading, not for parsing back.
    text += fmt::format("{}{}={}", text.empty() ? "" : " ", table.text(entries.names[i]),
                        table.text(entries.values[i]));
  }
  return text;
}

void write_table(std::ostream& out, const ProfileTable& table,
                 const ostrel_profile::SelectedSamples& selected, const SamplesCommand& command,
                 const ostrel_profile::Query& query) {
  const auto& samples = selected.samples;
  // Three counts that can all differ: for instance "1,200 of 50,000 samples matched, 20 shown,
  // longest first" when the limit cuts the list.
  std::string header = fmt::format("{} of {} samples matched, {} shown, {} first",
                                   grouped(selected.matched_sample_count),
                                   grouped(table.sample_count()), grouped(samples.size()),
                                   command.order == SampleOrder::Offset ? "earliest" : "longest");
  if (query.window) {
    // An end equal to the default-constructed window's `to` means no upper bound was set, and is
    // worded as "the end" instead of being printed as a number.
    header += fmt::format("; cut to cycles {} to {}", grouped(query.window->from),
                          query.window->to == ostrel_profile::CycleWindow{}.to
                              ? std::string("the end")
                              : grouped(query.window->to));
  }
  out << header << "\n\n";
  if (samples.empty()) {
    out << "no matching samples\n";
    return;
  }
  using Align = Table::Align;
  // Columns without an alignment are right-aligned numbers. The order here must match the order in
  // which `cells` is filled below, as nothing but position ties a cell to its header.
  std::vector<Table::Column> columns{{"tile"},
                                     {"offset"},
                                     {"duration"},
                                     {"phase/epoch", Align::Left},
                                     {"kind", Align::Left},
                                     {"kernel", Align::Left},
                                     {"operation", Align::Left}};
  // One shared column without `--metadata`, else one for each name. The loop over the samples
  // branches on the same condition, and both must agree, or `add_row` would pad or drop cells to
  // fit.
  if (command.metadata.empty()) {
    columns.push_back({"metadata", Align::Left});
  } else {
    for (const auto& name : command.metadata) columns.push_back({name, Align::Left});
  }
  Table rows(std::move(columns));
  const auto& c = table.columns();
  for (const auto& sample : samples) {
    // `sample.row` is the row in the profile table, not the position in the list, so it is what
    // indexes the phase and epoch columns. Phase 3 of epoch 12 shows as "3/12".
    std::vector<std::string> cells{fmt::format("{}", sample.physical_tile),
                                   grouped(sample.placement.offset),
                                   grouped(sample.placement.sample_duration),
                                   fmt::format("{}/{}", c.phase[sample.row], c.epoch[sample.row]),
                                   std::string(ostrel_package::kind_name(table.kind(sample.row))),
                                   std::string(table.kernel(sample.row)),
                                   std::string(table.operation(sample.row))};
    if (command.metadata.empty()) {
      cells.push_back(all_metadata(table, sample.row));
    } else {
      for (const auto& name : command.metadata) {
        // A sample without the entry still gets an empty cell, which keeps later metadata values
        // under their own headers.
        cells.emplace_back(metadata_value(table, sample.row, name).value_or(""));
      }
    }
    rows.add_row(std::move(cells));
  }
  rows.write(out);
}

void write_csv(std::ostream& out, const ProfileTable& table,
               const std::vector<SelectedSample>& samples, const SamplesCommand& command) {
  // Unlike the table, CSV writes numbers without grouping commas, which would force quotes around
  // them, and keeps phase and epoch apart. With no samples the header record is still written.
  std::vector<std::string> header{"physical_tile", "offset", "duration", "phase",
                                  "epoch",         "kind",   "kernel",   "operation"};
  // The prefix keeps a metadata name from clashing with a fixed column: an entry called "kernel"
  // becomes "metadata.kernel".
  for (const auto& name : command.metadata) header.push_back("metadata." + name);
  write_csv_record(out, header);
  const auto& c = table.columns();
  for (const auto& sample : samples) {
    std::vector<std::string> row{fmt::format("{}", sample.physical_tile),
                                 fmt::format("{}", sample.placement.offset),
                                 fmt::format("{}", sample.placement.sample_duration),
                                 fmt::format("{}", c.phase[sample.row]),
                                 fmt::format("{}", c.epoch[sample.row]),
                                 std::string(ostrel_package::kind_name(table.kind(sample.row))),
                                 std::string(table.kernel(sample.row)),
                                 std::string(table.operation(sample.row))};
    for (const auto& name : command.metadata) {
      row.emplace_back(metadata_value(table, sample.row, name).value_or(""));
    }
    write_csv_record(out, row);
  }
}

// The samples as the query report's sample records, so that JSON has one form for a listed
// sample wherever it appears.
ostrel_profile::QueryReport as_report(const ProfileTable& table,
                                      const std::vector<SelectedSample>& samples,
                                      const SamplesCommand& command) {
  ostrel_profile::QueryReport report;
  report.clock_hz = table.clock_hz();
  report.tile_count = table.tile_count();
  report.sample_count = table.sample_count();
  const auto& c = table.columns();
  for (const auto& sample : samples) {
    ostrel_profile::SampleRecord record;
    record.physical_tile = sample.physical_tile;
    record.offset = sample.placement.offset;
    record.duration = sample.placement.sample_duration;
    record.phase = c.phase[sample.row];
    record.epoch = c.epoch[sample.row];
    record.kind = ostrel_package::kind_name(table.kind(sample.row));
    record.operation = table.operation(sample.row);
    record.kernel = table.kernel(sample.row);
    const auto entries = table.metadata(sample.row);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string_view name = table.text(entries.names[i]);
      // With names given, entries under other names are dropped. The rest keep their stored order
      // and duplicates, whereas columns follow the option's order and show the first match. For
      // entries a=1, b=2, a=3 and `--metadata b,a`, JSON lists all three as stored, while the
      // columns read 2 and 1.
      if (!command.metadata.empty() &&
          std::ranges::find(command.metadata, name) == command.metadata.end()) {
        continue;
      }
      record.metadata.push_back({std::string(name), std::string(table.text(entries.values[i]))});
    }
    report.samples.push_back(std::move(record));
  }
  return report;
}

// Builds the selection from the options, loads the report, selects, then writes. Loading comes
// before `write_output`, so a report that cannot be loaded is refused before the output is
// touched.
int run(const SamplesCommand& command) {
  ostrel_profile::SampleSelection selection;
  selection.order = command.order;
  if (!command.per.empty()) {
    for (const auto& choice : kGroups) {
      if (choice.text == command.per[0]) selection.per = choice.value;
    }
    // `stoull` throws on text that is no number or is too large. The option's whole-number check
    // has already turned such text away during parsing.
    selection.per_limit = std::stoull(command.per[1]);
  }
  // With `--all` the overall limit is left as `SampleSelection` sets it. A `--per` count applies
  // all the same, so `--all --per tile 3` still keeps to 3 for each tile.
  if (!command.all) selection.limit = command.limit;
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::Query query = to_query(command.query);
  const auto selected = ostrel_profile::select_samples(*table, query, selection);
  const auto& samples = selected.samples;
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "json") {
      const auto report = as_report(*table, samples, command);
      // The callback returns nothing, so the JSON writer's result is passed to `written_or_throw`
      // instead of being handed back to `write_output`.
      written_or_throw(ostrel_io::write_sample_list(out, report.samples, query.window,
                                                    ostrel_io::JsonLayout::Indented));
    } else if (command.format == "csv") {
      write_csv(out, *table, samples, command);
    } else {
      // Any format text other than "json" and "csv" ends up here. Only this form needs the whole
      // selection, for the matched count in its header.
      write_table(out, *table, selected, command, query);
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_samples_command(CLI::App& app, Runner& runner) {
  // Shared because the options write into it after this function has returned, and the callbacks
  // below keep it alive until the command has run.
  auto command = std::make_shared<SamplesCommand>();
  CLI::App* sub = app.add_subcommand(
      "samples",
      "List the matched samples themselves, longest first (or earliest first), with the filters "
      "and window of query");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  // The shared query options with their grouping, ordering and samples parts switched off; the
  // listing options declared below take over here.
  add_query_options(*sub, command->query, {.grouping = false, .ordering = false, .samples = false});
  sub->add_option("--sort", command->order,
                  "duration: longest first (default); offset: earliest first")
      ->transform(one_of(kOrders))
      ->option_text("duration|offset")
      ->group("Listing");
  // The pointer is kept so that `--all` can exclude this option: giving both is a parse error
  // rather than one silently winning.
  auto* limit =
      sub->add_option("--limit", command->limit,
                      fmt::format("At most this many samples (default {})", kDefaultLimit))
          ->check(whole_number<std::uint64_t>())
          ->option_text("N")
          ->group("Listing");
  sub->add_flag("--all", command->all, "Every matched sample, however many")
      ->excludes(limit)
      ->group("Listing");
  // The two values are of different kinds, so each check is tied to one index. Without the indexes
  // both checks would run on both values, and "tile" would fail as a number.
  sub->add_option("--per", command->per,
                  "At most N samples of each tile, kernel or phase, the first in the order")
      ->expected(2)
      ->allow_extra_args(false)
      ->check(one_of({"tile", "kernel", "phase"}).application_index(0))
      ->check(whole_number<std::uint64_t>().application_index(1))
      ->option_text("tile|kernel|phase N")
      ->group("Listing");
  // One argument for each use of the option, split at commas. Otherwise `--metadata a,b
  // report.json` could take the report path as another name.
  sub->add_option("--metadata", command->metadata,
                  "Show the values of these metadata entries as columns, the first entry of each "
                  "name (comma-separated, repeatable); by default every entry in one column")
      ->delimiter(',')
      ->allow_extra_args(false)
      ->option_text("NAME,...")
      ->group("Listing");
  add_output_options(*sub, command->format, command->output, {"table", "json", "csv"});
  // Parsing only stores the work in `runner`, and only when this subcommand was given. `runner` is
  // captured by reference, so it must outlive the parse.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

// ostrel roles: exchange role accounting of every matched sample, summed per group and in total.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "command.h"
#include "group_columns.h"
#include "option_checks.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/role_groups.h"
#include "output.h"
#include "parallel_query.h"
#include "query_options.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

using ostrel_profile::RoleGroup;

// How the cycles of a window are shown: the five overlapping counts of the accounting, or their
// split into five parts that add up to the window.
enum class Breakdown : std::uint8_t { Overlapping = 0, Exclusive = 1 };

// One column of role cycles: its header in tables, its field in CSV, and its value of a group.
struct RoleColumn {
  // `header` is text for people and may hold spaces, as in "partner busy". `field` names the CSV
  // column and its "_share" twin, and with hyphens for underscores it is also the key that
  // `--sort` takes, so renaming a field changes both the CSV and the command line.
  std::string_view header;
  std::string_view field;
  // A plain function pointer, to which a lambda converts only while it captures nothing; this lets
  // the column tables be `constexpr`.
  std::uint64_t (*value)(const RoleGroup&);
};

constexpr std::array<RoleColumn, 5> kOverlapping{{
    {"send", "send", [](const RoleGroup& g) { return g.cycles.send(); }},
    {"receive", "receive", [](const RoleGroup& g) { return g.cycles.receive(); }},
    {"simultaneous", "simultaneous", [](const RoleGroup& g) { return g.cycles.simultaneous(); }},
    {"partner busy", "partner_busy", [](const RoleGroup& g) { return g.cycles.partner_busy(); }},
    {"idle", "idle", [](const RoleGroup& g) { return g.cycles.idle(); }},
}};

// Works out all five parts on each call, though each column of `kExclusive` keeps just one of
// them. Nothing is cached in the group.
ostrel_profile::ExclusiveRoleCycles split(const RoleGroup& group) {
  return ostrel_profile::exclusive_role_cycles(group.cycles, group.window_cycles);
}

constexpr std::array<RoleColumn, 5> kExclusive{{
    {"send only", "send_only", [](const RoleGroup& g) { return split(g).send_only; }},
    {"receive only", "receive_only", [](const RoleGroup& g) { return split(g).receive_only; }},
    {"send and receive", "send_and_receive",
     [](const RoleGroup& g) { return split(g).send_and_receive; }},
    {"partner busy only", "partner_busy_only",
     [](const RoleGroup& g) { return split(g).partner_busy_only; }},
    {"idle", "idle", [](const RoleGroup& g) { return split(g).idle; }},
}};

// The names accepted by `--breakdown` and their values; `columns_of` turns the value into a set of
// columns.
const std::vector<Choice<Breakdown>> kBreakdowns{
    {"overlapping", Breakdown::Overlapping},
    {"exclusive", Breakdown::Exclusive},
};

// The orders of the groups: by name, or by a count, largest first.
const std::vector<std::string> kSorts{
    "window",           "samples",          "name", "send",      "receive",
    "simultaneous",     "partner-busy",     "idle", "send-only", "receive-only",
    "send-and-receive", "partner-busy-only"};

struct RolesCommand {
  std::string report;
  QueryOptions query;
  Breakdown breakdown = Breakdown::Overlapping;
  std::string sort = "window";
  std::optional<std::uint64_t> limit;
  std::string format;
  std::string output;
  std::size_t threads = 0;  // 0: one per core the process may run on
};

// Looks a sort key up among the columns of both breakdowns, whichever one is shown, so groups can
// be ordered by "send-only" while the overlapping counts are printed. Underscores become hyphens
// before the comparison: the field "partner_busy" answers to "partner-busy". The key "idle" is in
// both sets and is taken from `kOverlapping`, which is searched first.
std::uint64_t sort_value(const RoleGroup& group, std::string_view sort) {
  if (sort == "window") return group.window_cycles;
  if (sort == "samples") return group.sample_count;
  for (const auto* columns : {&kOverlapping, &kExclusive}) {
    for (const RoleColumn& column : *columns) {
      std::string key(column.field);
      std::ranges::replace(key, '_', '-');
      if (key == sort) return column.value(group);
    }
  }
  // Not reached for a key of `kSorts`: each one but "name" is matched above, and `order` handles
  // "name" without calling this. A key added to `kSorts` alone would end here and leave the groups
  // in their incoming order.
  return 0;
}

// Orders the groups as `--sort` asks, ties by name, and keeps the first `limit`.
void order(std::vector<RoleGroup>& groups, std::string_view sort,
           std::optional<std::uint64_t> limit) {
  // Nothing is sorted for "name", so the groups must arrive in name order. The stable sort relies
  // on the same order to settle ties: equal counts stay as they came.
  if (sort != "name") {
    std::ranges::stable_sort(groups, [&](const RoleGroup& left, const RoleGroup& right) {
      return sort_value(left, sort) > sort_value(right, sort);
    });
  }
  // Cuts after sorting, so the largest groups are the ones kept. The total is held apart from this
  // list and still covers the groups dropped here.
  if (limit && *limit < groups.size()) groups.resize(*limit);
}

const std::array<RoleColumn, 5>& columns_of(Breakdown breakdown) {
  return breakdown == Breakdown::Exclusive ? kExclusive : kOverlapping;
}

// An empty window has no meaningful share and shows "-" instead of a division by zero. Otherwise
// one decimal is kept: 1 of 3 gives "33.3%".
std::string percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return "-";
  return fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

void write_table(std::ostream& out, const std::vector<RoleGroup>& groups, const RoleGroup& total,
                 const RolesCommand& command, const ostrel_profile::Query& query) {
  // Tells the reader what the counts were taken over. A window whose `to` still has the default of
  // `CycleWindow` has no upper bound, so "the end" is printed in place of that number.
  const std::string over =
      query.window
          ? fmt::format(
                "the part of each step's exchange window within cycles {} to {} "
                "of the common axis",
                grouped(query.window->from),
                query.window->to == ostrel_profile::CycleWindow{}.to ? std::string("the end")
                                                                     : grouped(query.window->to))
          : std::string("each step's exchange window");
  out << fmt::format("exchange roles of {} matched samples, counted over {}\n",
                     grouped(total.sample_count), over);
  if (command.breakdown == Breakdown::Exclusive) {
    out << "send only, receive only, send and receive, partner busy only and idle add up to the "
           "window; % of each group's window\n\n";
  } else {
    out << "send, receive, simultaneous and partner busy overlap: a cycle of several roles counts "
           "in each, and only idle excludes the others (--breakdown exclusive splits them); % of "
           "each group's window\n\n";
  }
  // Returns before the footer is built, so an empty list prints no total row.
  if (groups.empty()) {
    out << "no matching samples\n";
    return;
  }
  const auto& columns = columns_of(command.breakdown);
  // Three fixed columns, then a count and its percentage for each of the five roles, 13 in all;
  // `add` below must push its cells in the same order.
  std::vector<Table::Column> header{{"group", Table::Align::Left}, {"samples"}, {"window"}};
  for (const RoleColumn& column : columns) {
    header.push_back({std::string(column.header)});
    header.push_back({"%"});
  }
  Table table(std::move(header));
  auto add = [&](const RoleGroup& row) {
    std::vector<std::string> cells{row.name, grouped(row.sample_count), grouped(row.window_cycles)};
    for (const RoleColumn& column : columns) {
      cells.push_back(grouped(column.value(row)));
      cells.push_back(percent(column.value(row), row.window_cycles));
    }
    table.add_row(std::move(cells));
  };
  for (const auto& group : groups) add(group);
  // The total goes in as an ordinary last row, so that the column widths allow for its numbers,
  // which may be the longest.
  add(total);
  // The total is a footer: the rule under the header is repeated above it.
  std::ostringstream text;
  // The table is rendered to text first, because the rule's width is known only once all rows are
  // laid out.
  table.write(text);
  const std::string written = text.str();
  const std::size_t rule_start = written.find('\n') + 1;
  const std::string rule =
      written.substr(rule_start, written.find('\n', rule_start) + 1 - rule_start);
  // Starts the search at `size() - 2` to step over the final line end and find the one before the
  // total. For "h\n-\na\nT\n" (8 characters) the rule is "-\n" from index 2, the search from 6
  // finds index 5, and the last line starts at 6, which gives "h\n-\na\n-\nT\n".
  const std::size_t last_line = written.rfind('\n', written.size() - 2) + 1;
  out << written.substr(0, last_line) << rule << written.substr(last_line);
}

// Writes one record per group and no total, so a reader can sum a column without counting
// everything twice.
void write_csv(std::ostream& out, const std::vector<RoleGroup>& groups, Breakdown breakdown,
               ostrel_profile::GroupBy group_by) {
  const auto& columns = columns_of(breakdown);
  std::vector<std::string> header{"name"};
  for (const auto column : dimension_columns(group_by)) header.emplace_back(column);
  header.insert(header.end(), {"sample_count", "window_cycles"});
  for (const RoleColumn& column : columns) header.emplace_back(column.field);
  // The shares follow after all the counts rather than beside them; the two loops over `columns`
  // in each row keep to that order.
  for (const RoleColumn& column : columns) header.push_back(fmt::format("{}_share", column.field));
  write_csv_record(out, header);
  for (const auto& group : groups) {
    std::vector<std::string> row{group.name};
    for (auto& cell : dimension_cells(group_by, group.dimensions)) row.push_back(std::move(cell));
    row.insert(row.end(),
               {fmt::format("{}", group.sample_count), fmt::format("{}", group.window_cycles)});
    for (const RoleColumn& column : columns) row.push_back(fmt::format("{}", column.value(group)));
    for (const RoleColumn& column : columns) {
      // A share is a fraction here, not the percentage of the table: 25 cycles of a window of 200
      // give 0.125. With an empty window the cell stays blank, which keeps the record at its full
      // length.
      row.push_back(group.window_cycles == 0 ? std::string()
                                             : shortest(static_cast<double>(column.value(group)) /
                                                        static_cast<double>(group.window_cycles)));
    }
    write_csv_record(out, row);
  }
}

int run(const RolesCommand& command) {
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::Query query = to_query(command.query);
  // Not const, because `order` sorts and cuts the groups in place. That happens before the format
  // is chosen, so all three formats show the same groups in the same order.
  auto result = roles_on_threads(*table, query, command.threads);
  order(result.groups, command.sort, command.limit);
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "json") {
      written_or_throw(ostrel_io::write_role_totals(out, result.groups, result.total, query.window,
                                                    ostrel_io::JsonLayout::Indented));
    } else if (command.format == "csv") {
      write_csv(out, result.groups, command.breakdown, query.group_by);
    } else {
      write_table(out, result.groups, result.total, command, query);
    }
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_roles_command(CLI::App& app, Runner& runner) {
  auto command = std::make_shared<RolesCommand>();
  CLI::App* sub = app.add_subcommand(
      "roles",
      "Exchange role cycles (send, receive, both, partner busy, idle) of the matched samples, "
      "per group and in total; each step's window is its exchange_event_cycles from the step's "
      "start, cut to --from and --to");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  // Exchanges have no kernel: by kernel, every exchange would fall in one group.
  command->query.group_by = ostrel_profile::GroupBy::Operation;
  // Ordering is switched off because `--sort` and `--limit` are defined below with this command's
  // own keys, and CLI11 refuses to add an option name twice. Samples are off since the answer
  // holds groups alone.
  add_query_options(*sub, command->query, {.grouping = true, .ordering = false, .samples = false});
  sub->add_option("--breakdown", command->breakdown,
                  "overlapping (default): send, receive, simultaneous, partner busy and idle, "
                  "where a cycle may count in several; exclusive: send only, receive only, send "
                  "and receive, partner busy only and idle, which add up to the window")
      ->transform(one_of(kBreakdowns))
      ->option_text("overlapping|exclusive")
      ->group("Grouping");
  // `check` only tests the text and leaves it a string, which `sort_value` later compares with the
  // column fields; `--breakdown` uses `transform` because its text has to become an enum value.
  sub->add_option("--sort", command->sort,
                  "Order groups by this, largest first, or by name (default window)")
      ->check(one_of(kSorts))
      ->option_text(choice_text(kSorts))
      ->group("Grouping");
  // Left out, the optional stays empty and `order` keeps every group.
  sub->add_option("--limit", command->limit, "At most this many groups, after ordering")
      ->check(whole_number<std::uint64_t>())
      ->option_text("N")
      ->group("Grouping");
  add_output_options(*sub, command->format, command->output, {"table", "json", "csv"});
  add_threads_option(*sub, command->threads);
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

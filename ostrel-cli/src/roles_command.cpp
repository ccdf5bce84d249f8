// ostrel roles: exchange role accounting of every matched sample, summed per group and in total.
#include <fmt/format.h>

#include <map>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "command.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/grouping.h"
#include "ostrel_profile/query.h"
#include "output.h"
#include "query_options.h"
#include "text_format.h"

namespace ostrel_cli {

namespace {

using ostrel_profile::ExchangeRoleCycles;

struct RolesCommand {
  std::string report;
  QueryOptions query;
  std::string format;
  std::string output;
};

// Adds role by role. The results are passed by position, so their order must match what
// ExchangeRoleCycles takes.
ExchangeRoleCycles operator+(const ExchangeRoleCycles& left, const ExchangeRoleCycles& right) {
  return {left.send() + right.send(), left.receive() + right.receive(),
          left.simultaneous() + right.simultaneous(), left.partner_busy() + right.partner_busy(),
          left.idle() + right.idle()};
}

void write_table(std::ostream& out, const std::vector<ostrel_io::RoleTotals>& groups,
                 const ostrel_io::RoleTotals& total) {
  Table table({{"group", Table::Align::Left},
               {"samples"},
               {"send"},
               {"receive"},
               {"simultaneous"},
               {"partner busy"},
               {"idle"}});
  // Groups and total go through the same lambda, so the cells of both stay in step with the
  // headings. Without groups, the table still has its total row.
  auto add = [&](const ostrel_io::RoleTotals& row) {
    table.add_row({row.name, grouped(row.samples), grouped(row.cycles.send()),
                   grouped(row.cycles.receive()), grouped(row.cycles.simultaneous()),
                   grouped(row.cycles.partner_busy()), grouped(row.cycles.idle())});
  };
  for (const auto& group : groups) add(group);
  add(total);
  table.write(out);
}

// The total is an ordinary last record named "total". A program that sums a column has to leave it
// out, and should go by its position, since a group may bear the same name.
void write_csv(std::ostream& out, const std::vector<ostrel_io::RoleTotals>& groups,
               const ostrel_io::RoleTotals& total) {
  write_csv_record(out,
                   {"name", "samples", "send", "receive", "simultaneous", "partner_busy", "idle"});
  auto add = [&](const ostrel_io::RoleTotals& row) {
    write_csv_record(
        out, {row.name, fmt::format("{}", row.samples), fmt::format("{}", row.cycles.send()),
              fmt::format("{}", row.cycles.receive()), fmt::format("{}", row.cycles.simultaneous()),
              fmt::format("{}", row.cycles.partner_busy()), fmt::format("{}", row.cycles.idle())});
  };
  for (const auto& group : groups) add(group);
  add(total);
}

// Returns what decides the group of sample `row` under `query.group_by`: samples with equal
// values share a group name, so the name is worked out once per value, not once per sample.
std::uint64_t group_value(const ostrel_table::ProfileTable& table,
                          const ostrel_profile::Query& query, std::size_t tile, std::uint64_t row) {
  const auto& columns = table.columns();
  // Values can be compared only under one grouping, which holds because a run uses a single query
  // throughout.
  switch (query.group_by) {
    case ostrel_profile::GroupBy::Kind:
      return columns.kind[row];
    case ostrel_profile::GroupBy::Kernel:
      return columns.kernel[row];
    case ostrel_profile::GroupBy::Operation:
      return columns.operation[row];
    case ostrel_profile::GroupBy::Phase:
      // The phase fills the upper 32 bits and the epoch the lower: phase 2, epoch 5 gives 2 *
      // 4294967296 + 5 = 8589934597. The phase is widened first, as shifting a 32-bit number by 32
      // is undefined.
      return std::uint64_t{columns.phase[row]} << 32 | columns.epoch[row];
    case ostrel_profile::GroupBy::Tile:
      // The physical number is used, not the index `tile`, in line with what group_name receives.
      return table.physical_tile(tile);
    case ostrel_profile::GroupBy::Metadata:
      // This identifies the sample's metadata list, not the value under the chosen key. Different
      // lists can therefore lead to the same group name, which run merges.
      return columns.metadata_list[row];
  }
  // Reached only by a value without a case above. A new grouping that is not added there would put
  // all samples into one group, named after the first of them.
  return 0;
}

int run(const RolesCommand& command) {
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  const ostrel_profile::Query query = to_query(command.query);

  // Two maps work together: by_group owns the totals under their names, and by_value leads from a
  // group value straight to them. The pointers stay valid because a std::map does not move its
  // elements when others are added. Its order also puts the groups in the output by name, and
  // std::less<> permits a lookup by string_view.
  std::map<std::string, ostrel_io::RoleTotals, std::less<>> by_group;
  std::unordered_map<std::uint64_t, ostrel_io::RoleTotals*> by_value;
  ostrel_io::RoleTotals total;
  total.name = "total";
  ostrel_profile::GroupNameBuffer scratch;
  ostrel_profile::visit_matches(*table, query, [&](std::size_t tile, std::uint64_t row, auto) {
    const auto cycles = ostrel_profile::sample_role_cycles(*table, row);
    // A new value enters with a null pointer, which is filled below before it is followed. For a
    // known value this one lookup replaces making a sample record and a name.
    auto [known, added] = by_value.try_emplace(group_value(*table, query, tile, row));
    if (added) {
      // The first sample of its value names the group; a record of it is made for that alone.
      const ostrel_package::CycleSample first = table->sample(row);
      const std::string_view name =
          ostrel_profile::group_name(query, table->physical_tile(tile), first, scratch);
      // The name may exist already under another value, in which case both values share its
      // totals. The name is copied into a string only when the group is new.
      auto group = by_group.find(name);
      if (group == by_group.end()) {
        group = by_group.try_emplace(std::string(name)).first;
        group->second.name = name;
      }
      known->second = &group->second;
    }
    // Each matched sample is added to exactly one group and once to the total, so the groups sum
    // up to the total.
    ostrel_io::RoleTotals& group = *known->second;
    group.samples += 1;
    group.cycles = group.cycles + cycles;
    total.samples += 1;
    total.cycles = total.cycles + cycles;
  });
  std::vector<ostrel_io::RoleTotals> groups;
  groups.reserve(by_group.size());
  // Moving empties the totals that by_value points to, so neither map is of use after this loop.
  for (auto& [name, totals] : by_group) groups.push_back(std::move(totals));

  // The sums are complete before the output is opened; the callback only formats them.
  auto written = write_output(command.output, [&](std::ostream& out) {
    if (command.format == "json") {
      written_or_throw(
          ostrel_io::write_role_totals(out, groups, total, ostrel_io::JsonLayout::Indented));
    } else if (command.format == "csv") {
      write_csv(out, groups, total);
    } else {
      write_table(out, groups, total);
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
      "per group and in total; each step's window is its exchange_event_cycles");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  // Sorting, limiting and listing samples are not offered, because run puts the groups in name
  // order and reads none of those query fields itself.
  add_query_options(*sub, command->query, {.grouping = true, .ordering = false, .samples = false});
  add_output_options(*sub, command->format, command->output, {"table", "json", "csv"});
  // The shared pointer is copied into the stored runner, so the parsed options outlive this
  // function and are there when the command runs.
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

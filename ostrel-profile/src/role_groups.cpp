#include "ostrel_profile/role_groups.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "group_naming.h"
#include "matching.h"
#include "ostrel_profile/grouping.h"
#include "ostrel_profile/phase_key.h"
#include "ostrel_profile/query.h"
#include "ostrel_table/table_builder.h"
#include "table_matching.h"

namespace ostrel_profile {

namespace {

using ostrel_table::ProfileTable;

ExchangeRoleCycles plus(const ExchangeRoleCycles& left, const ExchangeRoleCycles& right) noexcept {
  return {left.send() + right.send(), left.receive() + right.receive(),
          left.simultaneous() + right.simultaneous(), left.partner_busy() + right.partner_busy(),
          left.idle() + right.idle()};
}

void add(RoleGroup& group, const RoleGroup& part) noexcept {
  group.sample_count += part.sample_count;
  group.window_cycles += part.window_cycles;
  group.cycles = plus(group.cycles, part.cycles);
}

// What decides a sample's group, as a number: samples with equal keys share a name, so the name
// is worked out once per key rather than once per sample.
std::uint64_t group_value(const ProfileTable& table, const Query& query, std::size_t tile,
                          std::uint64_t row) noexcept {
  const auto& columns = table.columns();
  switch (query.group_by) {
    case GroupBy::Kind:
      return columns.kind[row];
    case GroupBy::Kernel:
      return columns.kernel[row];
    case GroupBy::Operation:
      return columns.operation[row];
    case GroupBy::Phase:
      return phase_epoch_key(columns.phase[row], columns.epoch[row]);
    case GroupBy::Tile:
      return table.physical_tile(tile);
    case GroupBy::Metadata:
      return columns.metadata_list[row];
  }
  return 0;
}

std::string name_of(const ProfileTable& table, const Query& query, std::size_t tile,
                    std::uint64_t row) {
  const detail::GroupFields fields = detail::table_group_fields(table, query, row);
  GroupNameBuffer scratch;
  return std::string(detail::name_of_group(query, table.physical_tile(tile), fields, scratch));
}

// Returns `cycle` of the common axis as a cycle of a step that starts at `start` on it: 0 for a
// cycle before the step, and the largest u64 where the sum would not fit.
std::uint64_t step_cycle(std::uint64_t cycle, std::int64_t start) noexcept {
  if (start < 0) {
    const auto before = static_cast<std::uint64_t>(-start);
    return cycle > std::numeric_limits<std::uint64_t>::max() - before
               ? std::numeric_limits<std::uint64_t>::max()
               : cycle + before;
  }
  const auto from = static_cast<std::uint64_t>(start);
  return cycle > from ? cycle - from : 0;
}

}  // namespace

ExclusiveRoleCycles exclusive_role_cycles(const ExchangeRoleCycles& cycles,
                                          std::uint64_t window_cycles) noexcept {
  ExclusiveRoleCycles split;
  split.send_and_receive = cycles.simultaneous();
  split.send_only = cycles.send() - std::min(cycles.send(), cycles.simultaneous());
  split.receive_only = cycles.receive() - std::min(cycles.receive(), cycles.simultaneous());
  split.idle = cycles.idle();
  // What is neither idle nor a send or receive of the tile's own can only be the partner's.
  const std::uint64_t accounted =
      split.send_only + split.receive_only + split.send_and_receive + split.idle;
  split.partner_busy_only = window_cycles - std::min(window_cycles, accounted);
  return split;
}

RoleGroups role_groups(const ProfileTable& table, const Query& query) {
  return role_groups(table, query, 0, table.tile_count());
}

RoleGroups role_groups(const ProfileTable& table, const Query& query, std::size_t first_tile,
                       std::size_t end_tile) {
  struct Keyed {
    RoleGroup totals;
    std::size_t tile = 0;
    std::uint64_t row = 0;
  };
  const TimeAxis axis = time_axis(table, query.shared_clock);
  const auto& columns = table.columns();
  std::unordered_map<std::uint64_t, Keyed> by_key;
  // A tile's neighbouring samples mostly share their group, whose totals then need no lookup.
  std::uint64_t last_key = 0;
  Keyed* last = nullptr;
  detail::for_each_table_match(
      table, query, first_tile, end_tile,
      [&](std::size_t tile, std::uint64_t row, const SamplePlacement&) {
        std::uint64_t from = 0;
        std::uint64_t to = columns.exchange_event_cycles[row];
        if (query.window) {
          // The query's window in the step's own cycles, counted from where it starts on the axis.
          const std::int64_t start = axis_start(columns.start_cycle[row], axis);
          from = std::min(step_cycle(query.window->from, start), to);
          to = std::max(from, std::min(step_cycle(query.window->to, start), to));
        }
        const std::uint64_t key = group_value(table, query, tile, row);
        if (last == nullptr || key != last_key) {
          auto [keyed, added] = by_key.try_emplace(key);
          if (added) {
            keyed->second.tile = tile;
            keyed->second.row = row;
          }
          // Elements of an unordered map stay where they are as others are added.
          last = &keyed->second;
          last_key = key;
        }
        RoleGroup& totals = last->totals;
        totals.sample_count += 1;
        totals.window_cycles += to - from;
        totals.cycles = plus(totals.cycles, sample_role_cycles(table, row, from, to));
      });

  std::map<std::string, RoleGroup, std::less<>> by_name;
  RoleGroups result;
  result.total.name = "total";
  for (const auto& [key, keyed] : by_key) {
    std::string name = name_of(table, query, keyed.tile, keyed.row);
    auto [named, fresh] = by_name.try_emplace(name);
    RoleGroup& group = named->second;
    if (fresh) {
      group.dimensions =
          group_key(query, table.physical_tile(keyed.tile), table.sample(keyed.row)).second;
    }
    group.name = std::move(name);
    add(group, keyed.totals);
    add(result.total, keyed.totals);
  }
  result.groups.reserve(by_name.size());
  for (auto& [name, group] : by_name) result.groups.push_back(std::move(group));
  return result;
}

void merge_role_groups(RoleGroups& into, RoleGroups&& later) {
  std::vector<RoleGroup> merged;
  merged.reserve(std::max(into.groups.size(), later.groups.size()));
  auto left = into.groups.begin();
  auto right = later.groups.begin();
  while (left != into.groups.end() || right != later.groups.end()) {
    if (right == later.groups.end() || (left != into.groups.end() && left->name < right->name)) {
      merged.push_back(std::move(*left++));
    } else if (left == into.groups.end() || right->name < left->name) {
      merged.push_back(std::move(*right++));
    } else {
      add(*left, *right++);
      merged.push_back(std::move(*left++));
    }
  }
  into.groups = std::move(merged);
  add(into.total, later.total);
}

RoleGroups role_groups(const ostrel_package::ProfileReport& report, const Query& query) {
  return role_groups(ostrel_table::table_from_report(report), query);
}

}  // namespace ostrel_profile

/*
 * Sums exchange role cycles per group in two stages, so that names are built per key and not per
 * sample. The first stage visits the matching samples and adds them up under a numeric key,
 * keeping one sample's position for each key. The second turns each key into a name through that
 * sample and merges keys whose names are equal. Both stages add with the `operator+` defined here.
 */
#include "role_groups.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/grouping.h"
#include "ostrel_profile/query.h"

namespace ostrel_python {

namespace {

using ostrel_profile::ExchangeRoleCycles;
using ostrel_profile::GroupBy;
using ostrel_table::ProfileTable;

// The sums are passed by position, so their order must stay that of the constructor's parameters.
ExchangeRoleCycles operator+(const ExchangeRoleCycles& left, const ExchangeRoleCycles& right) {
  return {left.send() + right.send(), left.receive() + right.receive(),
          left.simultaneous() + right.simultaneous(), left.partner_busy() + right.partner_busy(),
          left.idle() + right.idle()};
}

// What decides a sample's group, as a number: the name is worked out once per distinct key.
std::uint64_t group_key(const ProfileTable& table, const ostrel_profile::Query& query,
                        std::size_t tile, std::uint64_t row) noexcept {
  const auto& columns = table.columns();
  switch (query.group_by) {
    case GroupBy::Kind:
      return columns.kind[row];
    case GroupBy::Kernel:
      return columns.kernel[row];
    case GroupBy::Operation:
      return columns.operation[row];
    case GroupBy::Phase:
      // Phase and epoch share one key: phase 2 with epoch 5 gives 2 * 2^32 + 5 = 8589934597. The
      // phase is widened first because shifting a 32-bit value by 32 is undefined, and keys stay
      // distinct while the epoch fits in 32 bits.
      return std::uint64_t{columns.phase[row]} << 32 | columns.epoch[row];
    case GroupBy::Tile:
      return table.physical_tile(tile);
    case GroupBy::Metadata:
      return columns.metadata_list[row];
  }
  return 0;
}

// The name the query gives the group of a sample with this key; a sample stands in for the
// key's samples, all of which have the same fields that the grouping reads.
std::string group_name(const ProfileTable& table, const ostrel_profile::Query& query,
                       std::size_t tile, std::uint64_t row) {
  ostrel_package::CycleSample sample;
  const auto& columns = table.columns();
  // These three are set for every grouping; kernel, operation and metadata are filled only in the
  // case that groups by them.
  sample.step.kind = table.kind(row);
  sample.step.phase = columns.phase[row];
  sample.step.epoch = columns.epoch[row];
  switch (query.group_by) {
    case GroupBy::Kernel:
      sample.step.kernel = table.kernel(row);
      break;
    case GroupBy::Operation:
      sample.step.operation = table.operation(row);
      break;
    case GroupBy::Metadata: {
      const ostrel_table::MetadataIds entries = table.metadata(row);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        sample.step.metadata.push_back({std::string(table.text(entries.names[i])),
                                        std::string(table.text(entries.values[i]))});
      }
      break;
    }
    default:
      break;
  }
  // The name is copied into its own string before the scratch buffer and the sample go out of
  // scope.
  ostrel_profile::GroupNameBuffer scratch;
  return std::string(ostrel_profile::group_name(query, table.physical_tile(tile), sample, scratch));
}

}  // namespace

RoleGroups role_groups(const ProfileTable& table, const ostrel_profile::Query& query) {
  struct Keyed {
    std::uint64_t samples = 0;
    ExchangeRoleCycles cycles;
    std::size_t tile = 0;
    std::uint64_t row = 0;
  };
  std::unordered_map<std::uint64_t, Keyed> by_key;
  ostrel_profile::visit_matches(table, query, [&](std::size_t tile, std::uint64_t row, auto) {
    const auto cycles = ostrel_profile::sample_role_cycles(table, row);
    auto [keyed, added] = by_key.try_emplace(group_key(table, query, tile, row));
    // Only the first sample of a key is remembered. Row 0 is a valid row, so `added` has to tell a
    // new key from a known one.
    if (added) {
      keyed->second.tile = tile;
      keyed->second.row = row;
    }
    keyed->second.samples += 1;
    keyed->second.cycles = keyed->second.cycles + cycles;
  });

  // Different keys can share a name: if two metadata lists with 2 and 4 samples are both named
  // "a", one group of 6 results. The ordered map also sorts the groups, since `by_key` iterates in
  // no fixed order.
  std::map<std::string, ostrel_io::RoleTotals, std::less<>> by_name;
  RoleGroups result;
  result.total.name = "total";
  for (const auto& [key, keyed] : by_key) {
    std::string name = group_name(table, query, keyed.tile, keyed.row);
    // The lookup copies `name` into the map key, so it must come before the move.
    auto& totals = by_name[name];
    totals.name = std::move(name);
    totals.samples += keyed.samples;
    totals.cycles = totals.cycles + keyed.cycles;
    result.total.samples += keyed.samples;
    result.total.cycles = result.total.cycles + keyed.cycles;
  }
  result.groups.reserve(by_name.size());
  for (auto& [name, totals] : by_name) result.groups.push_back(std::move(totals));
  return result;
}

}  // namespace ostrel_python

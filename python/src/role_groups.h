// Exchange role cycles of the samples a query matches, summed per group and in total: what
// `ostrel roles` answers, computed on a table. Groups are named as the query names them.
#pragma once

#include <vector>

#include "ostrel_io/json_writer.h"
#include "ostrel_profile/query_definition.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_python {

/// The role totals of one query: its groups ascending by name, byte-wise, and all of them.
struct RoleGroups {
  std::vector<ostrel_io::RoleTotals> groups;
  ostrel_io::RoleTotals total;
};

/// Returns the sum of `ostrel_profile::sample_role_cycles` over the samples of `table` that
/// `query` matches, per group under `query.group_by` and in total (named "total"). Groups with
/// equal names are one group, as in the command. Ordering and limits of `query` play no part.
[[nodiscard]] RoleGroups role_groups(const ostrel_table::ProfileTable& table,
                                     const ostrel_profile::Query& query);

}  // namespace ostrel_python

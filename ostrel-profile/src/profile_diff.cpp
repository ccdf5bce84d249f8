/*
 * Compares two profiles by running one query on each and joining the resulting groups by name into
 * a list of base and current values. Reports of records are first turned into tables, and tables
 * are queried without limits, so that ranking and cutting happen once, on the joined list. The
 * helpers on a single change or group then give the signed difference, the ratio, the status word
 * and the value to sort by.
 */
#include "ostrel_profile/profile_diff.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "ostrel_table/table_builder.h"

namespace ostrel_profile {

namespace {

std::uint64_t absolute_difference(const Change& change) noexcept {
  return change.current > change.base ? change.current - change.base : change.base - change.current;
}

// The report's totals, without its groups and samples.
QueryReport totals_of(const QueryReport& report) {
  QueryReport totals = report;
  totals.groups.clear();
  totals.samples.clear();
  return totals;
}

// Either side may be null, but not both: the missing side's figures are those of a
// default-constructed summary, and the dimensions come from the base wherever it has the group.
GroupDiff joined(const std::string& name, const GroupSummary* base, const GroupSummary* current) {
  const GroupSummary none;
  const GroupSummary& b = base ? *base : none;
  const GroupSummary& c = current ? *current : none;
  GroupDiff group;
  group.name = name;
  group.dimensions = base ? base->dimensions : c.dimensions;
  group.presence = base == nullptr      ? Presence::Added
                   : current == nullptr ? Presence::Removed
                                        : Presence::Both;
  group.phase_cycles = {b.phase_cycles, c.phase_cycles};
  group.work_cycles = {b.work_cycles, c.work_cycles};
  group.sample_count = {b.sample_count, c.sample_count};
  group.p50_cycles = {b.p50_cycles, c.p50_cycles};
  group.p95_cycles = {b.p95_cycles, c.p95_cycles};
  group.maximum_cycles = {b.maximum_cycles, c.maximum_cycles};
  return group;
}

}  // namespace

// Saturates instead of overflowing: base 10 and current 3 give -7, while a drop of 2^63 or more
// gives the minimum, since only drops up to 2^63 - 1 can be negated after the cast.
std::int64_t Change::difference() const noexcept {
  constexpr auto kMaximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (current >= base) return static_cast<std::int64_t>(std::min(current - base, kMaximum));
  const std::uint64_t drop = base - current;
  return drop > kMaximum ? std::numeric_limits<std::int64_t>::min()
                         : -static_cast<std::int64_t>(drop);
}

std::optional<double> Change::ratio() const noexcept {
  if (base == 0) return std::nullopt;
  return static_cast<double>(current) / static_cast<double>(base);
}

// Presence decides first; a group on both sides is "changed" as soon as one of the six figures
// differs. Dimensions are not compared.
std::string_view status_text(const GroupDiff& group) noexcept {
  switch (group.presence) {
    case Presence::Added:
      return "added";
    case Presence::Removed:
      return "removed";
    case Presence::Both:
      break;
  }
  for (const Change* change : {&group.phase_cycles, &group.work_cycles, &group.sample_count,
                               &group.p50_cycles, &group.p95_cycles, &group.maximum_cycles}) {
    if (change->base != change->current) return "changed";
  }
  return "unchanged";
}

// Sorting by name has no figure of its own and falls back to phase cycles. The reference points
// into `group` and must not outlive it.
const Change& sort_value(const GroupDiff& group, SortBy sort_by) {
  switch (sort_by) {
    case SortBy::WorkCycles:
      return group.work_cycles;
    case SortBy::MaximumCycles:
      return group.maximum_cycles;
    case SortBy::Samples:
      return group.sample_count;
    case SortBy::PhaseCycles:
    case SortBy::Name:
      break;
  }
  return group.phase_cycles;
}

ProfileDiff diff_query_reports(const QueryReport& base, const QueryReport& current, SortBy sort_by,
                               std::optional<std::uint64_t> limit) {
  // Ordered by name, so that the join and the ties of the sort below never depend on the order
  // the reports list their groups in.
  std::map<std::string, std::pair<const GroupSummary*, const GroupSummary*>> by_name;
  // Indexing creates a missing entry with both pointers null, so a name found in one report keeps
  // null for the other.
  for (const auto& group : base.groups) by_name[group.name].first = &group;
  for (const auto& group : current.groups) by_name[group.name].second = &group;

  ProfileDiff diff;
  diff.base = totals_of(base);
  diff.current = totals_of(current);
  diff.sort_by = sort_by;
  diff.groups.reserve(by_name.size());
  for (const auto& [name, sides] : by_name) {
    diff.groups.push_back(joined(name, sides.first, sides.second));
  }
  // Largest change first, whatever its sign: a drop of 500 ranks above a rise of 300.
  if (sort_by != SortBy::Name) {
    std::ranges::stable_sort(diff.groups, std::ranges::greater{}, [&](const GroupDiff& group) {
      return absolute_difference(sort_value(group, sort_by));
    });
  }
  // Cut only after sorting, so the largest changes stay; the totals still cover the whole reports.
  if (limit && *limit < diff.groups.size()) {
    diff.groups.resize(static_cast<std::size_t>(*limit));
  }
  return diff;
}

// A limit per side would fake additions and removals. With limit 1, base a=100, b=90 and current
// a=80, b=95 would leave a in one report and b in the other.
Query side_query(const Query& query) {
  Query each = query;
  each.limit.reset();
  each.sample_limit = 0;
  return each;
}

ProfileDiff diff_profiles(const ostrel_table::ProfileTable& base,
                          const ostrel_table::ProfileTable& current, const Query& query) {
  const Query each = side_query(query);
  // Qualified because the parameter `query` hides the function of that name.
  return diff_query_reports(ostrel_profile::query(base, each), ostrel_profile::query(current, each),
                            query.sort_by, query.limit);
}

ProfileDiff diff_profiles(const ostrel_package::ProfileReport& base,
                          const ostrel_package::ProfileReport& current, const Query& query) {
  return diff_profiles(ostrel_table::table_from_report(base),
                       ostrel_table::table_from_report(current), query);
}

}  // namespace ostrel_profile

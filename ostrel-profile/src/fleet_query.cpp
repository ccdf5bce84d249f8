/*
 * Answers one query over a fleet of profiles in parts that can be merged. Each profile is reduced
 * to a partial: its own query report and, for each group, how many samples had each distinct
 * duration. Merging interleaves the profiles by position and adds up groups of one name, and the
 * fleet report reads its totals and percentiles off the merged counts. A partial can also be
 * written to bytes and read back. Profiles ascend by position and groups by name throughout, which
 * merging and the byte form both rely on.
 */
#include "ostrel_profile/fleet_query.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "byte_coding.h"
#include "cycle_counts.h"
#include "group_naming.h"
#include "matching.h"
#include "vector_release.h"

namespace ostrel_profile {

// Hands the functions below mutable references to a partial's two lists; whoever writes through
// them has to keep both lists in order.
struct FleetQueryPartialAccess {
  static std::vector<ProfileQueryResult>& profiles(FleetQueryPartial& partial) noexcept {
    return partial.profiles_;
  }
  static std::vector<FleetGroupDurations>& groups(FleetQueryPartial& partial) noexcept {
    return partial.groups_;
  }
};

namespace {

using Access = FleetQueryPartialAccess;

// The groups of one profile by name, each with its durations in the order met.
class GroupDurations {
 public:
  // Files one sample under its group. `name` may view a buffer that the next sample overwrites, so
  // the group's owned name comes from `make_key`, which is called just when the name is new.
  template <typename MakeKey>
  void add(std::string_view name, std::uint32_t duration, MakeKey&& make_key) {
    auto found = numbers_.find(name);
    if (found == numbers_.end()) {
      // The made name must equal `name`: the number is stored under the one and looked up by the
      // other, so a difference would open another group for every sample.
      auto [group_name, dimensions] = make_key();
      groups_.push_back({});
      groups_.back().group.name = std::move(group_name);
      groups_.back().group.dimensions = std::move(dimensions);
      // These groups cover a single profile, so the count starts at 1 and merging sums it into the
      // number of profiles that have the group.
      groups_.back().group.profile_count = 1;
      found = numbers_.emplace(groups_.back().group.name, groups_.size() - 1).first;
    }
    // Groups are reached by index because `groups_` may move its elements as it grows.
    Open& group = groups_[found->second];
    group.group.work_cycles += duration;
    group.durations.push_back(duration);
  }

  // Turns the raw durations into counts and leaves this object spent, hence the call on an rvalue.
  // Each raw list is released once it is counted, before the next group's turn.
  std::vector<FleetGroupDurations> groups() && {
    std::vector<FleetGroupDurations> result;
    result.reserve(groups_.size());
    detail::CycleCounter counter;
    for (Open& open : groups_) {
      open.group.durations = counter.counted(open.durations);
      detail::release(open.durations);
      result.push_back(std::move(open.group));
    }
    // Until here the groups stand in the order met; `merge_groups` walks two lists in step and
    // needs them by name.
    std::ranges::sort(result, {}, &FleetGroupDurations::name);
    return result;
  }

 private:
  struct Open {
    FleetGroupDurations group;
    std::vector<std::uint32_t> durations;
  };
  // Together with `std::equal_to<>` this lets `find` take a `string_view` without building a
  // string. The standard gives a string and a view of the same text equal hashes.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };
  // Looked up by a view of the sample's own text; a copy is made once per group.
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> numbers_;
  std::vector<Open> groups_;
};

// The byte form has no place for samples, so a partial's report is made from a query that asks for
// none.
Query without_samples(const Query& query) {
  Query copy = query;
  copy.sample_limit = 0;
  return copy;
}

// Wraps the answer of one profile; `groups` must already be sorted by name.
FleetQueryPartial partial_of(QueryReport report, std::vector<FleetGroupDurations> groups,
                             std::uint64_t position, std::string name) {
  FleetQueryPartial partial;
  Access::profiles(partial).push_back({position, std::move(name), std::move(report)});
  Access::groups(partial) = std::move(groups);
  return partial;
}

// Merges two lists that each ascend by name without repeats, in one pass. With a and c on the left
// and a and b on the right, the two a's are added up, b is moved over, and c follows as the rest
// of the left.
std::vector<FleetGroupDurations> merge_groups(std::vector<FleetGroupDurations> left,
                                              std::vector<FleetGroupDurations> right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  std::vector<FleetGroupDurations> merged;
  merged.reserve(std::max(left.size(), right.size()));
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() && r != right.end()) {
    if (l->name < r->name) {
      merged.push_back(std::move(*l++));
    } else if (r->name < l->name) {
      merged.push_back(std::move(*r++));
    } else {
      // The sum is right only if the two sides cover different profiles; a profile present in both
      // would count twice.
      l->profile_count += r->profile_count;
      l->work_cycles += r->work_cycles;
      // Counts are merged rather than percentiles, since the percentile of a whole cannot be
      // worked out from the percentiles of its parts.
      detail::merge_counts(l->durations, r->durations);
      merged.push_back(std::move(*l++));
      ++r;
    }
  }
  // The loop ends when one side is used up, so at most one of these two moves has anything to do.
  std::move(l, left.end(), std::back_inserter(merged));
  std::move(r, right.end(), std::back_inserter(merged));
  return merged;
}

constexpr std::string_view kMagic = "OSTRELQP";
// The reader accepts exactly this number, so bytes of a changed layout under the same version
// would be misread as the present one.
constexpr std::uint64_t kVersion = 1;
constexpr std::uint64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();

void write_dimensions(detail::ByteWriter& out, const std::map<std::string, std::string>& map) {
  out.number(map.size());
  for (const auto& [name, value] : map) {
    out.text(name);
    out.text(value);
  }
}

bool read_dimensions(detail::ByteReader& in, std::map<std::string, std::string>& map) {
  // A pair takes at least 2 bytes, one for each text even when both are empty.
  const std::uint64_t size = in.count(2);
  for (std::uint64_t i = 0; i < size && !in.failed(); ++i) {
    std::string name(in.text());
    std::string value(in.text());
    // The writer walks a map, so names must strictly ascend; a repeated or misplaced name is
    // refused. This also makes the end the right hint for the insertion.
    if (!map.empty() && !(map.rbegin()->first < name)) return false;
    map.emplace_hint(map.end(), std::move(name), std::move(value));
  }
  return !in.failed();
}

// The order of the fields is the format: `read_report` takes them back in the same order, so the
// two change together.
void write_report(detail::ByteWriter& out, const QueryReport& report) {
  out.number(report.clock_hz);
  out.number(report.tile_count);
  out.number(report.sample_count);
  out.number(report.matched_sample_count);
  out.number(report.profile_span_cycles);
  out.real(report.profile_span_ms);
  // The optional offset is a flag of 0 or 1, followed by the value only when the flag is 1, so an
  // offset of 0 stays distinct from none.
  out.number(report.at_offset ? 1 : 0);
  if (report.at_offset) out.number(*report.at_offset);
  out.number(report.groups.size());
  for (const GroupSummary& group : report.groups) {
    out.text(group.name);
    write_dimensions(out, group.dimensions);
    out.number(group.sample_count);
    out.number(group.tile_count);
    out.number(group.phase_count);
    out.number(group.phase_cycles);
    out.real(group.phase_ms);
    out.number(group.work_cycles);
    out.real(group.average_active_tiles);
    out.real(group.mean_cycles);
    out.number(group.p50_cycles);
    out.number(group.p95_cycles);
    out.number(group.maximum_cycles);
    out.number(group.first_offset);
    out.number(group.last_offset);
  }
}

// Fields are read without a check after each one; failure is tested between groups and at the end,
// and the caller then drops the whole partial.
bool read_report(detail::ByteReader& in, QueryReport& report) {
  report.clock_hz = in.number();
  report.tile_count = in.number();
  report.sample_count = in.number();
  report.matched_sample_count = in.number();
  report.profile_span_cycles = in.number();
  report.profile_span_ms = in.real();
  if (in.number(1) == 1) report.at_offset = in.number();
  // A group takes at least 15 bytes: a text, no dimensions and 13 numbers.
  report.groups.resize(in.count(15));
  for (GroupSummary& group : report.groups) {
    if (in.failed()) break;
    group.name = in.text();
    if (!read_dimensions(in, group.dimensions)) return false;
    group.sample_count = in.number();
    group.tile_count = in.number();
    group.phase_count = in.number();
    group.phase_cycles = in.number();
    group.phase_ms = in.real();
    group.work_cycles = in.number();
    group.average_active_tiles = in.real();
    group.mean_cycles = in.real();
    // The limit keeps the value within 32 bits, so the cast loses nothing.
    group.p50_cycles = static_cast<std::uint32_t>(in.number(kUint32Max));
    group.p95_cycles = static_cast<std::uint32_t>(in.number(kUint32Max));
    group.maximum_cycles = static_cast<std::uint32_t>(in.number(kUint32Max));
    group.first_offset = in.number();
    group.last_offset = in.number();
  }
  return !in.failed();
}

}  // namespace

// Goes over the matches for the durations and then runs the plain query for the report. Both use
// the same `request`, so the groups and the report describe the same samples.
FleetQueryPartial fleet_query_partial(const ostrel_table::ProfileTable& table, const Query& query,
                                      std::uint64_t position, std::string name) {
  const Query request = without_samples(query);
  GroupDurations groups;
  GroupNameBuffer scratch;
  const auto& c = table.columns();
  visit_matches(
      table, request, [&](std::size_t tile, std::uint64_t row, const SamplePlacement& placement) {
        detail::GroupFields fields{table.kind(row), table.kernel(row), table.operation(row),
                                   c.phase[row],    c.epoch[row],      {}};
        // The row's metadata is searched only when the grouping reads it.
        if (request.group_by == GroupBy::Metadata) {
          const auto entries = table.metadata(row);
          fields.metadata_value = detail::first_value(
              detail::metadata_key(request), entries.size(),
              [&](std::size_t i) { return table.text(entries.names[i]); },
              [&](std::size_t i) { return table.text(entries.values[i]); });
        }
        // `tile` is the table's own index, while groups are named by the physical tile.
        const std::uint32_t physical = table.physical_tile(tile);
        groups.add(detail::name_of_group(request, physical, fields, scratch),
                   placement.sample_duration,
                   [&] { return detail::key_of_group(request, physical, fields); });
      });
  return partial_of(ostrel_profile::query(table, request), std::move(groups).groups(), position,
                    std::move(name));
}

// The same for a profile held as records. Its keys come from the same naming as the table's, so
// partials of both forms can be merged.
FleetQueryPartial fleet_query_partial(const ProfileReport& report, const Query& query,
                                      std::uint64_t position, std::string name) {
  const Query request = without_samples(query);
  GroupDurations groups;
  GroupNameBuffer scratch;
  visit_matches(report, request,
                [&](const ostrel_package::TileProfile& tile, const CycleSample& sample,
                    const SamplePlacement& placement) {
                  groups.add(group_name(request, tile.physical_tile, sample, scratch),
                             placement.sample_duration,
                             [&] { return group_key(request, tile.physical_tile, sample); });
                });
  return partial_of(ostrel_profile::query(report, request), std::move(groups).groups(), position,
                    std::move(name));
}

// Positions should differ between the two sides: equal ones would stand next to each other, left
// first, and the reader refuses such a partial. Positions 0 and 3 merged with 1 give 0, 1, 3.
FleetQueryPartial merge_fleet_query_partials(FleetQueryPartial left, FleetQueryPartial right) {
  auto& profiles = Access::profiles(left);
  auto& others = Access::profiles(right);
  std::vector<ProfileQueryResult> merged;
  merged.reserve(profiles.size() + others.size());
  std::ranges::merge(
      std::make_move_iterator(profiles.begin()), std::make_move_iterator(profiles.end()),
      std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()),
      std::back_inserter(merged), {}, &ProfileQueryResult::position, &ProfileQueryResult::position);
  // Assigned only now, as the merge was still moving elements out of `profiles`.
  profiles = std::move(merged);
  Access::groups(left) =
      merge_groups(std::move(Access::groups(left)), std::move(Access::groups(right)));
  return left;
}

FleetQueryReport fleet_query_report(const FleetQueryPartial& partial) {
  FleetQueryReport report;
  report.profiles.assign(partial.profiles().begin(), partial.profiles().end());
  report.groups.reserve(partial.groups().size());
  for (const FleetGroupDurations& group : partial.groups()) {
    FleetGroupSummary summary;
    summary.name = group.name;
    summary.dimensions = group.dimensions;
    summary.profile_count = group.profile_count;
    summary.work_cycles = group.work_cycles;
    for (const CycleCount& count : group.durations) summary.sample_count += count.samples;
    // Ranks count from 0. With 3 samples of 5 cycles and 1 of 9, `last` is 3: ranks 0 to 2 are 5
    // and rank 3 is 9. The test keeps an empty group from wrapping below zero.
    const std::uint64_t last = summary.sample_count == 0 ? 0 : summary.sample_count - 1;
    summary.p50_cycles = detail::at_rank(group.durations, detail::percentile_rank(last, 50));
    summary.p95_cycles = detail::at_rank(group.durations, detail::percentile_rank(last, 95));
    // Durations ascend, so the last one is the largest.
    summary.maximum_cycles = group.durations.empty() ? 0 : group.durations.back().cycles;
    report.groups.push_back(std::move(summary));
  }
  return report;
}

// The byte form: the magic and version, the profiles' answers, then per group its name, key,
// totals and durations, each value as its distance from the one before (less one, as they
// ascend) and its number of samples less one.
std::vector<std::byte> write_fleet_query_partial(const FleetQueryPartial& partial) {
  detail::ByteWriter out;
  out.raw(kMagic);
  out.number(kVersion);
  out.number(partial.profiles().size());
  for (const ProfileQueryResult& profile : partial.profiles()) {
    out.number(profile.position);
    out.text(profile.name);
    write_report(out, profile.report);
  }
  out.number(partial.groups().size());
  for (const FleetGroupDurations& group : partial.groups()) {
    out.text(group.name);
    write_dimensions(out, group.dimensions);
    out.number(group.profile_count);
    out.number(group.work_cycles);
    out.number(group.durations.size());
    // `next` is the smallest value the next duration can have. Durations 5, 6 and 9 are written as
    // 5, 0 and 2. A list that did not strictly ascend would wrap in the subtraction.
    std::uint64_t next = 0;
    for (const CycleCount& count : group.durations) {
      out.number(count.cycles - next);
      out.number(count.samples - 1);
      // Widened before adding, since the largest 32-bit duration plus one would otherwise wrap to
      // 0.
      next = std::uint64_t{count.cycles} + 1;
    }
  }
  return std::move(out).finish();
}

std::expected<FleetQueryPartial, std::string_view> read_fleet_query_partial(
    std::span<const std::byte> bytes) {
  const auto refused = std::unexpected(kNotAFleetQueryPartial);
  detail::ByteReader in(bytes);
  if (!in.expect(kMagic) || in.number() != kVersion) return refused;
  FleetQueryPartial partial;
  auto& profiles = Access::profiles(partial);
  // A profile takes at least 10 bytes: a position, a name and eight numbers of its report.
  profiles.resize(in.count(10));
  for (std::size_t i = 0; i < profiles.size() && !in.failed(); ++i) {
    profiles[i].position = in.number();
    profiles[i].name = in.text();
    if (!read_report(in, profiles[i].report)) return refused;
    // Strictly ascending, so a repeated position is refused too.
    if (i > 0 && profiles[i - 1].position >= profiles[i].position) return refused;
  }
  auto& groups = Access::groups(partial);
  // A group takes at least 7 bytes: a name, no dimensions, two totals and one count.
  groups.resize(in.count(7));
  for (std::size_t g = 0; g < groups.size() && !in.failed(); ++g) {
    FleetGroupDurations& group = groups[g];
    group.name = in.text();
    if (!read_dimensions(in, group.dimensions)) return refused;
    // `merge_groups` relies on this order; a name out of place could come out of a merge twice.
    if (g > 0 && !(groups[g - 1].name < group.name)) return refused;
    group.profile_count = in.number();
    group.work_cycles = in.number();
    group.durations.resize(in.count(2));
    // A group is made by the samples it matched: one without any is no partial's.
    if (group.durations.empty()) return refused;
    std::uint64_t next = 0;
    // A group's samples are counted in 64 bits, as the report counts them.
    std::uint64_t total = 0;
    for (CycleCount& count : group.durations) {
      // Undoes the distances: 5, 0 and 2 give 5, 6 and 9. `next` is at most 2^32, so the 64-bit
      // sum cannot overflow, and the range is checked below before the value is narrowed.
      const std::uint64_t cycles = next + in.number(kUint32Max);
      // The limit leaves room for the one added back.
      const std::uint64_t samples = in.number(std::numeric_limits<std::uint64_t>::max() - 1) + 1;
      // Compared by subtraction, because adding `samples` to `total` first could itself overflow.
      if (cycles > kUint32Max || samples > std::numeric_limits<std::uint64_t>::max() - total) {
        return refused;
      }
      total += samples;
      count = {static_cast<std::uint32_t>(cycles), samples};
      next = cycles + 1;
    }
  }
  // Bytes left over after the last group are refused as well.
  if (in.failed() || !in.at_end()) return refused;
  return partial;
}

}  // namespace ostrel_profile

// `query` on a report and a query both made from the fuzzer's bytes, checked against what must
// always hold and against a plain re-computation: every sample placed and filtered by the
// definitions, groups in a std::map, the union of intervals by a sweep over their sorted ends,
// counts from std::set, percentiles from a full sort, samples by a stable sort.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "ostrel_profile/query.h"

namespace {

using ostrel_fuzz::check;
using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::TileProfile;
using ostrel_profile::GroupBy;
using ostrel_profile::GroupSummary;
using ostrel_profile::Query;
using ostrel_profile::QueryReport;
using ostrel_profile::SampleRecord;
using ostrel_profile::SortBy;

// One sample as the plain re-computation places it.
struct Placed {
  std::uint32_t tile = 0;
  const CycleSample* sample = nullptr;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;
  [[nodiscard]] std::uint32_t duration() const { return static_cast<std::uint32_t>(end - offset); }
};

struct Axis {
  std::uint32_t origin = 0;
  std::uint64_t crop = 0;
};

Axis plain_axis(const ProfileReport& report, bool shared_clock) {
  std::vector<std::uint32_t> entries;
  for (const TileProfile& tile : report.tiles) {
    if (!tile.samples.empty()) entries.push_back(tile.samples.front().start_cycle);
  }
  Axis axis;
  if (entries.empty()) return axis;
  // The earliest entry by signed 32-bit distance from the first tile's entry.
  std::int64_t earliest = 0;
  for (const std::uint32_t entry : entries) {
    earliest = std::min<std::int64_t>(earliest, static_cast<std::int32_t>(entry - entries.front()));
  }
  axis.origin = static_cast<std::uint32_t>(entries.front() + static_cast<std::uint32_t>(earliest));
  if (!shared_clock) {
    for (const std::uint32_t entry : entries) {
      axis.crop = std::max<std::uint64_t>(axis.crop, std::uint32_t(entry - axis.origin));
    }
  }
  return axis;
}

Placed place(const Axis& axis, std::uint32_t tile, const CycleSample& sample) {
  const std::uint64_t raw_offset = std::uint32_t(sample.start_cycle - axis.origin);
  const std::uint64_t raw_end = raw_offset + std::uint32_t(sample.end_cycle - sample.start_cycle);
  Placed placed{tile, &sample, 0, 0};
  if (raw_offset > axis.crop) placed.offset = raw_offset - axis.crop;
  if (raw_end > axis.crop) placed.end = raw_end - axis.crop;
  return placed;
}

bool plain_match(const Query& q, const Placed& placed) {
  const auto& step = placed.sample->step;
  if (q.kind && *q.kind != step.kind) return false;
  if (q.kernel && *q.kernel != step.kernel) return false;
  if (q.operation_contains && step.operation.find(*q.operation_contains) == std::string::npos) {
    return false;
  }
  if (!q.tiles.empty() && !q.tiles.contains(placed.tile)) return false;
  if (!q.phases.empty() && !q.phases.contains(step.phase)) return false;
  if (q.at_offset && !(placed.offset <= *q.at_offset && *q.at_offset < placed.end)) return false;
  for (const auto& filter : q.metadata) {
    const bool found = std::ranges::any_of(step.metadata, [&](const auto& entry) {
      return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
    });
    if (!found) return false;
  }
  return true;
}

using Dimensions = std::map<std::string, std::string>;

std::pair<std::string, Dimensions> plain_key(const Query& q, const Placed& placed) {
  const auto& step = placed.sample->step;
  switch (q.group_by) {
    case GroupBy::Kind:
      return {std::string(ostrel_package::kind_name(step.kind)), {}};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? std::string("(no kernel)") : step.kernel, {}};
    case GroupBy::Operation:
      return {step.operation, {}};
    case GroupBy::Phase: {
      const std::string phase = std::to_string(step.phase);
      const std::string epoch = std::to_string(step.epoch);
      return {"phase " + phase + "/" + epoch, {{"phase", phase}, {"epoch", epoch}}};
    }
    case GroupBy::Tile: {
      const std::string tile = std::to_string(placed.tile);
      return {"tile " + tile, {{"physicalTile", tile}}};
    }
    case GroupBy::Metadata: {
      const std::string key = q.metadata_key.value_or("");
      const auto entry =
          std::ranges::find(step.metadata, key, &ostrel_package::ProfileMetadata::name);
      const std::string value = entry == step.metadata.end() ? "(missing)" : entry->value;
      return {value, {{"metadataKey", key}, {"metadataValue", value}}};
    }
  }
  check(false, "group_by outside its enumeration");
  return {};
}

// Cycles covered by at least one member: a sweep over the sorted starts and ends, adding every
// stretch during which some member runs.
std::uint64_t covered_cycles(const std::vector<Placed>& members) {
  std::vector<std::pair<std::uint64_t, int>> points;
  for (const Placed& m : members) {
    points.emplace_back(m.offset, 1);
    points.emplace_back(m.end, -1);
  }
  std::ranges::sort(points);
  std::uint64_t covered = 0;
  std::uint64_t previous = 0;
  int running = 0;
  for (const auto& [at, change] : points) {
    if (running > 0) covered += at - previous;
    running += change;
    previous = at;
  }
  return covered;
}

double plain_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  return clock_hz == 0 ? 0.0 : static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

GroupSummary plain_summary(const std::string& name, const Dimensions& dimensions,
                           const std::vector<Placed>& members, std::uint64_t clock_hz) {
  GroupSummary summary;
  summary.name = name;
  summary.dimensions = dimensions;
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  summary.first_offset = members.front().offset;
  for (const Placed& m : members) {
    durations.push_back(m.duration());
    tiles.insert(m.tile);
    phases.insert({m.sample->step.phase, m.sample->step.epoch});
    summary.work_cycles += m.duration();
    summary.first_offset = std::min(summary.first_offset, m.offset);
    summary.last_offset = std::max(summary.last_offset, m.end);
  }
  std::ranges::sort(durations);
  summary.sample_count = durations.size();
  summary.tile_count = tiles.size();
  summary.phase_count = phases.size();
  summary.phase_cycles = covered_cycles(members);
  summary.phase_ms = plain_ms(summary.phase_cycles, clock_hz);
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  summary.mean_cycles =
      static_cast<double>(summary.work_cycles) / static_cast<double>(summary.sample_count);
  summary.p50_cycles = durations[(durations.size() - 1) * 50 / 100];
  summary.p95_cycles = durations[(durations.size() - 1) * 95 / 100];
  summary.maximum_cycles = durations.back();
  return summary;
}

bool plain_group_before(SortBy sort_by, const GroupSummary& a, const GroupSummary& b) {
  auto larger_first = [](std::uint64_t x, std::uint64_t y) { return x > y; };
  switch (sort_by) {
    case SortBy::PhaseCycles:
      if (a.phase_cycles != b.phase_cycles) return larger_first(a.phase_cycles, b.phase_cycles);
      break;
    case SortBy::WorkCycles:
      if (a.work_cycles != b.work_cycles) return larger_first(a.work_cycles, b.work_cycles);
      break;
    case SortBy::MaximumCycles:
      if (a.maximum_cycles != b.maximum_cycles) {
        return larger_first(a.maximum_cycles, b.maximum_cycles);
      }
      break;
    case SortBy::Samples:
      if (a.sample_count != b.sample_count) return larger_first(a.sample_count, b.sample_count);
      break;
    case SortBy::Name:
      if (a.name != b.name) return a.name < b.name;
      break;
  }
  if (a.first_offset != b.first_offset) return a.first_offset < b.first_offset;
  return a.name < b.name;
}

SampleRecord plain_record(const Placed& placed) {
  const auto& step = placed.sample->step;
  SampleRecord record;
  record.physical_tile = placed.tile;
  record.offset = placed.offset;
  record.duration = placed.duration();
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = ostrel_package::kind_name(step.kind);
  record.operation = step.operation;
  record.kernel = step.kernel;
  for (const auto& entry : step.metadata) record.metadata.push_back({entry.name, entry.value});
  return record;
}

// What holds for every answer, whatever the report and the query.
void check_invariants(const Query& q, const QueryReport& got) {
  check(got.matched_sample_count <= got.sample_count, "more matches than samples");
  std::uint64_t grouped = 0;
  for (const GroupSummary& g : got.groups) {
    grouped += g.sample_count;
    check(g.sample_count > 0, "an empty group");
    check(g.phase_cycles <= g.work_cycles, "phase cycles above work cycles");
    check(g.p50_cycles <= g.p95_cycles, "p50 above p95");
    check(g.p95_cycles <= g.maximum_cycles, "p95 above maximum");
    check(g.first_offset < g.last_offset, "a group that ends before it starts");
    check(g.last_offset <= got.profile_span_cycles, "a group that ends after the profile");
    check(g.tile_count <= g.sample_count && g.phase_count <= g.sample_count,
          "more tiles or phases than samples");
  }
  for (std::size_t i = 1; i < got.groups.size(); ++i) {
    check(ostrel_profile::compare_groups(q.sort_by, got.groups[i - 1], got.groups[i]) < 0,
          "groups out of order");
  }
  if (q.limit) check(got.groups.size() <= *q.limit, "more groups than the limit");
  if (!q.limit || *q.limit > got.groups.size()) {
    check(grouped == got.matched_sample_count, "groups do not add up to the matches");
  } else {
    check(grouped <= got.matched_sample_count, "groups hold more than the matches");
  }
  check(got.samples.size() <= q.sample_limit, "more samples than the sample limit");
  check(got.samples.size() <= got.matched_sample_count, "more samples than matches");
  for (std::size_t i = 1; i < got.samples.size(); ++i) {
    const SampleRecord& a = got.samples[i - 1];
    const SampleRecord& b = got.samples[i];
    const bool ordered = a.duration != b.duration             ? a.duration > b.duration
                         : a.physical_tile != b.physical_tile ? a.physical_tile < b.physical_tile
                                                              : a.offset <= b.offset;
    check(ordered, "samples out of candidate order");
  }
  check(got.at_offset == q.at_offset, "at_offset not copied");
}

void check_against_plain(const ProfileReport& report, const Query& q, const QueryReport& got) {
  const Axis axis = plain_axis(report, q.shared_clock);
  std::uint64_t samples = 0;
  std::uint64_t span = 0;
  std::vector<Placed> matched;
  for (const TileProfile& tile : report.tiles) {
    for (const CycleSample& sample : tile.samples) {
      const Placed placed = place(axis, tile.physical_tile, sample);
      ++samples;
      span = std::max(span, placed.end);
      if (placed.end > placed.offset && plain_match(q, placed)) matched.push_back(placed);
    }
  }
  check(got.clock_hz == report.clock_hz, "clock not copied");
  check(got.tile_count == report.tiles.size(), "tile count");
  check(got.sample_count == samples, "sample count");
  check(got.profile_span_cycles == span, "profile span");
  check(got.profile_span_ms == plain_ms(span, report.clock_hz), "profile span in milliseconds");
  check(got.matched_sample_count == matched.size(), "matched sample count");

  // The engine's own view of the matches must be the very same samples, in the same order.
  std::size_t visited = 0;
  ostrel_profile::visit_matches(
      report, q,
      [&](const TileProfile& tile, const CycleSample& sample,
          const ostrel_profile::SamplePlacement& placement) {
        check(visited < matched.size(), "visit_matches visits too many samples");
        const Placed& expected = matched[visited++];
        check(&sample == expected.sample && tile.physical_tile == expected.tile &&
                  placement.offset == expected.offset && placement.end == expected.end &&
                  placement.sample_duration == expected.duration(),
              "visit_matches disagrees with the plain placement and filters");
      });
  check(visited == matched.size(), "visit_matches visits too few samples");

  std::map<std::string, std::pair<Dimensions, std::vector<Placed>>> groups;
  for (const Placed& m : matched) {
    auto [name, dimensions] = plain_key(q, m);
    auto [group, opened] = groups.try_emplace(std::move(name));
    if (opened) group->second.first = std::move(dimensions);
    group->second.second.push_back(m);
  }
  std::vector<GroupSummary> summaries;
  for (const auto& [name, group] : groups) {
    summaries.push_back(plain_summary(name, group.first, group.second, report.clock_hz));
  }
  std::ranges::stable_sort(summaries, [&](const GroupSummary& a, const GroupSummary& b) {
    return plain_group_before(q.sort_by, a, b);
  });
  if (q.limit && *q.limit < summaries.size()) summaries.resize(*q.limit);
  check(got.groups.size() == summaries.size(), "number of groups");
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    check(got.groups[i] == summaries[i], "a group differs from the plain summary");
  }

  std::ranges::stable_sort(matched, [](const Placed& a, const Placed& b) {
    if (a.duration() != b.duration()) return a.duration() > b.duration();
    if (a.tile != b.tile) return a.tile < b.tile;
    return a.offset < b.offset;
  });
  const std::size_t listed =
      static_cast<std::size_t>(std::min<std::uint64_t>(q.sample_limit, matched.size()));
  check(got.samples.size() == listed, "number of listed samples");
  for (std::size_t i = 0; i < listed; ++i) {
    check(got.samples[i] == plain_record(matched[i]), "a listed sample differs");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Query q = ostrel_fuzz::query(in);
  const ProfileReport report = ostrel_fuzz::report(in);
  const QueryReport got = ostrel_profile::query(report, q);
  check_invariants(q, got);
  check_against_plain(report, q, got);
  return 0;
}

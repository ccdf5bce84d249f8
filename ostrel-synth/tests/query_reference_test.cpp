// `query` on generated profiles of realistic shape against a plain reference written straight
// from the definitions: ordered maps, full sorts and stable sorts, no shortcuts. Catches any
// optimisation of the query engine that changes a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_profile/query.h"
#include "ostrel_synth/synth.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::GroupSummary;
using ostrel_profile::Query;
using ostrel_profile::QueryReport;
using ostrel_profile::SampleRecord;
using ostrel_profile::SortBy;

struct ReferenceGroup {
  std::map<std::string, std::string> dimensions;
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
  std::uint64_t work = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

struct ReferenceCandidate {
  std::uint32_t duration;
  std::uint32_t tile;
  std::uint64_t offset;
  const CycleSample* sample;
};

struct Placement {
  std::uint64_t offset;
  std::uint64_t end;
  std::uint32_t duration;
};

bool reference_matches(const Query& q, std::uint32_t tile, const CycleSample& sample,
                       const Placement& placed) {
  const auto& step = sample.step;
  if (q.kind && *q.kind != step.kind) return false;
  if (q.kernel && *q.kernel != step.kernel) return false;
  if (q.operation_contains && step.operation.find(*q.operation_contains) == std::string::npos) {
    return false;
  }
  if (!q.tiles.empty() && !q.tiles.contains(tile)) return false;
  if (!q.phases.empty() && !q.phases.contains(step.phase)) return false;
  if (q.at_offset && (*q.at_offset < placed.offset || *q.at_offset >= placed.end)) return false;
  for (const auto& filter : q.metadata) {
    bool found = false;
    for (const auto& entry : step.metadata) {
      found |= entry.name == filter.name && (!filter.value || entry.value == *filter.value);
    }
    if (!found) return false;
  }
  return true;
}

std::pair<std::string, std::map<std::string, std::string>> reference_key(
    const Query& q, std::uint32_t tile, const CycleSample& sample) {
  const auto& step = sample.step;
  switch (q.group_by) {
    case GroupBy::Kind:
      return {std::string(ostrel_package::kind_name(step.kind)), {}};
    case GroupBy::Kernel:
      return {step.kernel.empty() ? "(no kernel)" : step.kernel, {}};
    case GroupBy::Operation:
      return {step.operation, {}};
    case GroupBy::Phase:
      return {"phase " + std::to_string(step.phase) + "/" + std::to_string(step.epoch),
              {{"phase", std::to_string(step.phase)}, {"epoch", std::to_string(step.epoch)}}};
    case GroupBy::Tile:
      return {"tile " + std::to_string(tile), {{"physicalTile", std::to_string(tile)}}};
    case GroupBy::Metadata: {
      const std::string key = q.metadata_key.value_or("");
      std::string value = "(missing)";
      for (const auto& entry : step.metadata) {
        if (entry.name == key) {
          value = entry.value;
          break;
        }
      }
      return {value, {{"metadataKey", key}, {"metadataValue", value}}};
    }
  }
  return {};
}

std::uint32_t reference_percentile(const std::vector<std::uint32_t>& sorted, std::uint64_t p) {
  return sorted.empty() ? 0 : sorted[(sorted.size() - 1) * p / 100];
}

double reference_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  return clock_hz == 0 ? 0.0 : static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

GroupSummary reference_summary(const std::string& name, ReferenceGroup group,
                               std::uint64_t clock_hz) {
  GroupSummary summary;
  summary.name = name;
  summary.dimensions = group.dimensions;
  std::ranges::sort(group.durations);
  std::ranges::sort(group.intervals);
  std::uint64_t union_cycles = 0;
  if (!group.intervals.empty()) {
    auto [start, end] = group.intervals.front();
    for (const auto& [next_start, next_end] : group.intervals) {
      if (next_start <= end) {
        end = std::max(end, next_end);
      } else {
        union_cycles += end - start;
        start = next_start;
        end = next_end;
      }
    }
    union_cycles += end - start;
  }
  summary.sample_count = group.durations.size();
  summary.tile_count = group.tiles.size();
  summary.phase_count = group.phases.size();
  summary.phase_cycles = union_cycles;
  summary.phase_ms = reference_ms(union_cycles, clock_hz);
  summary.work_cycles = group.work;
  summary.average_active_tiles =
      union_cycles == 0 ? 0.0 : static_cast<double>(group.work) / static_cast<double>(union_cycles);
  summary.mean_cycles = group.durations.empty() ? 0.0
                                                : static_cast<double>(group.work) /
                                                      static_cast<double>(group.durations.size());
  summary.p50_cycles = reference_percentile(group.durations, 50);
  summary.p95_cycles = reference_percentile(group.durations, 95);
  summary.maximum_cycles = group.durations.empty() ? 0 : group.durations.back();
  summary.first_offset = group.first;
  summary.last_offset = group.last;
  return summary;
}

bool reference_group_before(SortBy sort_by, const GroupSummary& a, const GroupSummary& b) {
  switch (sort_by) {
    case SortBy::PhaseCycles:
      if (a.phase_cycles != b.phase_cycles) return a.phase_cycles > b.phase_cycles;
      break;
    case SortBy::WorkCycles:
      if (a.work_cycles != b.work_cycles) return a.work_cycles > b.work_cycles;
      break;
    case SortBy::MaximumCycles:
      if (a.maximum_cycles != b.maximum_cycles) return a.maximum_cycles > b.maximum_cycles;
      break;
    case SortBy::Samples:
      if (a.sample_count != b.sample_count) return a.sample_count > b.sample_count;
      break;
    case SortBy::Name:
      if (a.name != b.name) return a.name < b.name;
      break;
  }
  if (a.first_offset != b.first_offset) return a.first_offset < b.first_offset;
  return a.name < b.name;
}

QueryReport reference_query(const ProfileReport& report, const Query& q) {
  QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = q.at_offset;

  bool have_reference = false;
  std::uint32_t reference = 0;
  std::int32_t minimum_delta = 0;
  for (const auto& tile : report.tiles) {
    result.sample_count += tile.samples.size();
    if (tile.samples.empty()) continue;
    const std::uint32_t start = tile.samples.front().start_cycle;
    if (!have_reference) reference = start;
    have_reference = true;
    minimum_delta = std::min(minimum_delta, static_cast<std::int32_t>(start - reference));
  }
  const std::uint32_t origin = reference + static_cast<std::uint32_t>(minimum_delta);
  std::uint64_t crop = 0;
  for (const auto& tile : report.tiles) {
    if (q.shared_clock || tile.samples.empty()) continue;
    crop = std::max<std::uint64_t>(crop, std::uint32_t(tile.samples.front().start_cycle - origin));
  }
  auto place = [&](const CycleSample& sample) {
    const std::uint64_t raw_offset = std::uint32_t(sample.start_cycle - origin);
    const std::uint64_t raw_end = raw_offset + std::uint32_t(sample.end_cycle - sample.start_cycle);
    Placement placed{};
    placed.offset = raw_offset > crop ? raw_offset - crop : 0;
    placed.end = raw_end > crop ? raw_end - crop : 0;
    placed.duration = static_cast<std::uint32_t>(placed.end - placed.offset);
    return placed;
  };

  std::map<std::string, ReferenceGroup> groups;
  std::vector<ReferenceCandidate> candidates;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      const Placement placed = place(sample);
      result.profile_span_cycles = std::max(result.profile_span_cycles, placed.end);
      if (placed.duration == 0 || !reference_matches(q, tile.physical_tile, sample, placed)) {
        continue;
      }
      ++result.matched_sample_count;
      auto [name, dimensions] = reference_key(q, tile.physical_tile, sample);
      auto [group, opened] = groups.try_emplace(name);
      if (opened) {
        group->second.dimensions = dimensions;
        group->second.first = placed.offset;
      }
      ReferenceGroup& g = group->second;
      g.durations.push_back(placed.duration);
      g.tiles.insert(tile.physical_tile);
      g.phases.insert({sample.step.phase, sample.step.epoch});
      g.intervals.emplace_back(placed.offset, placed.offset + placed.duration);
      g.work += placed.duration;
      g.first = std::min(g.first, placed.offset);
      g.last = std::max(g.last, placed.offset + placed.duration);
      if (q.sample_limit > 0) {
        candidates.push_back({placed.duration, tile.physical_tile, placed.offset, &sample});
      }
    }
  }
  result.profile_span_ms = reference_ms(result.profile_span_cycles, report.clock_hz);

  for (auto& [name, group] : groups) {
    result.groups.push_back(reference_summary(name, std::move(group), report.clock_hz));
  }
  std::ranges::stable_sort(result.groups, [&](const GroupSummary& a, const GroupSummary& b) {
    return reference_group_before(q.sort_by, a, b);
  });
  if (q.limit && *q.limit < result.groups.size()) result.groups.resize(*q.limit);

  std::ranges::stable_sort(candidates,
                           [](const ReferenceCandidate& a, const ReferenceCandidate& b) {
                             if (a.duration != b.duration) return a.duration > b.duration;
                             if (a.tile != b.tile) return a.tile < b.tile;
                             return a.offset < b.offset;
                           });
  for (const auto& candidate : candidates) {
    if (result.samples.size() >= q.sample_limit) break;
    const auto& step = candidate.sample->step;
    SampleRecord record;
    record.physical_tile = candidate.tile;
    record.offset = candidate.offset;
    record.duration = candidate.duration;
    record.phase = step.phase;
    record.epoch = step.epoch;
    record.kind = ostrel_package::kind_name(step.kind);
    record.operation = step.operation;
    record.kernel = step.kernel;
    for (const auto& entry : step.metadata) record.metadata.push_back({entry.name, entry.value});
    result.samples.push_back(std::move(record));
  }
  return result;
}

std::string describe(const GroupSummary& g) {
  return g.name + ": samples " + std::to_string(g.sample_count) + ", tiles " +
         std::to_string(g.tile_count) + ", phases " + std::to_string(g.phase_count) +
         ", phase cycles " + std::to_string(g.phase_cycles) + ", work " +
         std::to_string(g.work_cycles) + ", p50 " + std::to_string(g.p50_cycles) + ", p95 " +
         std::to_string(g.p95_cycles) + ", max " + std::to_string(g.maximum_cycles) + ", first " +
         std::to_string(g.first_offset) + ", last " + std::to_string(g.last_offset);
}

void expect_same_report(const QueryReport& actual, const QueryReport& expected) {
  EXPECT_EQ(actual.clock_hz, expected.clock_hz);
  EXPECT_EQ(actual.tile_count, expected.tile_count);
  EXPECT_EQ(actual.sample_count, expected.sample_count);
  EXPECT_EQ(actual.matched_sample_count, expected.matched_sample_count);
  EXPECT_EQ(actual.profile_span_cycles, expected.profile_span_cycles);
  EXPECT_EQ(actual.profile_span_ms, expected.profile_span_ms);
  EXPECT_EQ(actual.at_offset, expected.at_offset);
  ASSERT_EQ(actual.groups.size(), expected.groups.size());
  for (std::size_t i = 0; i < actual.groups.size(); ++i) {
    SCOPED_TRACE("group " + std::to_string(i));
    EXPECT_TRUE(actual.groups[i] == expected.groups[i])
        << "actual   " << describe(actual.groups[i]) << "\nexpected "
        << describe(expected.groups[i]);
  }
  ASSERT_EQ(actual.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < actual.samples.size(); ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const SampleRecord& a = actual.samples[i];
    const SampleRecord& e = expected.samples[i];
    EXPECT_EQ(a.physical_tile, e.physical_tile);
    EXPECT_EQ(a.offset, e.offset);
    EXPECT_EQ(a.duration, e.duration);
    EXPECT_TRUE(a == e) << "phase " << a.phase << "/" << a.epoch << " " << a.operation;
  }
}

struct Case {
  const char* name;
  Query query;
};

std::vector<Case> cases(const ProfileReport& report) {
  std::vector<Case> result;
  result.push_back({"default", Query{}});
  {
    Query q;
    q.group_by = GroupBy::Tile;
    result.push_back({"by tile", q});
  }
  {
    Query q;
    q.kind = ProfileStepKind::Compute;
    q.group_by = GroupBy::Metadata;
    q.metadata_key = "block";
    q.sample_limit = 100;
    result.push_back({"compute by block, 100 samples", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Kind;
    q.shared_clock = true;
    q.sample_limit = 3000;  // more than one batch of candidates, fewer than all matches
    result.push_back({"by kind on a shared clock, many samples", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Operation;
    q.sort_by = SortBy::Name;
    q.operation_contains = "attention";
    q.limit = 5;
    result.push_back({"attention operations by name, 5 groups", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Phase;
    q.sort_by = SortBy::WorkCycles;
    q.phases = {1, 2, 3};
    q.sample_limit = 1;
    result.push_back({"three phases by work", q});
  }
  {
    Query q;
    q.group_by = GroupBy::Metadata;
    q.metadata_key = "reason";
    q.sort_by = SortBy::Samples;
    q.sample_limit = 7;
    result.push_back({"by reason, missing included", q});
  }
  {
    Query q;
    q.sort_by = SortBy::MaximumCycles;
    q.tiles = {0, 3, 5};
    q.metadata.push_back({"invocations", std::nullopt});
    result.push_back({"merged invocations on three tiles", q});
  }
  {
    Query q;
    q.kernel = report.tiles.front().samples.at(2).step.kernel;
    q.group_by = GroupBy::Tile;
    q.sample_limit = 50;
    result.push_back({"one kernel by tile", q});
  }
  {
    // Where the longest sample starts: a point some samples cover whatever the profile.
    Query longest;
    longest.sample_limit = 1;
    Query q;
    q.at_offset = reference_query(report, longest).samples.at(0).offset;
    q.group_by = GroupBy::Kind;
    q.sample_limit = 10;
    result.push_back({"at one offset", q});
  }
  return result;
}

TEST(QueryReference, generated_profiles_match_the_plain_reference) {
  struct Profile {
    const char* name;
    ProfileReport report;
  };
  std::vector<Profile> profiles;
  ostrel_synth::ProfileOptions options;
  options.tiles = 24;
  options.samples_per_tile = 600;
  profiles.push_back({"wrapping counters", ostrel_synth::generate_profile(options)});
  options.seed = 2;
  options.wrap = false;
  options.max_dimensions = 4;
  profiles.push_back({"plain counters", ostrel_synth::generate_profile(options)});
  // A tile listed twice and an empty tile: groups must still count each tile and phase once.
  options.seed = 3;
  options.wrap = true;
  ProfileReport repeated = ostrel_synth::generate_profile(options);
  repeated.tiles.push_back(repeated.tiles[3]);
  repeated.tiles.push_back({77, {}});
  repeated.tiles.push_back(repeated.tiles[0]);
  profiles.push_back({"a tile listed twice", std::move(repeated)});
  // Samples listed against time: every group's intervals arrive out of order and overlap little,
  // and most samples lie before the origin the first samples set.
  options.seed = 4;
  ProfileReport reversed = ostrel_synth::generate_profile(options);
  for (auto& tile : reversed.tiles) std::ranges::reverse(tile.samples);
  profiles.push_back({"samples against time", std::move(reversed)});
  // Thousands of short samples of one kernel with gaps between them, latest first: no interval
  // joins another, and each arrives before all the others.
  ProfileReport scattered = ostrel_synth::generate_profile(options);
  for (std::uint32_t i = 0; i < 6000; ++i) {
    CycleSample sample = scattered.tiles[1].samples[2 + i % 3];
    sample.start_cycle = scattered.tiles[1].samples.front().start_cycle - 3 * i;
    sample.end_cycle = sample.start_cycle + 1 + i % 2;
    scattered.tiles[1].samples.push_back(sample);
  }
  // Steps too long for 16 bits, late in a large group that counts its durations by then.
  auto& last_tile = scattered.tiles.back().samples;
  for (std::uint32_t i = 0; i < 3; ++i) {
    CycleSample sample = last_tile.front();
    sample.start_cycle = last_tile.back().end_cycle;
    sample.end_cycle = sample.start_cycle + 70'000 + i;
    last_tile.push_back(sample);
  }
  profiles.push_back({"scattered samples", std::move(scattered)});

  for (const Profile& profile : profiles) {
    SCOPED_TRACE(profile.name);
    for (const Case& c : cases(profile.report)) {
      SCOPED_TRACE(c.name);
      const QueryReport expected = reference_query(profile.report, c.query);
      ASSERT_GT(expected.matched_sample_count, 0u);
      expect_same_report(ostrel_profile::query(profile.report, c.query), expected);
    }
  }
}

}  // namespace

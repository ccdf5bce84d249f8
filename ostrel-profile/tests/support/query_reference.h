// A plain reference of `ostrel_profile::query`, written straight from the definitions with no
// shortcut: every sample placed one by one, groups in a std::map holding all their members, a
// group's phase cycles from its full sorted interval list, counts from std::set, percentiles from a
// full sort, the listed samples by a stable sort. Slow on purpose: it is the oracle that tests and
// fuzz targets check the engine against, so it shares none of the engine's code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ostrel_package/profile.h"
#include "ostrel_profile/query.h"

namespace ostrel_test {

/// The common time axis of one report, as the reference finds it.
struct ReferenceAxis {
  std::uint32_t origin = 0;  ///< counter value at which offsets are 0 before the crop
  std::uint64_t crop = 0;    ///< cycles cut off the front
};

/// One sample placed on the reference axis, with the tile that holds it.
struct ReferencePlacement {
  std::uint32_t tile = 0;
  const ostrel_package::CycleSample* sample = nullptr;  ///< inside the report; not owned
  std::uint64_t offset = 0;
  std::uint64_t end = 0;

  /// Returns the clipped duration; never above the sample's own, so it fits in 32 bits.
  [[nodiscard]] std::uint32_t duration() const { return static_cast<std::uint32_t>(end - offset); }
};

/// Returns the axis of `report`. The origin is the earliest first-sample start, judged by signed
/// 32-bit distance from the first tile's entry so that a counter already wrapped past 0 counts as
/// later; the crop is the largest distance from the origin to a first-sample start, or 0 when
/// `shared_clock` is set. Tiles without samples take no part.
inline ReferenceAxis reference_axis(const ostrel_package::ProfileReport& report,
                                    bool shared_clock) {
  std::vector<std::uint32_t> entries;
  for (const auto& tile : report.tiles) {
    if (!tile.samples.empty()) entries.push_back(tile.samples.front().start_cycle);
  }
  ReferenceAxis axis;
  if (entries.empty()) return axis;
  std::int32_t earliest = 0;
  for (const std::uint32_t entry : entries) {
    earliest = std::min(earliest, static_cast<std::int32_t>(entry - entries.front()));
  }
  axis.origin = entries.front() + static_cast<std::uint32_t>(earliest);
  if (!shared_clock) {
    for (const std::uint32_t entry : entries) {
      axis.crop = std::max<std::uint64_t>(axis.crop, std::uint32_t(entry - axis.origin));
    }
  }
  return axis;
}

/// Returns where `sample` of `tile` falls on `axis`: both ends cropped, neither below 0.
inline ReferencePlacement reference_place(const ReferenceAxis& axis, std::uint32_t tile,
                                          const ostrel_package::CycleSample& sample) {
  const std::uint64_t raw_offset = std::uint32_t(sample.start_cycle - axis.origin);
  const std::uint64_t raw_end = raw_offset + std::uint32_t(sample.end_cycle - sample.start_cycle);
  ReferencePlacement placed{tile, &sample, 0, 0};
  if (raw_offset > axis.crop) placed.offset = raw_offset - axis.crop;
  if (raw_end > axis.crop) placed.end = raw_end - axis.crop;
  return placed;
}

/// Returns whether `placed` passes every filter of `query`.
inline bool reference_filters_pass(const ostrel_profile::Query& query,
                                   const ReferencePlacement& placed) {
  const auto& step = placed.sample->step;
  if (query.kind && *query.kind != step.kind) return false;
  if (query.kernel && *query.kernel != step.kernel) return false;
  if (query.operation_contains &&
      step.operation.find(*query.operation_contains) == std::string::npos) {
    return false;
  }
  if (!query.tiles.empty() && !query.tiles.contains(placed.tile)) return false;
  if (!query.phases.empty() && !query.phases.contains(step.phase)) return false;
  if (query.at_offset && !(placed.offset <= *query.at_offset && *query.at_offset < placed.end)) {
    return false;
  }
  for (const auto& filter : query.metadata) {
    const bool found = std::ranges::any_of(step.metadata, [&](const auto& entry) {
      return entry.name == filter.name && (!filter.value || entry.value == *filter.value);
    });
    if (!found) return false;
  }
  return true;
}

/// Returns, in report order, every sample of `report` with a visible part on the query's axis and
/// inside its window that passes every filter of `query`: the samples a query groups, each cut
/// to the window.
inline std::vector<ReferencePlacement> reference_matches(
    const ostrel_package::ProfileReport& report, const ostrel_profile::Query& query) {
  const ReferenceAxis axis = reference_axis(report, query.shared_clock);
  std::vector<ReferencePlacement> matched;
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      ReferencePlacement placed = reference_place(axis, tile.physical_tile, sample);
      if (query.window) {
        placed.offset = std::max(placed.offset, query.window->from);
        placed.end = std::min(placed.end, query.window->to);
        if (placed.end <= placed.offset) continue;
      }
      if (placed.end > placed.offset && reference_filters_pass(query, placed)) {
        matched.push_back(placed);
      }
    }
  }
  return matched;
}

using ReferenceDimensions = std::map<std::string, std::string>;

/// Returns the name of the group `placed` falls in under `query.group_by`; an empty name for a
/// grouping outside the enumeration.
inline std::string reference_name(const ostrel_profile::Query& query,
                                  const ReferencePlacement& placed) {
  using ostrel_profile::GroupBy;
  const auto& step = placed.sample->step;
  switch (query.group_by) {
    case GroupBy::Kind:
      return std::string(ostrel_package::kind_name(step.kind));
    case GroupBy::Kernel:
      return step.kernel.empty() ? std::string("(no kernel)") : step.kernel;
    case GroupBy::Operation:
      return step.operation;
    case GroupBy::Phase:
      return "phase " + std::to_string(step.phase) + "/" + std::to_string(step.epoch);
    case GroupBy::Tile:
      return "tile " + std::to_string(placed.tile);
    case GroupBy::Metadata: {
      const auto entry = std::ranges::find(step.metadata, query.metadata_key.value_or(""),
                                           &ostrel_package::ProfileMetadata::name);
      return entry == step.metadata.end() ? "(missing)" : entry->value;
    }
  }
  return {};
}

/// Returns the dimensions of the group `placed` falls in under `query.group_by`; none for a
/// grouping outside the enumeration.
inline ReferenceDimensions reference_dimensions(const ostrel_profile::Query& query,
                                                const ReferencePlacement& placed) {
  using ostrel_profile::GroupBy;
  const auto& step = placed.sample->step;
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      return {};
    case GroupBy::Phase:
      return {{"phase", std::to_string(step.phase)}, {"epoch", std::to_string(step.epoch)}};
    case GroupBy::Tile:
      return {{"physicalTile", std::to_string(placed.tile)}};
    case GroupBy::Metadata:
      return {{"metadataKey", query.metadata_key.value_or("")},
              {"metadataValue", reference_name(query, placed)}};
  }
  return {};
}

/// Returns the name and dimensions of the group `placed` falls in under `query.group_by`.
inline std::pair<std::string, ReferenceDimensions> reference_key(const ostrel_profile::Query& query,
                                                                 const ReferencePlacement& placed) {
  return {reference_name(query, placed), reference_dimensions(query, placed)};
}

/// Returns the number of positions covered by the half-open `intervals`: sorted, then merged run
/// by run, touching intervals joining.
inline std::uint64_t reference_union_length(
    std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals) {
  if (intervals.empty()) return 0;
  std::ranges::sort(intervals);
  auto [run_start, run_end] = intervals.front();
  std::uint64_t total = 0;
  for (const auto& [start, end] : intervals) {
    if (start <= run_end) {
      run_end = std::max(run_end, end);
    } else {
      total += run_end - run_start;
      run_start = start;
      run_end = end;
    }
  }
  return total + (run_end - run_start);
}

/// Returns the element of the ascending `sorted` at index ((size − 1) × `percentage`) ÷ 100; 0 when
/// there is none.
inline std::uint32_t reference_percentile(const std::vector<std::uint32_t>& sorted,
                                          std::uint64_t percentage) {
  return sorted.empty() ? 0 : sorted[(sorted.size() - 1) * percentage / 100];
}

/// Returns `cycles` in milliseconds at `clock_hz`; 0.0 for a clock of 0.
inline double reference_ms(std::uint64_t cycles, std::uint64_t clock_hz) {
  return clock_hz == 0 ? 0.0 : static_cast<double>(cycles) * 1000.0 / static_cast<double>(clock_hz);
}

/// Returns the summary of the group `name` of `members` at `clock_hz`.
inline ostrel_profile::GroupSummary reference_summary(
    std::string name, ReferenceDimensions dimensions,
    const std::vector<ReferencePlacement>& members, std::uint64_t clock_hz) {
  ostrel_profile::GroupSummary summary;
  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions);
  std::vector<std::uint32_t> durations;
  std::set<std::uint32_t> tiles;
  std::set<std::pair<std::uint32_t, std::uint32_t>> phases;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> intervals;
  if (!members.empty()) summary.first_offset = members.front().offset;
  for (const ReferencePlacement& member : members) {
    durations.push_back(member.duration());
    tiles.insert(member.tile);
    phases.insert({member.sample->step.phase, member.sample->step.epoch});
    intervals.emplace_back(member.offset, member.end);
    summary.work_cycles += member.duration();
    summary.first_offset = std::min(summary.first_offset, member.offset);
    summary.last_offset = std::max(summary.last_offset, member.end);
  }
  std::ranges::sort(durations);
  summary.sample_count = durations.size();
  summary.tile_count = tiles.size();
  summary.phase_count = phases.size();
  summary.phase_cycles = reference_union_length(std::move(intervals));
  summary.phase_ms = reference_ms(summary.phase_cycles, clock_hz);
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (summary.sample_count != 0) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.sample_count);
  }
  summary.p50_cycles = reference_percentile(durations, 50);
  summary.p95_cycles = reference_percentile(durations, 95);
  summary.maximum_cycles = durations.empty() ? 0 : durations.back();
  return summary;
}

/// Returns whether group `a` goes before group `b`: by the key `sort_by` names (larger first, or
/// the name ascending), then the smaller first offset, then the name ascending.
inline bool reference_group_before(ostrel_profile::SortBy sort_by,
                                   const ostrel_profile::GroupSummary& a,
                                   const ostrel_profile::GroupSummary& b) {
  using ostrel_profile::SortBy;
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

/// Returns the listed record of `placed`, with copies of its step's texts and metadata.
inline ostrel_profile::SampleRecord reference_record(const ReferencePlacement& placed) {
  const auto& step = placed.sample->step;
  ostrel_profile::SampleRecord record;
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

/// Returns the answer `ostrel_profile::query` must give to `query` over `report`, whose matches
/// `reference_matches` found to be `matched`.
inline ostrel_profile::QueryReport reference_query(const ostrel_package::ProfileReport& report,
                                                   const ostrel_profile::Query& query,
                                                   std::vector<ReferencePlacement> matched) {
  ostrel_profile::QueryReport result;
  result.clock_hz = report.clock_hz;
  result.tile_count = report.tiles.size();
  result.at_offset = query.at_offset;
  // Size and span describe every sample, whatever the filters.
  const ReferenceAxis axis = reference_axis(report, query.shared_clock);
  for (const auto& tile : report.tiles) {
    for (const auto& sample : tile.samples) {
      ++result.sample_count;
      result.profile_span_cycles = std::max(result.profile_span_cycles,
                                            reference_place(axis, tile.physical_tile, sample).end);
    }
  }
  result.profile_span_ms = reference_ms(result.profile_span_cycles, report.clock_hz);
  result.matched_sample_count = matched.size();

  // A group keeps the dimensions of the sample that opened it, the first in report order.
  std::map<std::string, std::pair<ReferenceDimensions, std::vector<ReferencePlacement>>> groups;
  for (const ReferencePlacement& placed : matched) {
    auto [group, opened] = groups.try_emplace(reference_name(query, placed));
    if (opened) group->second.first = reference_dimensions(query, placed);
    group->second.second.push_back(placed);
  }
  for (auto& [name, group] : groups) {
    result.groups.push_back(
        reference_summary(name, std::move(group.first), group.second, report.clock_hz));
  }
  std::ranges::stable_sort(result.groups, [&](const auto& a, const auto& b) {
    return reference_group_before(query.sort_by, a, b);
  });
  if (query.limit && *query.limit < result.groups.size()) result.groups.resize(*query.limit);

  if (query.sample_limit == 0) return result;
  std::ranges::stable_sort(matched, [](const ReferencePlacement& a, const ReferencePlacement& b) {
    if (a.duration() != b.duration()) return a.duration() > b.duration();
    if (a.tile != b.tile) return a.tile < b.tile;
    return a.offset < b.offset;
  });
  for (std::size_t i = 0; i < matched.size() && i < query.sample_limit; ++i) {
    result.samples.push_back(reference_record(matched[i]));
  }
  return result;
}

/// Returns the answer `ostrel_profile::query` must give to `query` over `report`.
inline ostrel_profile::QueryReport reference_query(const ostrel_package::ProfileReport& report,
                                                   const ostrel_profile::Query& query) {
  return reference_query(report, query, reference_matches(report, query));
}

namespace reference_detail {

inline std::string text(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("absent");
}

inline std::string text(const ostrel_profile::GroupSummary& g) {
  std::ostringstream out;
  out << std::setprecision(17) << '"' << g.name << "\" {";
  for (const auto& [name, value] : g.dimensions) out << ' ' << name << '=' << value;
  out << " } samples " << g.sample_count << ", tiles " << g.tile_count << ", phases "
      << g.phase_count << ", phase cycles " << g.phase_cycles << " (" << g.phase_ms << " ms), work "
      << g.work_cycles << ", active tiles " << g.average_active_tiles << ", mean " << g.mean_cycles
      << ", p50 " << g.p50_cycles << ", p95 " << g.p95_cycles << ", max " << g.maximum_cycles
      << ", first " << g.first_offset << ", last " << g.last_offset;
  return out.str();
}

inline std::string text(const ostrel_profile::SampleRecord& s) {
  std::ostringstream out;
  out << "tile " << s.physical_tile << ", offset " << s.offset << ", duration " << s.duration
      << ", phase " << s.phase << '/' << s.epoch << ", " << s.kind << " \"" << s.operation
      << "\" kernel \"" << s.kernel << "\" {";
  for (const auto& entry : s.metadata) out << ' ' << entry.name << '=' << entry.value;
  out << " }";
  return out.str();
}

template <typename T>
std::string text(const T& value) {
  std::ostringstream out;
  out << std::setprecision(17) << value;
  return out.str();
}

}  // namespace reference_detail

/// Returns where `actual` first differs from `expected`, as the field with both values, or "" when
/// the two are equal. Tells a failing test or fuzz run which group or sample is off and how.
inline std::string query_report_difference(const ostrel_profile::QueryReport& expected,
                                           const ostrel_profile::QueryReport& actual) {
  std::string found;
  auto field = [&](const std::string& name, const auto& want, const auto& got) {
    if (!found.empty() || want == got) return;
    found = name + ": expected " + reference_detail::text(want) + ", got " +
            reference_detail::text(got);
  };
  auto list = [&](const std::string& name, const auto& want, const auto& got) {
    field(name + " size", want.size(), got.size());
    for (std::size_t i = 0; found.empty() && i < want.size(); ++i) {
      if (want[i] != got[i]) field(name + "[" + std::to_string(i) + "]", want[i], got[i]);
    }
  };
  field("clock_hz", expected.clock_hz, actual.clock_hz);
  field("tile_count", expected.tile_count, actual.tile_count);
  field("sample_count", expected.sample_count, actual.sample_count);
  field("matched_sample_count", expected.matched_sample_count, actual.matched_sample_count);
  field("profile_span_cycles", expected.profile_span_cycles, actual.profile_span_cycles);
  field("profile_span_ms", expected.profile_span_ms, actual.profile_span_ms);
  field("at_offset", expected.at_offset, actual.at_offset);
  list("groups", expected.groups, actual.groups);
  list("samples", expected.samples, actual.samples);
  if (found.empty() && expected != actual) {
    found = "the reports differ in a field this description leaves out";
  }
  return found;
}

}  // namespace ostrel_test

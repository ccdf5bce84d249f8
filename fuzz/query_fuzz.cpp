// `query` on a report and a query both made from the fuzzer's bytes, checked against what must
// always hold and against the plain reference the unit tests use too: every sample placed and
// filtered by the definitions, groups in a std::map, the union of a group's full interval list,
// counts from std::set, percentiles from a full sort, samples by a stable sort. The table of the
// report answers the same, whole and scanned in stretches that are merged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/query_scan.h"
#include "ostrel_table/table_builder.h"
#include "query_reference.h"

namespace {

using ostrel_fuzz::check;
using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::TileProfile;
using ostrel_profile::GroupSummary;
using ostrel_profile::Query;
using ostrel_profile::QueryReport;
using ostrel_profile::SampleRecord;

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
  // The engine's own view of the matches must be the very same samples, in the same order.
  const std::vector<ostrel_test::ReferencePlacement> matched =
      ostrel_test::reference_matches(report, q);
  std::size_t visited = 0;
  ostrel_profile::visit_matches(
      report, q,
      [&](const TileProfile& tile, const CycleSample& sample,
          const ostrel_profile::SamplePlacement& placement) {
        check(visited < matched.size(), "visit_matches visits too many samples");
        const ostrel_test::ReferencePlacement& expected = matched[visited++];
        check(&sample == expected.sample && tile.physical_tile == expected.tile &&
                  placement.offset == expected.offset && placement.end == expected.end &&
                  placement.sample_duration == expected.duration(),
              "visit_matches disagrees with the plain placement and filters");
      });
  check(visited == matched.size(), "visit_matches visits too few samples");

  const std::string difference =
      ostrel_test::query_report_difference(ostrel_test::reference_query(report, q, matched), got);
  check(difference.empty(), difference);
}

// Samples of a large tile: above the 1024 matches at which the engine first cuts its list of
// samples, and so that four large tiles make a group of the size at which it starts to count
// durations (4096). Under the sanitizers a sample costs the engine, the reference, the table and
// the checks about 4 microseconds together, and the runs with a large tile took three quarters of
// the target's time at 3000.
constexpr std::uint32_t kSampleLimit = 1100;

// Distinct phases of a large tile. Grouping by phase makes each a group of its own, and a group
// costs the engine and the reference far more than a sample: thousands of one-sample groups made
// a run cost as much as a hundred ordinary ones while reaching no path that a few dozen miss
// (every growth of the engine's phase and group tables is reached below 200 keys).
constexpr std::uint32_t kPhaseLimit = 64;

// Reports up to this many samples are turned back from the table whole; larger ones are compared
// with the table's columns in place, so that a large report is never copied (the copy, its page
// faults and its release took more of a run than the checks).
constexpr std::size_t kWholeCopyLimit = 64;

// The most stretches the table is scanned in beside its query, some of them empty.
constexpr std::size_t kMostCuts = 6;

// Whether row `row` of `table` holds `sample`, every field of it, read from the columns.
bool same_sample(const ostrel_table::ProfileTable& table, std::uint64_t row,
                 const CycleSample& sample) {
  const auto& columns = table.columns();
  const ostrel_package::ProfileStep& step = sample.step;
  if (columns.start_cycle[row] != sample.start_cycle ||
      columns.end_cycle[row] != sample.end_cycle || table.kind(row) != step.kind ||
      columns.phase[row] != step.phase || columns.epoch[row] != step.epoch ||
      columns.local_index[row] != step.local_index ||
      columns.exchange_event_cycles[row] != step.exchange_event_cycles ||
      table.kernel(row) != step.kernel || table.operation(row) != step.operation) {
    return false;
  }
  const ostrel_table::MetadataIds metadata = table.metadata(row);
  if (metadata.size() != step.metadata.size()) return false;
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    if (table.text(metadata.names[i]) != step.metadata[i].name ||
        table.text(metadata.values[i]) != step.metadata[i].value) {
      return false;
    }
  }
  const ostrel_table::ActivityColumns activities = table.activities(row);
  if (activities.size() != step.exchange_activities.size()) return false;
  for (std::size_t i = 0; i < activities.size(); ++i) {
    if (activities[i] != step.exchange_activities[i]) return false;
  }
  return true;
}

void check_table_keeps(const ProfileReport& report, const ostrel_table::ProfileTable& table) {
  std::size_t samples = 0;
  for (const TileProfile& tile : report.tiles) samples += tile.samples.size();
  if (samples <= kWholeCopyLimit) {
    check(ostrel_table::report_from_table(table) == report, "the table does not keep the report");
    return;
  }
  check(table.clock_hz() == report.clock_hz && table.tile_count() == report.tiles.size(),
        "the table does not keep the report's clock or tiles");
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileProfile& tile = report.tiles[t];
    check(table.physical_tile(t) == tile.physical_tile &&
              table.tile_end(t) - table.tile_begin(t) == tile.samples.size(),
          "the table does not keep a tile");
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      check(same_sample(table, table.tile_begin(t) + i, tile.samples[i]),
            "the table does not keep a sample");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Query q = ostrel_fuzz::query(in);
  const ProfileReport report = ostrel_fuzz::report(in, kSampleLimit, kPhaseLimit);
  const QueryReport got = ostrel_profile::query(report, q);
  check_invariants(q, got);
  check_against_plain(report, q, got);
  // The table of the same report answers the same, and keeps the report whole.
  const ostrel_table::ProfileTable table = ostrel_table::table_from_report(report);
  check(!ostrel_table::check_columns(table.columns()), "a made table fails its own check");
  check_table_keeps(report, table);
  check(ostrel_profile::query(table, q) == got, "the table answers otherwise than the records");
  // Scanned in stretches cut where the fuzzer says, and merged in order, it answers the same.
  std::vector<std::size_t> cuts{0};
  while (cuts.size() < kMostCuts && cuts.back() < table.tile_count() && in.remaining_bytes() > 0) {
    cuts.push_back(in.ConsumeIntegralInRange<std::size_t>(cuts.back(), table.tile_count()));
  }
  cuts.push_back(table.tile_count());
  ostrel_profile::QueryScan merged = ostrel_profile::scan_tiles(table, q, 0, cuts[1]);
  for (std::size_t at = 1; at + 1 < cuts.size(); ++at) {
    check(ostrel_profile::merge_scans(merged,
                                      ostrel_profile::scan_tiles(table, q, cuts[at], cuts[at + 1])),
          "the scan of the next stretch does not merge");
  }
  check(ostrel_profile::finish_query(std::move(merged)) == got,
        "the merged scans of stretches answer otherwise than the query");
  return 0;
}

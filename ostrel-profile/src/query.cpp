#include "ostrel_profile/query.h"
#include "ostrel_profile/query_scan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "accumulator.h"
#include "candidate_list.h"
#include "group_naming.h"
#include "group_table.h"
#include "ostrel_profile/timeline.h"
#include "sample_records.h"
#include "sort_scratch.h"
#include "table_matching.h"
#include "text_index.h"
#include "tuning.h"

namespace ostrel_profile {

namespace text = ostrel_table::detail;

namespace {

// Which texts outside the sample record the filters and the group name of `query` read; fetching
// them a few samples ahead hides their cache misses behind the work on the samples before.
struct TextsRead {
  bool kernel = false;
  bool operation = false;
  bool metadata = false;
};

TextsRead texts_read(const Query& query) noexcept {
  TextsRead read;
  read.kernel = query.kernel.has_value() || query.group_by == GroupBy::Kernel;
  read.operation = query.operation_contains.has_value() || query.group_by == GroupBy::Operation;
  read.metadata = !query.metadata.empty() || query.group_by == GroupBy::Metadata;
  return read;
}

// Always inlined: out of line, a function that only prefetches reads to the compiler as one
// without effects, and its calls are dropped.
[[gnu::always_inline]] inline void prefetch_texts(const ostrel_package::ProfileStep& step,
                                                  TextsRead read) noexcept {
  // Both ends of a name: fetching only its first line left the records query waiting on the
  // last word of every name that crosses a line (bench/run, query_default on long_names and on
  // the default variant, whose kernel names are 25 to 38 bytes). A string's bytes are followed
  // by its terminator, so its end is a valid address.
  if (read.kernel) {
    __builtin_prefetch(step.kernel.data());
    __builtin_prefetch(step.kernel.data() + step.kernel.size());
  }
  if (read.operation) {
    __builtin_prefetch(step.operation.data());
    __builtin_prefetch(step.operation.data() + step.operation.size());
  }
  // An empty list has no storage: its data() may be null, and null may not be offset.
  if (read.metadata && !step.metadata.empty()) {
    // An entry's value lies after its name and may start on the next cache line.
    const auto* entries = reinterpret_cast<const char*>(step.metadata.data());
    __builtin_prefetch(entries);
    __builtin_prefetch(entries + sizeof(ostrel_package::ProfileMetadata) - 1);
  }
}

bool filters_nothing(const Query& query) noexcept {
  return !query.kind && !query.kernel && !query.operation_contains && query.tiles.empty() &&
         query.phases.empty() && !query.at_offset && query.metadata.empty();
}

// A report of records as the scan reads it: a sample is named by its text, through the group
// table's hash, except where it repeats the group of the sample at its position on the tile
// before (tiles mostly run one program), which a comparison of names settles.
class ReportSource {
 public:
  using Candidate = ostrel_profile::Candidate;

  ReportSource(const ProfileReport& report, const Query& query)
      : report_(report), query_(query), read_(texts_read(query)) {}

  [[nodiscard]] std::size_t tile_count() const noexcept { return report_.tiles.size(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const noexcept {
    return report_.tiles[tile].physical_tile;
  }
  [[nodiscard]] bool tile_passes(std::size_t) const noexcept { return true; }
  [[nodiscard]] bool matches_all() const noexcept { return filters_nothing(query_); }
  [[nodiscard]] CycleWindow window() const noexcept {
    return query_.window.value_or(CycleWindow{});
  }

  // Makes `tile` current; returns its first row and the one after its last.
  std::pair<std::size_t, std::size_t> enter_tile(std::size_t tile) {
    samples_ = report_.tiles[tile].samples;
    if (group_at_.size() < samples_.size()) group_at_.resize(samples_.size(), text::kNoNumber);
    return {0, samples_.size()};
  }

  [[gnu::always_inline]] void prefetch(std::size_t row) const noexcept {
    if (row + detail::tuning::kTextLookahead < samples_.size()) {
      prefetch_texts(samples_[row + detail::tuning::kTextLookahead].step, read_);
    }
  }

  [[nodiscard]] std::uint32_t start_cycle(std::size_t row) const noexcept {
    return samples_[row].start_cycle;
  }
  [[nodiscard]] std::uint32_t end_cycle(std::size_t row) const noexcept {
    return samples_[row].end_cycle;
  }
  [[nodiscard]] std::uint32_t phase(std::size_t row) const noexcept {
    return samples_[row].step.phase;
  }
  [[nodiscard]] std::uint32_t epoch(std::size_t row) const noexcept {
    return samples_[row].step.epoch;
  }

  [[nodiscard]] bool matches(std::size_t row, std::uint32_t tile,
                             const SamplePlacement& placement) {
    return matches_query(query_, tile, samples_[row], placement.offset, placement.sample_duration);
  }

  // Returns the number of the group of sample `row`, opening the group when it is new.
  std::size_t group(std::size_t row, std::uint32_t tile, std::uint64_t offset,
                    detail::GroupTable& groups) {
    const CycleSample& sample = samples_[row];
    const std::string_view name = group_name(query_, tile, sample, scratch_);
    std::uint32_t number = group_at_[row];
    if (number == text::kNoNumber || !groups.is_named(number, name)) {
      number = static_cast<std::uint32_t>(groups.number_of(
          name, text::hash_text(name), offset, [&] { return group_key(query_, tile, sample); }));
      group_at_[row] = number;
    }
    return number;
  }

  [[nodiscard]] Candidate candidate(std::size_t row, std::uint32_t tile,
                                    const SamplePlacement& placement,
                                    std::uint64_t ordinal) const noexcept {
    return Candidate(tile, placement.offset, placement.sample_duration, samples_[row], ordinal);
  }

 private:
  const ProfileReport& report_;
  const Query& query_;
  TextsRead read_;
  std::span<const CycleSample> samples_;
  std::vector<std::uint32_t> group_at_;
  GroupNameBuffer scratch_;
};

// A candidate of a table: the sample is its row.
class TableCandidate {
 public:
  TableCandidate(std::uint32_t tile, std::uint64_t offset, std::uint32_t duration,
                 std::uint64_t row, std::uint64_t ordinal) noexcept
      : tile_(tile), duration_(duration), offset_(offset), ordinal_(ordinal), row_(row) {}

  [[nodiscard]] std::uint32_t tile() const noexcept { return tile_; }
  [[nodiscard]] std::uint64_t offset() const noexcept { return offset_; }
  [[nodiscard]] std::uint32_t duration() const noexcept { return duration_; }
  [[nodiscard]] std::uint64_t ordinal() const noexcept { return ordinal_; }
  [[nodiscard]] std::uint64_t row() const noexcept { return row_; }
  /// The same candidate, met after `matches` more matches.
  [[nodiscard]] TableCandidate after(std::uint64_t matches) const noexcept {
    return TableCandidate(tile_, offset_, duration_, row_, ordinal_ + matches);
  }

 private:
  std::uint32_t tile_;
  std::uint32_t duration_;
  std::uint64_t offset_;
  std::uint64_t ordinal_;
  std::uint64_t row_;
};

// A table as the scan reads it: a sample's group is found by the id that names it (kernel,
// operation, metadata list, kind, phase and epoch), each id's group looked up by name once, so
// that ids of one name share a group exactly as the records' names do.
class TableSource {
 public:
  using Candidate = TableCandidate;

  TableSource(const ostrel_table::ProfileTable& table, const Query& query)
      : table_(table), columns_(table.columns()), query_(query), matcher_(table, query) {
    switch (query.group_by) {
      case GroupBy::Kernel:
        group_of_id_.assign(table.text_count(), text::kNoNumber);
        ids_ = columns_.kernel.data();
        break;
      case GroupBy::Operation:
        group_of_id_.assign(table.text_count(), text::kNoNumber);
        ids_ = columns_.operation.data();
        break;
      case GroupBy::Metadata:
        group_of_id_.assign(table.metadata_list_count(), text::kNoNumber);
        ids_ = columns_.metadata_list.data();
        break;
      case GroupBy::Kind:
        group_of_id_.assign(4, text::kNoNumber);
        break;
      default:
        break;
    }
  }

  [[nodiscard]] std::size_t tile_count() const noexcept { return table_.tile_count(); }
  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const noexcept {
    return table_.physical_tile(tile);
  }
  [[nodiscard]] bool tile_passes(std::size_t tile) const noexcept {
    return matcher_.tile_passes(tile);
  }
  [[nodiscard]] bool matches_all() const noexcept { return matcher_.matches_all(); }
  [[nodiscard]] CycleWindow window() const noexcept {
    return query_.window.value_or(CycleWindow{});
  }

  std::pair<std::uint64_t, std::uint64_t> enter_tile(std::size_t tile) const noexcept {
    return {table_.tile_begin(tile), table_.tile_end(tile)};
  }

  void prefetch(std::uint64_t) const noexcept {}

  [[nodiscard]] std::uint32_t start_cycle(std::uint64_t row) const noexcept {
    return columns_.start_cycle[row];
  }
  [[nodiscard]] std::uint32_t end_cycle(std::uint64_t row) const noexcept {
    return columns_.end_cycle[row];
  }
  [[nodiscard]] std::uint32_t phase(std::uint64_t row) const noexcept {
    return columns_.phase[row];
  }
  [[nodiscard]] std::uint32_t epoch(std::uint64_t row) const noexcept {
    return columns_.epoch[row];
  }

  [[nodiscard]] bool matches(std::uint64_t row, std::uint32_t, const SamplePlacement& placement) {
    return matcher_.matches(row, placement.offset, placement.sample_duration);
  }

  // Always inlined, with the opening of a group kept out of line: a call per sample cost as
  // much as the lookup itself (bench/run, table_query_default).
  [[gnu::always_inline]] std::size_t group(std::uint64_t row, std::uint32_t tile,
                                           std::uint64_t offset, detail::GroupTable& groups) {
    // Grouping by tile keeps no number here: the scan asks once a tile.
    std::uint32_t* number = nullptr;
    if (ids_ != nullptr) {
      number = &group_of_id_[ids_[row]];
    } else if (query_.group_by == GroupBy::Kind) {
      number = &group_of_id_[columns_.kind[row]];
    } else if (query_.group_by == GroupBy::Phase) {
      number = &phase_group(std::uint64_t{columns_.phase[row]} << 32 | columns_.epoch[row]);
    }
    if (number != nullptr && *number != text::kNoNumber) return *number;
    const auto opened = static_cast<std::uint32_t>(open(row, tile, offset, groups));
    if (number != nullptr) *number = opened;
    return opened;
  }

  [[nodiscard]] Candidate candidate(std::uint64_t row, std::uint32_t tile,
                                    const SamplePlacement& placement,
                                    std::uint64_t ordinal) const noexcept {
    return Candidate(tile, placement.offset, placement.sample_duration, row, ordinal);
  }

 private:
  // Finds the group of sample `row` by its name, opening it when it is new.
  [[gnu::noinline]] std::size_t open(std::uint64_t row, std::uint32_t tile, std::uint64_t offset,
                                     detail::GroupTable& groups) {
    const detail::GroupFields fields = detail::table_group_fields(table_, query_, row);
    const std::string_view name = detail::name_of_group(query_, tile, fields, scratch_);
    return groups.number_of(name, text::hash_text(name), offset,
                            [&] { return detail::key_of_group(query_, tile, fields); });
  }

  // The group slot of a phase << 32 | epoch key: open addressing over a multiplicative hash,
  // whose upper bits spread keys that differ only in a few bits (phase << 16 and the like).
  std::uint32_t& phase_group(std::uint64_t key) {
    if (have_last_phase_ && key == last_phase_) return phase_slots_[last_slot_].second;
    if (2 * (phase_used_ + 1) > phase_slots_.size()) grow_phases();
    const std::size_t mask = phase_slots_.size() - 1;
    std::size_t position = phase_home(key, mask);
    while (phase_slots_[position].second != text::kNoNumber &&
           phase_slots_[position].first != key) {
      position = (position + 1) & mask;
    }
    if (phase_slots_[position].second == text::kNoNumber) {
      phase_slots_[position].first = key;
      ++phase_used_;
    }
    have_last_phase_ = true;
    last_phase_ = key;
    last_slot_ = position;
    return phase_slots_[position].second;
  }

  static std::size_t phase_home(std::uint64_t key, std::size_t mask) noexcept {
    std::uint64_t mixed = key * 0x9e37'79b9'7f4a'7c15u;
    mixed ^= mixed >> 31;
    mixed *= 0xc2b2'ae3d'27d4'eb4fu;
    return static_cast<std::size_t>(mixed >> 32) & mask;
  }

  void grow_phases() {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old;
    old.swap(phase_slots_);
    phase_slots_.assign(std::max<std::size_t>(64, 2 * old.size()), {0, text::kNoNumber});
    const std::size_t mask = phase_slots_.size() - 1;
    for (const auto& slot : old) {
      if (slot.second == text::kNoNumber) continue;
      std::size_t position = phase_home(slot.first, mask);
      while (phase_slots_[position].second != text::kNoNumber) position = (position + 1) & mask;
      phase_slots_[position] = slot;
    }
    have_last_phase_ = false;
  }

  const ostrel_table::ProfileTable& table_;
  const ostrel_table::TableColumns& columns_;
  const Query& query_;
  detail::TableMatcher matcher_;
  std::vector<std::uint32_t> group_of_id_;
  // The column of ids that names a sample's group, for the groupings by an id: looked up here
  // rather than chosen per sample (bench/run, table_query_default).
  const std::uint32_t* ids_ = nullptr;
  // Phase groups: a slot's group, or `kNoNumber` for a free slot; the group of a new key is
  // set by the caller right after the slot is taken.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> phase_slots_;
  std::size_t phase_used_ = 0;
  bool have_last_phase_ = false;
  std::uint64_t last_phase_ = 0;
  std::size_t last_slot_ = 0;
  GroupNameBuffer scratch_;
};

// What one walk over a profile, or over some of its tiles, gathers for a query.
template <typename Candidate>
struct Scan {
  explicit Scan(std::uint64_t sample_limit) : candidates(sample_limit) {}

  detail::GroupTable groups;
  detail::CandidateList<Candidate> candidates;
  std::uint64_t matched = 0;
  // The span covers every sample, whatever the filters; it is taken in the walk rather than in a
  // pass of its own, which would read the whole profile once more for the same placements.
  std::uint64_t span = 0;
};

// Whether sample `row`, placed at `placement` once clipped to the window, matches.
template <typename Source>
[[gnu::always_inline]] inline bool is_match(Source& source, std::uint64_t row,
                                            std::uint32_t physical_tile,
                                            const SamplePlacement& placement, bool match_all,
                                            bool tile_passes) {
  return placement.sample_duration != 0 &&
         (match_all || (tile_passes && source.matches(row, physical_tile, placement)));
}

// Whether the matches among rows [`first`, `end`) of a tile, all of whose groups are open, come
// in runs of one group at least `kFoldedRun` long on average. Asked once a scan, of the rows of
// its tile before the one that opened a group past those it folds: counting every match's change
// of group as the scan went cost the scan 5% (bench/run, query/bare on the drifting variants).
template <typename Source>
[[gnu::noinline]] bool come_in_runs(Source& source, const TimeAxis& axis,
                                    std::uint32_t physical_tile, bool tile_passes,
                                    std::uint64_t first, std::uint64_t end,
                                    detail::GroupTable& groups) {
  const bool match_all = source.matches_all();
  const CycleWindow window = source.window();
  std::uint64_t matches = 0;
  std::uint64_t runs = 0;
  std::size_t last = ~std::size_t{0};
  for (std::uint64_t row = first; row < end; ++row) {
    const SamplePlacement placement =
        clip_to_window(place_cycles(source.start_cycle(row), source.end_cycle(row), axis), window);
    if (!is_match(source, row, physical_tile, placement, match_all, tile_passes)) continue;
    const std::size_t number = source.group(row, physical_tile, placement.offset, groups);
    runs += number != last ? 1 : 0;
    last = number;
    ++matches;
  }
  return matches >= detail::tuning::kFewestRunMatches &&
         matches >= detail::tuning::kFoldedRun * runs;
}

// Walks tiles [`first_tile`, `end_tile`) of the profile once, folding every match into its
// group. Grouping by tile and listing samples are fixed for the walk, so that the loop carries no
// test of them per sample.
template <bool kByTile, bool kListsSamples, typename Source>
void scan(Source& source, const TimeAxis& axis, std::size_t first_tile, std::size_t end_tile,
          Scan<typename Source::Candidate>& result) {
  const bool match_all = source.matches_all();
  const CycleWindow window = source.window();
  std::uint64_t span = 0;
  std::uint64_t matched_count = 0;
  bool deferring = false;
  bool folds_all = false;
  for (std::size_t tile = first_tile; tile < end_tile; ++tile) {
    const std::uint32_t physical_tile = source.physical_tile(tile);
    const bool tile_passes = source.tile_passes(tile);
    const auto [first, last] = source.enter_tile(tile);
    // Every sample of a tile is in the same group when grouping by tile.
    Accumulator* tile_group = nullptr;
    for (auto row = first; row < last; ++row) {
      source.prefetch(row);
      const SamplePlacement placed =
          place_cycles(source.start_cycle(row), source.end_cycle(row), axis);
      span = std::max(span, placed.end);
      const SamplePlacement placement = clip_to_window(placed, window);
      if (!is_match(source, row, physical_tile, placement, match_all, tile_passes)) continue;
      if constexpr (kByTile) {
        if (tile_group == nullptr) {
          tile_group = &result.groups.totals(
              source.group(row, physical_tile, placement.offset, result.groups));
        }
        tile_group->fold(physical_tile, source.phase(row), source.epoch(row), placement.offset,
                         placement.sample_duration);
      } else {
        const std::size_t number =
            source.group(row, physical_tile, placement.offset, result.groups);
        // Past a few hundred groups, most samples are kept in their group's list and folded
        // with the group's other samples at the end (see `kFoldedGroups`).
        if (!deferring && !folds_all && number >= detail::tuning::kFoldedGroups) {
          // Samples that come in runs of one group fold as cheaply however many groups there
          // are: the group's totals are fetched once a run (see `kFoldedRun`).
          if (come_in_runs(source, axis, physical_tile, tile_passes, first, row, result.groups)) {
            folds_all = true;
          } else {
            deferring = true;
            result.groups.start_deferring();
          }
        }
        if (deferring && !result.groups.folds(number)) {
          result.groups.defer(
              number, {physical_tile, source.phase(row), source.epoch(row),
                       static_cast<std::uint32_t>(placement.offset), placement.sample_duration});
        } else {
          result.groups.totals(number).fold(physical_tile, source.phase(row), source.epoch(row),
                                            placement.offset, placement.sample_duration);
        }
      }
      if constexpr (kListsSamples) {
        result.candidates.add(source.candidate(row, physical_tile, placement, matched_count));
      }
      ++matched_count;
    }
  }
  result.matched = matched_count;
  result.span = span;
}

std::uint64_t profile_clock(const ProfileReport& report) noexcept { return report.clock_hz; }
std::uint64_t profile_clock(const ostrel_table::ProfileTable& table) noexcept {
  return table.clock_hz();
}
std::uint64_t profile_tile_count(const ProfileReport& report) noexcept {
  return report.tiles.size();
}
std::uint64_t profile_tile_count(const ostrel_table::ProfileTable& table) noexcept {
  return table.tile_count();
}

// Walks tiles [`first_tile`, `end_tile`) of the profile for `request` into `walk`.
template <typename Source>
void walk_tiles(Source& source, const TimeAxis& axis, const Query& request, std::size_t first_tile,
                std::size_t end_tile, Scan<typename Source::Candidate>& walk) {
  const bool by_tile = request.group_by == GroupBy::Tile;
  const bool lists_samples = request.sample_limit > 0;
  if (by_tile) {
    if (lists_samples) {
      scan<true, true>(source, axis, first_tile, end_tile, walk);
    } else {
      scan<true, false>(source, axis, first_tile, end_tile, walk);
    }
  } else if (lists_samples) {
    scan<false, true>(source, axis, first_tile, end_tile, walk);
  } else {
    scan<false, false>(source, axis, first_tile, end_tile, walk);
  }
}

// Returns the report of `walk` over `profile` for `request`, each listed candidate made a record
// by `record`.
template <typename Profile, typename Candidate, typename Record>
QueryReport report_of(const Profile& profile, const Query& request, Scan<Candidate>&& walk,
                      Record&& record) {
  QueryReport result;
  result.clock_hz = profile_clock(profile);
  result.tile_count = profile_tile_count(profile);
  result.sample_count = sample_count(profile);
  result.at_offset = request.at_offset;
  result.matched_sample_count = walk.matched;
  result.profile_span_cycles = walk.span;
  result.profile_span_ms = cycles_to_ms(walk.span, result.clock_hz);

  result.groups = std::move(walk.groups).summarize(result.clock_hz);
  std::ranges::sort(result.groups, [&](const GroupSummary& left, const GroupSummary& right) {
    return compare_groups(request.sort_by, left, right) < 0;
  });
  if (request.limit && *request.limit < result.groups.size()) {
    result.groups.resize(*request.limit);
  }
  if (request.sample_limit > 0) result.samples = std::move(walk.candidates).records(record);
  return result;
}

}  // namespace

QueryReport query(const ProfileReport& report, const Query& request) {
  ReportSource source(report, request);
  Scan<ReportSource::Candidate> walk(request.sample_limit);
  walk_tiles(source, time_axis(report, request.shared_clock), request, 0, source.tile_count(),
             walk);
  return report_of(report, request, std::move(walk),
                   [](const Candidate& candidate) { return sample_record(candidate); });
}

QueryReport query(const ostrel_table::ProfileTable& table, const Query& request) {
  return finish_query(scan_tiles(table, request, 0, table.tile_count()));
}

struct QueryScan::State {
  State(const ostrel_table::ProfileTable& scanned, const Query& asked, std::size_t first,
        std::size_t end)
      : table(scanned),
        request(asked),
        first_tile(first),
        end_tile(end),
        walk(asked.sample_limit) {}

  const ostrel_table::ProfileTable& table;
  Query request;
  std::size_t first_tile;
  std::size_t end_tile;
  Scan<TableCandidate> walk;
};

QueryScan::QueryScan(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
QueryScan::QueryScan(QueryScan&&) noexcept = default;
QueryScan& QueryScan::operator=(QueryScan&&) noexcept = default;
QueryScan::~QueryScan() = default;

std::size_t QueryScan::first_tile() const noexcept { return state_->first_tile; }
std::size_t QueryScan::end_tile() const noexcept { return state_->end_tile; }

namespace {

// Returns how many groups a query over `table` for `request` may open at most, or nothing where
// that is not known without a scan.
std::optional<std::uint64_t> most_groups(const ostrel_table::ProfileTable& table,
                                         const Query& request) {
  switch (request.group_by) {
    case GroupBy::Kind:
      return 4;
    case GroupBy::Tile:
      // A tile's group is met in the stretch that holds the tile, never opened again in another
      // but for a tile listed twice.
      return 1;
    case GroupBy::Kernel:
    case GroupBy::Operation:
      // One group per text at most, and the group of samples without one.
      return table.text_count() + 1;
    case GroupBy::Metadata: {
      // One group per value the key's entries hold, and the group of samples without the entry.
      const auto key = table.find_text(detail::metadata_key(request));
      if (!key) return 1;
      std::vector<bool> seen(table.text_count());
      std::uint64_t values = 1;
      for (std::uint32_t list = 0; list < table.metadata_list_count(); ++list) {
        const auto entries = table.metadata_list(list);
        for (std::size_t entry = 0; entry < entries.size(); ++entry) {
          if (entries.names[entry] != *key || seen[entries.values[entry]]) continue;
          seen[entries.values[entry]] = true;
          ++values;
        }
      }
      return values;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::size_t worthwhile_stretches(const ostrel_table::ProfileTable& table, const Query& request,
                                 std::size_t threads) {
  // A tile's steps of one phase run one after another, so that a stretch folds every phase's
  // samples as they come however many phases there are (see `kFoldedRun`).
  const std::optional<std::uint64_t> groups = most_groups(table, request);
  if (request.group_by != GroupBy::Phase && (!groups || *groups > detail::tuning::kFoldedGroups)) {
    return 1;
  }
  return worthwhile_sample_stretches(table, threads);
}

std::size_t worthwhile_sample_stretches(const ostrel_table::ProfileTable& table,
                                        std::size_t threads) noexcept {
  const std::uint64_t by_size = table.sample_count() / detail::tuning::kFewestSamplesPerStretch;
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(by_size, 1, std::max<std::size_t>(1, threads)));
}

std::vector<std::size_t> stretch_bounds(const ostrel_table::ProfileTable& table,
                                        std::size_t stretches) {
  std::vector<std::size_t> bounds{0};
  const std::uint64_t total = table.sample_count();
  stretches = std::max<std::size_t>(stretches, 1);
  std::size_t tile = 0;
  for (std::size_t stretch = 1; stretch < stretches; ++stretch) {
    const std::uint64_t reach = total / stretches * stretch;
    while (tile < table.tile_count() && table.tile_begin(tile) < reach) ++tile;
    if (tile > bounds.back() && tile < table.tile_count()) bounds.push_back(tile);
  }
  bounds.push_back(table.tile_count());
  return bounds;
}

QueryScan scan_tiles(const ostrel_table::ProfileTable& table, const Query& request,
                     std::size_t first_tile, std::size_t end_tile) {
  end_tile = std::min(end_tile, table.tile_count());
  first_tile = std::min(first_tile, end_tile);
  auto state = std::make_unique<QueryScan::State>(table, request, first_tile, end_tile);
  TableSource source(table, state->request);
  walk_tiles(source, time_axis(table, request.shared_clock), state->request, first_tile, end_tile,
             state->walk);
  return QueryScan(std::move(state));
}

bool merge_scans(QueryScan& earlier, QueryScan&& later) {
  QueryScan::State& into = *earlier.state_;
  QueryScan::State& from = *later.state_;
  if (&into.table != &from.table || into.request != from.request ||
      into.end_tile != from.first_tile) {
    return false;
  }
  // The later stretch's matches come after the earlier's, in scan order as in list order.
  const std::uint64_t matched_before = into.walk.matched;
  into.walk.candidates.absorb(std::move(from.walk.candidates),
                              [matched_before](const TableCandidate& candidate) {
                                return candidate.after(matched_before);
                              });
  into.walk.groups.absorb(std::move(from.walk.groups));
  into.walk.matched += from.walk.matched;
  into.walk.span = std::max(into.walk.span, from.walk.span);
  into.end_tile = from.end_tile;
  from.first_tile = from.end_tile;
  from.walk = Scan<TableCandidate>(from.request.sample_limit);
  return true;
}

QueryReport finish_query(QueryScan&& scan) {
  const std::unique_ptr<QueryScan::State> state = std::move(scan.state_);
  const ostrel_table::ProfileTable& table = state->table;
  return report_of(table, state->request, std::move(state->walk),
                   [&table](const TableCandidate& candidate) {
                     return detail::table_sample_record(table, candidate.row(), candidate.tile(),
                                                        candidate.offset(), candidate.duration());
                   });
}

void visit_table_matches(const ostrel_table::ProfileTable& table, const Query& request,
                         TableMatchVisitor visit, void* context) {
  visit_table_matches(table, request, 0, table.tile_count(), visit, context);
}

void visit_table_matches(const ostrel_table::ProfileTable& table, const Query& request,
                         std::size_t first_tile, std::size_t end_tile, TableMatchVisitor visit,
                         void* context) {
  detail::for_each_table_match(
      table, request, first_tile, end_tile,
      [&](std::size_t tile, std::uint64_t row, const SamplePlacement& placement) {
        visit(context, tile, row, placement);
      });
}

}  // namespace ostrel_profile

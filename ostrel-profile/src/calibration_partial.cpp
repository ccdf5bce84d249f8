#include "ostrel_profile/calibration_partial.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "byte_coding.h"
#include "calibration_partial_access.h"
#include "chunked_list.h"
#include "cycle_counts.h"
#include "tuning.h"

namespace ostrel_profile {

namespace {

using Access = CalibrationPartialAccess;
using Source = std::optional<CalibrationSource>;

// Whether `candidate` is a profile and comes before `current`, which may be none.
bool comes_before(const Source& candidate, const Source& current) noexcept {
  if (!candidate) return false;
  if (!current) return true;
  return candidate->position < current->position;
}

// Joins the sources of two partials. The profile at the lowest position of both is the first;
// of the other side, its own first differs from that clock, or else its `differing` (taken
// against the same clock) is the one; the lower of that and this side's is the differing one.
void join_sources(Source& first, Source& differing, Source other_first, Source other_differing) {
  if (!other_first) return;
  if (!first) {
    first = std::move(other_first);
    differing = std::move(other_differing);
    return;
  }
  if (other_first->position < first->position) {
    std::swap(first, other_first);
    std::swap(differing, other_differing);
  }
  Source candidate = other_first->clock_hz != first->clock_hz ? std::move(other_first)
                                                              : std::move(other_differing);
  if (comes_before(candidate, differing)) differing = std::move(candidate);
}

std::vector<CalibrationGroup> merge_groups(std::vector<CalibrationGroup> left,
                                           std::vector<CalibrationGroup> right) {
  if (left.empty()) return right;
  if (right.empty()) return left;
  std::vector<CalibrationGroup> merged;
  merged.reserve(std::max(left.size(), right.size()));
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() && r != right.end()) {
    if (l->key < r->key) {
      merged.push_back(std::move(*l++));
    } else if (r->key < l->key) {
      merged.push_back(std::move(*r++));
    } else {
      detail::merge_counts(l->counts, r->counts);
      merged.push_back(std::move(*l++));
      ++r;
    }
  }
  std::move(l, left.end(), std::back_inserter(merged));
  std::move(r, right.end(), std::back_inserter(merged));
  return merged;
}

std::string source_text(const CalibrationSource& source) {
  std::string text =
      source.name.empty() ? "profile " + std::to_string(source.position + 1) : source.name;
  return text + " at " + std::to_string(source.clock_hz) + " Hz";
}

constexpr std::string_view kMagic = "OSTRELCP";
constexpr std::uint64_t kVersion = 1;
constexpr std::uint64_t kHasFirst = 1;
constexpr std::uint64_t kHasDiffering = 2;
constexpr std::uint64_t kUint32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMostSamples = std::numeric_limits<std::uint64_t>::max();

void write_source(detail::ByteWriter& out, const CalibrationSource& source) {
  out.number(source.position);
  out.text(source.name);
  out.number(source.clock_hz);
}

CalibrationSource read_source(detail::ByteReader& in) {
  CalibrationSource source;
  source.position = in.number();
  source.name = in.text();
  source.clock_hz = in.number();
  return source;
}

// The texts of the keys, each once, numbered in order of first use.
class TextTable {
 public:
  std::uint64_t number(const std::string& text) {
    const auto [slot, added] = numbers_.try_emplace(text, texts_.size());
    if (added) texts_.push_back(&text);
    return slot->second;
  }
  [[nodiscard]] const std::vector<const std::string*>& texts() const noexcept { return texts_; }

 private:
  std::unordered_map<std::string_view, std::uint64_t> numbers_;
  std::vector<const std::string*> texts_;
};

}  // namespace

namespace detail {

bool add_source(CalibrationPartial& partial, CalibrationSource source) {
  join_sources(Access::first(partial), Access::differing(partial), std::move(source), std::nullopt);
  return !Access::differing(partial);
}

void merge_counts(std::vector<CycleCount>& into, std::span<const CycleCount> from) {
  if (from.empty()) return;
  if (into.empty() || into.back().cycles < from.front().cycles) {
    into.insert(into.end(), from.begin(), from.end());
    return;
  }
  std::vector<CycleCount> merged;
  merged.reserve(into.size() + from.size());
  auto left = into.begin();
  auto right = from.begin();
  while (left != into.end() && right != from.end()) {
    if (left->cycles < right->cycles) {
      merged.push_back(*left++);
    } else if (right->cycles < left->cycles) {
      merged.push_back(*right++);
    } else {
      merged.push_back({left->cycles, left->samples + right->samples});
      ++left;
      ++right;
    }
  }
  merged.insert(merged.end(), left, into.end());
  merged.insert(merged.end(), right, from.end());
  into = std::move(merged);
}

std::uint32_t at_rank(std::span<const CycleCount> counts, std::uint64_t rank) noexcept {
  for (const CycleCount& count : counts) {
    if (rank < count.samples) return count.cycles;
    rank -= count.samples;
  }
  return counts.empty() ? 0 : counts.back().cycles;
}

namespace {

// Appends the runs of equal values of the ascending `values` to `counts`, which grows once: a
// million groups of a few samples each (kernels_50000_varying) otherwise grow theirs a few times
// each.
void append_runs(std::span<const std::uint32_t> values, std::vector<CycleCount>& counts) {
  counts.reserve(counts.size() + distinct_in_order(values));
  for (std::size_t i = 0; i < values.size();) {
    std::size_t end = i + 1;
    while (end < values.size() && values[end] == values[i]) ++end;
    counts.push_back({values[i], end - i});
    i = end;
  }
}

}  // namespace

std::vector<CycleCount> CycleCounter::counted(std::span<std::uint32_t> values) {
  std::vector<CycleCount> counts;
  if (values.size() <= tuning::kSortedCycleValues) {
    std::ranges::sort(values);
    append_runs(values, counts);
    return counts;
  }
  const std::uint32_t low = std::ranges::min(values);
  // The values of one kernel or group mostly lie close together above their minimum (a tenth
  // either way of a kernel's length, a few thousand cycles, or a heavy tail that thins out fast),
  // so those within a span proportional to their number are counted on a table, and only the
  // few beyond it are sorted. Measured calibrating two 1472 x 500 profiles of three shapes
  // (narrow, uniform and heavy-tailed durations, best of 28 runs): a sort of every group made
  // calibration 2 to 2.5 times slower than selecting the four ranks did; counting is as fast as
  // selecting on uniform durations and a third faster on the others.
  const std::uint64_t span = 16 * std::uint64_t{values.size()} + 256;
  const auto size = static_cast<std::size_t>(
      std::min<std::uint64_t>(span, std::uint64_t{std::ranges::max(values)} - low + 1));
  if (table_.size() < size) table_.resize(size);
  beyond_.clear();
  for (const std::uint32_t value : values) {
    if (value - low < size) {
      ++table_[value - low];
    } else {
      beyond_.push_back(value);
    }
  }
  // Read and cleared in one pass, so that the table is all zero for the next group.
  for (std::size_t offset = 0; offset < size; ++offset) {
    if (table_[offset] != 0) {
      counts.push_back({static_cast<std::uint32_t>(low + offset), table_[offset]});
      table_[offset] = 0;
    }
  }
  std::ranges::sort(beyond_);
  append_runs(beyond_, counts);
  return counts;
}

}  // namespace detail

std::string_view CalibrationRefusal::reason() const noexcept {
  return kind == CalibrationRefusalKind::NoProfiles ? kNoProfiles : kClockMismatch;
}

std::string CalibrationRefusal::message() const {
  std::string text(reason());
  if (kind == CalibrationRefusalKind::ClockMismatch && first && differing) {
    text += ": " + source_text(*first) + ", " + source_text(*differing);
  }
  return text;
}

std::uint64_t CalibrationPartial::sample_count() const noexcept {
  std::uint64_t total = 0;
  for (const auto& group : groups_) {
    for (const auto& count : group.counts) total += count.samples;
  }
  return total;
}

CalibrationPartial merge_calibration_partials(CalibrationPartial left, CalibrationPartial right) {
  join_sources(Access::first(left), Access::differing(left), std::move(Access::first(right)),
               std::move(Access::differing(right)));
  if (Access::differing(left)) {
    // The result is a refusal whatever else is merged: the counts are of no more use.
    Access::groups(left).clear();
  } else {
    Access::groups(left) =
        merge_groups(std::move(Access::groups(left)), std::move(Access::groups(right)));
  }
  return left;
}

namespace {

// The refusal of a partial with these sources, of no profiles or with clocks that differ.
CalibrationRefusal refusal_of(const Source& first, const Source& differing) {
  if (!first) return {};
  return {CalibrationRefusalKind::ClockMismatch, first, differing};
}

// Fills the statistics of `measurement` from the counts of its key: `samples` in all (at least
// one, within 64 bits, as the reader checks), the largest cycle value `maximum`, and
// `for_each_count`, which hands its argument the counts in ascending order until it returns
// false. One pass, which stops at the 95th percentile's rank.
template <typename ForEachCount>
void measure(CalibrationMeasurement& measurement, std::uint64_t samples, std::uint32_t maximum,
             const ForEachCount& for_each_count) {
  measurement.samples = samples;
  measurement.maximum_cycles = maximum;
  const std::uint64_t last = samples - 1;
  const std::uint64_t median_rank = detail::percentile_rank(last, 50);
  const std::uint64_t p95_rank = detail::percentile_rank(last, 95);
  measurement.median_cycles = maximum;
  measurement.p95_cycles = maximum;
  std::uint64_t below = 0;  // samples of the counts before this one
  bool median_found = false;
  for_each_count([&](const CycleCount& count) {
    if (below == 0) measurement.minimum_cycles = count.cycles;
    if (!median_found && median_rank - below < count.samples) {
      measurement.median_cycles = count.cycles;
      median_found = true;
    }
    if (p95_rank - below < count.samples) {
      measurement.p95_cycles = count.cycles;
      return false;
    }
    below += count.samples;
    return true;
  });
}

}  // namespace

CalibrationDatabase detail::labelled(std::string_view target, std::string_view build_id,
                                     std::uint64_t clock_hz, std::size_t measurements) {
  CalibrationDatabase database;
  database.target = target;
  database.build_id = build_id;
  database.clock_hz = clock_hz;
  database.measurements.reserve(measurements);
  return database;
}

void detail::measure_counts(CalibrationMeasurement& measurement,
                            std::span<const CycleCount> counts) {
  std::uint64_t samples = 0;
  for (const CycleCount& count : counts) samples += count.samples;
  measure(measurement, samples, counts.back().cycles, [&](const auto& take) {
    for (const CycleCount& count : counts) {
      if (!take(count)) return;
    }
  });
}

namespace {

// The database of a partial of sources `first` and `differing` and groups `groups`, whose keys
// it moves when they are not const: with a million keys (calibrating kernels_50000_varying,
// bench/run) copying them cost a fifth of the calibration.
template <typename Group>
std::expected<CalibrationDatabase, CalibrationRefusal> database_of(const Source& first,
                                                                   const Source& differing,
                                                                   std::span<Group> groups,
                                                                   std::string_view target,
                                                                   std::string_view build_id) {
  if (!first || differing) return std::unexpected(refusal_of(first, differing));
  CalibrationDatabase database = detail::labelled(target, build_id, first->clock_hz, groups.size());
  for (auto& group : groups) {
    CalibrationMeasurement& measurement = database.measurements.emplace_back();
    if constexpr (std::is_const_v<Group>) {
      measurement.key = group.key;
    } else {
      measurement.key = std::move(group.key);
    }
    detail::measure_counts(measurement, group.counts);
  }
  return database;
}

}  // namespace

std::expected<CalibrationDatabase, CalibrationRefusal> calibration_database(
    const CalibrationPartial& partial, std::string_view target, std::string_view build_id) {
  return database_of(partial.first(), partial.differing(), partial.groups(), target, build_id);
}

std::expected<CalibrationDatabase, CalibrationRefusal> calibration_database(
    CalibrationPartial&& partial, std::string_view target, std::string_view build_id) {
  return database_of(partial.first(), partial.differing(), std::span(Access::groups(partial)),
                     target, build_id);
}

namespace {

// Writes a partial's byte form, its groups given by `key_at(i)` and `write_counts(out, i)` for i
// below `group_count`: the magic and version, which sources follow, the sources, a table of the
// keys' texts in order of first use, then per group its key as numbers of texts and its counts.
template <typename KeyAt, typename WriteCounts>
std::vector<std::byte> write_partial(const Source& first, const Source& differing,
                                     std::size_t group_count, std::size_t size_hint,
                                     const KeyAt& key_at, const WriteCounts& write_counts) {
  detail::ByteWriter out;
  out.reserve(size_hint);
  out.raw(kMagic);
  out.number(kVersion);
  out.number((first ? kHasFirst : 0) | (differing ? kHasDiffering : 0));
  if (first) write_source(out, *first);
  if (differing) write_source(out, *differing);

  TextTable texts;
  std::vector<std::uint64_t> key_numbers;
  for (std::size_t g = 0; g < group_count; ++g) {
    const CalibrationKey& key = key_at(g);
    key_numbers.push_back(texts.number(key.kernel));
    for (const auto& [name, value] : key.dimensions) {
      key_numbers.push_back(texts.number(name));
      key_numbers.push_back(texts.number(value));
    }
  }
  out.number(texts.texts().size());
  for (const std::string* text : texts.texts()) out.text(*text);

  out.number(group_count);
  auto key_number = key_numbers.begin();
  for (std::size_t g = 0; g < group_count; ++g) {
    const CalibrationKey& key = key_at(g);
    out.number(*key_number++);
    out.number(key.dimensions.size());
    for (std::size_t i = 0; i < 2 * key.dimensions.size(); ++i) out.number(*key_number++);
    write_counts(out, g);
  }
  return std::move(out).finish();
}

// Counts as the byte form holds them: each cycle value as its distance from the one before
// (less one, as they ascend), each number of samples less one.
class CountWriter {
 public:
  explicit CountWriter(detail::ByteWriter& out) noexcept : out_(out) {}
  void add(CycleCount count) {
    out_.number(count.cycles - next_);
    out_.number(count.samples - 1);
    next_ = std::uint64_t{count.cycles} + 1;
  }

 private:
  detail::ByteWriter& out_;
  std::uint64_t next_ = 0;  // the smallest value the next count may have
};

// Reads `size` counts of a group; false unless they are valid: cycle values that fit 32 bits,
// and samples that keep `total` (the partial's samples so far) within 64 bits.
template <typename Take>
bool read_counts(detail::ByteReader& in, std::uint64_t size, std::uint64_t& total,
                 const Take& take) {
  std::uint64_t next = 0;
  for (std::uint64_t i = 0; i < size; ++i) {
    const std::uint64_t cycles = next + in.number(kUint32Max);
    const std::uint64_t samples = in.number(kMostSamples - 1) + 1;
    if (in.failed() || cycles > kUint32Max || samples > kMostSamples - total) return false;
    take(CycleCount{static_cast<std::uint32_t>(cycles), samples});
    total += samples;
    next = cycles + 1;
  }
  return true;
}

// A group of a byte form that has been checked: its key, and its counts still as bytes.
struct ScannedGroup {
  CalibrationKey key;
  std::uint64_t size = 0;
  std::uint64_t samples = 0;
  std::uint32_t maximum_cycles = 0;
  std::span<const std::byte> counts;
};

// A byte form checked whole, with its counts left as bytes: a merge of byte forms reads the
// counts again one by one, so that no more than the bytes are ever held.
struct ScannedPartial {
  Source first;
  Source differing;
  std::vector<ScannedGroup> groups;
};

std::optional<ScannedPartial> scan_partial(std::span<const std::byte> bytes) {
  detail::ByteReader in(bytes);
  if (!in.expect(kMagic) || in.number() != kVersion) return std::nullopt;
  const std::uint64_t flags = in.number(kHasFirst | kHasDiffering);
  if (in.failed() || flags == kHasDiffering) return std::nullopt;
  ScannedPartial partial;
  if ((flags & kHasFirst) != 0) partial.first = read_source(in);
  if ((flags & kHasDiffering) != 0) {
    // A differing source comes only after a first one: `kHasDiffering` alone was refused.
    const CalibrationSource first = partial.first.value_or(CalibrationSource{});
    const CalibrationSource differing = read_source(in);
    if (differing.clock_hz == first.clock_hz || differing.position <= first.position) {
      return std::nullopt;
    }
    partial.differing = differing;
  }

  std::vector<std::string_view> texts(in.count(1));
  for (auto& text : texts) text = in.text();
  const auto text_at = [&]() -> std::string_view {
    if (texts.empty()) {
      in.fail();
      return {};
    }
    return texts[static_cast<std::size_t>(in.number(texts.size() - 1))];
  };

  auto& groups = partial.groups;
  // A group takes at least four bytes: a kernel, no dimensions, one count of two numbers.
  groups.resize(in.count(4));
  if ((!partial.first || partial.differing) && !groups.empty()) return std::nullopt;
  std::uint64_t total = 0;
  for (std::size_t g = 0; g < groups.size() && !in.failed(); ++g) {
    ScannedGroup& group = groups[g];
    group.key.kernel = text_at();
    if (group.key.kernel.empty()) return std::nullopt;
    const std::uint64_t dimensions = in.count(2);
    for (std::uint64_t d = 0; d < dimensions && !in.failed(); ++d) {
      std::string name(text_at());
      std::string value(text_at());
      if (!group.key.dimensions.empty() && !(group.key.dimensions.rbegin()->first < name)) {
        return std::nullopt;
      }
      group.key.dimensions.emplace_hint(group.key.dimensions.end(), std::move(name),
                                        std::move(value));
    }
    if (g > 0 && !(groups[g - 1].key < group.key)) return std::nullopt;
    group.size = in.count(2);
    if (group.size == 0) return std::nullopt;
    const auto counts = in.rest();
    const std::uint64_t before = total;
    if (!read_counts(in, group.size, total,
                     [&](CycleCount count) { group.maximum_cycles = count.cycles; })) {
      return std::nullopt;
    }
    group.samples = total - before;
    group.counts = counts.first(counts.size() - in.rest().size());
  }
  if (in.failed() || !in.at_end()) return std::nullopt;
  return partial;
}

// The counts of a scanned group, one at a time.
class CountStream {
 public:
  CountStream() = default;
  explicit CountStream(const ScannedGroup& group) noexcept
      : in_(detail::ByteReader::unsealed(group.counts)), left_(group.size) {
    advance();
  }
  [[nodiscard]] bool done() const noexcept { return done_; }
  [[nodiscard]] const CycleCount& current() const noexcept { return current_; }
  void advance() noexcept {
    done_ = left_ == 0;
    if (done_) return;
    --left_;
    const std::uint64_t cycles = next_ + in_.number();
    current_ = {static_cast<std::uint32_t>(cycles), in_.number() + 1};
    next_ = cycles + 1;
  }

 private:
  detail::ByteReader in_ = detail::ByteReader::unsealed({});
  std::uint64_t left_ = 0;
  std::uint64_t next_ = 0;
  CycleCount current_;
  bool done_ = true;
};

}  // namespace

std::vector<std::byte> write_calibration_partial(const CalibrationPartial& partial) {
  const auto groups = partial.groups();
  return write_partial(
      partial.first(), partial.differing(), groups.size(), 0,
      [&](std::size_t g) -> const CalibrationKey& { return groups[g].key; },
      [&](detail::ByteWriter& out, std::size_t g) {
        out.number(groups[g].counts.size());
        CountWriter counts(out);
        for (const CycleCount& count : groups[g].counts) counts.add(count);
      });
}

std::expected<std::uint64_t, std::string_view> calibration_partial_sample_count(
    std::span<const std::byte> bytes) {
  const auto scanned = scan_partial(bytes);
  if (!scanned) return std::unexpected(kNotACalibrationPartial);
  std::uint64_t samples = 0;  // the reader checked that the sum fits
  for (const ScannedGroup& group : scanned->groups) samples += group.samples;
  return samples;
}

std::expected<CalibrationPartial, std::string_view> read_calibration_partial(
    std::span<const std::byte> bytes) {
  auto scanned = scan_partial(bytes);
  if (!scanned) return std::unexpected(kNotACalibrationPartial);
  CalibrationPartial partial;
  Access::first(partial) = std::move(scanned->first);
  Access::differing(partial) = std::move(scanned->differing);
  auto& groups = Access::groups(partial);
  groups.reserve(scanned->groups.size());
  for (ScannedGroup& scanned_group : scanned->groups) {
    CalibrationGroup& group = groups.emplace_back();
    group.key = std::move(scanned_group.key);
    group.counts.reserve(static_cast<std::size_t>(scanned_group.size));
    for (CountStream counts(scanned_group); !counts.done(); counts.advance()) {
      group.counts.push_back(counts.current());
    }
  }
  return partial;
}

namespace {

// Byte forms checked whole and joined: the sources of all, and, unless the clocks differ, every
// side's groups in key order, sides in the order given among equal keys, so that the groups of
// the merge are the runs of equal keys.
struct JoinedPartials {
  std::vector<ScannedPartial> scanned;
  Source first;
  Source differing;
  std::size_t bytes = 0;
  std::vector<const ScannedGroup*> members;
  std::vector<std::size_t> run_ends;

  [[nodiscard]] std::size_t run_begin(std::size_t g) const noexcept {
    return g == 0 ? 0 : run_ends[g - 1];
  }
};

std::optional<JoinedPartials> join_partials(std::span<const std::span<const std::byte>> partials) {
  JoinedPartials joined;
  joined.scanned.reserve(partials.size());
  for (const auto bytes : partials) {
    auto partial = scan_partial(bytes);
    if (!partial) return std::nullopt;
    join_sources(joined.first, joined.differing, std::move(partial->first),
                 std::move(partial->differing));
    joined.bytes += bytes.size();
    joined.scanned.push_back(std::move(*partial));
  }
  // Once the clocks differ the result is a refusal whatever else is merged: no counts are kept.
  if (joined.differing) return joined;
  auto& members = joined.members;
  for (const ScannedPartial& partial : joined.scanned) {
    for (const ScannedGroup& group : partial.groups) members.push_back(&group);
  }
  std::ranges::stable_sort(
      members, [](const ScannedGroup* a, const ScannedGroup* b) { return a->key < b->key; });
  for (std::size_t i = 1; i <= members.size(); ++i) {
    if (i == members.size() || members[i - 1]->key < members[i]->key) {
      joined.run_ends.push_back(i);
    }
  }
  return joined;
}

// The working room of `for_each_merged_count`, kept from key to key.
struct MergeScratch {
  std::vector<CountStream> streams;
  std::vector<CountStream*> heap;
};

// Hands `take` the merged counts of group `g` of `joined`, ascending, until it returns false.
// The sides' streams are merged through a heap on their current cycle value: a key may be in every
// one of the partials merged at once (fifty in the fleet calibration of python/bench/fleet.py,
// where a scan of every side per count made the final database 1.2 s of a 10 s run).
template <typename Take>
void for_each_merged_count(const JoinedPartials& joined, std::size_t g, MergeScratch& scratch,
                           const Take& take) {
  auto& [streams, heap] = scratch;
  streams.clear();
  for (std::size_t m = joined.run_begin(g); m < joined.run_ends[g]; ++m) {
    streams.emplace_back(*joined.members[m]);
  }
  // Every stream starts with at least one count: the reader refuses a group without any.
  const auto later = [](const CountStream* a, const CountStream* b) {
    return a->current().cycles > b->current().cycles;
  };
  heap.clear();
  for (CountStream& stream : streams) heap.push_back(&stream);
  std::ranges::make_heap(heap, later);
  while (!heap.empty()) {
    CycleCount merged{heap.front()->current().cycles, 0};
    do {
      std::ranges::pop_heap(heap, later);
      CountStream* stream = heap.back();
      merged.samples += stream->current().samples;
      stream->advance();
      if (stream->done()) {
        heap.pop_back();
      } else {
        std::ranges::push_heap(heap, later);
      }
    } while (!heap.empty() && heap.front()->current().cycles == merged.cycles);
    if (!take(merged)) return;
  }
}

}  // namespace

std::expected<std::vector<std::byte>, std::string_view> merge_calibration_partial_bytes(
    std::span<const std::span<const std::byte>> partials) {
  const auto joined = join_partials(partials);
  if (!joined) return std::unexpected(kNotACalibrationPartial);
  // A group's counts, which the byte form puts behind their number, are merged into `scratch`
  // once and then copied.
  detail::ByteWriter scratch;
  MergeScratch streams;
  return write_partial(
      joined->first, joined->differing, joined->run_ends.size(), joined->bytes,
      [&](std::size_t g) -> const CalibrationKey& {
        return joined->members[joined->run_begin(g)]->key;
      },
      [&](detail::ByteWriter& out, std::size_t g) {
        scratch.clear();
        CountWriter counts(scratch);
        std::uint64_t size = 0;
        for_each_merged_count(*joined, g, streams, [&](const CycleCount& count) {
          counts.add(count);
          ++size;
          return true;
        });
        out.number(size);
        out.append(scratch.bytes());
      });
}

std::expected<std::expected<CalibrationDatabase, CalibrationRefusal>, std::string_view>
calibration_database_of_bytes(std::span<const std::byte> bytes, std::string_view target,
                              std::string_view build_id) {
  return calibration_database_of_bytes(std::span(&bytes, 1), target, build_id);
}

std::expected<std::expected<CalibrationDatabase, CalibrationRefusal>, std::string_view>
calibration_database_of_bytes(std::span<const std::span<const std::byte>> partials,
                              std::string_view target, std::string_view build_id) {
  const auto joined = join_partials(partials);
  if (!joined) return std::unexpected(kNotACalibrationPartial);
  using Result = std::expected<CalibrationDatabase, CalibrationRefusal>;
  const Source& first = joined->first;
  if (!first || joined->differing) {
    return Result(std::unexpected(refusal_of(first, joined->differing)));
  }
  const std::size_t group_count = joined->run_ends.size();
  CalibrationDatabase database = detail::labelled(target, build_id, first->clock_hz, group_count);
  MergeScratch streams;
  for (std::size_t g = 0; g < group_count; ++g) {
    CalibrationMeasurement& measurement = database.measurements.emplace_back();
    measurement.key = joined->members[joined->run_begin(g)]->key;
    std::uint64_t samples = 0;
    std::uint32_t maximum = 0;
    for (std::size_t m = joined->run_begin(g); m < joined->run_ends[g]; ++m) {
      samples += joined->members[m]->samples;
      maximum = std::max(maximum, joined->members[m]->maximum_cycles);
    }
    measure(measurement, samples, maximum,
            [&](const auto& take) { for_each_merged_count(*joined, g, streams, take); });
  }
  return Result(std::move(database));
}

}  // namespace ostrel_profile

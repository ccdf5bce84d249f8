#include "ostrel_profile/grouping.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <ranges>
#include <utility>

#include "group_naming.h"
#include "matching.h"
#include "ostrel_profile/timeline.h"
#include "radix_sort.h"
#include "sort_scratch.h"
#include "vector_release.h"

namespace ostrel_profile {

namespace {

// Appends `value` in decimal at `out`, returning the position after it. The buffer is sized for
// the longest name, so the conversion cannot run out of room.
char* append_decimal(char* out, char* last, std::uint32_t value) noexcept {
  return std::to_chars(out, last, value).ptr;
}

char* append_text(char* out, std::string_view text) noexcept {
  return std::ranges::copy(text, out).out;
}

// The length of a union of half-open intervals fed in ascending order of start. Intervals with
// equal starts may come in any order; an interval whose end is not after its start adds nothing.
class SortedUnion {
 public:
  void add(std::uint64_t start, std::uint64_t end) noexcept {
    if (end <= start) return;
    if (open_ && start <= run_end_) {
      run_end_ = std::max(run_end_, end);
      return;
    }
    if (open_) total_ += run_end_ - run_start_;
    open_ = true;
    run_start_ = start;
    run_end_ = end;
  }

  [[nodiscard]] std::uint64_t length() const noexcept {
    return open_ ? total_ + (run_end_ - run_start_) : total_;
  }

 private:
  std::uint64_t total_ = 0;
  bool open_ = false;
  std::uint64_t run_start_ = 0;
  std::uint64_t run_end_ = 0;
};

template <typename Key>
std::strong_ordering larger_first(Key left, Key right) noexcept {
  return right <=> left;
}

// A packed interval is offset << 32 | duration (see `Accumulator`).
constexpr auto packed_start = [](std::uint64_t interval) noexcept { return interval >> 32; };
constexpr auto packed_end = [](std::uint64_t interval) noexcept {
  return (interval >> 32) + std::uint32_t(interval);
};

// Below this size a comparison sort beats the fixed cost of the radix passes.
constexpr std::size_t kRadixThreshold = 2048;
// Eleven bits a pass: three passes cover the 32 bits of a start.
constexpr unsigned kDigitBits = 11;

// Hands `take` every value of `chunks`, in order.
auto each_of(const std::vector<std::vector<std::uint64_t>>& chunks) {
  return [&chunks](const auto& take) {
    for (const auto& chunk : chunks) std::ranges::for_each(chunk, take);
  };
}

// Returns the values of `chunks` ordered by their bits from `kLow` up, in room taken from
// `scratch`. Those are the values' top bits, so a sort of whole values orders them too.
template <unsigned kLow>
std::span<const std::uint64_t> sorted_values(const std::vector<std::vector<std::uint64_t>>& chunks,
                                             detail::SortScratch& scratch) {
  std::size_t count = 0;
  for (const auto& chunk : chunks) count += chunk.size();
  if (count == 0) return {};
  std::uint64_t* const first = scratch.room(2 * count);
  if (count >= kRadixThreshold) {
    return detail::radix_sort<kDigitBits, 64 - kLow>(each_of(chunks), count, kLow, first,
                                                     first + count);
  }
  std::uint64_t* out = first;
  for (const auto& chunk : chunks) out = std::ranges::copy(chunk, out).out;
  std::sort(first, out);
  return {first, count};
}

// Returns the packed intervals of `chunks` ordered by start, in room taken from `scratch`. The
// union needs no more: intervals with equal starts join one run in any order. One tile's samples
// arrive in time order, so a group of one tile is sorted already and only copied.
std::span<const std::uint64_t> sort_by_start(const std::vector<std::vector<std::uint64_t>>& chunks,
                                             detail::SortScratch& scratch) {
  return sorted_values<32>(chunks, scratch);
}

// Returns how many distinct values `chunks` hold, sorting them in room taken from `scratch`. Many
// values are radix sorted: phases met past the phase table by the million would otherwise cost a
// comparison sort's log on top (bench/run, query_clustered_phases at two sizes).
std::uint64_t distinct_count(const std::vector<std::vector<std::uint64_t>>& chunks,
                             detail::SortScratch& scratch) {
  const auto values = sorted_values<0>(chunks, scratch);
  if (values.empty()) return 0;
  std::uint64_t distinct = 1;
  for (std::size_t i = 1; i < values.size(); ++i) distinct += values[i] != values[i - 1];
  return distinct;
}

// Chunk sizes of the lists, in values: the first fits a small group, the largest stays below the
// size at which an allocator maps fresh pages for every block (128 KiB by default in glibc).
constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kLargestChunkBytes = std::size_t{64} * 1024;

template <typename T>
void append_chunked(std::vector<std::vector<T>>& chunks, T value) {
  if (chunks.empty() || chunks.back().size() == chunks.back().capacity()) {
    constexpr std::size_t kLargest = kLargestChunkBytes / sizeof(T);
    const std::size_t size =
        chunks.empty() ? kFirstChunk : std::min(2 * chunks.back().capacity(), kLargest);
    chunks.emplace_back().reserve(size);
  }
  chunks.back().push_back(value);
}

// Returns the values at ranks `ranks` (0-based, ascending order) of the values in `chunks`, none
// above `maximum`: a radix selection, one counting pass per byte of `maximum`, that finds what a
// full sort would put at those positions.
template <typename T, std::size_t N>
std::array<std::uint32_t, N> select_ranks(const std::vector<std::vector<T>>& chunks,
                                          std::array<std::uint64_t, N> ranks,
                                          std::uint32_t maximum) {
  constexpr unsigned kByte = 8;
  constexpr std::size_t kValues = std::size_t{1} << kByte;
  std::array<std::uint32_t, N> prefixes{};
  std::uint32_t mask = 0;
  // Bytes above the highest one of `maximum` are 0 in every value and need no pass.
  unsigned passes = 1;
  while (passes < 4 && (maximum >> (passes * kByte)) != 0) ++passes;
  while (passes-- > 0) {
    const unsigned shift = passes * kByte;
    std::array<std::array<std::uint64_t, kValues>, N> counts{};
    // While every rank has the same prefix, one count serves them all.
    const bool shared = std::ranges::all_of(
        prefixes, [&](std::uint32_t prefix) { return prefix == prefixes.front(); });
    for (const auto& chunk : chunks) {
      if (shared) {
        for (const std::uint32_t value : chunk) {
          counts[0][(value >> shift) & (kValues - 1)] += (value & mask) == prefixes.front();
        }
        continue;
      }
      for (const std::uint32_t value : chunk) {
        const std::size_t digit = (value >> shift) & (kValues - 1);
        for (std::size_t r = 0; r < N; ++r) counts[r][digit] += (value & mask) == prefixes[r];
      }
    }
    for (std::size_t r = 0; r < N; ++r) {
      const auto& count = counts[shared ? 0 : r];
      std::size_t digit = 0;
      while (ranks[r] >= count[digit]) ranks[r] -= count[digit++];
      prefixes[r] |= static_cast<std::uint32_t>(digit) << shift;
    }
    mask |= static_cast<std::uint32_t>(kValues - 1) << shift;
  }
  return prefixes;
}

constexpr unsigned kPageBits = 8;
constexpr std::size_t kPages = std::size_t{1} << (16 - kPageBits);

// Returns the values at ranks `ranks` (0-based, in ascending order, each below the number of
// values) of the values counted in `pages`: page p, slot s counts the value p × `kPageSize` + s.
template <std::size_t N>
std::array<std::uint32_t, N> counted_ranks(const std::vector<std::vector<std::uint32_t>>& pages,
                                           std::array<std::uint64_t, N> ranks) {
  std::array<std::uint32_t, N> values{};
  std::uint64_t before = 0;  // values below the current one
  std::size_t found = 0;
  for (std::size_t page = 0; page < pages.size() && found < N; ++page) {
    for (std::size_t slot = 0; slot < pages[page].size() && found < N; ++slot) {
      before += pages[page][slot];
      while (found < N && ranks[found] < before) {
        values[found++] = static_cast<std::uint32_t>(page << kPageBits | slot);
      }
    }
  }
  return values;
}

}  // namespace

bool Accumulator::insert_slot(std::vector<std::uint64_t>& slots, std::uint64_t key) noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t position = phase_slot(key, mask);; position = (position + 1) & mask) {
    if (slots[position] == key) return false;
    if (slots[position] == kEmptySlot) {
      slots[position] = key;
      return true;
    }
  }
}

namespace detail {

std::string_view name_of_group(const Query& query, std::uint32_t tile, const GroupFields& fields,
                               GroupNameBuffer& scratch) noexcept {
  char* const first = scratch.data();
  char* const last = first + scratch.size();
  switch (query.group_by) {
    case GroupBy::Kind:
      return ostrel_package::kind_name(fields.kind);
    case GroupBy::Kernel:
      return fields.kernel.empty() ? kNoKernelGroup : fields.kernel;
    case GroupBy::Operation:
      return fields.operation;
    case GroupBy::Phase: {
      char* out = append_text(first, "phase ");
      out = append_decimal(out, last, fields.phase);
      *out++ = '/';
      out = append_decimal(out, last, fields.epoch);
      return {first, out};
    }
    case GroupBy::Tile: {
      char* out = append_text(first, "tile ");
      out = append_decimal(out, last, tile);
      return {first, out};
    }
    case GroupBy::Metadata:
      return fields.metadata_value;
  }
  // A value outside the enumeration puts every sample in one group of the empty name; the
  // view still points at text, as the group tables compare its bytes.
  return std::string_view("");
}

std::pair<std::string, std::map<std::string, std::string>> key_of_group(const Query& query,
                                                                        std::uint32_t tile,
                                                                        const GroupFields& fields) {
  GroupNameBuffer scratch;
  std::string name(name_of_group(query, tile, fields, scratch));
  std::map<std::string, std::string> dimensions;
  switch (query.group_by) {
    case GroupBy::Kind:
    case GroupBy::Kernel:
    case GroupBy::Operation:
      break;
    case GroupBy::Phase:
      dimensions.emplace("phase", std::to_string(fields.phase));
      dimensions.emplace("epoch", std::to_string(fields.epoch));
      break;
    case GroupBy::Tile:
      dimensions.emplace("physicalTile", std::to_string(tile));
      break;
    case GroupBy::Metadata:
      dimensions.emplace("metadataKey", metadata_key(query));
      dimensions.emplace("metadataValue", name);
      break;
  }
  return {std::move(name), std::move(dimensions)};
}

namespace {

GroupFields fields_of(const Query& query, const CycleSample& sample) noexcept {
  const auto& step = sample.step;
  GroupFields fields{step.kind, step.kernel, step.operation, step.phase, step.epoch, {}};
  if (query.group_by == GroupBy::Metadata) {
    fields.metadata_value = first_value(
        metadata_key(query), step.metadata.size(),
        [&](std::size_t i) -> std::string_view { return step.metadata[i].name; },
        [&](std::size_t i) -> std::string_view { return step.metadata[i].value; });
  }
  return fields;
}

}  // namespace

std::string_view made_group_name(const Query& query, std::uint32_t tile, const CycleSample& sample,
                                 GroupNameBuffer& scratch) noexcept {
  return name_of_group(query, tile, fields_of(query, sample), scratch);
}

}  // namespace detail

std::pair<std::string, std::map<std::string, std::string>> group_key(const Query& query,
                                                                     std::uint32_t tile,
                                                                     const CycleSample& sample) {
  return detail::key_of_group(query, tile, detail::fields_of(query, sample));
}

std::uint64_t union_length(std::span<const std::pair<std::uint64_t, std::uint64_t>> intervals) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> sorted(intervals.begin(), intervals.end());
  std::ranges::sort(sorted);
  SortedUnion result;
  for (const auto& [start, end] : sorted) result.add(start, end);
  return result.length();
}

std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) noexcept {
  if (sorted.empty()) return 0;
  // Above 100 reads as 100, the largest element, rather than as an index past the end.
  return sorted[(sorted.size() - 1) * std::min<std::uint64_t>(percentage, 100) / 100];
}

std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  std::strong_ordering primary = std::strong_ordering::equal;
  switch (sort_by) {
    case SortBy::PhaseCycles:
      primary = larger_first(left.phase_cycles, right.phase_cycles);
      break;
    case SortBy::WorkCycles:
      primary = larger_first(left.work_cycles, right.work_cycles);
      break;
    case SortBy::MaximumCycles:
      primary = larger_first(left.maximum_cycles, right.maximum_cycles);
      break;
    case SortBy::Samples:
      primary = larger_first(left.sample_count, right.sample_count);
      break;
    case SortBy::Name:
      primary = left.name <=> right.name;
      break;
  }
  if (primary != 0) return primary;
  if (auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) return by_offset;
  return left.name <=> right.name;
}

Accumulator::Accumulator(std::map<std::string, std::string> dimensions, std::uint64_t first_offset)
    : dimensions_(std::move(dimensions)), first_offset_(first_offset) {}

void Accumulator::store_duration(std::uint32_t sample_duration) {
  if (!wide_ && sample_duration >= kCountedLimit) widen();
  if (wide_) {
    append_chunked(wide_chunks_, sample_duration);
  } else if (counting_) {
    auto& page = duration_counts_[sample_duration >> kPageBits];
    if (page.empty()) {
      if (++counted_pages_ > kCountedPages) {
        stop_counting();
        append_chunked(narrow_chunks_, static_cast<std::uint16_t>(sample_duration));
        return;
      }
      page.resize(kPageSize);
    }
    ++page[sample_duration & (kPageSize - 1)];
  } else {
    append_chunked(narrow_chunks_, static_cast<std::uint16_t>(sample_duration));
    if (sample_count_ + 1 == kCountFrom) count_durations();
  }
}

// Most intervals lie within a run already known: one that only shows where the tile has got to
// moves the cursor, and changes nothing else. The rarer cases are calls of their own, so that
// this stays short.
void Accumulator::join_interval(std::uint64_t start, std::uint64_t end) {
  if (end <= start) return;
  if (scattered_mode_) {
    add_scattered(start, end);
    return;
  }
  // The first run that ends at or after `start`: the only one the interval can join first. A
  // tile's intervals come in time order, so it is the run found last or one shortly after.
  const auto ends_before = [start](const auto& run) { return run.second < start; };
  const auto* const first = runs_.data();
  const auto* const last = first + runs_.size();
  const auto* at = first + cursor_;
  if (at >= last || at->first > start) at = first;
  constexpr int kLinearSteps = 4;
  for (int step = 0; at != last && ends_before(*at); ++at) {
    if (++step == kLinearSteps) {
      at = std::partition_point(at, last, ends_before);
      break;
    }
  }
  const auto index = static_cast<std::size_t>(at - first);
  if (at != last && at->first <= start && end <= at->second) {
    cursor_ = index;
    return;
  }
  add_interval(index, start, end);
}

void Accumulator::add_scattered(std::uint64_t start, std::uint64_t end) {
  append_chunked(scattered_, start << 32 | (end - start));
}

void Accumulator::note_phase(std::uint64_t phase_epoch) {
  has_last_phase_ = true;
  last_phase_ = phase_epoch;
  if (!phase_slots_.empty() && phase_epoch != kEmptySlot) {
    const std::size_t mask = phase_slots_.size() - 1;
    for (std::size_t position = phase_slot(phase_epoch, mask);; position = (position + 1) & mask) {
      if (phase_slots_[position] == phase_epoch) return;
      if (phase_slots_[position] == kEmptySlot) break;
    }
  }
  add_phase(phase_epoch);
}

void Accumulator::count_durations() {
  std::array<bool, kPages> used{};
  for (const auto& chunk : narrow_chunks_) {
    for (const std::uint16_t duration : chunk) used[duration >> kPageBits] = true;
  }
  counted_pages_ = static_cast<std::size_t>(std::ranges::count(used, true));
  if (counted_pages_ > kCountedPages) return;
  counting_ = true;
  duration_counts_.resize(kPages);
  for (const auto& chunk : narrow_chunks_) {
    for (const std::uint16_t duration : chunk) {
      auto& page = duration_counts_[duration >> kPageBits];
      if (page.empty()) page.resize(kPageSize);
      ++page[duration & (kPageSize - 1)];
    }
  }
  detail::release(narrow_chunks_);
}

namespace {

// Appends every counted duration to `chunks`, in ascending order (the order of a list does not
// matter to the ranks taken from it), and drops the counts.
template <typename T>
void list_counted(std::vector<std::vector<std::uint32_t>>& pages,
                  std::vector<std::vector<T>>& chunks) {
  for (std::size_t page = 0; page < pages.size(); ++page) {
    for (std::size_t slot = 0; slot < pages[page].size(); ++slot) {
      const auto duration = static_cast<T>(page << kPageBits | slot);
      for (std::uint32_t n = 0; n < pages[page][slot]; ++n) append_chunked(chunks, duration);
    }
  }
  detail::release(pages);
}

}  // namespace

void Accumulator::stop_counting() {
  counting_ = false;
  list_counted(duration_counts_, narrow_chunks_);
}

void Accumulator::widen() {
  wide_ = true;
  counting_ = false;
  list_counted(duration_counts_, wide_chunks_);
  for (auto& narrow : narrow_chunks_) {
    auto& wide = wide_chunks_.emplace_back();
    wide.reserve(narrow.capacity());
    wide.assign(narrow.begin(), narrow.end());
    detail::release(narrow);
  }
  detail::release(narrow_chunks_);
}

// Joins [`start`, `end`) into the runs, `index` being the first run that ends at or after
// `start`.
void Accumulator::add_interval(std::size_t index, std::uint64_t start, std::uint64_t end) {
  const auto at = runs_.begin() + static_cast<std::ptrdiff_t>(index);
  if (at == runs_.end() || at->first > end) {
    moved_ += static_cast<std::uint64_t>(runs_.end() - at);
    runs_.insert(at, {start, end});
  } else {
    at->first = std::min(at->first, start);
    at->second = std::max(at->second, end);
    auto next = at + 1;
    for (; next != runs_.end() && next->first <= at->second; ++next) {
      at->second = std::max(at->second, next->second);
    }
    if (next != at + 1) {
      moved_ += static_cast<std::uint64_t>(runs_.end() - next);
      runs_.erase(at + 1, next);
    }
  }
  cursor_ = index;
  // Intervals that overlap nothing and arrive out of order would make every insertion shift
  // many runs; past a budget linear in the samples, the rest are sorted once instead.
  constexpr std::uint64_t kShiftsPerSample = 8;
  constexpr std::uint64_t kFreeShifts = 4096;
  if (moved_ > kShiftsPerSample * sample_count_ + kFreeShifts) scattered_mode_ = true;
}

void Accumulator::add_phase(std::uint64_t phase_epoch) {
  if (phase_epoch == kEmptySlot) {
    if (!std::exchange(has_unslotted_phase_, true)) ++phase_count_;
    return;
  }
  if (phase_count_ >= kSlottedPhases) {
    append_chunked(spilled_phases_, phase_epoch);
    return;
  }
  if (phase_slots_.empty()) phase_slots_.assign(16, kEmptySlot);
  if (!insert_slot(phase_slots_, phase_epoch)) return;
  ++phase_count_;
  // Keep the table at most half full, so that probes stay short.
  if (2 * phase_count_ <= phase_slots_.size()) return;
  std::vector<std::uint64_t> grown(2 * phase_slots_.size(), kEmptySlot);
  for (const std::uint64_t key : phase_slots_) {
    if (key != kEmptySlot) insert_slot(grown, key);
  }
  phase_slots_.swap(grown);
}

GroupSummary Accumulator::summarize(std::string name, std::uint64_t clock_hz) && {
  detail::SortScratch scratch;
  return std::move(*this).summarize(std::move(name), clock_hz, scratch);
}

GroupSummary Accumulator::summarize(std::string name, std::uint64_t clock_hz,
                                    detail::SortScratch& scratch) && {
  GroupSummary summary;
  summary.sample_count = sample_count_;

  // Both lists are ascending by start; walking them as one feeds the union in order.
  const std::span<const std::uint64_t> sorted = sort_by_start(scattered_, scratch);
  SortedUnion phase_union;
  auto scattered = sorted.begin();
  for (const auto& [start, end] : runs_) {
    for (; scattered != sorted.end() && packed_start(*scattered) < start; ++scattered) {
      phase_union.add(packed_start(*scattered), packed_end(*scattered));
    }
    phase_union.add(start, end);
  }
  for (; scattered != sorted.end(); ++scattered) {
    phase_union.add(packed_start(*scattered), packed_end(*scattered));
  }
  summary.phase_cycles = phase_union.length();
  detail::release(runs_);
  detail::release(scattered_);

  if (sample_count_ != 0) {
    const std::array<std::uint64_t, 2> ranks{(sample_count_ - 1) * 50 / 100,
                                             (sample_count_ - 1) * 95 / 100};
    const auto [p50, p95] = wide_       ? select_ranks(wide_chunks_, ranks, maximum_duration_)
                            : counting_ ? counted_ranks(duration_counts_, ranks)
                                        : select_ranks(narrow_chunks_, ranks, maximum_duration_);
    summary.p50_cycles = p50;
    summary.p95_cycles = p95;
    summary.maximum_cycles = maximum_duration_;
  }
  detail::release(narrow_chunks_);
  detail::release(wide_chunks_);
  detail::release(duration_counts_);

  // Tiles mostly come in ascending order already.
  if (!std::ranges::is_sorted(tiles_)) std::ranges::sort(tiles_);
  summary.tile_count = static_cast<std::uint64_t>(
      std::ranges::distance(tiles_.begin(), std::ranges::unique(tiles_).begin()));
  summary.phase_count = phase_count_ + distinct_count(spilled_phases_, scratch);
  // Released here rather than with the accumulator: a query with many groups summarises them
  // one after another.
  detail::release(tiles_);
  detail::release(phase_slots_);
  detail::release(spilled_phases_);

  summary.name = std::move(name);
  summary.dimensions = std::move(dimensions_);
  summary.work_cycles = work_cycles_;
  summary.first_offset = first_offset_;
  summary.last_offset = last_offset_;
  summary.phase_ms = cycles_to_ms(summary.phase_cycles, clock_hz);
  if (summary.phase_cycles != 0) {
    summary.average_active_tiles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.phase_cycles);
  }
  if (summary.sample_count != 0) {
    summary.mean_cycles =
        static_cast<double>(summary.work_cycles) / static_cast<double>(summary.sample_count);
  }
  return summary;
}

}  // namespace ostrel_profile

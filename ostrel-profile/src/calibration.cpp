#include "ostrel_profile/calibration.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <ranges>
#include <string>
#include <utility>

#include "calibration_partial_access.h"
#include "cycle_counts.h"
#include "nearest_rank.h"
#include "ostrel_profile/calibration_partial.h"
#include "radix_sort.h"
#include "text_index.h"
#include "tuning.h"
#include "vector_release.h"

namespace ostrel_profile {

namespace text = ostrel_table::detail;

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileMetadata;
using Dimension = std::pair<std::string_view, std::string_view>;

// The length in front of each text of encoded dimensions.
using KeyLength = std::uint32_t;

// Writes `dimensions` into `out` as bytes: each name and value behind its length, so that equal
// dimensions give equal bytes and different ones different bytes, and a sample's dimensions are
// found in a hash table without building a map per sample.
void encode_dimensions(std::span<const Dimension> dimensions, std::string& out) {
  std::size_t size = 0;
  for (const auto& [name, value] : dimensions) {
    size += 2 * sizeof(KeyLength) + name.size() + value.size();
  }
  out.resize(size);
  char* cursor = out.data();
  const auto put = [&cursor](std::string_view text) {
    const auto length = static_cast<KeyLength>(text.size());
    std::memcpy(cursor, &length, sizeof length);
    // An empty view may hold no pointer at all, which memcpy may not be given.
    if (!text.empty()) std::memcpy(cursor + sizeof length, text.data(), text.size());
    cursor += sizeof length + text.size();
  };
  for (const auto& [name, value] : dimensions) {
    put(name);
    put(value);
  }
}

bool is_bookkeeping(std::string_view name) noexcept {
  // The first letter rules out most names without comparing them whole.
  if (name.empty()) return false;
  switch (name.front()) {
    case 'i':
      return name == "invocations";
    case 'r':
      return name == "reason";
    case 'v':
      return name == "value";
    default:
      return false;
  }
}

// Returns the count in the first "invocations" entry, or 1 when there is none, it does not parse
// or it is 0.
std::uint32_t invocations(std::span<const ProfileMetadata> metadata) noexcept {
  const auto entry =
      std::ranges::find(metadata, std::string_view("invocations"), &ProfileMetadata::name);
  if (entry == metadata.end()) return 1;
  std::string_view text = entry->value;
  if (text.starts_with('+')) text.remove_prefix(1);
  // from_chars alone would take a sign or stop early; only plain digits to the end may parse.
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return 1;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 1;
  return std::max<std::uint32_t>(value, 1);
}

// Fills `out` with the positions in `metadata` of the sample's dimensions, ascending by name, the
// last of equal names winning.
void collect_dimension_entries(std::span<const ProfileMetadata> metadata,
                               std::vector<std::uint32_t>& out) {
  out.clear();
  const auto name_at = [&metadata](std::uint32_t entry) {
    return std::string_view(metadata[entry].name);
  };
  // Steps mostly store their entries in ascending order of name already; then nothing moves.
  bool ascending = true;
  for (std::uint32_t entry = 0; entry < metadata.size(); ++entry) {
    if (is_bookkeeping(metadata[entry].name)) continue;
    if (!out.empty() && !(name_at(out.back()) < name_at(entry))) {
      ascending = false;
      break;
    }
    out.push_back(entry);
  }
  if (ascending) return;
  out.clear();
  for (std::uint32_t entry = 0; entry < metadata.size(); ++entry) {
    if (!is_bookkeeping(metadata[entry].name)) out.push_back(entry);
  }
  // Stable, so that equal names keep their stored order; n log n, where inserting each entry
  // into place would move the others for every one of a step with many out of order.
  std::ranges::stable_sort(out, {}, name_at);
  // Of each run of equal names keep the last, which the sort left last.
  auto kept = out.begin();
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (std::next(it) != out.end() && name_at(*std::next(it)) == name_at(*it)) continue;
    *kept++ = *it;
  }
  out.erase(kept, out.end());
}

// Returns whether `encoded`, as `encode_dimensions` writes it, holds the dimensions of a step
// with `metadata`, reading both in place. Encoded names ascend without repeats, so the step's
// descriptive entries, in stored order, must be its pairs one for one; a step whose entries are
// out of order or repeat a name is not recognised, and takes the long way.
bool are_dimensions_of(std::string_view encoded,
                       std::span<const ProfileMetadata> metadata) noexcept {
  const auto take = [&encoded](std::string_view text) {
    KeyLength length = 0;
    if (encoded.size() < sizeof length) return false;
    std::memcpy(&length, encoded.data(), sizeof length);
    encoded.remove_prefix(sizeof length);
    if (length != text.size() || encoded.size() < text.size() ||
        !text::same_text(encoded.substr(0, text.size()), text)) {
      return false;
    }
    encoded.remove_prefix(text.size());
    return true;
  };
  for (const auto& entry : metadata) {
    if (is_bookkeeping(entry.name)) continue;
    if (!take(entry.name) || !take(entry.value)) return false;
  }
  return encoded.empty();
}

// Returns the text at the front of `encoded`, as `encode_dimensions` writes it, and drops it.
std::string_view take_text(std::string_view& encoded) noexcept {
  KeyLength length = 0;
  std::memcpy(&length, encoded.data(), sizeof length);
  const std::string_view text = encoded.substr(sizeof length, length);
  encoded.remove_prefix(sizeof length + length);
  return text;
}

// Whether the dimensions encoded as `left` come before those encoded as `right`. Comparing the
// texts in turn (name and value of each pair) orders as the keys' dimensions do: a pair compares
// its name, then its value, and dimensions that begin others come first.
bool encoded_less(std::string_view left, std::string_view right) noexcept {
  while (!left.empty() && !right.empty()) {
    const int order = take_text(left).compare(take_text(right));
    if (order != 0) return order < 0;
  }
  return left.empty() && !right.empty();
}

// Numbers (kernel, dimensions) pairs, each given as the two numbers: open addressing over the
// pair, which is all a lookup reads, so that finding the group of a known pair costs at most
// one cache miss however many groups there are.
class PairIndex {
 public:
  static constexpr std::uint32_t kAbsent = text::kNoNumber;

  // Fetches the slot where a lookup of `pair` starts; nothing else changes.
  void prefetch(std::uint64_t pair) const noexcept {
    if (!slots_.empty()) __builtin_prefetch(&slots_[slot_of(pair)]);
  }

  // Returns the value of `pair`, or stores `value` for it and returns kAbsent.
  std::uint32_t find_or_add(std::uint64_t pair, std::uint32_t value) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    std::size_t position = slot_of(pair);
    for (const std::size_t mask = slots_.size() - 1;; position = (position + 1) & mask) {
      Slot& slot = slots_[position];
      if (slot.value == kAbsent) {
        slot = {pair, value};
        ++size_;
        return kAbsent;
      }
      if (slot.pair == pair) return slot.value;
    }
  }

 private:
  struct Slot {
    std::uint64_t pair = 0;
    std::uint32_t value = kAbsent;
  };

  [[nodiscard]] std::size_t slot_of(std::uint64_t pair) const noexcept {
    return static_cast<std::size_t>((pair * 0x9e37'79b9'7f4a'7c15u) >> shift_);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    const std::size_t size = std::max<std::size_t>(64, 2 * old.size());
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    slots_.assign(size, Slot{});
    for (const Slot& slot : old) {
      if (slot.value == kAbsent) continue;
      std::size_t position = slot_of(slot.pair);
      while (slots_[position].value != kAbsent) position = (position + 1) & (size - 1);
      slots_[position] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
  unsigned shift_ = 58;
};

// Per-invocation cycle counts gathered by key, over any number of profiles of either form, in
// the order keys first occur; ordered by key when the database is made. A key is its kernel's
// number and its dimensions' number, each text numbered once: there are far fewer kernels and
// far fewer distinct dimensions than keys (a million keys of 50,000 kernels, calibrating
// kernels_50000_varying in bench/run), so both lookups mostly hit the cache, and so does the
// one of the pair, which reads no text.
class Gathering {
  // A group's key as the numbers of its texts.
  struct NumberedKey {
    std::uint32_t kernel;
    std::uint32_t dimensions;
  };

 public:
  // Returns the number of `kernel`.
  std::uint32_t kernel_number(std::string_view kernel) {
    return kernel_number(kernel, text::hash_text(kernel));
  }

  // Returns the number of `kernel`, whose `hash_text` is `hash`.
  std::uint32_t kernel_number(std::string_view kernel, std::uint64_t hash) {
    return static_cast<std::uint32_t>(kernels_.find_or_add(kernel, hash).number);
  }

  // Fetches what a later `kernel_number(kernel, hash)` reads first.
  void prefetch_kernel(std::uint64_t hash) const noexcept { kernels_.prefetch(hash); }

  // Returns the number of the dimensions of a step with `metadata`.
  std::uint32_t dimensions_number(std::span<const ProfileMetadata> metadata) {
    collect_dimension_entries(metadata, entries_);
    viewed_.clear();
    for (const std::uint32_t entry : entries_) {
      viewed_.emplace_back(metadata[entry].name, metadata[entry].value);
    }
    return dimensions_number(viewed_);
  }

  // Returns the number of `dimensions`, ascending by name with unique names.
  std::uint32_t dimensions_number(std::span<const Dimension> dimensions) {
    encode_dimensions(dimensions, encoded_);
    return static_cast<std::uint32_t>(
        dimensions_.find_or_add(encoded_, text::hash_text(encoded_)).number);
  }

  // Returns how many groups there are.
  [[nodiscard]] std::size_t group_count() const noexcept { return keys_.size(); }

  // Returns the pair that `group_of` looks up for the kernel and the dimensions so numbered.
  static std::uint64_t pair_of(std::uint32_t kernel, std::uint32_t dimensions) noexcept {
    return std::uint64_t{dimensions} << 32 | kernel;
  }

  // Fetches what a later `group_of(pair)` reads first.
  void prefetch_pair(std::uint64_t pair) const noexcept { pairs_.prefetch(pair); }

  // Returns the number of the group of `pair`, as `pair_of` makes it.
  std::uint32_t group_of(std::uint64_t pair) {
    const auto next = static_cast<std::uint32_t>(keys_.size());
    const std::uint32_t found = pairs_.find_or_add(pair, next);
    if (found != PairIndex::kAbsent) return found;
    keys_.push_back({static_cast<std::uint32_t>(pair), static_cast<std::uint32_t>(pair >> 32)});
    return next;
  }

  // Returns the number of the group of the kernel and the dimensions so numbered.
  std::uint32_t group_of(std::uint32_t kernel, std::uint32_t dimensions) {
    return group_of(pair_of(kernel, dimensions));
  }

  // Whether group `number` is the key of a step running `kernel` with `metadata`.
  bool is_group_of(std::uint32_t number, std::string_view kernel,
                   std::span<const ProfileMetadata> metadata) {
    return runs_kernel(number, kernel) && has_dimensions_of(number, metadata);
  }

  // Whether group `number`'s kernel is `kernel`.
  bool runs_kernel(std::uint32_t number, std::string_view kernel) {
    return text::same_text(kernels_.text(keys_[number].kernel), kernel);
  }

  // Whether group `number`'s dimensions are those of a step with `metadata`.
  bool has_dimensions_of(std::uint32_t number, std::span<const ProfileMetadata> metadata) {
    return are_dimensions_of(dimensions_.text(keys_[number].dimensions), metadata);
  }

  // Counts land in one list in input order, each behind its group's number, and are sorted into
  // their groups once at the end: with thousands of groups a list per group costs a cache miss
  // or two per sample (the many-kernel variants of bench/run), one list costs none.
  void add(std::uint32_t number, std::uint32_t cycles) {
    counts_.push_back(std::uint64_t{number} << 32 | cycles);
  }

  // Makes room for `counts` more counts at once: a list grown by doubling touches twice its
  // final size, and in a worker process that hands large blocks back to the system at once
  // (Dask's, python/bench/fleet.py) every regrowth faults in fresh pages.
  void reserve(std::size_t counts) { counts_.reserve(counts_.size() + counts); }

  // Returns every group with its counts, ascending by key, consuming the gathering.
  std::vector<CalibrationGroup> groups() && {
    std::vector<CalibrationGroup> result;
    result.reserve(keys_.size());
    detail::CycleCounter counter;
    std::move(*this).in_key_order([&](const auto& key_into, std::span<std::uint32_t> values) {
      CalibrationGroup& made = result.emplace_back();
      key_into(made.key);
      made.counts = counter.counted(values);
    });
    return result;
  }

  // Appends the measurement of every group to `database`, ascending by key, consuming the
  // gathering. A group of a few values is measured on them sorted, with none of the counts a
  // partial keeps: calibrating kernels_50000_varying, a million groups of one to three samples,
  // spent about 150 ms of 1.3 s moving their keys out of a partial and freeing their counts.
  void measure_into(CalibrationDatabase& database) && {
    database.measurements.reserve(database.measurements.size() + keys_.size());
    detail::CycleCounter counter;
    std::move(*this).in_key_order([&](const auto& key_into, std::span<std::uint32_t> values) {
      CalibrationMeasurement& made = database.measurements.emplace_back();
      key_into(made.key);
      if (values.size() > detail::tuning::kSortedCycleValues) {
        detail::measure_counts(made, counter.counted(values));
        return;
      }
      std::ranges::sort(values);
      const std::uint64_t last = values.size() - 1;
      made.samples = values.size();
      made.minimum_cycles = values.front();
      made.median_cycles = values[detail::percentile_rank(last, 50)];
      made.p95_cycles = values[detail::percentile_rank(last, 95)];
      made.maximum_cycles = values.back();
    });
  }

 private:
  // Every group's values, the groups ascending by key: the group at place p is groups[p], its
  // values in input order are [ends[p - 1], ends[p]) of `values` (from 0 for the first).
  struct KeyOrdered {
    std::vector<std::uint32_t> groups;
    std::vector<std::uint64_t> ends;
    std::vector<std::uint32_t> values;
  };

  // Hands `visit` every group ascending by key, with a function that fills a CalibrationKey
  // with the group's key, and the group's values, in input order, which `visit` may reorder.
  template <typename Visit>
  void in_key_order(const Visit& visit) && {
    KeyOrdered ordered = std::move(*this).key_ordered();
    // Each distinct dimensions' texts, decoded once.
    std::vector<std::vector<Dimension>> decoded(dimensions_.size());
    for (std::size_t number = 0; number < decoded.size(); ++number) {
      std::string_view encoded = dimensions_.text(number);
      while (!encoded.empty()) {
        const std::string_view name = take_text(encoded);
        decoded[number].emplace_back(name, take_text(encoded));
      }
    }
    std::uint64_t begin = 0;
    for (std::size_t place = 0; place < ordered.groups.size(); ++place) {
      const NumberedKey key = keys_[ordered.groups[place]];
      const auto key_into = [&](CalibrationKey& into) {
        into.kernel = kernels_.text(key.kernel);
        for (const auto& [name, value] : decoded[key.dimensions]) {
          into.dimensions.emplace_hint(into.dimensions.end(), name, value);
        }
      };
      const std::uint64_t end = ordered.ends[place];
      visit(key_into, std::span(ordered.values).subspan(begin, end - begin));
      begin = end;
    }
  }

  // Returns every group's values ordered by key, consuming the values gathered.
  KeyOrdered key_ordered() && {
    KeyOrdered ordered{.groups = key_order(), .ends = {}, .values = {}};
    const std::size_t group_count = ordered.groups.size();
    if (group_count == 0) return ordered;
    std::vector<std::uint32_t> place(group_count);  // of each group, in key order
    for (std::uint32_t at = 0; at < group_count; ++at) place[ordered.groups[at]] = at;
    ordered.ends.assign(group_count, 0);
    ordered.values.resize(counts_.size());
    if (group_count < detail::tuning::kManyCalibrationGroups) {
      // Each group's count of values, then its begin; each value placed moves its group's begin
      // on, which leaves it at the group's end.
      for (const std::uint64_t entry : counts_) ++ordered.ends[place[entry >> 32]];
      std::uint64_t begin = 0;
      for (std::uint64_t& at : ordered.ends) begin += std::exchange(at, begin);
      for (const std::uint64_t entry : counts_) {
        ordered.values[ordered.ends[place[entry >> 32]]++] = static_cast<std::uint32_t>(entry);
      }
      detail::release(counts_);
      return ordered;
    }
    // A million groups' counters miss the caches once or twice per value where the passes of a
    // radix sort read and write straight through.
    const auto room = std::make_unique_for_overwrite<std::uint64_t[]>(counts_.size());
    const std::span<const std::uint64_t> sorted =
        detail::radix_sort<detail::tuning::kGroupDigitBits, 32>(
            [&](const auto& take) {
              for (const std::uint64_t entry : counts_) {
                take(std::uint64_t{place[entry >> 32]} << 32 | (entry & 0xffff'ffffu));
              }
            },
            counts_.size(), 32, room.get(), counts_.data());
    for (std::size_t at = 0; at < sorted.size(); ++at) {
      ordered.values[at] = static_cast<std::uint32_t>(sorted[at]);
      ordered.ends[sorted[at] >> 32] = at + 1;
    }
    detail::release(counts_);
    return ordered;
  }

  // Returns, for each number of `texts`, the rank of its text among them all, ordered by `less`.
  template <typename Less>
  static std::vector<std::uint32_t> ranks(const text::TextIndex& texts, const Less& less) {
    std::vector<std::uint32_t> order(texts.size());
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::ranges::sort(order, less, [&](std::uint32_t number) { return texts.text(number); });
    std::vector<std::uint32_t> rank(order.size());
    for (std::uint32_t position = 0; position < order.size(); ++position) {
      rank[order[position]] = position;
    }
    return rank;
  }

  // Returns the group numbers ascending by key: the few kernels and the few distinct dimensions
  // are ranked by their texts, and the groups sorted by dimensions' rank, then stably by
  // kernel's rank, with no text compared per group.
  std::vector<std::uint32_t> key_order() {
    const std::vector<std::uint32_t> kernel_rank = ranks(kernels_, std::ranges::less{});
    const std::vector<std::uint32_t> dimensions_rank = ranks(dimensions_, encoded_less);
    const std::size_t count = keys_.size();
    const auto first = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    const auto second = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    std::vector<std::uint32_t> order(count);
    const auto sort_by = [&](const auto& rank_of) {
      const auto sorted = detail::radix_sort<detail::tuning::kGroupDigitBits, 32>(
          [&](const auto& take) {
            for (const std::uint32_t group : order)
              take(std::uint64_t{rank_of(group)} << 32 | group);
          },
          count, 32, first.get(), second.get());
      for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(sorted[i]);
    };
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    sort_by([&](std::uint32_t group) { return dimensions_rank[keys_[group].dimensions]; });
    sort_by([&](std::uint32_t group) { return kernel_rank[keys_[group].kernel]; });
    return order;
  }

  text::TextIndex kernels_;
  text::TextIndex dimensions_;  // encoded as `encode_dimensions` writes them
  PairIndex pairs_;
  std::vector<NumberedKey> keys_;      // of each group
  std::vector<std::uint64_t> counts_;  // group << 32 | cycles, in input order
  std::vector<std::uint32_t> entries_;
  std::vector<Dimension> viewed_;
  std::string encoded_;
};

// The groups last met at each position on a tile, latest first (see `kRecentGroups`).
class RecentGroups {
 public:
  using Ways = std::array<std::uint32_t, detail::tuning::kRecentGroups>;

  // Makes room for tiles of `positions` samples.
  void fit(std::size_t positions) {
    if (ways_.size() < positions) ways_.resize(positions, kNone);
  }

  [[nodiscard]] const Ways& at(std::size_t position) const noexcept { return ways_[position]; }

  // Puts group `number` first at `position`, the others after it, the oldest dropped.
  void note(std::size_t position, std::uint32_t number) noexcept {
    Ways& ways = ways_[position];
    std::copy_backward(ways.begin(), ways.end() - 1, ways.end());
    ways.front() = number;
  }

  // Puts the group at `way` of `position` first, the ones before it moved up.
  void promote(std::size_t position, std::size_t way) noexcept {
    Ways& ways = ways_[position];
    std::rotate(ways.begin(), ways.begin() + static_cast<std::ptrdiff_t>(way),
                ways.begin() + static_cast<std::ptrdiff_t>(way) + 1);
  }

 private:
  static constexpr Ways kNone = [] {
    Ways none{};
    none.fill(text::kNoNumber);
    return none;
  }();

  std::vector<Ways> ways_;
};

std::uint32_t per_invocation(std::uint32_t length, std::uint32_t count) noexcept {
  return length / count + (length % count != 0 ? 1 : 0);
}

// A compute sample whose group is still to be found: its kernel and its dimensions' number,
// then the pair that names its group, its cycles per invocation and its position on its tile.
struct PendingSample {
  std::string_view kernel;
  std::uint64_t hash;  // of the kernel, then the pair
  std::uint32_t dimensions;
  std::uint32_t cycles;
  std::uint32_t position;
};

// Finds the groups of the `pending` samples and adds their cycles, kernels numbered first and
// groups looked up after, each step's slots fetched by the one before, so that the cache misses
// of many samples resolve side by side: one or two per sample once kernels and groups are many
// (bench/run, calib/bare on kernels_2000_varying and kernels_50000_varying).
void settle(std::vector<PendingSample>& pending, Gathering& gathering, RecentGroups& recent) {
  for (PendingSample& sample : pending) {
    sample.hash =
        Gathering::pair_of(gathering.kernel_number(sample.kernel, sample.hash), sample.dimensions);
    gathering.prefetch_pair(sample.hash);
  }
  for (const PendingSample& sample : pending) {
    const std::uint32_t number = gathering.group_of(sample.hash);
    recent.note(sample.position, number);
    gathering.add(number, sample.cycles);
  }
  pending.clear();
}

// Adds the cycles of a compute step at `position` whose group is not that of the step at its
// position on the tile before, finding its group by its texts; once groups are many, keys it to
// be settled with others. Out of line: inlined into the loop over the samples, it crowded out
// what that loop does for every sample (bench/run, calib/bare on short_names).
[[gnu::noinline]] void key_anew(const ostrel_package::ProfileStep& step, std::uint32_t cycles,
                                std::size_t position, Gathering& gathering, RecentGroups& recent,
                                std::vector<PendingSample>& pending) {
  if (gathering.group_count() < detail::tuning::kManyCalibrationGroups) {
    const std::uint32_t found = gathering.group_of(gathering.kernel_number(step.kernel),
                                                   gathering.dimensions_number(step.metadata));
    recent.note(position, found);
    gathering.add(found, cycles);
    return;
  }
  const std::uint64_t hash = text::hash_text(step.kernel);
  gathering.prefetch_kernel(hash);
  pending.push_back({.kernel = step.kernel,
                     .hash = hash,
                     .dimensions = gathering.dimensions_number(step.metadata),
                     .cycles = cycles,
                     .position = static_cast<std::uint32_t>(position)});
  if (pending.size() == detail::tuning::kCalibrationBlock) settle(pending, gathering, recent);
}

// Adds the cycles of a compute step at `position` whose kernel is that of the latest group met
// there but not its dimensions, when the step's key is that of another group met there lately;
// returns whether it was. Out of line, as `key_anew` is.
[[gnu::noinline]] bool key_lately(const ostrel_package::ProfileStep& step, std::uint32_t cycles,
                                  std::size_t position, Gathering& gathering,
                                  RecentGroups& recent) {
  const RecentGroups::Ways& ways = recent.at(position);
  for (std::size_t way = 1; way < ways.size() && ways[way] != text::kNoNumber; ++way) {
    if (!gathering.is_group_of(ways[way], step.kernel, step.metadata)) continue;
    gathering.add(ways[way], cycles);
    recent.promote(position, way);
    return true;
  }
  return false;
}

void gather(const ProfileReport& report, Gathering& gathering, RecentGroups& recent,
            std::vector<PendingSample>& pending) {
  constexpr std::size_t kAhead = detail::tuning::kCalibrationLookahead;
  for (const auto& tile : report.tiles) {
    const std::span<const CycleSample> samples = tile.samples;
    recent.fit(samples.size());
    for (std::size_t position = 0; position < samples.size(); ++position) {
      // The texts a sample points to are fetched a few samples ahead, so that their cache
      // misses resolve while the samples before are worked on.
      if (position + kAhead < samples.size()) {
        const auto& ahead = samples[position + kAhead].step;
        if (ahead.kind == ostrel_package::ProfileStepKind::Compute) {
          // Every entry is read, and a step's few entries span a cache line each.
          const std::size_t entries =
              std::min(ahead.metadata.size(), detail::tuning::kPrefetchedEntries);
          for (std::size_t entry = 0; entry < entries; ++entry) {
            __builtin_prefetch(&ahead.metadata[entry]);
          }
          __builtin_prefetch(ahead.kernel.data());
        }
      }
      const CycleSample& sample = samples[position];
      const auto& step = sample.step;
      if (step.kind != ostrel_package::ProfileStepKind::Compute || step.kernel.empty()) continue;
      const std::uint32_t cycles =
          per_invocation(ostrel_package::duration(sample), invocations(step.metadata));
      // The groups met lately at this position on the tiles before. Tiles run one program, so a
      // sample's key is mostly one of those, the latest first, and reading a key in place
      // settles it without encoding, hashing and probing. A group's values are ordered when it
      // is measured, so the others may join theirs later.
      const RecentGroups::Ways& ways = recent.at(position);
      if (ways[0] != text::kNoNumber && gathering.runs_kernel(ways[0], step.kernel)) {
        if (gathering.has_dimensions_of(ways[0], step.metadata)) {
          gathering.add(ways[0], cycles);
          continue;
        }
        if (key_lately(step, cycles, position, gathering, recent)) continue;
      }
      key_anew(step, cycles, position, gathering, recent, pending);
    }
    // The next tile reads the groups of this one's positions.
    settle(pending, gathering, recent);
  }
}

// A table's samples are keyed by their kernel's id and their metadata list. Each list's
// invocation count and dimensions are worked out from its texts once, each kernel id numbered
// once, and a row of the same kernel and list as the row before takes its group.
void gather(const ostrel_table::ProfileTable& table, Gathering& gathering) {
  const auto& c = table.columns();
  const std::optional<ostrel_table::TextId> no_kernel = table.find_text("");
  constexpr std::uint32_t kUnknown = text::kNoNumber;
  std::vector<std::uint32_t> list_invocations(table.metadata_list_count(), kUnknown);
  std::vector<std::uint32_t> list_dimensions(table.metadata_list_count(), kUnknown);
  std::vector<std::uint32_t> kernel_numbers(table.text_count(), kUnknown);
  std::vector<ProfileMetadata> entries;
  std::vector<std::uint32_t> collected;
  std::vector<Dimension> viewed;
  const auto work_out = [&](std::uint32_t list) {
    const auto ids = table.metadata_list(list);
    entries.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      entries[i].name = table.text(ids.names[i]);
      entries[i].value = table.text(ids.values[i]);
    }
    list_invocations[list] = invocations(entries);
    collect_dimension_entries(entries, collected);
    viewed.clear();
    for (const std::uint32_t entry : collected) {
      viewed.emplace_back(table.text(ids.names[entry]), table.text(ids.values[entry]));
    }
    list_dimensions[list] = gathering.dimensions_number(viewed);
  };
  std::uint64_t last_pair = ~std::uint64_t{0};
  std::uint32_t last_number = 0;
  const auto compute = static_cast<std::uint8_t>(ostrel_package::ProfileStepKind::Compute);
  for (std::uint64_t row = 0; row < table.sample_count(); ++row) {
    if (c.kind[row] != compute || c.kernel[row] == no_kernel) continue;
    const std::uint32_t list = c.metadata_list[row];
    const ostrel_table::TextId kernel = c.kernel[row];
    const std::uint64_t pair = std::uint64_t{list} << 32 | kernel;
    if (pair != last_pair) {
      if (list_invocations[list] == kUnknown) work_out(list);
      if (kernel_numbers[kernel] == kUnknown) {
        kernel_numbers[kernel] = gathering.kernel_number(table.text(kernel));
      }
      last_number = gathering.group_of(kernel_numbers[kernel], list_dimensions[list]);
      last_pair = pair;
    }
    gathering.add(last_number,
                  per_invocation(c.end_cycle[row] - c.start_cycle[row], list_invocations[list]));
  }
}

std::uint64_t clock_of(const ProfileReport& report) noexcept { return report.clock_hz; }
std::uint64_t clock_of(const ostrel_table::ProfileTable& table) noexcept {
  return table.clock_hz();
}

void gather_all(std::span<const ProfileReport> reports, Gathering& gathering) {
  std::size_t samples = 0;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) samples += tile.samples.size();
  }
  gathering.reserve(samples);
  RecentGroups recent;
  std::vector<PendingSample> pending;
  pending.reserve(detail::tuning::kCalibrationBlock);
  for (const auto& report : reports) gather(report, gathering, recent, pending);
}

void gather_all(std::span<const ostrel_table::ProfileTable> tables, Gathering& gathering) {
  std::size_t samples = 0;
  for (const auto& table : tables) samples += table.sample_count();
  gathering.reserve(samples);
  for (const auto& table : tables) gather(table, gathering);
}

// Makes `partial`'s sources those of `profiles`, the one at index i named by `sources[i]`, whose
// clocks it fills in; returns whether the clocks agree.
template <typename Profile>
bool add_sources(CalibrationPartial& partial, std::span<const Profile> profiles,
                 std::span<CalibrationSource> sources) {
  bool agree = true;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    sources[i].clock_hz = clock_of(profiles[i]);
    agree = detail::add_source(partial, std::move(sources[i]));
  }
  return agree;
}

// The partial of `profiles`, the one at index i named by `sources[i]`. The sources decide a
// refusal before any sample is looked at; once the clocks differ, no sample is.
template <typename Profile>
CalibrationPartial partial_of(std::span<const Profile> profiles,
                              std::span<CalibrationSource> sources) {
  CalibrationPartial partial;
  if (!add_sources(partial, profiles, sources)) return partial;
  Gathering gathering;
  gather_all(profiles, gathering);
  CalibrationPartialAccess::groups(partial) = std::move(gathering).groups();
  return partial;
}

template <typename Profile>
std::expected<CalibrationDatabase, std::string_view> calibrate(std::span<const Profile> profiles,
                                                               std::string_view target,
                                                               std::string_view build_id) {
  // Nameless sources: the constant refusals name no profile.
  std::vector<CalibrationSource> named(profiles.size());
  for (std::size_t i = 0; i < named.size(); ++i) named[i].position = i;
  CalibrationPartial sources;
  if (!add_sources(sources, profiles, std::span(named)) || profiles.empty()) {
    return std::unexpected(calibration_database(sources, target, build_id).error().reason());
  }
  // The database is measured from the gathering itself, with no partial made on the way.
  CalibrationDatabase database = detail::labelled(target, build_id, clock_of(profiles.front()), 0);
  Gathering gathering;
  gather_all(profiles, gathering);
  std::move(gathering).measure_into(database);
  return database;
}

}  // namespace

CalibrationPartial calibration_partial(const ProfileReport& report, CalibrationSource source) {
  return partial_of(std::span(&report, 1), std::span(&source, 1));
}

CalibrationPartial calibration_partial(const ostrel_table::ProfileTable& table,
                                       CalibrationSource source) {
  return partial_of(std::span(&table, 1), std::span(&source, 1));
}

std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  return calibrate(reports, target, build_id);
}

std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ostrel_table::ProfileTable> tables, std::string_view target,
    std::string_view build_id) {
  return calibrate(tables, target, build_id);
}

}  // namespace ostrel_profile

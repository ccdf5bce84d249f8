#include "ostrel_profile/calibration.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <unordered_map>
#include <utility>

#include "calibration_partial_access.h"
#include "cycle_counts.h"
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

// A key borrowed from the sample being looked at, so that a sample of an existing key is found
// without copying a string. `dimensions` is ascending by name with unique names.
struct KeyView {
  std::string_view kernel;
  std::span<const Dimension> dimensions;
};

// The length in front of each text of an encoded key.
using KeyLength = std::uint32_t;

// Writes the key a sample would have into `out`, as bytes: each text behind its length, so that
// equal keys give equal bytes and different keys different ones, and the samples' groups can be
// found in a hash table without building a key per sample.
void encode_key(const KeyView& view, std::string& out) {
  std::size_t size = sizeof(KeyLength) + view.kernel.size();
  for (const auto& [name, value] : view.dimensions) {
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
  put(view.kernel);
  for (const auto& [name, value] : view.dimensions) {
    put(name);
    put(value);
  }
}

// One group: its key; its counts are kept apart (see `Gathering::add`).
struct Group {
  CalibrationKey key;
};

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

// Returns whether `encoded`, as `encode_key` writes it, is the key of a step running `kernel`
// with `metadata`, reading both in place. An encoded key's names ascend without repeats, so the
// step's descriptive entries, in stored order, must be its pairs one for one; a step whose
// entries are out of order or repeat a name is not recognised, and takes the long way.
bool is_key_of(std::string_view encoded, std::string_view kernel,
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
  if (!take(kernel)) return false;
  for (const auto& entry : metadata) {
    if (is_bookkeeping(entry.name)) continue;
    if (!take(entry.name) || !take(entry.value)) return false;
  }
  return encoded.empty();
}

// Returns the text at the front of `encoded`, as `encode_key` writes it, and drops it.
std::string_view take_text(std::string_view& encoded) noexcept {
  KeyLength length = 0;
  std::memcpy(&length, encoded.data(), sizeof length);
  const std::string_view text = encoded.substr(sizeof length, length);
  encoded.remove_prefix(sizeof length + length);
  return text;
}

// Whether the key encoded as `left` comes before that encoded as `right`. Comparing the texts in
// turn (kernel, then name and value of each dimension) orders as the keys do: a pair compares
// its name, then its value, and a key whose dimensions begin another's comes first.
bool encoded_less(std::string_view left, std::string_view right) noexcept {
  while (!left.empty() && !right.empty()) {
    const int order = take_text(left).compare(take_text(right));
    if (order != 0) return order < 0;
  }
  return left.empty() && !right.empty();
}

CalibrationKey own_key(const KeyView& view) {
  CalibrationKey key;
  key.kernel = view.kernel;
  for (const auto& [name, value] : view.dimensions)
    key.dimensions.emplace_hint(key.dimensions.end(), name, value);
  return key;
}

// Per-invocation cycle counts gathered by key, over any number of profiles of either form, in
// the order keys first occur; ordered by key when the database is made.
class Gathering {
 public:
  // Returns the number of the group of a step running `kernel` with `metadata`.
  std::uint32_t group_of(std::string_view kernel, std::span<const ProfileMetadata> metadata) {
    collect_dimension_entries(metadata, entries_);
    dimensions_.clear();
    for (const std::uint32_t entry : entries_) {
      dimensions_.emplace_back(metadata[entry].name, metadata[entry].value);
    }
    return group_of(kernel, dimensions_);
  }

  // Returns the number of the group of `kernel` with `dimensions`, ascending by name.
  std::uint32_t group_of(std::string_view kernel, std::span<const Dimension> dimensions) {
    const KeyView view{kernel, dimensions};
    encode_key(view, encoded_);
    const auto found = index_.find_or_add(encoded_, text::hash_text(encoded_));
    if (found.added) {
      groups_.push_back({own_key(view)});
      kernel_of_.push_back(
          static_cast<std::uint32_t>(kernels_.find_or_add(kernel, text::hash_text(kernel)).number));
    }
    return static_cast<std::uint32_t>(found.number);
  }

  // Whether group `number` is the key of a step running `kernel` with `metadata`.
  bool is_group_of(std::uint32_t number, std::string_view kernel,
                   std::span<const ProfileMetadata> metadata) {
    return is_key_of(index_.text(number), kernel, metadata);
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
    // Each group's counts, consecutive: group g's are [begin[g], begin[g + 1]) of `sorted`.
    std::vector<std::uint64_t> begin(groups_.size() + 1, 0);
    for (const std::uint64_t entry : counts_) ++begin[(entry >> 32) + 1];
    for (std::size_t group = 1; group < begin.size(); ++group) begin[group] += begin[group - 1];
    std::vector<std::uint32_t> sorted(counts_.size());
    {
      std::vector<std::uint64_t> next(begin.begin(), begin.end() - 1);
      for (const std::uint64_t entry : counts_) {
        sorted[static_cast<std::size_t>(next[entry >> 32]++)] = static_cast<std::uint32_t>(entry);
      }
    }
    detail::release(counts_);
    const std::vector<std::uint32_t> order = key_order();

    std::vector<CalibrationGroup> result;
    result.reserve(groups_.size());
    detail::CycleCounter counter;
    for (const std::uint32_t group : order) {
      const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(begin[group]);
      const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(begin[group + 1]);
      result.push_back({std::move(groups_[group].key),
                        counter.counted({std::to_address(first), std::to_address(last)})});
    }
    return result;
  }

 private:
  // Returns the group numbers ascending by key. Keys compared at random miss the cache on every
  // comparison once they are many (a million, calibrating kernels_50000_varying in bench/run,
  // took seconds), so the groups are first put in order of their kernel's rank among the few
  // kernels, and only the groups of one kernel, copied side by side, are compared whole.
  std::vector<std::uint32_t> key_order() {
    std::vector<std::uint32_t> kernel_order(kernels_.size());
    for (std::uint32_t kernel = 0; kernel < kernel_order.size(); ++kernel) {
      kernel_order[kernel] = kernel;
    }
    std::ranges::sort(kernel_order, {}, [&](std::uint32_t kernel) {
      return std::string_view(kernels_.text(kernel));
    });
    std::vector<std::uint32_t> rank(kernel_order.size());
    for (std::uint32_t position = 0; position < kernel_order.size(); ++position) {
      rank[kernel_order[position]] = position;
    }
    // Groups are handed over in ascending order and the sort is stable, so it orders them by
    // rank alone and keeps each kernel's groups ascending.
    const std::size_t count = groups_.size();
    const auto first = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    const auto second = std::make_unique_for_overwrite<std::uint64_t[]>(count);
    const auto by_kernel = detail::radix_sort<detail::tuning::kGroupDigitBits, 32>(
        [&](const auto& take) {
          for (std::uint32_t group = 0; group < count; ++group) {
            take(std::uint64_t{rank[kernel_of_[group]]} << 32 | group);
          }
        },
        count, 32, first.get(), second.get());

    std::vector<std::uint32_t> order(count);
    std::string keys;
    std::vector<std::pair<std::string_view, std::uint32_t>> run;
    for (std::size_t begin = 0; begin < count;) {
      std::size_t end = begin + 1;
      while (end < count && by_kernel[end] >> 32 == by_kernel[begin] >> 32) ++end;
      if (end - begin == 1) {
        order[begin] = static_cast<std::uint32_t>(by_kernel[begin]);
        begin = end;
        continue;
      }
      // The keys of one kernel are compared without it, each copied next to the others so that
      // comparing them reads one block rather than a million places (calib/bare on
      // kernels_50000_varying): the views are made once every key is in, as copying may move them.
      const std::size_t kernel_bytes =
          sizeof(KeyLength) +
          kernels_.text(kernel_of_[static_cast<std::uint32_t>(by_kernel[begin])]).size();
      keys.clear();
      for (std::size_t i = begin; i < end; ++i) {
        keys += std::string_view(index_.text(static_cast<std::uint32_t>(by_kernel[i])))
                    .substr(kernel_bytes);
      }
      run.clear();
      std::size_t offset = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const auto group = static_cast<std::uint32_t>(by_kernel[i]);
        const std::size_t size = index_.text(group).size() - kernel_bytes;
        run.emplace_back(std::string_view(keys).substr(offset, size), group);
        offset += size;
      }
      std::ranges::sort(run, [](const auto& left, const auto& right) {
        return encoded_less(left.first, right.first);
      });
      for (std::size_t i = begin; i < end; ++i) order[i] = run[i - begin].second;
      begin = end;
    }
    return order;
  }

  std::vector<Group> groups_;
  std::vector<std::uint64_t> counts_;     // group << 32 | cycles, in input order
  text::TextIndex index_;                 // the groups' encoded keys
  text::TextIndex kernels_;               // the groups' kernels
  std::vector<std::uint32_t> kernel_of_;  // of each group, its kernel's number in `kernels_`
  std::vector<std::uint32_t> entries_;
  std::vector<Dimension> dimensions_;
  std::string encoded_;
};

std::uint32_t per_invocation(std::uint32_t length, std::uint32_t count) noexcept {
  return length / count + (length % count != 0 ? 1 : 0);
}

void gather(const ProfileReport& report, Gathering& gathering,
            std::vector<std::uint32_t>& group_at) {
  for (const auto& tile : report.tiles) {
    const std::span<const CycleSample> samples = tile.samples;
    if (group_at.size() < samples.size()) group_at.resize(samples.size(), text::kNoNumber);
    for (std::size_t position = 0; position < samples.size(); ++position) {
      // The texts a sample points to are fetched a few samples ahead, so that their cache
      // misses resolve while the samples before are worked on.
      if (position + detail::tuning::kCalibrationLookahead < samples.size()) {
        const auto& ahead = samples[position + detail::tuning::kCalibrationLookahead].step;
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
      // The group of each position on the tile before. Tiles run one program, so a sample's key
      // is mostly that of the sample at its position on the tile before, and reading that key in
      // place settles it without encoding, hashing and probing.
      std::uint32_t number = group_at[position];
      if (number == text::kNoNumber || !gathering.is_group_of(number, step.kernel, step.metadata)) {
        number = gathering.group_of(step.kernel, step.metadata);
        group_at[position] = number;
      }
      gathering.add(number, cycles);
    }
  }
}

// A table's samples are keyed by their kernel's id and their metadata list. Each list's
// invocation count and dimensions are worked out from its texts once; lists of equal dimensions
// share a number, and the group of each (kernel, dimensions) pair is found once, then looked up
// by the pair: in a flat array while kernels × dimensions stay few, else in a hash map. The
// variants with thousands of kernels spread over every tile (bench/run) are why the pair, not
// the (kernel, list) pair, is the key: there are far fewer of them.
void gather(const ostrel_table::ProfileTable& table, Gathering& gathering) {
  const auto& c = table.columns();
  const std::optional<ostrel_table::TextId> no_kernel = table.find_text("");
  constexpr std::uint32_t kUnknown = ~std::uint32_t{0};
  std::vector<std::uint32_t> list_invocations(table.metadata_list_count(), kUnknown);
  std::vector<std::uint32_t> list_dimensions(table.metadata_list_count(), kUnknown);
  // The dimensions of each number, as views of the table's texts, and their encoding.
  std::vector<std::vector<Dimension>> dimensions;
  text::TextIndex dimension_numbers;
  std::vector<ProfileMetadata> entries;
  std::vector<std::uint32_t> collected;
  std::string encoded;
  const auto work_out = [&](std::uint32_t list) {
    const auto ids = table.metadata_list(list);
    entries.resize(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      entries[i].name = table.text(ids.names[i]);
      entries[i].value = table.text(ids.values[i]);
    }
    list_invocations[list] = invocations(entries);
    collect_dimension_entries(entries, collected);
    // Views of the table's own texts, which outlive the call, rather than of `entries`.
    std::vector<Dimension> viewed;
    viewed.reserve(collected.size());
    for (const std::uint32_t entry : collected) {
      viewed.emplace_back(table.text(ids.names[entry]), table.text(ids.values[entry]));
    }
    encode_key({{}, viewed}, encoded);
    const auto found = dimension_numbers.find_or_add(encoded, text::hash_text(encoded));
    if (found.added) dimensions.push_back(std::move(viewed));
    list_dimensions[list] = static_cast<std::uint32_t>(found.number);
  };
  const std::uint64_t kernels = table.text_count();
  std::vector<std::uint32_t> flat;
  std::unordered_map<std::uint64_t, std::uint32_t> hashed;
  std::uint64_t last_pair = ~std::uint64_t{0};
  std::uint32_t last_number = 0;
  const auto compute = static_cast<std::uint8_t>(ostrel_package::ProfileStepKind::Compute);
  for (std::uint64_t row = 0; row < table.sample_count(); ++row) {
    if (c.kind[row] != compute || c.kernel[row] == no_kernel) continue;
    const std::uint32_t list = c.metadata_list[row];
    if (list_invocations[list] == kUnknown) work_out(list);
    const std::uint64_t pair = std::uint64_t{list_dimensions[list]} << 32 | c.kernel[row];
    if (pair != last_pair) {
      const std::uint32_t kernel = c.kernel[row];
      const std::uint32_t dimension = list_dimensions[list];
      const auto group_of = [&] {
        return gathering.group_of(table.text(kernel), dimensions[dimension]);
      };
      // Dimension numbers are given as lists come up, so the flat array grows by rows of
      // `kernels` entries; past the limit the pairs go to the hash map.
      const std::uint64_t at = std::uint64_t{dimension} * kernels + kernel;
      if (at < detail::tuning::kFlatPairs) {
        if (flat.size() <= at)
          flat.resize(static_cast<std::size_t>((dimension + 1) * kernels), kUnknown);
        std::uint32_t& number = flat[static_cast<std::size_t>(at)];
        if (number == kUnknown) number = group_of();
        last_number = number;
      } else {
        const auto [slot, added] = hashed.try_emplace(pair, 0);
        if (added) slot->second = group_of();
        last_number = slot->second;
      }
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
  std::vector<std::uint32_t> group_at;
  for (const auto& report : reports) gather(report, gathering, group_at);
}

void gather_all(std::span<const ostrel_table::ProfileTable> tables, Gathering& gathering) {
  std::size_t samples = 0;
  for (const auto& table : tables) samples += table.sample_count();
  gathering.reserve(samples);
  for (const auto& table : tables) gather(table, gathering);
}

// The partial of `profiles`, the one at index i named by `sources[i]`. The sources decide a
// refusal before any sample is looked at; once the clocks differ, no sample is.
template <typename Profile>
CalibrationPartial partial_of(std::span<const Profile> profiles,
                              std::span<CalibrationSource> sources) {
  CalibrationPartial partial;
  bool agree = true;
  for (std::size_t i = 0; i < profiles.size(); ++i) {
    sources[i].clock_hz = clock_of(profiles[i]);
    agree = detail::add_source(partial, std::move(sources[i]));
  }
  if (!agree) return partial;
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
  std::vector<CalibrationSource> sources(profiles.size());
  for (std::size_t i = 0; i < sources.size(); ++i) sources[i].position = i;
  auto database = calibration_database(partial_of(profiles, std::span(sources)), target, build_id);
  if (!database) return std::unexpected(database.error().reason());
  return std::move(*database);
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

#include "ostrel_profile/calibration.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <ranges>
#include <string>
#include <utility>

#include "text_index.h"

namespace ostrel_profile {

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
    std::memcpy(cursor + sizeof length, text.data(), text.size());
    cursor += sizeof length + text.size();
  };
  put(view.kernel);
  for (const auto& [name, value] : view.dimensions) {
    put(name);
    put(value);
  }
}

constexpr std::size_t kLookahead = 8;
constexpr std::size_t kPrefetchedEntries = 4;

// One group: its key and the per-invocation cycle counts of its samples, in input order.
struct Group {
  CalibrationKey key;
  std::vector<std::uint32_t> counts;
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

// Fills `out` with the sample's dimensions, ascending by name, the last of equal names winning.
void collect_dimensions(std::span<const ProfileMetadata> metadata, std::vector<Dimension>& out) {
  out.clear();
  // Steps mostly store their entries in ascending order of name already; then nothing moves.
  bool ascending = true;
  for (const auto& entry : metadata) {
    if (is_bookkeeping(entry.name)) continue;
    const std::string_view name = entry.name;
    if (!out.empty() && !(out.back().first < name)) {
      ascending = false;
      break;
    }
    out.emplace_back(name, entry.value);
  }
  if (ascending) return;
  out.clear();
  for (const auto& entry : metadata) {
    if (!is_bookkeeping(entry.name)) out.emplace_back(entry.name, entry.value);
  }
  // Stable, so that equal names keep their stored order; n log n, where inserting each entry
  // into place would move the others for every one of a step with many out of order.
  std::ranges::stable_sort(out, {}, &Dimension::first);
  // Of each run of equal names keep the last, which the sort left last.
  auto kept = out.begin();
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (std::next(it) != out.end() && std::next(it)->first == it->first) continue;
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
        !detail::same_text(encoded.substr(0, text.size()), text)) {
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

CalibrationKey own_key(const KeyView& view) {
  CalibrationKey key;
  key.kernel = view.kernel;
  for (const auto& [name, value] : view.dimensions)
    key.dimensions.emplace_hint(key.dimensions.end(), name, value);
  return key;
}

}  // namespace

std::expected<CalibrationDatabase, std::string_view> calibrate_profiles(
    std::span<const ProfileReport> reports, std::string_view target, std::string_view build_id) {
  if (reports.empty()) return std::unexpected(kNoProfiles);
  const std::uint64_t clock_hz = reports.front().clock_hz;
  if (std::ranges::any_of(reports,
                          [&](const ProfileReport& r) { return r.clock_hz != clock_hz; })) {
    return std::unexpected(kClockMismatch);
  }

  // Groups in the order they first occur, found by their encoded key; ordered by key at the end.
  std::vector<Group> groups;
  detail::TextIndex index;
  std::vector<Dimension> dimensions;
  std::string encoded;
  // The group of each position on the tile before. Tiles run one program, so a sample's key is
  // mostly that of the sample at its position on the tile before, and reading that key in place
  // settles it without encoding, hashing and probing.
  std::vector<std::uint32_t> group_at;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      const std::span<const CycleSample> samples = tile.samples;
      if (group_at.size() < samples.size()) group_at.resize(samples.size(), detail::kNoNumber);
      for (std::size_t position = 0; position < samples.size(); ++position) {
        // The texts a sample points to are fetched a few samples ahead, so that their cache
        // misses resolve while the samples before are worked on.
        if (position + kLookahead < samples.size()) {
          const auto& ahead = samples[position + kLookahead].step;
          if (ahead.kind == ostrel_package::ProfileStepKind::Compute) {
            // Every entry is read, and a step's few entries span a cache line each.
            const std::size_t entries = std::min(ahead.metadata.size(), kPrefetchedEntries);
            for (std::size_t entry = 0; entry < entries; ++entry) {
              __builtin_prefetch(&ahead.metadata[entry]);
            }
            __builtin_prefetch(ahead.kernel.data());
          }
        }
        const CycleSample& sample = samples[position];
        const auto& step = sample.step;
        if (step.kind != ostrel_package::ProfileStepKind::Compute || step.kernel.empty()) continue;
        const std::uint32_t count = invocations(step.metadata);
        const std::uint32_t length = ostrel_package::duration(sample);
        const std::uint32_t cycles = length / count + (length % count != 0 ? 1 : 0);

        std::uint32_t number = group_at[position];
        if (number == detail::kNoNumber ||
            !is_key_of(index.text(number), step.kernel, step.metadata)) {
          collect_dimensions(step.metadata, dimensions);
          const KeyView view{step.kernel, dimensions};
          encode_key(view, encoded);
          const auto found = index.find_or_add(encoded, detail::hash_text(encoded));
          if (found.added) groups.push_back({own_key(view), {}});
          number = static_cast<std::uint32_t>(found.number);
          group_at[position] = number;
        }
        groups[number].counts.push_back(cycles);
      }
    }
  }
  std::ranges::sort(groups, {}, &Group::key);

  CalibrationDatabase database;
  database.target = target;
  database.build_id = build_id;
  database.clock_hz = clock_hz;
  database.measurements.reserve(groups.size());
  for (auto& [key, counts] : groups) {
    // Only four ranks are wanted: selecting them puts there what a full sort would.
    const auto size = counts.size();
    const auto p95 = counts.begin() + static_cast<std::ptrdiff_t>((size - 1) * 95 / 100);
    const auto p50 = counts.begin() + static_cast<std::ptrdiff_t>((size - 1) * 50 / 100);
    std::ranges::nth_element(counts, p95);
    if (p50 != p95) std::ranges::nth_element(counts.begin(), p50, p95);
    CalibrationMeasurement measurement;
    measurement.samples = size;
    measurement.minimum_cycles = *std::min_element(counts.begin(), p50 + 1);
    measurement.median_cycles = *p50;
    measurement.p95_cycles = *p95;
    measurement.maximum_cycles = *std::max_element(p95, counts.end());
    measurement.key = std::move(key);
    counts = {};
    database.measurements.push_back(std::move(measurement));
  }
  return database;
}

}  // namespace ostrel_profile

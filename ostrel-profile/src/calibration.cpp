#include "ostrel_profile/calibration.h"

#include <algorithm>
#include <charconv>
#include <ranges>
#include <utility>

#include "ostrel_profile/grouping.h"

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

std::strong_ordering compare_keys(const KeyView& left, const CalibrationKey& right) noexcept {
  if (auto order = left.kernel <=> std::string_view(right.kernel); order != 0) return order;
  return std::lexicographical_compare_three_way(
      left.dimensions.begin(), left.dimensions.end(), right.dimensions.begin(),
      right.dimensions.end(), [](const Dimension& mine, const auto& theirs) {
        if (auto order = mine.first <=> std::string_view(theirs.first); order != 0) return order;
        return mine.second <=> std::string_view(theirs.second);
      });
}

struct KeyLess {
  using is_transparent = void;
  bool operator()(const CalibrationKey& left, const CalibrationKey& right) const {
    return left < right;
  }
  bool operator()(const KeyView& left, const CalibrationKey& right) const {
    return compare_keys(left, right) < 0;
  }
  bool operator()(const CalibrationKey& left, const KeyView& right) const {
    return compare_keys(right, left) > 0;
  }
};

using Groups = std::map<CalibrationKey, std::vector<std::uint32_t>, KeyLess>;

bool is_bookkeeping(std::string_view name) noexcept {
  return name == "invocations" || name == "reason" || name == "value";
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
  for (const auto& entry : metadata) {
    if (is_bookkeeping(entry.name)) continue;
    // A step has a handful of entries: a stable insertion keeps equal names in stored order
    // without the buffer a library stable sort would allocate.
    Dimension dimension{entry.name, entry.value};
    auto position = std::ranges::upper_bound(out, dimension.first, {}, &Dimension::first);
    out.insert(position, dimension);
  }
  // Of each run of equal names keep the last, which the insertion left last.
  auto kept = out.begin();
  for (auto it = out.begin(); it != out.end(); ++it) {
    if (std::next(it) != out.end() && std::next(it)->first == it->first) continue;
    *kept++ = *it;
  }
  out.erase(kept, out.end());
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

  Groups groups;
  std::vector<Dimension> dimensions;
  for (const auto& report : reports) {
    for (const auto& tile : report.tiles) {
      for (const CycleSample& sample : tile.samples) {
        const auto& step = sample.step;
        if (step.kind != ostrel_package::ProfileStepKind::Compute || step.kernel.empty()) continue;
        const std::uint32_t count = invocations(step.metadata);
        const std::uint32_t length = ostrel_package::duration(sample);
        const std::uint32_t cycles = length / count + (length % count != 0 ? 1 : 0);

        collect_dimensions(step.metadata, dimensions);
        const KeyView view{step.kernel, dimensions};
        auto group = groups.lower_bound(view);
        if (group == groups.end() || compare_keys(view, group->first) != 0) {
          group = groups.emplace_hint(group, own_key(view), std::vector<std::uint32_t>{});
        }
        group->second.push_back(cycles);
      }
    }
  }

  CalibrationDatabase database;
  database.target = target;
  database.build_id = build_id;
  database.clock_hz = clock_hz;
  database.measurements.reserve(groups.size());
  for (auto& [key, counts] : groups) {
    std::ranges::sort(counts);
    CalibrationMeasurement measurement;
    measurement.key = key;
    measurement.samples = counts.size();
    measurement.minimum_cycles = counts.front();
    measurement.median_cycles = percentile(counts, 50);
    measurement.p95_cycles = percentile(counts, 95);
    measurement.maximum_cycles = counts.back();
    database.measurements.push_back(std::move(measurement));
  }
  return database;
}

}  // namespace ostrel_profile

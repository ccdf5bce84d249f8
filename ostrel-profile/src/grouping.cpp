/*
 * Decides which group a sample belongs to, and holds the ordering of groups and the percentile and
 * interval arithmetic. A sample's record is first reduced to the few fields a grouping reads, and
 * both the name and the key are made from those fields. The key takes its name from the same
 * function that names samples, so a group is stored under the name its samples are looked up by.
 */
#include "ostrel_profile/grouping.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <ranges>
#include <utility>

#include "group_naming.h"
#include "interval_union.h"
#include "matching.h"
#include "nearest_rank.h"

namespace ostrel_profile {

namespace {

// Appends `value` in decimal at `out`, returning the position after it. The buffer is sized for
// the longest name, so the conversion cannot run out of room.
char* append_decimal(char* out, char* last, std::uint32_t value) noexcept {
  return std::to_chars(out, last, value).ptr;
}

// Takes no end of the buffer, so the caller must know that the text fits.
char* append_text(char* out, std::string_view text) noexcept {
  return std::ranges::copy(text, out).out;
}

// Swaps the operands so that larger values sort first: for 9 and 4 it compares 4 with 9, giving
// less, and 9 comes first.
template <typename Key>
std::strong_ordering larger_first(Key left, Key right) noexcept {
  return right <=> left;
}

}  // namespace

namespace detail {

// Allocates nothing, so it can run for every sample. A name built in `scratch` holds only until
// the buffer is used again.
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
    // Phase 3 of epoch 1 becomes "phase 3/1". The longest such name has 27 characters: 6 of text,
    // two numbers of 10 digits and the slash.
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
  // Copied into a string at once, as the view may point into the local buffer.
  std::string name(name_of_group(query, tile, fields, scratch));
  std::map<std::string, std::string> dimensions;
  // Kind, kernel and operation groups get no dimensions, their name being all there is to tell.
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

// The texts are views into `sample`, which must outlive the fields and any name taken from them.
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
  // Orders by start, then end, as the union is built in one pass. Intervals 0 to 10, 5 to 12 and
  // 20 to 25 cover 12 + 5 = 17.
  std::ranges::sort(sorted);
  detail::SortedUnion result;
  for (const auto& [start, end] : sorted) result.add(start, end);
  return result.length();
}

// `sorted` must ascend, since the result is simply the element at the computed rank.
std::uint32_t percentile(std::span<const std::uint32_t> sorted, std::uint64_t percentage) noexcept {
  // Also keeps `size() - 1` below from wrapping.
  if (sorted.empty()) return 0;
  // Above 100 reads as 100, the largest element, rather than as an index past the end.
  return sorted[detail::percentile_rank(sorted.size() - 1,
                                        std::min<std::uint64_t>(percentage, 100))];
}

// Orders by the chosen measure, then by earlier first offset, then by name. Groups with different
// names therefore never compare equal, and their order does not depend on how they were collected.
std::strong_ordering compare_groups(SortBy sort_by, const GroupSummary& left,
                                    const GroupSummary& right) noexcept {
  // A `sort_by` outside the enumeration leaves this equal, so the tie-breakers alone decide.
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
      // Names ascend, unlike the measures above, which put the largest first.
      primary = left.name <=> right.name;
      break;
  }
  if (primary != 0) return primary;
  if (auto by_offset = left.first_offset <=> right.first_offset; by_offset != 0) return by_offset;
  return left.name <=> right.name;
}

}  // namespace ostrel_profile

#include "ostrel_profile/sample_selection.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "candidate_list.h"
#include "ostrel_profile/phase_key.h"
#include "ostrel_profile/query.h"

namespace ostrel_profile {

namespace {

// A match as a candidate to be chosen; its ordinal is its place among the matches, which come
// in table order.
class Chosen {
 public:
  Chosen(const SelectedSample& sample, std::uint64_t ordinal) noexcept
      : sample_(sample), ordinal_(ordinal) {}

  [[nodiscard]] std::uint32_t tile() const noexcept { return sample_.physical_tile; }
  [[nodiscard]] std::uint64_t offset() const noexcept { return sample_.placement.offset; }
  [[nodiscard]] std::uint32_t duration() const noexcept {
    return sample_.placement.sample_duration;
  }
  [[nodiscard]] std::uint64_t ordinal() const noexcept { return ordinal_; }
  [[nodiscard]] const SelectedSample& sample() const noexcept { return sample_; }

 private:
  SelectedSample sample_;
  std::uint64_t ordinal_;
};

// Earliest first, then by physical tile, then longest first, then in table order.
struct EarliestFirst {
  bool operator()(const Chosen& left, const Chosen& right) const noexcept {
    if (left.offset() != right.offset()) return left.offset() < right.offset();
    if (left.tile() != right.tile()) return left.tile() < right.tile();
    if (left.duration() != right.duration()) return left.duration() > right.duration();
    return left.ordinal() < right.ordinal();
  }
};

// Longest first, then by physical tile, then earliest first, then in table order: the order of a
// query's sample list.
using LongestFirst = detail::ListOrder;

// The group a per-group cap counts a sample in: samples of one kernel share a text id, so the id
// stands for the text.
std::uint64_t group_of(const ostrel_table::ProfileTable& table, SampleGroup group,
                       const SelectedSample& sample) noexcept {
  const auto& columns = table.columns();
  switch (group) {
    case SampleGroup::Tile:
      return sample.physical_tile;
    case SampleGroup::Kernel:
      return columns.kernel[sample.row];
    case SampleGroup::Phase:
      return phase_epoch_key(columns.phase[sample.row], columns.epoch[sample.row]);
  }
  return 0;
}

// The choice in the order `Before`. Each list keeps only the first of its matches that can be
// chosen, so that the first few of millions cost a pass over them rather than their sort.
template <typename Before>
SelectedSamples choose(const ostrel_table::ProfileTable& table, const Query& query,
                       const SampleSelection& selection) {
  using List = detail::CandidateList<Chosen, Before>;
  const std::uint64_t limit = selection.limit.value_or(std::numeric_limits<std::uint64_t>::max());
  std::optional<List> all;
  std::unordered_map<std::uint64_t, List> per_group;
  if (!selection.per) all.emplace(limit);
  std::uint64_t matched = 0;
  visit_matches(table, query,
                [&](std::size_t tile, std::uint64_t row, const SamplePlacement& placement) {
                  const Chosen chosen({tile, table.physical_tile(tile), row, placement}, matched);
                  ++matched;
                  if (all) {
                    all->add(chosen);
                    return;
                  }
                  const std::uint64_t group = group_of(table, *selection.per, chosen.sample());
                  per_group.try_emplace(group, selection.per_limit).first->second.add(chosen);
                });
  const auto as_is = [](const Chosen& chosen) { return chosen; };
  std::vector<Chosen> kept;
  if (all) {
    kept = std::move(*all).records(as_is);
  } else {
    for (auto& [group, list] : per_group) {
      for (const Chosen& chosen : std::move(list).records(as_is)) kept.push_back(chosen);
    }
    std::ranges::sort(kept, Before{});
    if (limit < kept.size())
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(limit), kept.end());
  }
  std::vector<SelectedSample> samples;
  samples.reserve(kept.size());
  for (const Chosen& chosen : kept) samples.push_back(chosen.sample());
  return {matched, std::move(samples)};
}

}  // namespace

SelectedSamples select_samples(const ostrel_table::ProfileTable& table, const Query& query,
                               const SampleSelection& selection) {
  return selection.order == SampleOrder::Offset ? choose<EarliestFirst>(table, query, selection)
                                                : choose<LongestFirst>(table, query, selection);
}

}  // namespace ostrel_profile

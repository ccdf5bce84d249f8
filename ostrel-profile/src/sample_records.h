// The candidate order shared by both forms of profile, and the record of a listed table sample.
#pragma once

#include <compare>
#include <cstdint>

#include "ostrel_profile/sample_list.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile::detail {

/// Longer `duration` first, then smaller tile, then smaller offset, then scan order.
template <typename Candidate>
[[nodiscard]] std::strong_ordering candidate_order(const Candidate& left,
                                                   const Candidate& right) noexcept {
  if (auto order = right.duration() <=> left.duration(); order != 0) return order;
  if (auto order = left.tile() <=> right.tile(); order != 0) return order;
  if (auto order = left.offset() <=> right.offset(); order != 0) return order;
  return left.ordinal() <=> right.ordinal();
}

/// Returns the record of sample `row` of `table`, listed from `tile` at `offset` for `duration`.
[[nodiscard]] SampleRecord table_sample_record(const ostrel_table::ProfileTable& table,
                                               std::uint64_t row, std::uint32_t tile,
                                               std::uint64_t offset, std::uint32_t duration);

}  // namespace ostrel_profile::detail

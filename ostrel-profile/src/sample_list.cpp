/*
 * Ranks candidate samples and turns a listed one into a SampleRecord. A record can be built from a
 * candidate, whose step is read directly, or from a table row, whose values are looked up in the
 * columns. Both ways fill the same fields, so a listing reads alike whichever form the profile
 * had.
 */
#include "ostrel_profile/sample_list.h"

#include "sample_records.h"

namespace ostrel_profile {

// A result of less means `left` is listed first: durations 9 and 5 compare as 5 <=> 9, which puts
// the 9 ahead.
std::strong_ordering compare_candidates(const Candidate& left, const Candidate& right) noexcept {
  return detail::candidate_order(left, right);
}

SampleRecord sample_record(Candidate candidate) {
  const auto& step = candidate.sample().step;
  SampleRecord record;
  record.physical_tile = candidate.tile();
  record.offset = candidate.offset();
  record.duration = candidate.duration();
  record.phase = step.phase;
  record.epoch = step.epoch;
  record.kind = ostrel_package::kind_name(candidate.sample());
  record.operation = step.operation;
  record.kernel = step.kernel;
  record.metadata.reserve(step.metadata.size());
  for (const auto& entry : step.metadata) record.metadata.push_back({entry.name, entry.value});
  return record;
}

namespace detail {

// `row` indexes the columns unchecked, so it must be a row of `table`; the placement comes from
// the caller and is stored as given.
SampleRecord table_sample_record(const ostrel_table::ProfileTable& table, std::uint64_t row,
                                 std::uint32_t tile, std::uint64_t offset, std::uint32_t duration) {
  const auto& columns = table.columns();
  SampleRecord record;
  record.physical_tile = tile;
  record.offset = offset;
  record.duration = duration;
  record.phase = columns.phase[row];
  record.epoch = columns.epoch[row];
  record.kind = ostrel_package::kind_name(table.kind(row));
  record.operation = table.operation(row);
  record.kernel = table.kernel(row);
  const auto entries = table.metadata(row);
  record.metadata.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Names and values are parallel lists of text ids, so entry i pairs names[i] with values[i].
    record.metadata.push_back(
        {std::string(table.text(entries.names[i])), std::string(table.text(entries.values[i]))});
  }
  return record;
}

}  // namespace detail

}  // namespace ostrel_profile

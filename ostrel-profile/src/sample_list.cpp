#include "ostrel_profile/sample_list.h"

namespace ostrel_profile {

std::strong_ordering compare_candidates(const Candidate& left, const Candidate& right) noexcept {
  if (auto order = right.duration() <=> left.duration(); order != 0) return order;
  if (auto order = left.tile() <=> right.tile(); order != 0) return order;
  if (auto order = left.offset() <=> right.offset(); order != 0) return order;
  return left.ordinal() <=> right.ordinal();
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

}  // namespace ostrel_profile

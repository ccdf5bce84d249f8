// Turns a fuzzer's bytes into profile reports and queries. Values come mostly from small ranges and
// small pools of texts, so that samples share groups, overlap and meet the filters, and now and
// then from the ends of their ranges, where counters wrap and sums would overflow.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "ostrel_package/profile.h"
#include "ostrel_profile/query_definition.h"

namespace ostrel_fuzz {

using ostrel_package::CycleSample;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStep;
using ostrel_package::ProfileStepKind;
using ostrel_package::TileProfile;

/// Returns a value from 0 to `small`, or as far below the type's maximum, or anything.
template <typename T>
T edgy(FuzzedDataProvider& in, T small) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
      return in.ConsumeIntegralInRange<T>(0, small);
    case 2:
      return std::numeric_limits<T>::max() - in.ConsumeIntegralInRange<T>(0, small);
    default:
      return in.ConsumeIntegral<T>();
  }
}

/// Returns one of `pool`, or a short text of the fuzzer's own.
inline std::string text(FuzzedDataProvider& in, std::initializer_list<std::string_view> pool) {
  if (in.ConsumeBool()) return in.ConsumeRandomLengthString(6);
  return std::string(pool.begin()[in.ConsumeIntegralInRange<std::size_t>(0, pool.size() - 1)]);
}

inline std::string kernel_text(FuzzedDataProvider& in) {
  return text(in, {"", "add", "Add", "add2", "gemm"});
}

inline std::string operation_text(FuzzedDataProvider& in) {
  return text(in, {"", "operation 1", "operation 12", "operation 2", "1", "op"});
}

inline std::string metadata_name(FuzzedDataProvider& in) {
  return text(in, {"block", "reason", "invocations", "value", "kernelSpec", "", "Invocations"});
}

inline std::string metadata_value(FuzzedDataProvider& in) {
  return text(in,
              {"0", "1", "2", "", "+3", "-1", " 2", "00", "+", "4294967295", "4294967296", "10"});
}

inline ProfileStepKind step_kind(FuzzedDataProvider& in) {
  return static_cast<ProfileStepKind>(in.ConsumeIntegralInRange<std::uint8_t>(0, 3));
}

inline ProfileStep step(FuzzedDataProvider& in) {
  ProfileStep result;
  result.local_index = in.ConsumeIntegral<std::uint8_t>();
  result.phase = edgy<std::uint32_t>(in, 3);
  result.epoch = edgy<std::uint32_t>(in, 2);
  result.operation = operation_text(in);
  result.kind = step_kind(in);
  result.kernel = kernel_text(in);
  const auto entries = in.ConsumeIntegralInRange<int>(0, 3);
  for (int i = 0; i < entries; ++i)
    result.metadata.push_back({metadata_name(in), metadata_value(in)});
  return result;
}

/// Returns up to 12 samples that mostly follow one another closely from an entry point anywhere on
/// the counter, so that tiles overlap and counters wrap; now and then one jumps anywhere, or lasts
/// almost a full counter period.
inline std::vector<CycleSample> few_samples(FuzzedDataProvider& in) {
  std::vector<CycleSample> result;
  const auto samples = in.ConsumeIntegralInRange<int>(0, 12);
  std::uint32_t cursor = edgy<std::uint32_t>(in, 100);
  for (int s = 0; s < samples; ++s) {
    CycleSample sample;
    sample.step = step(in);
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
      cursor = in.ConsumeIntegral<std::uint32_t>();
    } else {
      cursor += in.ConsumeIntegralInRange<std::uint32_t>(0, 20);
    }
    sample.start_cycle = cursor;
    const auto length = in.ConsumeIntegralInRange<int>(0, 7) == 0
                            ? edgy<std::uint32_t>(in, 40)
                            : in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    sample.end_cycle = cursor + length;
    cursor = sample.end_cycle;
    result.push_back(std::move(sample));
  }
  return result;
}

/// Returns up to `sample_limit` samples made from a few bytes: copies of up to three steps in turn,
/// laid out in ascending, descending or scattered order and of varying length, with up to
/// `phase_limit` distinct phases. Large groups take the paths that small ones never reach.
inline std::vector<CycleSample> many_samples(FuzzedDataProvider& in, std::uint32_t sample_limit,
                                             std::uint32_t phase_limit) {
  std::vector<ProfileStep> steps(static_cast<std::size_t>(in.ConsumeIntegralInRange<int>(1, 3)));
  for (auto& s : steps) s = step(in);
  // The count and the phases are read from the same bytes whatever the limits, which fold them,
  // so that an input means the same samples to every target but for those two.
  const std::uint32_t most = in.ConsumeBool() ? 300 : 3000;
  const auto count =
      in.ConsumeIntegralInRange<std::uint32_t>(0, most) % (std::min(most, sample_limit) + 1);
  const std::uint32_t base = in.ConsumeIntegral<std::uint32_t>();
  const std::uint32_t spacing = edgy<std::uint32_t>(in, 64);
  const std::uint32_t stride = in.ConsumeIntegral<std::uint32_t>() | 1;
  const std::uint32_t length = in.ConsumeIntegralInRange<std::uint32_t>(0, 80);
  const std::uint32_t length_spread = in.ConsumeIntegralInRange<std::uint32_t>(1, 100);
  const std::uint32_t phases = 1 + (in.ConsumeIntegralInRange<std::uint32_t>(1, 5000) - 1) %
                                       std::max<std::uint32_t>(phase_limit, 1);
  const auto order = in.ConsumeIntegralInRange<int>(0, 2);
  std::vector<CycleSample> result;
  result.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t slot = order == 0 ? i : order == 1 ? count - 1 - i : i * stride % count;
    CycleSample& sample = result.emplace_back();
    sample.step = steps[i % steps.size()];
    sample.step.phase += i % phases;
    sample.start_cycle = base + slot * spacing;
    sample.end_cycle = sample.start_cycle + length + i * 7919 % length_spread;
  }
  return result;
}

/// Returns a report of up to 5 tiles, now and then one of them with up to `sample_limit` samples
/// and `phase_limit` distinct phases.
inline ProfileReport report(FuzzedDataProvider& in, std::uint32_t sample_limit = 3000,
                            std::uint32_t phase_limit = 5000) {
  ProfileReport result;
  result.clock_hz = in.PickValueInArray<std::uint64_t>(
      {0, 1, 1'000'000'000, 1'500'000'000, std::numeric_limits<std::uint64_t>::max()});
  const auto tiles = in.ConsumeIntegralInRange<int>(0, 5);
  for (int t = 0; t < tiles; ++t) {
    TileProfile tile;
    tile.physical_tile = edgy<std::uint32_t>(in, 5);
    tile.samples = in.ConsumeIntegralInRange<int>(0, 15) == 0
                       ? many_samples(in, sample_limit, phase_limit)
                       : few_samples(in);
    result.tiles.push_back(std::move(tile));
  }
  return result;
}

/// Returns a query with any grouping and order, a few of the filters, and limits that cut, that
/// do not, or that are as large as their type allows.
inline ostrel_profile::Query query(FuzzedDataProvider& in) {
  using ostrel_profile::GroupBy;
  using ostrel_profile::SortBy;
  ostrel_profile::Query result;
  result.group_by = static_cast<GroupBy>(in.ConsumeIntegralInRange<std::uint8_t>(0, 5));
  result.sort_by = static_cast<SortBy>(in.ConsumeIntegralInRange<std::uint8_t>(0, 4));
  if (in.ConsumeBool()) result.kind = step_kind(in);
  if (in.ConsumeBool()) result.kernel = kernel_text(in);
  if (in.ConsumeBool()) result.operation_contains = operation_text(in);
  for (auto n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
    result.tiles.insert(edgy<std::uint32_t>(in, 5));
  }
  for (auto n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
    result.phases.insert(edgy<std::uint32_t>(in, 3));
  }
  for (auto n = in.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
    ostrel_profile::MetadataFilter filter{metadata_name(in), std::nullopt};
    if (in.ConsumeBool()) filter.value = metadata_value(in);
    result.metadata.push_back(std::move(filter));
  }
  if (in.ConsumeBool()) result.metadata_key = metadata_name(in);
  if (in.ConsumeBool()) result.at_offset = edgy<std::uint64_t>(in, 400);
  result.shared_clock = in.ConsumeBool();
  if (in.ConsumeBool()) result.limit = edgy<std::uint64_t>(in, 4);
  result.sample_limit = in.ConsumeBool() ? edgy<std::uint64_t>(in, 6) : 0;
  if (in.ConsumeBool()) {
    result.window =
        ostrel_profile::CycleWindow{edgy<std::uint64_t>(in, 400), edgy<std::uint64_t>(in, 400)};
  }
  return result;
}

}  // namespace ostrel_fuzz

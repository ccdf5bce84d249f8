// Profile records: what a tile executed, with the raw values of its 32-bit cycle counter.
// Plain aggregates with public fields; copies are deep and equality compares every field. Nothing
// here validates or allocates beyond what the records themselves hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel_package {

/// The kind of work a step does. Values are fixed: files and tools store them.
enum class ProfileStepKind : std::uint8_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3,
};

/// A tile's role during one interval of exchange activity.
enum class ExchangeActivityKind : std::uint8_t {
  Send = 0,
  Receive = 1,
  PartnerBusy = 2,
};

/// One name/value pair of a step. Names need not be unique within a step.
struct ProfileMetadata {
  std::string name;
  std::string value;

  friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

/// One half-open interval [`start_cycle`, `end_cycle`) of a step's exchange window, which starts at
/// cycle 0. These are window positions, not counter values: they never wrap.
struct ProfileExchangeActivity {
  ExchangeActivityKind kind = ExchangeActivityKind::Send;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  friend bool operator==(const ProfileExchangeActivity&, const ProfileExchangeActivity&) = default;
};

/// One step of a tile's program. An empty `kernel` means the step runs no kernel.
struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;
  std::vector<ProfileMetadata> metadata;
  std::vector<ProfileExchangeActivity> exchange_activities;
  std::uint32_t exchange_event_cycles = 0;

  friend bool operator==(const ProfileStep&, const ProfileStep&) = default;
};

/// One executed step with the raw counter values at its start and end. The counter wraps modulo
/// 2^32, so `end_cycle` may be below `start_cycle`.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  friend bool operator==(const CycleSample&, const CycleSample&) = default;
};

/// The samples of one tile, in execution order; the first one is the tile's entry sample.
struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;

  friend bool operator==(const TileProfile&, const TileProfile&) = default;
};

/// One profile: the counter clock and every profiled tile, in report order.
struct ProfileReport {
  std::uint64_t clock_hz = 0;
  std::vector<TileProfile> tiles;

  friend bool operator==(const ProfileReport&, const ProfileReport&) = default;
};

/// Returns the sample's step kind.
[[nodiscard]] constexpr ProfileStepKind kind_of(const CycleSample& sample) noexcept {
  return sample.step.kind;
}

/// Returns the lower-case text of `kind`: "exchange", "compute", "synchronization" or "idle".
/// The text is a constant with static storage.
[[nodiscard]] std::string_view kind_name(ProfileStepKind kind) noexcept;

/// Returns the lower-case text of the sample's kind; see `kind_name(ProfileStepKind)`.
[[nodiscard]] std::string_view kind_name(const CycleSample& sample) noexcept;

/// Returns the lower-case text of an activity kind: "send", "receive" or "partner_busy".
[[nodiscard]] std::string_view kind_name(ExchangeActivityKind kind) noexcept;

/// Returns the sample's length in cycles: `end_cycle` − `start_cycle` modulo 2^32. An end below
/// the start reads as a run across the counter wrap, never as an error.
[[nodiscard]] constexpr std::uint32_t duration(const CycleSample& sample) noexcept {
  return sample.end_cycle - sample.start_cycle;
}

}  // namespace ostrel_package

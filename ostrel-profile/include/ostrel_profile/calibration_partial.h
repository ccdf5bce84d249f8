// Calibration in three steps, for profiles spread over many processes: a partial result per
// profile, a merge of two partials, and the database of a partial. Any split of the profiles,
// merged in any order, gives exactly the database `calibrate_profiles` gives for all of them,
// which itself runs these steps. Partials travel as bytes. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_profile/calibration.h"

namespace ostrel_profile {

/// A profile as calibration names it: its position in the caller's list of profiles (which
/// decides which profiles a refusal names), its name (a file name, say) and its clock.
struct CalibrationSource {
  std::uint64_t position = 0;
  std::string name;
  std::uint64_t clock_hz = 0;

  friend bool operator==(const CalibrationSource&, const CalibrationSource&) = default;
};

/// How many samples of a key took `cycles` cycles per invocation.
struct CycleCount {
  std::uint32_t cycles = 0;
  std::uint64_t samples = 0;

  friend bool operator==(const CycleCount&, const CycleCount&) = default;
};

/// The per-invocation cycle counts of one key, ascending by cycles, each cycle value once.
struct CalibrationGroup {
  CalibrationKey key;
  std::vector<CycleCount> counts;

  friend bool operator==(const CalibrationGroup&, const CalibrationGroup&) = default;
};

/// Why a calibration has no database.
enum class CalibrationRefusalKind : std::uint8_t {
  NoProfiles = 0,     ///< `kNoProfiles`
  ClockMismatch = 1,  ///< `kClockMismatch`
};

/// A refused calibration. For a clock mismatch, `first` is the profile at the lowest position
/// and `differing` the lowest-positioned profile whose clock differs from its clock.
struct CalibrationRefusal {
  CalibrationRefusalKind kind = CalibrationRefusalKind::NoProfiles;
  std::optional<CalibrationSource> first;
  std::optional<CalibrationSource> differing;

  /// The refusal's constant text, `kNoProfiles` or `kClockMismatch`.
  [[nodiscard]] std::string_view reason() const noexcept;
  /// The constant text, followed for a mismatch by both profiles' names and clocks.
  [[nodiscard]] std::string message() const;

  friend bool operator==(const CalibrationRefusal&, const CalibrationRefusal&) = default;
};

/// The calibration of some of the profiles: the sources that decide a refusal, and, unless the
/// clocks already differ, every key's cycle counts. The default is the partial of no profiles,
/// which merges with any partial to that partial.
class CalibrationPartial {
 public:
  CalibrationPartial() = default;

  /// The profile at the lowest position; none for the partial of no profiles.
  [[nodiscard]] const std::optional<CalibrationSource>& first() const noexcept { return first_; }
  /// The lowest-positioned profile whose clock differs from `first`'s, if one does.
  [[nodiscard]] const std::optional<CalibrationSource>& differing() const noexcept {
    return differing_;
  }
  /// Every key seen, strictly ascending by key; empty once the clocks differ.
  [[nodiscard]] std::span<const CalibrationGroup> groups() const noexcept { return groups_; }
  /// Number of samples over all groups.
  [[nodiscard]] std::uint64_t sample_count() const noexcept;

  friend bool operator==(const CalibrationPartial&, const CalibrationPartial&) = default;

 private:
  friend struct CalibrationPartialAccess;

  std::optional<CalibrationSource> first_;
  std::optional<CalibrationSource> differing_;
  std::vector<CalibrationGroup> groups_;
};

/// Returns the partial calibration of one profile, named by `source` (whose `clock_hz` is
/// replaced by the profile's own).
[[nodiscard]] CalibrationPartial calibration_partial(const ProfileReport& report,
                                                     CalibrationSource source);
[[nodiscard]] CalibrationPartial calibration_partial(const ostrel_table::ProfileTable& table,
                                                     CalibrationSource source);

/// Returns the partial of the profiles of both. Commutative and associative, as long as no
/// position is in both (a profile merged twice counts twice).
[[nodiscard]] CalibrationPartial merge_calibration_partials(CalibrationPartial left,
                                                            CalibrationPartial right);

/// Returns the database of the partial's profiles, labelled `target` and `build_id`: the one
/// `calibrate_profiles` gives for those profiles in position order, or its refusal.
[[nodiscard]] std::expected<CalibrationDatabase, CalibrationRefusal> calibration_database(
    const CalibrationPartial& partial, std::string_view target, std::string_view build_id);
/// The same, taking the keys of a partial that is no longer needed rather than copying them.
[[nodiscard]] std::expected<CalibrationDatabase, CalibrationRefusal> calibration_database(
    CalibrationPartial&& partial, std::string_view target, std::string_view build_id);

/// The byte form of a partial, versioned and check-summed; counts are delta coded, so a profile
/// costs a few bytes per sample.
[[nodiscard]] std::vector<std::byte> write_calibration_partial(const CalibrationPartial& partial);

/// The refusal of a byte string that is not a partial this version writes.
inline constexpr std::string_view kNotACalibrationPartial =
    "not a calibration partial of this version, or a damaged one";

/// Returns the number of samples of the partial `bytes` hold (its `sample_count()`), without
/// holding its counts, or `kNotACalibrationPartial` for bytes `read_calibration_partial` refuses.
[[nodiscard]] std::expected<std::uint64_t, std::string_view> calibration_partial_sample_count(
    std::span<const std::byte> bytes);

/// Returns the partial `bytes` hold, or `kNotACalibrationPartial` for any other byte string.
[[nodiscard]] std::expected<CalibrationPartial, std::string_view> read_calibration_partial(
    std::span<const std::byte> bytes);

/// Returns the byte form of the merge of the partials `partials` hold, the bytes
/// `write_calibration_partial` gives for it, or `kNotACalibrationPartial` when any is refused.
/// Reads the byte forms count by count without holding any partial: a merge costs the bytes of
/// its inputs and its output.
[[nodiscard]] std::expected<std::vector<std::byte>, std::string_view>
merge_calibration_partial_bytes(std::span<const std::span<const std::byte>> partials);

/// Returns `calibration_database` of the partial `bytes` hold, reading its counts one by one
/// instead of holding them, or `kNotACalibrationPartial` for bytes `read_calibration_partial`
/// refuses.
[[nodiscard]] std::expected<std::expected<CalibrationDatabase, CalibrationRefusal>,
                            std::string_view>
calibration_database_of_bytes(std::span<const std::byte> bytes, std::string_view target,
                              std::string_view build_id);

/// Returns `calibration_database_of_bytes` of the merge of the partials `partials` hold, without
/// writing the merge, or `kNotACalibrationPartial` when any is refused.
[[nodiscard]] std::expected<std::expected<CalibrationDatabase, CalibrationRefusal>,
                            std::string_view>
calibration_database_of_bytes(std::span<const std::span<const std::byte>> partials,
                              std::string_view target, std::string_view build_id);

}  // namespace ostrel_profile

// Makes a profile table row by row: texts are interned as they come, equal metadata lists are
// kept once. Parts made apart (one per thread, say) are appended in order into one table.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ostrel_package/profile.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_table {

/// The per-sample values of one step, with its texts already interned in the same builder.
struct SampleRow {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t local_index = 0;
  TextId kernel = 0;
  TextId operation = 0;
  std::uint32_t exchange_event_cycles = 0;
};

/// One metadata entry, with its texts interned in the same builder.
struct MetadataPair {
  TextId name = 0;
  TextId value = 0;

  friend bool operator==(const MetadataPair&, const MetadataPair&) = default;
};

class TableBuilder {
 public:
  explicit TableBuilder(std::uint64_t clock_hz = 0);
  ~TableBuilder();
  TableBuilder(TableBuilder&&) noexcept;
  TableBuilder& operator=(TableBuilder&&) noexcept;

  void set_clock_hz(std::uint64_t clock_hz) noexcept;
  /// Makes room for `samples` more samples and `activities` more activities.
  void reserve(std::uint64_t samples, std::uint64_t activities);

  /// Returns the id of `text`, adding it to the pool when it is new.
  TextId intern(std::string_view text);

  /// Starts a tile; the samples added next belong to it.
  void add_tile(std::uint32_t physical_tile);
  /// Adds a sample to the last tile added, which must exist.
  void add_sample(const SampleRow& row, std::span<const MetadataPair> metadata,
                  std::span<const ostrel_package::ProfileExchangeActivity> activities);
  /// Adds a tile with every sample of `tile`, interning its texts.
  void add_tile(const ostrel_package::TileProfile& tile);

  [[nodiscard]] std::uint64_t sample_count() const noexcept;

  /// Moves the tiles of `part` after those added so far, its texts and lists mapped to this
  /// builder's. The clock of `part` plays no part.
  void append(TableBuilder&& part);

  /// Returns the table made so far; the builder is left empty.
  [[nodiscard]] ProfileTable finish() &&;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// Returns `report` as a table: equal texts and equal metadata lists are kept once.
[[nodiscard]] ProfileTable table_from_report(const ostrel_package::ProfileReport& report);

/// Returns the report `table` holds: the same tiles, samples, metadata and activities in the
/// same order, duplicates included, so that `report_from_table(table_from_report(r)) == r`.
[[nodiscard]] ostrel_package::ProfileReport report_from_table(const ProfileTable& table);

}  // namespace ostrel_table

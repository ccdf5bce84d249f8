// A profile as columns: one entry per sample in each per-sample column, every text interned once
// in a string pool and named by a 32-bit id, metadata lists shared between the samples that carry
// equal ones. The same report as the per-sample records, in a form that is read in place, from
// memory the table owns or from a mapped file. Pure data: nothing here does I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "ostrel_package/profile.h"

namespace ostrel_table {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileStepKind;

/// Names a text of a table's string pool.
using TextId = std::uint32_t;

/// The columns of one table, as views. Sizes: `tiles` = `tile_physical.size()`, `samples` =
/// `start_cycle.size()`, `lists` = `metadata_list_begin.size()` − 1, `texts` =
/// `text_begin.size()` − 1. Every "begin" column holds one more entry than the rows it splits,
/// starts at 0, never decreases and ends at the size of the column it splits; row r owns
/// [begin[r], begin[r + 1]).
struct TableColumns {
  std::uint64_t clock_hz = 0;

  // Tiles, in report order: the physical number and the tile's samples in the sample columns.
  std::span<const std::uint32_t> tile_physical;
  std::span<const std::uint64_t> tile_sample_begin;  ///< tiles + 1

  // Samples: a tile's samples are consecutive, in execution order.
  std::span<const std::uint32_t> start_cycle;
  std::span<const std::uint32_t> end_cycle;
  std::span<const std::uint8_t> kind;  ///< a `ProfileStepKind`
  std::span<const std::uint32_t> phase;
  std::span<const std::uint32_t> epoch;
  std::span<const std::uint32_t> local_index;
  std::span<const TextId> kernel;
  std::span<const TextId> operation;
  std::span<const std::uint32_t> exchange_event_cycles;
  std::span<const std::uint32_t> metadata_list;   ///< which metadata list the step carries
  std::span<const std::uint64_t> activity_begin;  ///< samples + 1, into the activity columns

  // Metadata lists: each a run of (name, value) entries in stored order, duplicates included.
  std::span<const std::uint64_t> metadata_list_begin;  ///< lists + 1, into the entry columns
  std::span<const TextId> entry_name;
  std::span<const TextId> entry_value;

  // Exchange activities of all samples, a sample's in its stored order.
  std::span<const std::uint8_t> activity_kind;  ///< an `ExchangeActivityKind`
  std::span<const std::uint32_t> activity_start;
  std::span<const std::uint32_t> activity_end;

  // The string pool: text t is `text_bytes[text_begin[t], text_begin[t + 1])`. Texts are unique.
  std::span<const std::uint64_t> text_begin;  ///< texts + 1
  std::span<const char> text_bytes;
};

/// The metadata of one step, as ids: entry i is (`names[i]`, `values[i]`).
struct MetadataIds {
  std::span<const TextId> names;
  std::span<const TextId> values;

  [[nodiscard]] std::size_t size() const noexcept { return names.size(); }
  [[nodiscard]] bool empty() const noexcept { return names.empty(); }
};

/// The exchange activities of one step: activity i is (`kinds[i]`, `starts[i]`, `ends[i]`).
struct ActivityColumns {
  std::span<const std::uint8_t> kinds;
  std::span<const std::uint32_t> starts;
  std::span<const std::uint32_t> ends;

  [[nodiscard]] std::size_t size() const noexcept { return kinds.size(); }
  [[nodiscard]] bool empty() const noexcept { return kinds.empty(); }
  [[nodiscard]] ostrel_package::ProfileExchangeActivity operator[](std::size_t i) const noexcept {
    return {static_cast<ExchangeActivityKind>(kinds[i]), starts[i], ends[i]};
  }
};

/// A profile as columns. Cheap to copy: copies share the columns, which never change once made.
/// Safe to read from several threads at once.
class ProfileTable {
 public:
  /// An empty profile: no tiles, clock 0.
  ProfileTable();

  /// Returns a table over `columns`, which `owner` keeps alive for as long as any copy of the
  /// table lives. The columns must have passed `check_columns`; nothing is checked here.
  [[nodiscard]] static ProfileTable adopt(const TableColumns& columns,
                                          std::shared_ptr<const void> owner);

  [[nodiscard]] const TableColumns& columns() const noexcept { return columns_; }
  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return columns_.clock_hz; }
  [[nodiscard]] std::size_t tile_count() const noexcept { return columns_.tile_physical.size(); }
  [[nodiscard]] std::uint64_t sample_count() const noexcept { return columns_.start_cycle.size(); }
  [[nodiscard]] std::size_t text_count() const noexcept { return columns_.text_begin.size() - 1; }
  [[nodiscard]] std::size_t metadata_list_count() const noexcept {
    return columns_.metadata_list_begin.size() - 1;
  }

  [[nodiscard]] std::uint32_t physical_tile(std::size_t tile) const noexcept {
    return columns_.tile_physical[tile];
  }
  /// Returns the first sample of `tile` and the one after its last.
  [[nodiscard]] std::uint64_t tile_begin(std::size_t tile) const noexcept {
    return columns_.tile_sample_begin[tile];
  }
  [[nodiscard]] std::uint64_t tile_end(std::size_t tile) const noexcept {
    return columns_.tile_sample_begin[tile + 1];
  }

  [[nodiscard]] std::string_view text(TextId id) const noexcept {
    const std::uint64_t begin = columns_.text_begin[id];
    return {columns_.text_bytes.data() + begin,
            static_cast<std::size_t>(columns_.text_begin[id + 1] - begin)};
  }

  [[nodiscard]] ProfileStepKind kind(std::uint64_t sample) const noexcept {
    return static_cast<ProfileStepKind>(columns_.kind[sample]);
  }
  [[nodiscard]] std::string_view kernel(std::uint64_t sample) const noexcept {
    return text(columns_.kernel[sample]);
  }
  [[nodiscard]] std::string_view operation(std::uint64_t sample) const noexcept {
    return text(columns_.operation[sample]);
  }

  /// Returns the entries of metadata list `list`.
  [[nodiscard]] MetadataIds metadata_list(std::uint32_t list) const noexcept {
    const auto begin = static_cast<std::size_t>(columns_.metadata_list_begin[list]);
    const auto size = static_cast<std::size_t>(columns_.metadata_list_begin[list + 1]) - begin;
    return {columns_.entry_name.subspan(begin, size), columns_.entry_value.subspan(begin, size)};
  }
  /// Returns the metadata of `sample`'s step.
  [[nodiscard]] MetadataIds metadata(std::uint64_t sample) const noexcept {
    return metadata_list(columns_.metadata_list[sample]);
  }
  /// Returns the exchange activities of `sample`'s step.
  [[nodiscard]] ActivityColumns activities(std::uint64_t sample) const noexcept {
    const auto begin = static_cast<std::size_t>(columns_.activity_begin[sample]);
    const auto size = static_cast<std::size_t>(columns_.activity_begin[sample + 1]) - begin;
    return {columns_.activity_kind.subspan(begin, size),
            columns_.activity_start.subspan(begin, size),
            columns_.activity_end.subspan(begin, size)};
  }

  /// Returns the id of `text`, or nothing when the pool does not hold it. A walk over the pool:
  /// meant for a query's few texts, not for every sample.
  [[nodiscard]] std::optional<TextId> find_text(std::string_view text) const noexcept;

  /// Returns the sample as a record, with its step's texts and lists copied.
  [[nodiscard]] ostrel_package::CycleSample sample(std::uint64_t sample) const;

 private:
  TableColumns columns_;
  std::shared_ptr<const void> owner_;
};

/// Returns the first fault of `columns` as text ("kernel[17]: text 999 of 412"), or nothing when
/// a `ProfileTable` may be made of them: sizes agree, every begin column is well formed, ids,
/// kinds and ranges are in bounds, texts are unique. Text contents are not looked at otherwise.
[[nodiscard]] std::optional<std::string> check_columns(const TableColumns& columns);

/// Returns the bytes a table keeps beyond its string pool's text: every column but `text_bytes`.
[[nodiscard]] std::uint64_t column_bytes(const TableColumns& columns) noexcept;

}  // namespace ostrel_table

// Per-sample columns that a table does not hold as such, worked out in one pass into memory the
// caller provides (a numpy array's own), so that a DataFrame gets them without a Python object
// per element: placements on the common axis, metadata values picked by name, and the metadata
// entries one row each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ostrel_table/profile_table.h"

namespace ostrel_python {

/// Fills `offsets` and `durations`, one entry per sample, with each sample's placement on the
/// table's common axis (cropped unless `shared_clock`); see `ostrel_profile::place_cycles`. A
/// sample with no visible part gets duration 0. Both spans hold `table.sample_count()` entries.
void place_samples(const ostrel_table::ProfileTable& table, bool shared_clock,
                   std::span<std::uint64_t> offsets, std::span<std::uint32_t> durations) noexcept;

/// Fills `codes`, one entry per sample, with the id of the value of the sample's first metadata
/// entry named `name`, or -1 when it has none. `name` absent means no sample has one. Ids must
/// fit in 31 bits.
void first_metadata_values(const ostrel_table::ProfileTable& table,
                           std::optional<ostrel_table::TextId> name, std::span<std::int32_t> codes);

/// Returns the number of metadata entries of all samples: one per entry of each sample's list,
/// so shared lists count once per sample that carries them.
[[nodiscard]] std::uint64_t metadata_entry_count(const ostrel_table::ProfileTable& table) noexcept;

/// Fills one row per metadata entry of every sample, in sample order and each sample's entries in
/// stored order: the sample's row, the entry's name id and value id. Each span holds
/// `metadata_entry_count(table)` entries; ids must fit in 31 bits.
void metadata_entries(const ostrel_table::ProfileTable& table, std::span<std::int64_t> samples,
                      std::span<std::int32_t> names, std::span<std::int32_t> values) noexcept;

}  // namespace ostrel_python

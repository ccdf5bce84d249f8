// Where everything lies in a binary table file: the header's fields, a section table entry's
// fields, and which column each section holds. Shared by the reader, the writer and the tests
// that build damaged files. docs/formats.md describes the same layout for people.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>

#include "ostrel_table/profile_table.h"

namespace ostrel_io::detail::binary {

// Columns are used where they lie in the file, so the file's byte order must be the machine's.
static_assert(std::endian::native == std::endian::little,
              "binary tables are little-endian and read in place");

inline constexpr std::string_view kMagic = "OSTRELTB";
inline constexpr std::uint16_t kMajorVersion = 1;
inline constexpr std::uint16_t kMinorVersion = 0;

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::size_t kEntryBytes = 40;
/// Every section starts at a multiple of this: a cache line, and more than any element needs.
inline constexpr std::size_t kAlignment = 64;
/// A bound on the section table, so that a hostile count costs nothing; far above what any
/// version will need.
inline constexpr std::uint32_t kMaxSections = 1024;

// Header fields, by byte offset. Bytes 32 to 55 are reserved: written as zero, ignored by readers
// of this major version, covered by the header checksum.
inline constexpr std::size_t kMajorAt = 8;            // u16
inline constexpr std::size_t kMinorAt = 10;           // u16
inline constexpr std::size_t kSectionCountAt = 12;    // u32
inline constexpr std::size_t kFileBytesAt = 16;       // u64
inline constexpr std::size_t kClockAt = 24;           // u64
inline constexpr std::size_t kHeaderChecksumAt = 56;  // u64

// Section table entry fields, by byte offset within the entry.
inline constexpr std::size_t kIdAt = 0;            // u32
inline constexpr std::size_t kElementBytesAt = 4;  // u32
inline constexpr std::size_t kCountAt = 8;         // u64
inline constexpr std::size_t kOffsetAt = 16;       // u64
inline constexpr std::size_t kLengthAt = 24;       // u64
inline constexpr std::size_t kChecksumAt = 32;     // u64

/// A column's section: its id in the file, its name in messages, its element size.
struct SectionKind {
  std::uint32_t id;
  std::string_view name;
  std::uint32_t element_bytes;
};

/// Every section this version knows, in the order a writer lays them out. Ids are never reused.
inline constexpr std::array<SectionKind, 21> kSections = {{
    {1, "tile_physical", 4},
    {2, "tile_sample_begin", 8},
    {3, "start_cycle", 4},
    {4, "end_cycle", 4},
    {5, "kind", 1},
    {6, "phase", 4},
    {7, "epoch", 4},
    {8, "local_index", 4},
    {9, "kernel", 4},
    {10, "operation", 4},
    {11, "exchange_event_cycles", 4},
    {12, "metadata_list", 4},
    {13, "activity_begin", 8},
    {14, "metadata_list_begin", 8},
    {15, "entry_name", 4},
    {16, "entry_value", 4},
    {17, "activity_kind", 1},
    {18, "activity_start", 4},
    {19, "activity_end", 4},
    {20, "text_begin", 8},
    {21, "text_bytes", 1},
}};

/// Returns the index in `kSections` of the section with id `id`, or `kSections.size()`.
[[nodiscard]] constexpr std::size_t section_index(std::uint32_t id) noexcept {
  for (std::size_t i = 0; i < kSections.size(); ++i) {
    if (kSections[i].id == id) return i;
  }
  return kSections.size();
}

namespace layout_detail {
template <std::size_t index, typename Visit, typename Column>
void visit_column(Visit& visit, Column& column) {
  using Element = typename std::remove_cvref_t<Column>::element_type;
  static_assert(sizeof(Element) == kSections[index].element_bytes);
  visit(index, column);
}
}  // namespace layout_detail

/// Calls `visit(i, column)` for each column of `columns` (a `TableColumns`, const or not) with
/// the index `i` of its section in `kSections`.
template <typename Columns, typename Visit>
void for_each_section(Columns& c, Visit visit) {
  layout_detail::visit_column<0>(visit, c.tile_physical);
  layout_detail::visit_column<1>(visit, c.tile_sample_begin);
  layout_detail::visit_column<2>(visit, c.start_cycle);
  layout_detail::visit_column<3>(visit, c.end_cycle);
  layout_detail::visit_column<4>(visit, c.kind);
  layout_detail::visit_column<5>(visit, c.phase);
  layout_detail::visit_column<6>(visit, c.epoch);
  layout_detail::visit_column<7>(visit, c.local_index);
  layout_detail::visit_column<8>(visit, c.kernel);
  layout_detail::visit_column<9>(visit, c.operation);
  layout_detail::visit_column<10>(visit, c.exchange_event_cycles);
  layout_detail::visit_column<11>(visit, c.metadata_list);
  layout_detail::visit_column<12>(visit, c.activity_begin);
  layout_detail::visit_column<13>(visit, c.metadata_list_begin);
  layout_detail::visit_column<14>(visit, c.entry_name);
  layout_detail::visit_column<15>(visit, c.entry_value);
  layout_detail::visit_column<16>(visit, c.activity_kind);
  layout_detail::visit_column<17>(visit, c.activity_start);
  layout_detail::visit_column<18>(visit, c.activity_end);
  layout_detail::visit_column<19>(visit, c.text_begin);
  layout_detail::visit_column<20>(visit, c.text_bytes);
}

/// Returns the little-endian `T` at `at`, which need not be aligned.
template <typename T>
[[nodiscard]] T load(const std::byte* at) noexcept {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

/// Stores `value` little-endian at `at`, which need not be aligned.
template <typename T>
void store(std::byte* at, T value) noexcept {
  std::memcpy(at, &value, sizeof value);
}

/// Returns the checksum of a section's bytes: XXH3, 64 bits, seed 0.
[[nodiscard]] std::uint64_t checksum(std::span<const std::byte> bytes) noexcept;

/// Returns the checksum of the header and section table: XXH3 (64 bits) of the section table,
/// seeded with XXH3 of the header's first 56 bytes, so that the checksum's own bytes are not
/// part of what they check. `start` holds at least `table_end` bytes, the header's included.
[[nodiscard]] std::uint64_t header_checksum(const std::byte* start, std::size_t table_end) noexcept;

}  // namespace ostrel_io::detail::binary

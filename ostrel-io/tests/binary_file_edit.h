// Reads and changes the parts of a binary table file, for the tests and fuzz targets that damage
// files on purpose, and compares tables column by column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "binary_layout.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_io_test {

namespace bin = ostrel_io::detail::binary;

/// One entry of a file's section table.
struct SectionEntry {
  std::uint32_t id = 0;
  std::uint32_t element_bytes = 0;
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;
};

inline std::byte* byte_at(std::string& file, std::size_t offset) {
  return reinterpret_cast<std::byte*>(file.data()) + offset;
}
inline const std::byte* byte_at(const std::string& file, std::size_t offset) {
  return reinterpret_cast<const std::byte*>(file.data()) + offset;
}

/// Returns the number of entries the header gives the section table.
inline std::uint32_t section_count(const std::string& file) {
  return bin::load<std::uint32_t>(byte_at(file, bin::kSectionCountAt));
}

/// Returns where the section table ends, by the header.
inline std::uint64_t section_table_end(const std::string& file) {
  return bin::kHeaderBytes + std::uint64_t{section_count(file)} * bin::kEntryBytes;
}

inline SectionEntry section_entry(const std::string& file, std::size_t entry) {
  const std::byte* at = byte_at(file, bin::kHeaderBytes + entry * bin::kEntryBytes);
  return {bin::load<std::uint32_t>(at + bin::kIdAt),
          bin::load<std::uint32_t>(at + bin::kElementBytesAt),
          bin::load<std::uint64_t>(at + bin::kCountAt),
          bin::load<std::uint64_t>(at + bin::kOffsetAt),
          bin::load<std::uint64_t>(at + bin::kLengthAt),
          bin::load<std::uint64_t>(at + bin::kChecksumAt)};
}

inline void put_section_entry(std::string& file, std::size_t entry, const SectionEntry& value) {
  std::byte* at = byte_at(file, bin::kHeaderBytes + entry * bin::kEntryBytes);
  bin::store(at + bin::kIdAt, value.id);
  bin::store(at + bin::kElementBytesAt, value.element_bytes);
  bin::store(at + bin::kCountAt, value.count);
  bin::store(at + bin::kOffsetAt, value.offset);
  bin::store(at + bin::kLengthAt, value.length);
  bin::store(at + bin::kChecksumAt, value.checksum);
}

/// Returns the entry of the section named `name` in `kSections`, or the section count.
inline std::size_t entry_named(const std::string& file, std::string_view name) {
  for (std::size_t entry = 0; entry < section_count(file); ++entry) {
    const std::size_t known = bin::section_index(section_entry(file, entry).id);
    if (known < bin::kSections.size() && bin::kSections[known].name == name) return entry;
  }
  return section_count(file);
}

/// Returns the bytes of section `entry` as `file` lays them out; it must lie within the file.
inline std::span<const std::byte> section_bytes(const std::string& file, std::size_t entry) {
  const SectionEntry section = section_entry(file, entry);
  return {byte_at(file, static_cast<std::size_t>(section.offset)),
          static_cast<std::size_t>(section.length)};
}

/// Sets every checksum that `file` can hold to what its bytes give: of each section that lies
/// within the file, then of the header and section table. So a change made on purpose meets
/// the checks behind the checksums. Leaves a file without a whole header or table as it is.
inline void reseal(std::string& file) {
  if (file.size() < bin::kHeaderBytes) return;
  const std::uint64_t table_end = section_table_end(file);
  if (table_end > file.size()) return;
  for (std::size_t entry = 0; entry < section_count(file); ++entry) {
    SectionEntry section = section_entry(file, entry);
    if (section.offset > file.size() || section.length > file.size() - section.offset) continue;
    section.checksum = bin::checksum(section_bytes(file, entry));
    put_section_entry(file, entry, section);
  }
  bin::store(byte_at(file, bin::kHeaderChecksumAt),
             bin::header_checksum(byte_at(file, 0), static_cast<std::size_t>(table_end)));
}

/// Returns the name of the first column in which `a` and `b` differ, "clock_hz", or "" when
/// they hold the same values.
inline std::string first_different_column(const ostrel_table::TableColumns& a,
                                          const ostrel_table::TableColumns& b) {
  if (a.clock_hz != b.clock_hz) return "clock_hz";
  std::array<std::span<const std::byte>, bin::kSections.size()> of_a;
  std::array<std::span<const std::byte>, bin::kSections.size()> of_b;
  bin::for_each_section(
      a, [&](std::size_t i, const auto& column) { of_a[i] = std::as_bytes(column); });
  bin::for_each_section(
      b, [&](std::size_t i, const auto& column) { of_b[i] = std::as_bytes(column); });
  for (std::size_t i = 0; i < of_a.size(); ++i) {
    if (of_a[i].size() != of_b[i].size() ||
        (!of_a[i].empty() && std::memcmp(of_a[i].data(), of_b[i].data(), of_a[i].size()) != 0)) {
      return std::string(bin::kSections[i].name);
    }
  }
  return "";
}

}  // namespace ostrel_io_test

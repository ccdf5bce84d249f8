#include "ostrel_io/binary_table.h"

#include <simdjson.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <istream>
#include <limits>
#include <numeric>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "binary_layout.h"
#include "input_text.h"

namespace ostrel_io {

namespace detail::binary {

std::uint64_t checksum(std::span<const std::byte> bytes) noexcept {
  return XXH3_64bits(bytes.data(), bytes.size());
}

// Chains two hashes into one: the hash of the header bytes before the checksum field seeds the
// hash of the section table, so a change in either part changes the result. The checksum field
// itself stays out, which lets the writer store the result there and the reader recompute it from
// the same bytes.
std::uint64_t header_checksum(const std::byte* start, std::size_t table_end) noexcept {
  return XXH3_64bits_withSeed(start + kHeaderBytes, table_end - kHeaderBytes,
                              XXH3_64bits(start, kHeaderChecksumAt));
}

}  // namespace detail::binary

namespace {

namespace bin = detail::binary;
using ostrel_table::ProfileTable;
using ostrel_table::TableColumns;

// The largest 64-bit value, used as the bound in the checks that a product or a sum of file values
// does not wrap.
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Returns `value` rounded up to the next section boundary.
constexpr std::uint64_t aligned(std::uint64_t value) noexcept {
  // Adding one less than the alignment before the division rounds up and leaves multiples as they
  // are: with an alignment of 64, 200 gives 263 / 64 * 64 = 256, and 256 stays 256.
  return (value + bin::kAlignment - 1) / bin::kAlignment * bin::kAlignment;
}

// Sixteen digits hold any 64-bit value, so the conversion cannot run out of room. `to_chars`
// writes no terminating zero, hence the string is built from the end pointer. 255 gives "0xff".
std::string hex(std::uint64_t value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  return "0x" + std::string(digits, end);
}

// For faults of the container: header, section table, gaps and checksums. Faults in the values of
// the columns go through `content_fault`, so a caller can tell the two apart by the error's kind.
std::unexpected<Error> layout_fault(std::string message) {
  return std::unexpected(Error{ErrorKind::Syntax, std::move(message)});
}

// For bytes that are laid out correctly and match their checksums but hold values that do not form
// a table.
std::unexpected<Error> content_fault(std::string message) {
  return std::unexpected(Error{ErrorKind::Content, std::move(message)});
}

std::string checksum_mismatch(std::string_view what, std::uint64_t stored, std::uint64_t actual) {
  return std::string(what) + ": checksum mismatch (file says " + hex(stored) + ", bytes give " +
         hex(actual) + ")";
}

// One entry of a file's section table, as read.
struct Section {
  std::size_t entry = 0;  // its place in the section table
  std::uint32_t id = 0;
  std::size_t known = bin::kSections.size();  // its index in `kSections`, or the size: unknown
  std::uint64_t count = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t checksum = 0;

  // The sum can wrap for values straight from a file, so `read_entry` tests `length` against the
  // room above `offset` before it calls this.
  [[nodiscard]] std::uint64_t end() const noexcept { return offset + length; }
};

// From this many bytes, the sections' checksums are worked out on helper threads, beside the
// checks of what the columns hold. The checksums read every byte of the file, first touch of its
// pages included, and were most of the time a fresh process took to open a table and query it:
// 40% of the default query of a 150 MB table. The checks of the columns, which read most of the
// bytes again, ran after them; beside them, that query's cold start is about a millisecond
// shorter (bench/run, cold start of the command).
constexpr std::uint64_t kChecksumsApartFrom = std::uint64_t{16} << 20;
// At most this many helpers, one per core beyond this thread's: three took the default query's
// cold start on a 150 MB table from 29 to 24 ms against one, and more gained nothing, the largest
// sections being a few and memory's bandwidth shared (bench/run, cold start of the command).
constexpr unsigned kChecksumHelpers = 3;

// Returns a thread running `work`, or none when the system has no thread to give.
template <typename Work>
std::jthread started(const Work& work) {
  try {
    return std::jthread(work);
  } catch (const std::system_error&) {
    return {};
  }
}

// Returns the checksum of each section's bytes, in the order of `sections`, whose bytes lie in
// `bytes`, having called `beside()` on this thread meanwhile. The helpers and this thread take the
// sections in turn, the largest first; this one calls `beside()` before it takes any, so that the
// helpers' share grows by what `beside()` takes.
template <typename Beside>
std::vector<std::uint64_t> section_checksums(std::span<const std::byte> bytes,
                                             const std::vector<Section>& sections,
                                             const Beside& beside) {
  std::vector<std::uint64_t> sums(sections.size());
  std::vector<std::size_t> order(sections.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, std::ranges::greater{},
                    [&](std::size_t i) { return sections[i].length; });
  std::atomic<std::size_t> next{0};
  const auto sum_the_rest = [&] {
    for (std::size_t at = next++; at < order.size(); at = next++) {
      const Section& section = sections[order[at]];
      sums[order[at]] = bin::checksum(bytes.subspan(static_cast<std::size_t>(section.offset),
                                                    static_cast<std::size_t>(section.length)));
    }
  };
  std::uint64_t total = 0;
  for (const Section& section : sections) total += section.length;
  // With no thread to be had, this one works them all out.
  std::vector<std::jthread> helpers;  // joined before the sums are handed back
  if (total >= kChecksumsApartFrom) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned helper = 0; helper < std::min(cores - 1, kChecksumHelpers); ++helper) {
      std::jthread started_helper = started(sum_the_rest);
      if (!started_helper.joinable()) break;
      helpers.push_back(std::move(started_helper));
    }
  }
  beside();
  sum_the_rest();
  for (auto& helper : helpers) helper.join();
  return sums;
}

// Names a section for messages. An unknown one has no name, so its place in the section table and
// its id stand in, as in "section 3 (unknown id 900)".
std::string name_of(const Section& section) {
  if (section.known < bin::kSections.size()) {
    return "section \"" + std::string(bin::kSections[section.known].name) + "\"";
  }
  return "section " + std::to_string(section.entry) + " (unknown id " + std::to_string(section.id) +
         ")";
}

// Reads entry `entry` of the section table at `table` and checks what it says on its own: its
// element size, its length against its count, its alignment, and that it lies within the
// `size` bytes of the file, after the section table, which ends at `table_end`.
std::expected<Section, Error> read_entry(const std::byte* table, std::size_t entry,
                                         std::uint64_t table_end, std::uint64_t size) {
  const std::byte* at = table + entry * bin::kEntryBytes;
  Section section;
  section.entry = entry;
  section.id = bin::load<std::uint32_t>(at + bin::kIdAt);
  section.known = bin::section_index(section.id);
  const auto element_bytes = bin::load<std::uint32_t>(at + bin::kElementBytesAt);
  section.count = bin::load<std::uint64_t>(at + bin::kCountAt);
  section.offset = bin::load<std::uint64_t>(at + bin::kOffsetAt);
  section.length = bin::load<std::uint64_t>(at + bin::kLengthAt);
  section.checksum = bin::load<std::uint64_t>(at + bin::kChecksumAt);
  const std::string name = name_of(section);

  // A known id must have exactly the element size this reader views its column with. An unknown id
  // is no fault and may have any size but 0, which the division below could not take.
  if (section.known < bin::kSections.size()) {
    const std::uint32_t expected = bin::kSections[section.known].element_bytes;
    if (element_bytes != expected) {
      return layout_fault(name + ": elements of " + std::to_string(element_bytes) +
                          " bytes; expected " + std::to_string(expected));
    }
  } else if (element_bytes == 0) {
    return layout_fault(name + ": elements of 0 bytes");
  }
  // The division comes first because the product could wrap: 2^62 elements of 8 bytes multiply to
  // 2^65, which wraps to 0 and would agree with a length of 0.
  if (section.count > kNoEnd / element_bytes || section.count * element_bytes != section.length) {
    return layout_fault(name + ": " + std::to_string(section.length) + " bytes for " +
                        std::to_string(section.count) + " elements of " +
                        std::to_string(element_bytes) + " bytes");
  }
  // The columns are later viewed in place as typed elements, so where a section starts decides
  // whether its elements are aligned in memory.
  if (section.offset % bin::kAlignment != 0) {
    return layout_fault(name + ": starts at byte " + std::to_string(section.offset) +
                        ", not a multiple of " + std::to_string(bin::kAlignment));
  }
  if (section.offset < table_end) {
    return layout_fault(name + ": starts at byte " + std::to_string(section.offset) +
                        ", before the end of the section table at byte " +
                        std::to_string(table_end));
  }
  // Must come before the first call of `end()`: once this holds, offset plus length cannot wrap
  // around to a small number that would pass the size check below.
  if (section.length > kNoEnd - section.offset) {
    return layout_fault("truncated: " + name + " ends beyond byte " + std::to_string(kNoEnd) +
                        " of a " + std::to_string(size) + "-byte file");
  }
  // A section may end exactly at the end of the file, as `end()` is one past its last byte.
  if (section.end() > size) {
    return layout_fault("truncated: " + name + " ends at byte " + std::to_string(section.end()) +
                        " of a " + std::to_string(size) + "-byte file");
  }
  return section;
}

// Returns a fault of the bytes that no section holds: each must be zero, so that no byte of a
// file goes unchecked. `sections` are sorted by offset and do not overlap.
std::optional<std::string> check_gaps(std::span<const std::byte> bytes, std::uint64_t table_end,
                                      std::span<const Section> sections) {
  // Looks at the bytes from `begin` up to but not including `end`, and reports the first nonzero
  // one by its position in the file. An empty range has no fault.
  auto nonzero = [&](std::uint64_t begin, std::uint64_t end) -> std::optional<std::string> {
    const auto* first = bytes.data() + begin;
    const auto* found =
        std::find_if(first, bytes.data() + end, [](std::byte b) { return b != std::byte{0}; });
    if (found == bytes.data() + end) return std::nullopt;
    return "byte " + std::to_string(found - bytes.data()) + " lies in no section and is not zero";
  };
  // `covered` is the first byte not yet accounted for. With a table end of 200 and sections at 256
  // to 300 and 320 to 400 of a 400-byte file, the ranges looked at are 200 to 256, 300 to 320 and
  // the empty one at 400. Unsorted sections would give ranges that run backwards.
  std::uint64_t covered = table_end;
  for (const Section& section : sections) {
    if (auto fault = nonzero(covered, section.offset)) return fault;
    covered = std::max(covered, section.end());
  }
  return nonzero(covered, bytes.size());
}

// Returns the first text of the pool that is not valid UTF-8, or nothing. The pool as a whole
// may be valid while a text is not, when a text ends inside a character that the next finishes.
std::optional<std::uint64_t> first_text_not_utf8(const TableColumns& columns) {
  const auto& pool = columns.text_bytes;
  const auto& begin = columns.text_begin;
  // One pass over the whole pool is the quick path; the texts are validated one by one only when
  // it or the boundary check below fails. The offsets must already be ascending and within the
  // pool, since they are used here to index it.
  bool valid = simdjson::validate_utf8(pool.data(), pool.size());
  // A valid pool is cut only between characters when no text starts on a continuation byte.
  for (std::size_t t = 0; valid && t + 1 < begin.size(); ++t) {
    // Continuation bytes have the form 10xxxxxx. If a two-byte character C3 A9 is cut in half, the
    // second text starts with A9, and A9 & C0 is 80. Empty texts are passed over: they hold no
    // byte, and one at the end of the pool has none to look at.
    if (begin[t] < pool.size() && (static_cast<unsigned char>(pool[begin[t]]) & 0xC0) == 0x80 &&
        begin[t + 1] > begin[t]) {
      valid = false;
    }
  }
  if (valid) return std::nullopt;
  // `begin` has one more entry than there are texts, so text `t` runs from `begin[t]` to `begin[t
  // + 1]`.
  for (std::size_t t = 0; t + 1 < begin.size(); ++t) {
    if (!simdjson::validate_utf8(pool.data() + begin[t], begin[t + 1] - begin[t])) return t;
  }
  return std::nullopt;  // every text is valid UTF-8 on its own
}

// Reads and checks the table in `bytes`, which start on an 8-byte boundary.
std::expected<ProfileTable, Error> read_aligned(std::span<const std::byte> bytes,
                                                std::shared_ptr<const void> owner) {
  const std::uint64_t size = bytes.size();
  const std::byte* base = bytes.data();
  if (size == 0) return layout_fault("not a binary profile table: the file is empty");
  if (size < bin::kMagic.size() || std::memcmp(base, bin::kMagic.data(), bin::kMagic.size()) != 0) {
    return layout_fault("not a binary profile table: it does not start with \"" +
                        std::string(bin::kMagic) + "\"");
  }
  if (size < bin::kHeaderBytes) {
    return layout_fault("truncated: the header ends at byte " + std::to_string(bin::kHeaderBytes) +
                        " of a " + std::to_string(size) + "-byte file");
  }

  // A later major version may lay out even the header otherwise: nothing else can be trusted.
  const auto major = bin::load<std::uint16_t>(base + bin::kMajorAt);
  const auto minor = bin::load<std::uint16_t>(base + bin::kMinorAt);
  if (major != bin::kMajorVersion) {
    const std::string version = std::to_string(major) + "." + std::to_string(minor);
    const std::string reads = "this reader reads version " + std::to_string(bin::kMajorVersion) +
                              " (" + std::to_string(bin::kMajorVersion) + ".x)";
    return layout_fault(major > bin::kMajorVersion
                            ? "format version " + version + " is newer than this reader; " + reads
                            : "unknown format version " + version + "; " + reads);
  }

  const auto section_count = bin::load<std::uint32_t>(base + bin::kSectionCountAt);
  if (section_count > bin::kMaxSections) {
    return layout_fault("header: " + std::to_string(section_count) + " sections; at most " +
                        std::to_string(bin::kMaxSections) + " are read");
  }
  const std::uint64_t table_end = bin::kHeaderBytes + section_count * bin::kEntryBytes;
  if (table_end > size) {
    return layout_fault("truncated: the section table ends at byte " + std::to_string(table_end) +
                        " of a " + std::to_string(size) + "-byte file");
  }
  const auto stored_header = bin::load<std::uint64_t>(base + bin::kHeaderChecksumAt);
  const std::uint64_t header = bin::header_checksum(base, static_cast<std::size_t>(table_end));
  if (stored_header != header) {
    return layout_fault(checksum_mismatch("header", stored_header, header));
  }

  std::vector<Section> sections;
  sections.reserve(section_count);
  std::array<const Section*, bin::kSections.size()> known{};
  for (std::size_t entry = 0; entry < section_count; ++entry) {
    auto section = read_entry(base + bin::kHeaderBytes, entry, table_end, size);
    if (!section) return std::unexpected(std::move(section).error());
    sections.push_back(*section);
  }
  // Each id once: two sections with one id would leave the reader to choose one.
  for (const Section& section : sections) {
    const auto twice = std::find_if(sections.begin(), sections.end(), [&](const Section& other) {
      return other.id == section.id && other.entry != section.entry;
    });
    if (twice != sections.end()) {
      return layout_fault(name_of(section) + ": listed twice, as entries " +
                          std::to_string(section.entry) + " and " + std::to_string(twice->entry) +
                          " of the section table");
    }
    if (section.known < known.size()) known[section.known] = &section;
  }
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i] == nullptr) {
      return layout_fault("section \"" + std::string(bin::kSections[i].name) + "\": missing");
    }
  }

  std::vector<Section> by_offset;
  by_offset.reserve(sections.size());
  for (const Section& section : sections) {
    if (section.length > 0) by_offset.push_back(section);
  }
  std::sort(by_offset.begin(), by_offset.end(),
            [](const Section& a, const Section& b) { return a.offset < b.offset; });
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    const Section& before = by_offset[i - 1];
    const Section& after = by_offset[i];
    if (after.offset < before.end()) {
      return layout_fault(name_of(after) + ": bytes " + std::to_string(after.offset) + " to " +
                          std::to_string(after.end()) + " overlap " + name_of(before) + ", bytes " +
                          std::to_string(before.offset) + " to " + std::to_string(before.end()));
    }
  }

  const auto file_bytes = bin::load<std::uint64_t>(base + bin::kFileBytesAt);
  if (file_bytes > size) {
    return layout_fault("truncated: the header says the file has " + std::to_string(file_bytes) +
                        " bytes; it has " + std::to_string(size));
  }
  if (file_bytes < size) {
    return layout_fault(std::to_string(size - file_bytes) + " bytes after the end of the table (" +
                        "the header says the file has " + std::to_string(file_bytes) + " bytes)");
  }
  if (auto fault = check_gaps(bytes, table_end, by_offset)) return layout_fault(*std::move(fault));

  TableColumns columns;
  columns.clock_hz = bin::load<std::uint64_t>(base + bin::kClockAt);
  bin::for_each_section(columns, [&](std::size_t index, auto& column) {
    using Element = typename std::remove_cvref_t<decltype(column)>::element_type;
    const Section& section = *known[index];
    column = {reinterpret_cast<Element*>(base + section.offset),
              static_cast<std::size_t>(section.count)};
  });
  // What the columns hold is checked while the checksums are worked out: the checks stay within
  // the sections, whatever their bytes, as they must for a file made to pass its checksums. A
  // damaged file is still refused for its checksum first.
  std::optional<std::string> content;
  const std::vector<std::uint64_t> sums = section_checksums(bytes, sections, [&] {
    content = ostrel_table::check_columns(columns);
    if (content) return;
    if (const auto text = first_text_not_utf8(columns)) {
      content = "text " + std::to_string(*text) + " (bytes " +
                std::to_string(columns.text_begin[*text]) + " to " +
                std::to_string(columns.text_begin[*text + 1]) +
                " of text_bytes) is not valid UTF-8";
    }
  });
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (sums[i] != sections[i].checksum) {
      return layout_fault(checksum_mismatch(name_of(sections[i]), sections[i].checksum, sums[i]));
    }
  }
  if (content) return content_fault(*std::move(content));
  return ProfileTable::adopt(columns, std::move(owner));
}

}  // namespace

// Compares the leading bytes with the magic and nothing more, so a true result says nothing about
// the rest. Fewer bytes than the magic give false.
bool is_binary_table(std::string_view first_bytes) noexcept {
  return first_bytes.starts_with(bin::kMagic);
}

// Lays out the sections in the order of `kSections`, fills in the head in memory, then writes
// everything front to back. The only error it returns is a failed stream.
std::expected<void, Error> write_binary_table(std::ostream& out, const ProfileTable& table) {
  constexpr std::size_t kSectionCount = bin::kSections.size();
  std::array<std::span<const std::byte>, kSectionCount> columns;
  bin::for_each_section(table.columns(), [&](std::size_t index, const auto& column) {
    columns[index] = std::as_bytes(column);
  });

  // Starts out zeroed, so any byte of the head that no field below fills is written as zero.
  std::array<std::byte, bin::kHeaderBytes + kSectionCount * bin::kEntryBytes> head{};
  std::array<std::uint64_t, kSectionCount> offsets{};
  std::uint64_t end = aligned(head.size());
  for (std::size_t i = 0; i < kSectionCount; ++i) {
    const bin::SectionKind& kind = bin::kSections[i];
    std::byte* entry = head.data() + bin::kHeaderBytes + i * bin::kEntryBytes;
    // With an alignment of 64 and `end` at 256, a first column of 10 bytes takes 256 to 266 and
    // the next starts at 320. `end` itself is not rounded up after a column, so the file ends with
    // the last section and has no padding behind it.
    offsets[i] = aligned(end);
    end = offsets[i] + columns[i].size();
    bin::store<std::uint32_t>(entry + bin::kIdAt, kind.id);
    bin::store<std::uint32_t>(entry + bin::kElementBytesAt, kind.element_bytes);
    bin::store<std::uint64_t>(entry + bin::kCountAt, columns[i].size() / kind.element_bytes);
    bin::store<std::uint64_t>(entry + bin::kOffsetAt, offsets[i]);
    bin::store<std::uint64_t>(entry + bin::kLengthAt, columns[i].size());
    bin::store<std::uint64_t>(entry + bin::kChecksumAt, bin::checksum(columns[i]));
  }
  std::memcpy(head.data(), bin::kMagic.data(), bin::kMagic.size());
  bin::store<std::uint16_t>(head.data() + bin::kMajorAt, bin::kMajorVersion);
  bin::store<std::uint16_t>(head.data() + bin::kMinorAt, bin::kMinorVersion);
  bin::store<std::uint32_t>(head.data() + bin::kSectionCountAt, kSectionCount);
  bin::store<std::uint64_t>(head.data() + bin::kFileBytesAt, end);
  bin::store<std::uint64_t>(head.data() + bin::kClockAt, table.clock_hz());
  // Has to be the last store, as it hashes the header fields and the section entries filled in
  // above.
  bin::store<std::uint64_t>(head.data() + bin::kHeaderChecksumAt,
                            bin::header_checksum(head.data(), head.size()));

  auto write = [&](const std::byte* data, std::uint64_t length) {
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
  };
  // One block is enough for any gap, because rounding up to the alignment skips fewer bytes than
  // the alignment.
  static constexpr std::array<std::byte, bin::kAlignment> kZeros{};
  write(head.data(), head.size());
  std::uint64_t written = head.size();
  // Stops at the first failed write; the stream keeps its failed state, which the flush below then
  // reports.
  for (std::size_t i = 0; i < kSectionCount && out; ++i) {
    write(kZeros.data(), offsets[i] - written);
    if (!columns[i].empty()) write(columns[i].data(), columns[i].size());
    written = offsets[i] + columns[i].size();
  }
  // Flushing before the result is given brings out failures of bytes that were still buffered.
  if (!out.flush()) return std::unexpected(Error{ErrorKind::Io, "writing the output failed"});
  return {};
}

std::expected<ProfileTable, Error> read_binary_table(std::span<const std::byte> bytes,
                                                     std::shared_ptr<const void> owner) {
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) == 0) {
    return read_aligned(bytes, std::move(owner));
  }
  // A vector of 64-bit words gives the alignment `read_aligned` needs. The size is rounded up to
  // whole words: 13 bytes take (13 + 7) / 8 = 2 words.
  auto copy = std::make_shared<std::vector<std::uint64_t>>((bytes.size() + 7) / 8);
  if (!bytes.empty()) std::memcpy(copy->data(), bytes.data(), bytes.size());
  // Spans the original number of bytes, so the filler in the last word is not taken for bytes
  // after the end of the table.
  const std::span<const std::byte> held(reinterpret_cast<const std::byte*>(copy->data()),
                                        bytes.size());
  // The copy takes the place of the caller's `owner`, as the table now points into the copy.
  // Moving the shared pointer does not move the words, so `held` stays valid.
  return read_aligned(held, std::move(copy));
}

std::expected<ProfileTable, Error> read_binary_table(std::istream& input) {
  auto text = detail::InputText::read_stream(input);
  if (!text) return std::unexpected(std::move(text).error());
  // The text moves to the heap before its view is taken; a view of the local object might not
  // survive the move.
  auto held = std::make_shared<detail::InputText>(*std::move(text));
  const std::string_view bytes = held->text();
  return read_binary_table(std::as_bytes(std::span(bytes.data(), bytes.size())), std::move(held));
}

std::expected<ProfileTable, Error> read_binary_table_file(const std::filesystem::path& path,
                                                          const MappedRangeObserver& on_map) {
  auto text = detail::InputText::read_file(path);
  if (!text) return std::unexpected(std::move(text).error());
  auto held = std::make_shared<detail::InputText>(*std::move(text));
  const std::string_view view = held->text();
  const auto bytes = std::as_bytes(std::span(view.data(), view.size()));
  // The observer hears of the range before `map_whole` and before the table is read, and only if
  // the file was mapped and an observer was given.
  if (held->mapped() && on_map) on_map(bytes);
  held->map_whole();
  auto table = read_binary_table(bytes, std::move(held));
  // Faults found in the bytes get the path added here, since `read_binary_table` does not know it.
  // An error from `read_file` is passed on as it is.
  if (!table) return std::unexpected(detail::in_file(std::move(table).error(), path));
  return table;
}

}  // namespace ostrel_io

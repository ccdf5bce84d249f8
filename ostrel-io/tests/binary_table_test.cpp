/*
 * Checks the binary table format from both ends: tables are written to bytes and read back from
 * memory, a file and a stream, and files changed on purpose must either still be read or be
 * refused with an exact message. Reports become file images through `binary_of`, and the tests
 * then edit a byte or a section entry of such an image. `reseal` makes the checksums fit again
 * after an edit, so that the change reaches the checks behind them; the cases about the checksums
 * themselves skip that step. Two builders gather the damaged images as `Refusal` values, which one
 * test runs through memory and file alike. A table read from memory borrows its string, so the
 * string has to stay alive and unchanged as long as the table is used.
 */
#include "ostrel_io/binary_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "binary_file_edit.h"
#include "file_test.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"

namespace {

using ostrel_io::ErrorKind;
using ostrel_io::read_binary_table;
using ostrel_io::read_binary_table_file;
using ostrel_io::write_binary_table;
using ostrel_io_test::byte_at;
using ostrel_io_test::entry_named;
using ostrel_io_test::first_different_column;
using ostrel_io_test::put_section_entry;
using ostrel_io_test::reseal;
using ostrel_io_test::section_bytes;
using ostrel_io_test::section_entry;
using ostrel_io_test::SectionEntry;
using ostrel_package::CycleSample;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_table::ProfileTable;
namespace bin = ostrel_io::detail::binary;

std::string binary_of(const ProfileTable& table) {
  std::ostringstream out;
  const auto written = write_binary_table(out, table);
  // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns a string. The message is evaluated only on failure, when there is an error to ask
  // for.
  EXPECT_TRUE(written.has_value()) << written.error().message;
  return std::move(out).str();
}

// Goes through `table_from_report`, so two equal reports give the same bytes only as long as both
// that conversion and the writer are deterministic; the seed corpus test relies on this.
std::string binary_of(const ProfileReport& report) {
  return binary_of(ostrel_table::table_from_report(report));
}

// Only a view: passing a temporary string leaves the span dangling once the full expression ends.
std::span<const std::byte> bytes_of(const std::string& file) {
  return std::as_bytes(std::span(file.data(), file.size()));
}

// Reads `file` from memory; the table borrows the string, which must outlive it.
std::expected<ProfileTable, ostrel_io::Error> read_bytes(const std::string& file) {
  return read_binary_table(bytes_of(file), nullptr);
}

// Writes lower-case digits without leading zeros, as the reader's checksum messages do: 161
// becomes "0xa1", not "0x00000000000000a1".
std::string hex(std::uint64_t value) {
  std::ostringstream out;
  out << "0x" << std::hex << value;
  return out.str();
}

// A report with what a file must keep and a generated one lacks: empty tiles, empty texts,
// texts beyond ASCII, a tile listed twice, samples without metadata or activities, extremes.
ProfileReport awkward_report() {
  ProfileReport report;
  report.clock_hz = 18'446'744'073'709'551'615u;
  report.tiles.push_back({7, {}});
  CycleSample a;
  // The end lies below the start, as when a 32-bit cycle counter wraps: 5 - 4294967290 modulo 2^32
  // is 11 cycles. A reader that insisted on start <= end would refuse this sample.
  a.start_cycle = 4'294'967'290u;
  a.end_cycle = 5;
  a.step = {1, 2, 3, "", ProfileStepKind::Compute, "", {}, {}, 9};
  // Starts as a copy, so `b` shares with `a` the cycles and whatever is not set below.
  CycleSample b = a;
  b.step.kind = ProfileStepKind::Idle;
  // The bytes are spelled out to be independent of the source encoding: two-byte and three-byte
  // UTF-8 characters here, a four-byte one in the operation. A hex escape takes every hex digit
  // that follows it, which the "t" after \xA9 is not.
  b.step.kernel = "gemm \xC3\xA9t\xC3\xA9 \xE2\x9C\x93";
  b.step.operation = "\xF0\x9F\x98\x80";
  // An entry with an empty name and value, and the same entry twice: neither may be dropped or
  // merged, and their order must be kept.
  b.step.metadata = {{"", ""}, {"block", "1"}, {"block", "1"}};
  b.step.exchange_activities = {{ExchangeActivityKind::Receive, 5, 2},
                                {ExchangeActivityKind::PartnerBusy, 0, 4'294'967'295u}};
  b.step.local_index = 4'294'967'295u;
  // The sample without metadata or activities stands on both sides of the one that has them, so
  // empty ranges occur before and after a filled one.
  report.tiles.push_back({4'294'967'295u, {a, b, a}});
  // The same tile number again, with other samples; it must stay a tile of its own rather than
  // join the one before.
  report.tiles.push_back({4'294'967'295u, {b}});
  report.tiles.push_back({0, {}});
  return report;
}

// Small, with every section non-empty: every section can be cut and damaged.
const ProfileReport& small_report() {
  // Built on first use and then shared, so the reference stays valid for the whole run and
  // repeated calls give the same report.
  static const ProfileReport report = [] {
    ostrel_synth::ProfileOptions options;
    // The case in `resealed` that edits `tile_sample_begin[3]` depends on this number: three tiles
    // have four boundaries, and the one at index 3 is the last.
    options.tiles = 3;
    options.samples_per_tile = 40;
    options.seed = 7;
    return ostrel_synth::generate_profile(options);
  }();
  return report;
}

// The fixture for tests that need real paths: `file` stores bytes under a name and returns the
// path, and `directory_` is where the tests make paths of their own.
class BinaryFile : public ostrel_io_test::FileTest {};

TEST_F(BinaryFile, RoundTripsTablesOfEveryShape) {
  struct Case {
    std::string name;
    ProfileReport report;
  };
  // Each case states only how it departs from a common base of 6 tiles with 120 samples; `change`
  // runs after the base is set, so it can override that too.
  auto generated = [](auto change) {
    ostrel_synth::ProfileOptions options;
    options.tiles = 6;
    options.samples_per_tile = 120;
    change(options);
    return ostrel_synth::generate_profile(options);
  };
  std::vector<Case> cases = {
      {"empty report", ProfileReport{}},
      {"tiles without samples", ProfileReport{1, {{0, {}}, {5, {}}, {5, {}}}}},
      {"awkward", awkward_report()},
      {"generated", generated([](auto&) {})},
      {"no wrap, one kernel, one phase", generated([](auto& o) {
         o.wrap = false;
         o.kernels = 1;
         o.phases_per_epoch = 1;
       })},
      {"many dimensions and kernels", generated([](auto& o) {
         o.min_dimensions = 4;
         o.max_dimensions = 4;
         o.kernels = 300;
         o.max_compute_steps = 6;
       })},
      {"one long tile", generated([](auto& o) {
         o.tiles = 1;
         o.samples_per_tile = 3000;
         o.seed = 3;
       })},
      {"many short tiles", generated([](auto& o) {
         o.tiles = 500;
         o.samples_per_tile = 2;
         o.clock_hz = 0;
       })},
  };
  // The example reports join the generated ones, so a new .json file there is covered without a
  // change here.
  for (const auto& entry : std::filesystem::directory_iterator(OSTREL_EXAMPLES)) {
    if (entry.path().extension() != ".json") continue;
    auto report = ostrel_io::read_report_file(entry.path());
    ASSERT_TRUE(report) << report.error().message;
    cases.push_back({entry.path().filename().string(), *std::move(report)});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProfileTable table = ostrel_table::table_from_report(c.report);
    // Declared before the results below and so destroyed after them, which `from_memory` needs
    // because its table points into this string.
    const std::string bytes = binary_of(table);
    const auto path = file("table.ostrel", bytes);
    std::istringstream stream(bytes);

    auto from_memory = read_bytes(bytes);
    auto from_file = read_binary_table_file(path);
    auto from_stream = read_binary_table(stream);
    // Pointers, because a braced list of the results themselves would have to copy each table.
    for (const auto* read : {&from_memory, &from_file, &from_stream}) {
      ASSERT_TRUE(*read) << read->error().message;
      // Comparing columns first names the column that went wrong; the report comparison after it
      // shows that the columns also mean the same.
      EXPECT_EQ(first_different_column(table.columns(), (*read)->columns()), "");
      EXPECT_EQ(ostrel_table::report_from_table(**read), c.report);
      // Writing must be repeatable: a table that was read, by whichever way, gives back the very
      // bytes it came from.
      EXPECT_EQ(binary_of(**read), bytes) << "written again, the file differs";
    }
  }
}

TEST_F(BinaryFile, MapsTheFileAndUsesItsColumnsInPlace) {
  const std::string bytes = binary_of(small_report());
  const auto path = file("table.ostrel", bytes);
  std::vector<std::span<const std::byte>> mapped;
  // The callback is handed the mapped range, which gives the test the base address to compare the
  // columns with.
  const auto table = read_binary_table_file(
      path, [&](std::span<const std::byte> range) { mapped.push_back(range); });
  ASSERT_TRUE(table) << table.error().message;
  // One mapping of the whole file is expected; the address check below counts offsets from its
  // start.
  ASSERT_EQ(mapped.size(), 1u);
  ASSERT_EQ(mapped[0].size(), bytes.size());
  bin::for_each_section(table->columns(), [&](std::size_t index, const auto& column) {
    SCOPED_TRACE(bin::kSections[index].name);
    const auto* data = reinterpret_cast<const std::byte*>(column.data());
    // Looked up by name, as the position of a section in the file's table need not be its index in
    // `kSections`.
    const auto offset = section_entry(bytes, entry_named(bytes, bin::kSections[index].name)).offset;
    EXPECT_EQ(data, mapped[0].data() + offset) << "not in place";
    // Holds for a mapping because it starts on a page boundary and the sections start at multiples
    // of the alignment within the file.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % bin::kAlignment, 0u);
  });

  // Memory that does not start on an 8-byte boundary is copied, never read misaligned.
  std::vector<std::uint64_t> storage(bytes.size() / 8 + 2);
  // One byte past the start of an array of 64-bit words, so surely misaligned. The two extra words
  // cover what the division drops and the shift: 15 bytes give 15 / 8 + 2 = 3 words, 24 bytes, of
  // which 16 are used.
  auto* shifted = reinterpret_cast<std::byte*>(storage.data()) + 1;
  std::memcpy(shifted, bytes.data(), bytes.size());
  const auto copied = read_binary_table(std::span(shifted, bytes.size()), nullptr);
  ASSERT_TRUE(copied) << copied.error().message;
  // In the shifted bytes this column would start at an address that leaves 1 when divided by 8, so
  // a remainder of 0 shows that it has been moved.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copied->columns().phase.data()) % 8, 0u);
  EXPECT_EQ(ostrel_table::report_from_table(*copied), small_report());
}

TEST_F(BinaryFile, ReadsFilesThatCannotBeMapped) {
  const std::string bytes = binary_of(small_report());
  const auto pipe = directory_ / "pipe.ostrel";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs a
  // thread of its own. The stream is a temporary: it closes at the end of the statement, which
  // gives the reader its end of file.
  std::thread writer([&] { std::ofstream(pipe, std::ios::binary) << bytes; });
  bool observed = false;
  const auto table = read_binary_table_file(pipe, [&](auto) { observed = true; });
  // Joined before the first ASSERT, as that returns on failure, and destroying a thread that is
  // still joinable ends the whole program.
  writer.join();
  ASSERT_TRUE(table) << table.error().message;
  EXPECT_FALSE(observed) << "a pipe is not mapped";
  EXPECT_EQ(ostrel_table::report_from_table(*table), small_report());
}

TEST(BinaryTable, RecognisesTheMagic) {
  const std::string bytes = binary_of(small_report());
  EXPECT_TRUE(ostrel_io::is_binary_table(bytes));
  // The 8 bytes of the magic are enough, without the rest of a header; 7 are not.
  EXPECT_TRUE(ostrel_io::is_binary_table(std::string_view(bytes).substr(0, 8)));
  EXPECT_FALSE(ostrel_io::is_binary_table(std::string_view(bytes).substr(0, 7)));
  EXPECT_FALSE(ostrel_io::is_binary_table(""));
  EXPECT_FALSE(ostrel_io::is_binary_table("{\"clock_hz\": 1}"));
  // Differs from the magic only in the case of the last letter.
  EXPECT_FALSE(ostrel_io::is_binary_table("OSTRELTb"));
}

// Fails on the first write.
class FailingBuffer : public std::streambuf {
 protected:
  // Taking fewer characters than offered makes the ostream set its badbit. `overflow` fails as
  // well, for output that goes through character by character.
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(BinaryTable, ReportsAFailingStream) {
  FailingBuffer failing;
  std::ostream out(&failing);
  const auto written = write_binary_table(out, ostrel_table::table_from_report(small_report()));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::Io);

  std::istringstream in;
  // The stream is also empty, and an empty file is a syntax error; the Io kind therefore shows
  // that the stream's state was looked at and not just its lack of bytes.
  in.setstate(std::ios::badbit);
  const auto read = read_binary_table(in);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::Io);
}

// What a reader of this version accepts from a later minor version or another writer: unknown
// sections, reserved header bytes in use, sections in another order.
TEST(BinaryTable, AcceptsWhatTheVersioningRuleAllows) {
  struct Case {
    std::string name;
    std::function<void(std::string&)> change;
  };
  const Case cases[] = {
      {"a later minor version",
       [](std::string& f) { bin::store<std::uint16_t>(byte_at(f, bin::kMinorAt), 7); }},
      {"reserved header bytes in use", [](std::string& f) { f[40] = 'x'; }},
      {"sections listed in another order",
       [](std::string& f) {
         // Only the entries trade places. Each keeps its own offset, so the data stays where it
         // was and the reader has to go by the ids.
         const SectionEntry first = section_entry(f, 0);
         put_section_entry(f, 0, section_entry(f, 20));
         put_section_entry(f, 20, first);
       }},
      {"an unknown section",
       [](std::string& f) {
         // Its entry goes where the padding after the section table is, its bytes at the end.
         const std::string extra = "data of a later version";
         // Rounds the size up to the next multiple of the alignment, as a section must start on
         // one: with 64, a size of 130 becomes (130 + 63) / 64 * 64 = 192.
         f.resize((f.size() + bin::kAlignment - 1) / bin::kAlignment * bin::kAlignment, '\0');
         // Written before the bytes are appended, while `f.size()` is still the offset at which
         // they will start. The checksum can stay 0 because `reseal` fills it in.
         put_section_entry(f, 21, {999, 1, extra.size(), f.size(), extra.size(), 0});
         f += extra;
         // The new count has to be in place before `reseal` runs, which takes from it both the
         // entries to visit and the end of the header checksum.
         bin::store<std::uint32_t>(byte_at(f, bin::kSectionCountAt), 22);
         bin::store<std::uint64_t>(byte_at(f, bin::kFileBytesAt), f.size());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = binary_of(small_report());
    c.change(bytes);
    reseal(bytes);
    const auto table = read_bytes(bytes);
    ASSERT_TRUE(table) << table.error().message;
    EXPECT_EQ(ostrel_table::report_from_table(*table), small_report());
  }
}

// One damaged file and the message it must be refused with.
struct Refusal {
  std::string name;
  // The whole damaged file, so that a case does not depend on any other.
  std::string bytes;
  ErrorKind kind;
  // The message as reading from memory gives it; reading from a file puts the path and ": " before
  // it.
  std::string message;
};

// `end` is where the section ends by its entry and `size` is what is left of the file, so `end` is
// the larger of the two.
std::string message_for_truncation(std::string_view section, std::uint64_t end,
                                   std::uint64_t size) {
  return "truncated: section \"" + std::string(section) + "\" ends at byte " + std::to_string(end) +
         " of a " + std::to_string(size) + "-byte file";
}

// Refusals of files cut short, and of a byte changed in each part, all caught by a checksum.
std::vector<Refusal> cut_and_flipped(const std::string& good) {
  std::vector<Refusal> cases;
  const auto syntax = ErrorKind::Syntax;
  const std::uint64_t table_end = ostrel_io_test::section_table_end(good);
  cases.push_back({"empty", "", syntax, "not a binary profile table: the file is empty"});
  cases.push_back({"cut in the magic", good.substr(0, 5), syntax,
                   "not a binary profile table: it does not start with \"OSTRELTB\""});
  // 40 bytes hold the magic but not the 64-byte header, so this is a truncated table and no longer
  // an unknown kind of file.
  cases.push_back({"cut in the header", good.substr(0, 40), syntax,
                   "truncated: the header ends at byte 64 of a 40-byte file"});
  cases.push_back({"cut in the section table", good.substr(0, 500), syntax,
                   "truncated: the section table ends at byte " + std::to_string(table_end) +
                       " of a 500-byte file"});
  for (std::size_t entry = 0; entry < bin::kSections.size(); ++entry) {
    const SectionEntry section = section_entry(good, entry);
    const std::string name(bin::kSections[bin::section_index(section.id)].name);
    // With a length of at least 2, half of it is at least 1, so the two cuts below differ and the
    // changed byte lies inside the section.
    EXPECT_GT(section.length, 1u) << name << " is empty: the report below must fill it";
    // Cuts once exactly where the section starts, leaving none of it, and once in its middle. The
    // message must name this section, though what lies behind it in the file is gone too.
    for (const std::uint64_t size : {section.offset, section.offset + section.length / 2}) {
      cases.push_back({"cut " + std::to_string(size - section.offset) + " bytes into " + name,
                       good.substr(0, size), syntax,
                       message_for_truncation(name, section.offset + section.length, size)});
    }
    std::string flipped = good;
    const auto at = section.offset + section.length / 2;
    // Flipping a bit always changes the byte, whatever it was; storing a fixed value might leave
    // it as it is.
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    // The checksum in the entry is left alone, so the message must show two numbers: the one from
    // the undamaged file and this one.
    const std::uint64_t actual = bin::checksum(section_bytes(flipped, entry));
    cases.push_back({"a byte of " + name + " changed", flipped, syntax,
                     "section \"" + name + "\": checksum mismatch (file says " +
                         hex(section.checksum) + ", bytes give " + hex(actual) + ")"});
  }
  // Expects `text_bytes` to end at the very last byte of the file, so that losing a single byte
  // already cuts into it.
  cases.push_back({"cut after the last section but within the file the header gives",
                   good.substr(0, good.size() - 1), syntax,
                   message_for_truncation("text_bytes", good.size(), good.size() - 1)});

  std::string magic = good;
  magic[0] = 'X';
  cases.push_back({"bad magic", magic, syntax,
                   "not a binary profile table: it does not start with \"OSTRELTB\""});
  // Covers the section count, the clock, a reserved byte, a byte inside the first entry and the
  // last byte of the section table, all of which the header checksum spans.
  for (std::size_t at : {std::size_t{bin::kSectionCountAt}, std::size_t{bin::kClockAt},
                         std::size_t{40}, std::size_t{bin::kHeaderBytes + 17}, table_end - 1}) {
    std::string header = good;
    header[at] = static_cast<char>(header[at] ^ 0x01);
    // Flipping the lowest bit lowers an odd count but raises an even one: 21 becomes 20, while 22
    // would become 23. Setting the byte outright gives one section fewer either way.
    if (at == bin::kSectionCountAt) {
      // One section fewer: the table no longer ends where the checksum saw it end.
      header[at] = static_cast<char>(bin::kSections.size() - 1);
    }
    const std::uint64_t stored = bin::load<std::uint64_t>(byte_at(header, bin::kHeaderChecksumAt));
    // The span of the checksum is taken from the changed header, as the reader has only that to go
    // by; with a lower count it ends one entry earlier.
    const std::uint64_t actual =
        bin::header_checksum(byte_at(header, 0), ostrel_io_test::section_table_end(header));
    cases.push_back({"header byte " + std::to_string(at) + " changed", header, syntax,
                     "header: checksum mismatch (file says " + hex(stored) + ", bytes give " +
                         hex(actual) + ")"});
  }
  return cases;
}

// Refusals of files whose checksums have been made right again after the change, so that only
// the checks of the layout, of the columns or of the texts stand between the file and a table.
std::vector<Refusal> resealed(const std::string& good, const ProfileTable& table) {
  std::vector<Refusal> cases;
  const auto syntax = ErrorKind::Syntax;
  const auto content = ErrorKind::Content;
  const std::uint64_t table_end = ostrel_io_test::section_table_end(good);
  // Works on a fresh copy of `good` for each case and reseals only after the change, so checksums
  // are worked out over the damaged bytes.
  auto add = [&](std::string name, ErrorKind kind, std::string message, auto change) {
    std::string bytes = good;
    change(bytes);
    reseal(bytes);
    cases.push_back({std::move(name), std::move(bytes), kind, std::move(message)});
  };
  // Reads the entry, lets `change` alter it and writes it back. Only the entry changes, not the
  // section's bytes; `name` must be in the table.
  auto edit_entry = [](std::string& f, std::string_view name, auto change) {
    const std::size_t entry = entry_named(f, name);
    SectionEntry section = section_entry(f, entry);
    change(section);
    put_section_entry(f, entry, section);
  };
  // Sets element `index` of the column `name` holds to `value`, of the column's own type.
  auto set = [&](std::string_view name, std::size_t index, auto value) {
    // Captures by copy, since the returned function runs only after this call has ended and its
    // parameters are gone.
    return [=](std::string& f) {
      const SectionEntry section = section_entry(f, entry_named(f, name));
      // The type of `value` sets both the width written and the step between elements, which is
      // why callers spell it out: index 5 with a 32-bit value lands 20 bytes into the section.
      bin::store(byte_at(f, section.offset + index * sizeof value), value);
    };
  };
  const auto& c = table.columns();
  const std::uint64_t texts = table.text_count();
  const std::uint64_t samples = table.sample_count();

  auto version = [](std::uint16_t major, std::uint16_t minor) {
    return [=](std::string& f) {
      bin::store(byte_at(f, bin::kMajorAt), major);
      bin::store(byte_at(f, bin::kMinorAt), minor);
    };
  };
  add("a newer major version", syntax,
      "format version 2.3 is newer than this reader; this reader reads version 1 (1.x)",
      version(2, 3));
  add("major version 0", syntax, "unknown format version 0.0; this reader reads version 1 (1.x)",
      version(0, 0));
  // A table of 70000 entries would reach past the end of this small file, so `reseal` leaves the
  // checksum as it is. The limit on the count therefore has to be checked before the checksum and
  // before the table is looked for.
  add("too many sections", syntax, "header: 70000 sections; at most 1024 are read",
      [](std::string& f) { bin::store<std::uint32_t>(byte_at(f, bin::kSectionCountAt), 70000); });

  // The layout.
  add("an element size that is not the column's", syntax,
      "section \"phase\": elements of 8 bytes; expected 4", [&](std::string& f) {
        edit_entry(f, "phase", [](SectionEntry& s) { s.element_bytes = 8; });
      });
  add("a length that is not count times element size", syntax,
      "section \"epoch\": " + std::to_string(samples * 4 - 4) + " bytes for " +
          std::to_string(samples) + " elements of 4 bytes",
      [&](std::string& f) { edit_entry(f, "epoch", [](SectionEntry& s) { s.length -= 4; }); });
  // (2^62 + 1) * 4 is 2^64 + 4, which wraps to 4 in 64 bits. The message must still give the count
  // as stored, 4611686018427387905.
  add("a count whose length overflows", syntax,
      "section \"kernel\": " + std::to_string(samples * 4) +
          " bytes for 4611686018427387905 elements of 4 bytes",
      [&](std::string& f) {
        edit_entry(f, "kernel", [](SectionEntry& s) { s.count = (std::uint64_t{1} << 62) + 1; });
      });
  const std::uint64_t kind_offset = section_entry(good, entry_named(good, "kind")).offset;
  // Moved by 8 bytes, the section would still suit any 8-byte element, but not the stricter rule
  // of 64.
  add("a misaligned section", syntax,
      "section \"kind\": starts at byte " + std::to_string(kind_offset + 8) +
          ", not a multiple of 64",
      [&](std::string& f) { edit_entry(f, "kind", [](SectionEntry& s) { s.offset += 8; }); });
  // Byte 64 is a multiple of 64 and so passes the alignment check; it is where the header ends and
  // the section table begins.
  add("a section over the section table", syntax,
      "section \"kind\": starts at byte 64, before the end of the section table at byte " +
          std::to_string(table_end),
      [&](std::string& f) { edit_entry(f, "kind", [](SectionEntry& s) { s.offset = 64; }); });
  add("a section far beyond the end", syntax,
      "truncated: section \"end_cycle\" ends beyond byte 18446744073709551615 of a " +
          std::to_string(good.size()) + "-byte file",
      [&](std::string& f) {
        // This is 2^64 - 64, the highest multiple of 64 that fits, so the alignment is right and
        // adding the length overflows. The end cannot be given as a number, hence "beyond byte
        // 18446744073709551615".
        edit_entry(f, "end_cycle", [](SectionEntry& s) { s.offset = ~std::uint64_t{63}; });
      });
  const SectionEntry phase = section_entry(good, entry_named(good, "phase"));
  const SectionEntry epoch = section_entry(good, entry_named(good, "epoch"));
  add("overlapping sections", syntax,
      "section \"epoch\": bytes " + std::to_string(phase.offset + 64) + " to " +
          std::to_string(phase.offset + 64 + epoch.length) + " overlap section \"phase\", bytes " +
          std::to_string(phase.offset) + " to " + std::to_string(phase.offset + phase.length),
      [&](std::string& f) {
        // 64 bytes further keeps the alignment and still falls inside `phase`, as long as that has
        // more than 16 elements of 4 bytes.
        edit_entry(f, "epoch", [&](SectionEntry& s) { s.offset = phase.offset + 64; });
      });
  // Gives the `epoch` entry the id of `phase`. Both have elements of 4 bytes and the ranges stay
  // apart, so the repeated id is all there is to object to.
  add("a section listed twice", syntax,
      "section \"phase\": listed twice, as entries 5 and 6 of the section table",
      [&](std::string& f) { edit_entry(f, "epoch", [](SectionEntry& s) { s.id = 6; }); });
  // An unknown id is no error in itself, as the versioning rule lets such sections pass; what is
  // refused is that no entry is left for `epoch`.
  add("a section missing", syntax, "section \"epoch\": missing",
      [&](std::string& f) { edit_entry(f, "epoch", [](SectionEntry& s) { s.id = 1000; }); });
  // Even zeros are refused here: the size in the header decides where the file ends.
  add("data after the end", syntax,
      "64 bytes after the end of the table (the header says the file has " +
          std::to_string(good.size()) + " bytes)",
      [](std::string& f) { f += std::string(64, '\0'); });
  add("a file shorter than the header says", syntax,
      "truncated: the header says the file has " + std::to_string(good.size() + 1) +
          " bytes; it has " + std::to_string(good.size()),
      [&](std::string& f) {
        bin::store<std::uint64_t>(byte_at(f, bin::kFileBytesAt), good.size() + 1);
      });
  // Padding belongs to no section and is covered by no checksum, so only a check of its own can
  // notice this byte.
  add("a byte between sections that is not zero", syntax,
      "byte " + std::to_string(table_end + 3) + " lies in no section and is not zero",
      [&](std::string& f) { f[table_end + 3] = 1; });

  // The columns, which `check_columns` checks.
  add("a kernel id out of bounds", content,
      "kernel[5]: " + std::to_string(texts) + " is not a text (there are " + std::to_string(texts) +
          ")",
      set("kernel", 5, static_cast<std::uint32_t>(texts)));
  add("a metadata entry's value out of bounds", content,
      "entry_value[2]: 4294967295 is not a text (there are " + std::to_string(texts) + ")",
      set("entry_value", 2, std::uint32_t{4'294'967'295u}));
  // Ids count from 0, so the number of lists is itself the first id that is out of bounds; the
  // same edge is used for the kernel above.
  add("a metadata list out of bounds", content,
      "metadata_list[0]: " + std::to_string(table.metadata_list_count()) +
          " is not a metadata list (there are " + std::to_string(table.metadata_list_count()) + ")",
      set("metadata_list", 0, static_cast<std::uint32_t>(table.metadata_list_count())));
  add("an unknown step kind", content, "kind[3]: 4 is not a step kind (there are 4)",
      set("kind", 3, std::uint8_t{4}));
  add("an unknown activity kind", content,
      "activity_kind[1]: 200 is not an activity kind (there are 3)",
      set("activity_kind", 1, std::uint8_t{200}));
  // The last boundary must equal the number of samples, so one more is already wrong.
  add("a tile's samples beyond the samples", content,
      "tile_sample_begin[3]: " + std::to_string(samples + 1) + "; expected the " +
          std::to_string(samples) + " entries it splits",
      set("tile_sample_begin", 3, std::uint64_t{samples + 1}));
  // Finds the first boundary above 0, since setting the next one to 0 breaks the order only if the
  // one before it is higher. With 0, 0, 2, 5 it stops at index 2, and entry 3 becomes 0, below 2.
  // The report must have activities for the loop to end.
  std::size_t after_activities = 1;
  while (c.activity_begin[after_activities] == 0) ++after_activities;
  add("activity ranges out of order", content,
      "activity_begin[" + std::to_string(after_activities + 1) +
          "]: 0 is below the entry before it, " +
          std::to_string(c.activity_begin[after_activities]),
      set("activity_begin", after_activities + 1, std::uint64_t{0}));
  // `text_begin` has one entry more than there are texts, so index `texts` is its last and holds
  // the end of the pool.
  add("a text range beyond the pool", content,
      "text_begin[" + std::to_string(texts) + "]: " + std::to_string(c.text_bytes.size() + 1) +
          "; expected the " + std::to_string(c.text_bytes.size()) + " entries it splits",
      set("text_begin", texts, std::uint64_t{c.text_bytes.size() + 1}));
  add("a column shorter than the samples", content,
      "end_cycle: " + std::to_string(samples - 1) + " entries; expected " + std::to_string(samples),
      [&](std::string& f) {
        // Count and length shrink together, by one element of 4 bytes, so the layout still agrees
        // with itself and the mismatch shows only against the other columns.
        edit_entry(f, "end_cycle", [](SectionEntry& s) {
          s.count -= 1;
          s.length -= 4;
        });
        // The last element's bytes are padding now, which must be zero.
        const SectionEntry cut = section_entry(f, entry_named(f, "end_cycle"));
        // Replaces 4 bytes with 4 zeros, so the file keeps its size and the sections behind keep
        // their offsets.
        f.replace(cut.offset + cut.length, 4, 4, '\0');
      });

  // The texts.
  const std::uint64_t second = c.text_begin[1];
  add("a byte that is not UTF-8", content,
      "text 1 (bytes " + std::to_string(second) + " to " + std::to_string(c.text_begin[2]) +
          " of text_bytes) is not valid UTF-8",
      [&](std::string& f) {
        const auto pool = section_entry(f, entry_named(f, "text_bytes")).offset;
        // The byte 0xFF occurs nowhere in valid UTF-8, so the text is refused whatever stands
        // around it.
        f[pool + second] = static_cast<char>(0xFF);
      });
  add("a character split between two texts", content,
      "text 0 (bytes 0 to " + std::to_string(second) + " of text_bytes) is not valid UTF-8",
      [&](std::string& f) {
        // "é" as a whole, but its first byte ends text 0 and its second starts text 1.
        const auto pool = section_entry(f, entry_named(f, "text_bytes")).offset;
        // The pool as a whole stays valid UTF-8 at this spot, so a check of all the bytes in one
        // go would pass; each text has to be checked by itself.
        f[pool + second - 1] = static_cast<char>(0xC3);
        f[pool + second] = static_cast<char>(0xA9);
      });
  return cases;
}

TEST_F(BinaryFile, RefusesDamagedFilesSayingWhatIsWrong) {
  const std::string good = binary_of(small_report());
  // Gives `resealed` the counts and columns to build its messages from, and shows that the
  // undamaged file is accepted, without which the refusals would prove little.
  const auto table = read_bytes(good);
  ASSERT_TRUE(table) << table.error().message;
  std::vector<Refusal> cases = cut_and_flipped(good);
  for (Refusal& c : resealed(good, *table)) cases.push_back(std::move(c));

  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from_memory = read_bytes(c.bytes);
    ASSERT_FALSE(from_memory) << "accepted";
    EXPECT_EQ(from_memory.error().message, c.message);
    EXPECT_EQ(from_memory.error().kind, c.kind);

    const auto path = file("damaged.ostrel", c.bytes);
    const auto from_file = read_binary_table_file(path);
    ASSERT_FALSE(from_file) << "accepted from a file";
    // The same refusal through a file differs only in the path before it.
    EXPECT_EQ(from_file.error().message, path.string() + ": " + c.message);
  }
}

// A table large enough that its sections' checksums are worked out on two threads: a byte
// changed in any section, the largest and the smallest alike, is caught and named.
TEST(BinaryTable, RefusesADamagedSectionOfALargeTable) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 200;
  options.samples_per_tile = 2000;
  options.seed = 11;
  std::string file = binary_of(ostrel_synth::generate_profile(options));
  // Guards the purpose of the test: if the generator came to make smaller tables, below 16 MiB, it
  // would pass without the second thread taking part.
  ASSERT_GE(file.size(), std::size_t{16} << 20) << "too small to be checked on two threads";
  ASSERT_TRUE(read_bytes(file));
  for (std::size_t entry = 0; entry < bin::kSections.size(); ++entry) {
    const SectionEntry section = section_entry(file, entry);
    // An empty section has no byte to change.
    if (section.length == 0) continue;
    const std::string name(bin::kSections[bin::section_index(section.id)].name);
    SCOPED_TRACE(name);
    const auto at = section.offset + section.length / 2;
    file[at] = static_cast<char>(file[at] ^ 0x10);
    const std::uint64_t actual = bin::checksum(section_bytes(file, entry));
    const auto read = read_bytes(file);
    ASSERT_FALSE(read) << "accepted";
    EXPECT_EQ(read.error().message, "section \"" + name + "\": checksum mismatch (file says " +
                                        hex(section.checksum) + ", bytes give " + hex(actual) +
                                        ")");
    // The same flip again restores the byte, so each round damages one section only and the large
    // file need not be copied.
    file[at] = static_cast<char>(file[at] ^ 0x10);
  }
}

TEST_F(BinaryFile, RefusesWhatIsNoFile) {
  const auto missing = read_binary_table_file(directory_ / "missing.ostrel");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::Io);
  EXPECT_EQ(missing.error().message,
            (directory_ / "missing.ostrel").string() + ": cannot open: No such file or directory");
  // On Linux a directory can be opened for reading, so unlike the missing file this need not fail
  // on opening; only the kind of error is checked.
  const auto directory = read_binary_table_file(directory_);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ErrorKind::Io);
}

// The fuzz target's seeds are the examples in binary form; they must follow the format as it is.
TEST(BinaryTable, SeedCorpusIsTheExamplesInTheCurrentFormat) {
  for (const auto& entry : std::filesystem::directory_iterator(OSTREL_EXAMPLES)) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const auto report = ostrel_io::read_report_file(entry.path());
    ASSERT_TRUE(report) << report.error().message;
    // An example `a.json` belongs to the seed `a.ostrel`.
    const auto seed = std::filesystem::path(OSTREL_BINARY_SEEDS) /
                      entry.path().stem().replace_extension(".ostrel");
    // A seed that does not exist is not caught here: it reads as no bytes, which then differ from
    // the expected ones below.
    std::ifstream in(seed, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both binary files on a mismatch.
    EXPECT_TRUE(bytes == binary_of(*report))
        << seed << " is missing or stale; build/fuzz/make_binary_seeds (fuzz/run builds it) writes "
        << "it again";
  }
}

}  // namespace

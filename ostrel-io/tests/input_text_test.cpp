/*
 * Checks how the bytes of an input are held and handed to the JSON parser, whether mapped from a
 * file, borrowed from a caller or read from a stream. A text comes from read_file, read_stream or
 * borrow; padded gives out pieces of it, and release_before and begin_pass let go of mapped pages
 * without changing what text returns. That is measured by resident bytes, so the tests touch every
 * page first and count before they compare contents, which reads released pages back in. The rest
 * covers moves, inputs without a size, NUL bytes, failing streams and early_error.
 */
#include "input_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <expected>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "file_test.h"

namespace {

using ostrel_io::detail::InputText;

// The resident sizes expected below hold where the system's pages are 4 KiB: with larger ones, a
// single kPage could not be released by itself.
constexpr std::size_t kPage = 4096;

// Bytes of every value, zeros included, so that nothing but the file can account for them.
std::string noise(std::size_t size) {
  // Seeded with the size, so a given size yields the same bytes in every run and a failure can be
  // repeated.
  std::mt19937 random(static_cast<std::mt19937::result_type>(size));
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Reads every page of `text`, so that each is resident unless released after. The reads are
// volatile: a plain read whose value goes unused is no read at all to an optimising compiler.
void touch(const InputText& text) {
  const volatile char* bytes = text.text().data();
  // A mapping starts on a page boundary, so each step lands on the first byte of a page, and a
  // partly filled last page is reached too. An empty text is not read at all.
  for (std::size_t at = 0; at < text.text().size(); at += kPage) static_cast<void>(bytes[at]);
}

// Gives the tests that need the disk a directory of their own; those in the plain InputText suite
// work in memory.
class InputTextFile : public ostrel_io_test::FileTest {};

TEST_F(InputTextFile, HoldsTheFilesBytes) {
  // Sizes on both sides of a page boundary, where a mapping's end is easiest to get wrong. An
  // empty file needs its own treatment, since mmap refuses a length of 0.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kPage - 1, kPage, kPage + 1,
                                 3 * kPage - 1, 3 * kPage, 3 * kPage + 1, 40 * kPage + 17}) {
    SCOPED_TRACE(size);
    const std::string contents = noise(size);
    const auto text = InputText::read_file(file("noise", contents));
    ASSERT_TRUE(text) << text.error().message;
    // EXPECT_EQ would print both texts on a failure, here up to 160 KiB of binary noise.
    EXPECT_TRUE(text->text() == contents);
  }
}

// Where simdjson may read past a piece, a mapped file has nothing after its last byte: a piece
// within SIMDJSON_PADDING of the end is copied and padded with zeros, any other is used in place.
TEST_F(InputTextFile, PadsOnlyPiecesNearTheEnd) {
  constexpr std::size_t kPadding = simdjson::SIMDJSON_PADDING;
  struct Case {
    std::string_view name;
    std::size_t size;
    std::size_t begin;
    std::size_t end;
    bool in_place;
  };
  // What counts is the number of file bytes after the piece. In a file of 8192 bytes, an end at
  // 8192 - kPadding leaves exactly kPadding and the piece is used in place; an end one byte later
  // leaves kPadding - 1 and it is copied. With 8191 bytes the first of these ends is also one
  // short, and the zero byte that fills up the page does not make up for it.
  const Case cases[] = {
      {"the whole file", 2 * kPage, 0, 2 * kPage, false},
      {"the whole file, a byte past a page", 2 * kPage + 1, 0, 2 * kPage + 1, false},
      {"the last byte", kPage, kPage - 1, kPage, false},
      {"ending exactly the padding before the end", 2 * kPage, 10, 2 * kPage - kPadding, true},
      {"ending a byte later", 2 * kPage, 10, 2 * kPage - kPadding + 1, false},
      {"ending a byte later, a byte short of a page", 2 * kPage - 1, 10, 2 * kPage - kPadding,
       false},
      {"an empty piece at the front", kPage, 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string contents = noise(c.size);
    const auto text = InputText::read_file(file("noise", contents));
    ASSERT_TRUE(text) << text.error().message;
    std::string scratch;
    // A copied piece lies in scratch, which therefore has to outlive it and stay unchanged
    // meanwhile.
    const simdjson::padded_string_view piece = text->padded(c.begin, c.end, scratch);
    EXPECT_EQ(piece.data() == text->text().data() + c.begin, c.in_place);
    EXPECT_TRUE(std::string_view(piece) ==
                std::string_view(contents).substr(c.begin, c.end - c.begin));
    // Must hold before the check below reads kPadding bytes past the piece. Only a copy has zeros
    // there; after a piece used in place come the file's own next bytes.
    ASSERT_GE(piece.padding(), kPadding);
    if (!c.in_place) {
      EXPECT_EQ(std::string_view(piece.data() + piece.length(), kPadding),
                std::string(kPadding, '\0'));
    }
  }
}

TEST_F(InputTextFile, ReleasesThePagesBehindAPassButKeepsTheText) {
  constexpr std::size_t kSize = 256 * kPage;
  const std::string contents = noise(kSize);
  const auto path = file("noise", contents);
  struct Case {
    std::string_view name;
    std::size_t stretch;
    std::size_t offset;
    std::size_t resident;
  };
  // Only whole pages before the offset go: an offset of 4097 releases one page of the 256 and
  // leaves 1048576 - 4096 bytes, and an offset one byte short of the end keeps the last page.
  // Nothing goes until the pass has moved on by a stretch, so a stretch of kSize + 1 keeps
  // everything, and so does the default one in a file of 1 MiB.
  const Case cases[] = {
      {"every page", 1, kSize, 0},
      {"every page, to a byte short of the end", 1, kSize - 1, kPage},
      {"every page, to a byte past a page", 1, kPage + 1, kSize - kPage},
      {"every other page, half the file", 2 * kPage, kSize / 2, kSize / 2},
      {"a stretch the pass has not moved", kSize + 1, kSize, kSize},
      {"the default stretch", InputText::kReleaseStretch, kSize, kSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Mapped anew for each case, so that no case starts with the progress or the released pages of
    // the one before.
    auto text = InputText::read_file(path, c.stretch);
    ASSERT_TRUE(text) << text.error().message;
    const char* mapping = text->text().data();
    touch(*text);
    ASSERT_EQ(ostrel_io_test::resident_bytes(mapping), kSize);
    text->release_before(c.offset);
    // Has to come before the comparison, which reads every page and so makes the released ones
    // resident again, filled from the file.
    EXPECT_EQ(ostrel_io_test::resident_bytes(mapping), c.resident);
    EXPECT_TRUE(text->text() == contents);
  }
}

TEST_F(InputTextFile, ANewPassReleasesWhatTheLastOneLeft) {
  constexpr std::size_t kSize = 256 * kPage;
  const std::string contents = noise(kSize);
  auto text = InputText::read_file(file("noise", contents), kPage);
  ASSERT_TRUE(text) << text.error().message;
  const char* mapping = text->text().data();
  touch(*text);
  text->release_before(kSize);
  EXPECT_EQ(ostrel_io_test::resident_bytes(mapping), 0u);

  // The first pass is over: the second releases from the front again.
  touch(*text);
  ASSERT_EQ(ostrel_io_test::resident_bytes(mapping), kSize);
  // Starting a pass releases by itself: all 256 pages were made resident again after the first
  // pass had gone by, and none is left here.
  text->begin_pass();
  EXPECT_EQ(ostrel_io_test::resident_bytes(mapping), 0u);
  touch(*text);
  // Half the file lies behind the point the first pass reached, so this releases 128 pages only if
  // the new pass counts from the front.
  text->release_before(kSize / 2);
  EXPECT_EQ(ostrel_io_test::resident_bytes(mapping), kSize / 2);
  EXPECT_TRUE(text->text() == contents);
}

TEST_F(InputTextFile, MovesWithoutLosingTheMapping) {
  const std::string contents = noise(5 * kPage);
  auto read = InputText::read_file(file("noise", contents));
  ASSERT_TRUE(read) << read.error().message;
  InputText moved(std::move(*read));
  auto other = InputText::read_file(file("other", "{}"));
  ASSERT_TRUE(other) << other.error().message;
  // Neither what is left of the texts moved from nor the text assigned over may unmap it.
  *other = std::move(moved);
  // Destroys the moved-from text inside `read` now, before the check; `moved` lives on to the end
  // of the test.
  read = std::unexpected(ostrel_io::Error{});
  EXPECT_TRUE(other->text() == contents);
}

// Only a mapped file can give released pages back. Memory of the process itself would lose its
// contents, so both kinds of text must come through a release of their whole length unchanged.
TEST(InputText, ReleasingBorrowedOrReadTextDoesNothing) {
  // No NUL byte, at which a stream's reading would stop.
  std::string contents = noise(64 * kPage);
  std::ranges::replace(contents, '\0', '\1');
  InputText borrowed = InputText::borrow(contents);
  std::istringstream stream(contents);
  auto streamed = InputText::read_stream(stream);
  ASSERT_TRUE(streamed) << streamed.error().message;
  for (InputText* text : {&borrowed, &*streamed}) {
    text->release_before(0);
    text->release_before(contents.size());
    EXPECT_TRUE(text->text() == contents);
  }
  // A borrowed text is the caller's memory and no copy, so the string has to outlive it.
  EXPECT_EQ(borrowed.text().data(), contents.data());
}

// Pipes, devices and the files of /proc tell no size, or a size of 0: they are read to their end.
TEST_F(InputTextFile, ReadsWhatTellsNoSizeToItsEnd) {
  const auto status = InputText::read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(status->text().starts_with("Name:")) << status->text().substr(0, 100);

  const auto fifo = directory_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe holds by default on Linux, 64 KiB, so the writer has to wait for the reader
  // and the text arrives in many parts.
  const std::string contents(300'000, 'j');
  // Opening a FIFO blocks until its other end is opened too, so writing and reading need a thread
  // each.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << contents; });
  const auto piped = InputText::read_file(fifo);
  // Comes before the assertion, which may return from the test: destroying a thread that was not
  // joined ends the program.
  writer.join();
  ASSERT_TRUE(piped) << piped.error().message;
  EXPECT_TRUE(piped->text() == contents);
  EXPECT_FALSE(piped->nul_byte());
}

// An endless source of NUL bytes, as /dev/zero is, or a stream that never ends.
class Zeros : public std::streambuf {
 protected:
  // Hands out the same 1000 zeros again at each call and never reports the end, so 65536 bytes
  // take 66 calls. The 0 returned is the first character, not an end mark.
  int_type underflow() override {
    setg(zeros_.data(), zeros_.data(), zeros_.data() + zeros_.size());
    return 0;
  }

 private:
  std::array<char, 1000> zeros_{};
};

TEST_F(InputTextFile, ReadingStopsAfterAFirstChunkWithANulByte) {
  const auto device = InputText::read_file("/dev/zero");
  ASSERT_TRUE(device) << device.error().message;
  EXPECT_EQ(device->nul_byte(), 0u);
  EXPECT_LE(device->text().size(), std::size_t{1} << 16);

  Zeros zeros;
  std::istream endless(&zeros);
  const auto streamed = InputText::read_stream(endless);
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ(streamed->nul_byte(), 0u);
  EXPECT_LE(streamed->text().size(), std::size_t{1} << 16);

  // A NUL byte after the first chunk is read on past, so that the parser finds the first
  // problem of the whole text, as in a text read whole.
  std::string late(200'000, ' ');
  // Well past the first 65536 bytes. nul_byte() stays empty below although the text holds a NUL:
  // it tells of one that stopped the reading, not of any there is.
  late[150'000] = '\0';
  std::istringstream stream(late);
  const auto whole = InputText::read_stream(stream);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_FALSE(whole->nul_byte());
  EXPECT_TRUE(whole->text() == late);

  // A regular file is mapped whole, whatever it holds.
  const auto mapped = InputText::read_file(file("zeros", std::string(100'000, '\0')));
  ASSERT_TRUE(mapped) << mapped.error().message;
  EXPECT_FALSE(mapped->nul_byte());
  EXPECT_EQ(mapped->text().size(), 100'000u);
}

TEST_F(InputTextFile, AStreamThatFailsSaysWhy) {
  // Linux lets a directory be opened for reading and fails only the read itself, so the error
  // shows up after the stream has been opened.
  std::ifstream folder(directory_);
  const auto read = InputText::read_stream(folder);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), (ostrel_io::Error{ostrel_io::ErrorKind::Io,
                                            "reading the input failed: Is a directory"}));
}

TEST(InputText, TheStartShowsSomeErrorsAtOnce) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string expected;  // empty: no early error
  };
  // The two texts put a NUL on either side of the 65536 bytes that are searched: at 66000 it is
  // left to the parser, at 60000 it is reported. The second text is a copy and holds both.
  std::string nul_late(70'000, ' ');
  nul_late.front() = '{';
  nul_late[66'000] = '\0';
  std::string nul_early = nul_late;
  nul_early[60'000] = '\0';
  const std::string at_0 =
      "invalid UTF-8 at byte 0 (line 1, column 1): the text starts with the "
      "byte order mark of ";
  const Case cases[] = {
      {"an object", R"({"a": 1})", ""},
      {"white space, then an array", " \t\r\n[1]", ""},
      {"every other start of a value", "\"", ""},
      {"a number", "-1", ""},
      {"a digit", "7", ""},
      {"a literal", "true", ""},
      {"false", "f", ""},
      {"null", "n", ""},
      {"not UTF-8 is the parser's to tell", "\xff{", ""},
      {"UTF-8", "\xc3\xa9", ""},
      {"UTF-16, little-endian", std::string("\xff\xfe{\0", 4),
       at_0 + "UTF-16 (little-endian); expected UTF-8"},
      {"UTF-16, big-endian", std::string("\xfe\xff\0{", 4),
       at_0 + "UTF-16 (big-endian); expected UTF-8"},
      {"UTF-32, little-endian", std::string("\xff\xfe\0\0{\0\0\0", 8),
       at_0 + "UTF-32 (little-endian); expected UTF-8"},
      {"UTF-32, big-endian", std::string("\0\0\xfe\xff\0\0\0{", 8),
       at_0 + "UTF-32 (big-endian); expected UTF-8"},
      {"a UTF-8 mark", "\xef\xbb\xbf{}",
       "invalid JSON at byte 0 (line 1, column 1): a byte order mark, which JSON text has none of"},
      {"a letter", "  hello", "invalid JSON at byte 2 (line 1, column 3): unexpected 'h'"},
      {"a closing brace", "\n}", "invalid JSON at byte 1 (line 2, column 1): unexpected '}'"},
      {"a control character", "\x01{}",
       "invalid JSON at byte 0 (line 1, column 1): unexpected byte 0x01"},
      {"a NUL byte first", std::string(5, '\0'),
       "invalid JSON at byte 0 (line 1, column 1): unexpected byte 0x00"},
      {"a NUL byte in the first 64 KiB", nul_early,
       "invalid JSON at byte 60000 (line 1, column 60001): unexpected byte 0x00"},
      {"a NUL byte later is the parser's to find", nul_late, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto error = ostrel_io::detail::early_error(InputText::borrow(c.text));
    if (c.expected.empty()) {
      EXPECT_FALSE(error) << error->message;
    } else {
      // Stops before an error that is not there is dereferenced.
      ASSERT_TRUE(error);
      EXPECT_EQ(*error, (ostrel_io::Error{ostrel_io::ErrorKind::Syntax, c.expected}));
    }
  }
}

}  // namespace

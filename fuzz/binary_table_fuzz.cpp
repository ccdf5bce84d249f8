// The binary table reader on arbitrary bytes: a table or an error that says what is wrong, never
// a crash, hang, leak or read out of bounds. Each input is read as it is, and again with its
// checksums made right, so that mutations also reach the checks that the checksums stand before.
// A table it accepts is written again and reads back the same, column for column and as
// records, and reading the bytes from a stream gives what reading them from memory gives.
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

#include "binary_file_edit.h"
#include "check.h"
#include "ostrel_io/binary_table.h"
#include "ostrel_table/table_builder.h"

namespace {

using ostrel_fuzz::check;

std::string written(const ostrel_table::ProfileTable& table) {
  std::ostringstream out;
  check(ostrel_io::write_binary_table(out, table).has_value(),
        "an accepted table cannot be written");
  return std::move(out).str();
}

void read_and_round_trip(const std::string& bytes) {
  const auto table =
      ostrel_io::read_binary_table(std::as_bytes(std::span(bytes.data(), bytes.size())), nullptr);
  std::istringstream stream(bytes);
  const auto streamed = ostrel_io::read_binary_table(stream);
  check(table.has_value() == streamed.has_value(), "stream and memory readers disagree");
  if (!table) {
    check(!table.error().message.empty(), "an error without a message");
    check(table.error().kind != ostrel_io::ErrorKind::Io, "an I/O error for bytes in memory");
    check(streamed.error() == table.error(), "stream and memory readers give other errors");
    return;
  }
  check(ostrel_io_test::first_different_column(table->columns(), streamed->columns()).empty(),
        "stream and memory readers give other tables");

  // Every text, list and range of the table is reached here: a bound the checks missed shows as
  // a read out of bounds.
  const auto report = ostrel_table::report_from_table(*table);
  const std::string again = written(*table);
  const auto reread =
      ostrel_io::read_binary_table(std::as_bytes(std::span(again.data(), again.size())), nullptr);
  check(reread.has_value(), "a written table cannot be read back");
  check(ostrel_io_test::first_different_column(table->columns(), reread->columns()).empty(),
        "a table read back has other columns");
  check(ostrel_table::report_from_table(*reread) == report, "a table read back is another report");
  check(written(*reread) == again, "writing a table read back gives other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  read_and_round_trip(bytes);
  ostrel_io_test::reseal(bytes);
  read_and_round_trip(bytes);
  return 0;
}

// `read_table` against `read_report` on arbitrary bytes: for any input both give the same error,
// word for word, or the same report, the table's columns being those `table_from_report` makes
// of it. The tiles are shared out between the two threads in turns as well as in the reader's own
// way, and the table is written back as the report is.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "check.h"
#include "input_text.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_io/table_reader.h"
#include "ostrel_table/table_builder.h"
#include "report_parser.h"
#include "table_difference.h"

using ostrel_fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto report = ostrel_io::read_report(text);
  // The reader's own way; a batch for every tile, so that both threads have tiles; one thread.
  constexpr ostrel_io::detail::TableReading kReadings[] = {{}, {2, 1}, {1, 0}};
  for (const auto& reading : kReadings) {
    auto input = ostrel_io::detail::InputText::borrow(text);
    const auto table = ostrel_io::detail::parse_table(input, reading);
    check(table.has_value() == report.has_value(), "the table and record readers disagree");
    if (!report) {
      check(table.error() == report.error(), "the table and record readers give other errors");
      continue;
    }
    check(!ostrel_table::check_columns(table->columns()), "a table with faulty columns");
    check(ostrel_table::report_from_table(*table) == *report, "the table holds another report");
    const auto expected = ostrel_table::table_from_report(*report);
    check(ostrel_test::column_difference(expected.columns(), table->columns()).empty(),
          "the table's columns are not those of its report");
    std::ostringstream from_table;
    std::ostringstream from_report;
    check(ostrel_io::write_profile_table(from_table, *table) ==
              ostrel_io::write_profile_report(from_report, *report),
          "the table and its report are written with other results");
    check(from_table.str() == from_report.str(), "the table is written unlike its report");
  }
  return 0;
}

// `read_calibration_database` on arbitrary bytes: a database or an error that says what and
// where, never a crash, hang or leak. What it accepts is a database a calibration could give, and
// written out in either layout and read again, it is the same database.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "check.h"
#include "ostrel_io/calibration_reader.h"
#include "ostrel_io/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using ostrel_fuzz::check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto database = ostrel_io::read_calibration_database(text);
  std::istringstream stream{std::string(text)};
  check(ostrel_io::read_calibration_database(stream) == database,
        "stream and memory readers disagree");
  if (!database) {
    check(!database.error().message.empty(), "an error without a message");
    check(database.error().kind != ostrel_io::ErrorKind::Io, "an I/O error for text in memory");
    return 0;
  }

  check(database->schema_version == 1, "schema version other than 1");
  const auto& measurements = database->measurements;
  for (std::size_t i = 0; i < measurements.size(); ++i) {
    const auto& m = measurements[i];
    check(!m.key.kernel.empty() && m.samples > 0, "a measurement without kernel or samples");
    check(m.minimum_cycles <= m.median_cycles && m.median_cycles <= m.p95_cycles &&
              m.p95_cycles <= m.maximum_cycles,
          "statistics out of order");
    if (i > 0) check(measurements[i - 1].key < m.key, "keys not strictly ascending");
  }

  for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
    std::ostringstream out;
    const auto written = ostrel_io::write_calibration_database(out, *database, layout);
    check(written.has_value(), "an accepted database cannot be written");
    check(ostrel_io::read_calibration_database(out.str()) == database,
          "a database read back differs");
  }
  return 0;
}

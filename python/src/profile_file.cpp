#include "profile_file.h"

#include <ostream>
#include <stdexcept>

#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_table/table_builder.h"
#include "output.h"

namespace ostrel_python {

std::expected<ostrel_table::ProfileTable, ostrel_io::Error> load_profile(const std::string& path) {
  auto report = ostrel_io::read_report_file(path);
  if (!report) return std::unexpected(std::move(report.error()));
  return ostrel_table::table_from_report(*report);
}

std::expected<void, std::string> save_profile(const ostrel_table::ProfileTable& table,
                                              const std::string& path, ProfileFormat format) {
  if (format == ProfileFormat::Binary) {
    return std::unexpected("cannot write " + path +
                           ": binary profiles are not supported by this build");
  }
  return ostrel_cli::write_output(path, [&](std::ostream& out) {
    const auto written =
        ostrel_io::write_profile_report(out, ostrel_table::report_from_table(table));
    // write_output leaves the file untouched when the writer throws.
    if (!written) throw std::runtime_error(written.error().message);
  });
}

}  // namespace ostrel_python

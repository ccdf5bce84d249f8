/*
 * Loads a profile by handing the path straight to the reader, and saves one by giving the
 * command's own file writer a callback that serializes the table into the stream it supplies.
 */
#include "profile_file.h"

#include <ostream>
#include <stdexcept>

#include "ostrel_io/binary_table.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/table_reader.h"
#include "output.h"
#include "parallel_query.h"

namespace ostrel_python {

std::expected<ostrel_table::ProfileTable, ostrel_io::Error> load_profile(const std::string& path) {
  return ostrel_io::read_profile_file(path);
}

std::expected<void, std::string> save_profile(const ostrel_table::ProfileTable& table,
                                              const std::string& path, ProfileFormat format) {
  // The callback borrows `table` and `format` by reference, so it must not be kept beyond this
  // call.
  return ostrel_cli::write_output(path, [&](std::ostream& out) {
    // Every value but `Binary` ends up as compact JSON, so a new enumerator without its own branch
    // here would be saved as JSON with no error.
    const auto written =
        format == ProfileFormat::Binary
            ? ostrel_io::write_binary_table(out, table)
            : ostrel_io::write_profile_table(out, table, ostrel_io::JsonLayout::Compact,
                                             ostrel_cli::usable_cores());
    // write_output leaves the file untouched when the writer throws.
    if (!written) throw std::runtime_error(written.error().message);
  });
}

}  // namespace ostrel_python

/*
 * Settles which form a profile file takes, from the format text or else the path's extension, and
 * passes the table to the matching ostrel_io writer, whose error goes back unchanged.
 */
#include "table_file.h"

#include <filesystem>

#include "ostrel_io/binary_table.h"

namespace ostrel_cli {

std::optional<TableFileForm> table_file_form(std::string_view format, const std::string& path) {
  if (format == "json") return TableFileForm::Json;
  if (format == "binary") return TableFileForm::Binary;
  // An unknown format text ends here and never falls back to the extension: "xml" with "a.json"
  // gives nothing.
  if (!format.empty()) return std::nullopt;
  // Only the last extension counts, compared case by case: "a.json.ostrel" is binary, "a.JSON"
  // names no form.
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".json") return TableFileForm::Json;
  if (extension == ".ostrel") return TableFileForm::Binary;
  return std::nullopt;
}

std::expected<void, ostrel_io::Error> write_table_file(std::ostream& out,
                                                       const ostrel_table::ProfileTable& table,
                                                       TableFileForm form,
                                                       ostrel_io::JsonLayout layout,
                                                       std::size_t threads) {
  // The binary form takes neither `layout` nor `threads`.
  if (form == TableFileForm::Binary) return ostrel_io::write_binary_table(out, table);
  return ostrel_io::write_profile_table(out, table, layout, threads);
}

}  // namespace ostrel_cli

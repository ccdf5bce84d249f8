// Either form of a profile, told apart by the first bytes of its content.
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "input_text.h"
#include "ostrel_io/binary_table.h"
#include "ostrel_io/table_reader.h"
#include "report_parser.h"

namespace ostrel_io {

namespace {

constexpr std::size_t kMagicBytes = 8;

std::expected<ostrel_table::ProfileTable, Error> with_path(
    std::expected<ostrel_table::ProfileTable, Error> read, const std::filesystem::path& path) {
  if (!read) read.error().message = path.string() + ": " + read.error().message;
  return read;
}

}  // namespace

std::expected<ostrel_table::ProfileTable, Error> read_profile(std::istream& input) {
  // Read as the JSON reader reads a stream, so that a stream of NUL bytes ends at once and a
  // failing read says why; a binary table is read whole.
  auto text = detail::InputText::read_stream(input);
  if (!text) return std::unexpected(std::move(text).error());
  if (is_binary_table(text->text())) {
    auto held = std::make_shared<detail::InputText>(*std::move(text));
    const std::string_view bytes = held->text();
    return read_binary_table(std::as_bytes(std::span(bytes.data(), bytes.size())), std::move(held));
  }
  return detail::parse_table(*text);
}

std::expected<ostrel_table::ProfileTable, Error> read_profile_file(
    const std::filesystem::path& path, const MappedRangeObserver& on_map) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing file, a directory or one that cannot be opened is refused by the JSON reader, with
  // its wording.
  std::ifstream input(path, std::ios::binary);
  if (error || std::filesystem::is_directory(status) || !input) return read_table_file(path);
  if (std::filesystem::is_regular_file(status)) {
    char head[kMagicBytes] = {};
    input.read(head, kMagicBytes);
    const std::string_view first(head, static_cast<std::size_t>(input.gcount()));
    input.close();
    return is_binary_table(first) ? read_binary_table_file(path, on_map) : read_table_file(path);
  }
  // A pipe's bytes can be read only once: read them all, then tell the form.
  return with_path(read_profile(input), path);
}

}  // namespace ostrel_io

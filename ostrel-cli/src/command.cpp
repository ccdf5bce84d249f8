#include "command.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "info.h"
#include "mapped_input_guard.h"
#include "option_checks.h"
#include "ostrel_io/table_reader.h"
#include "progress.h"
#include "text_format.h"

namespace ostrel_cli {

void written_or_throw(const std::expected<void, ostrel_io::Error>& written) {
  if (!written) throw std::runtime_error(written.error().message);
}

int refuse(std::string_view message) {
  std::cerr << "ostrel: " << message << '\n';
  return kRefused;
}

void warn_about(const ostrel_table::ProfileTable& table, std::string_view name) {
  for (const auto& warning : warnings(ostrel_profile::find_misreadings(table))) {
    std::cerr << "ostrel: warning: " << name << ": " << warning << '\n';
  }
}

std::expected<ostrel_table::ProfileTable, std::string> load_table(const std::string& path) {
  // A profile is recognised by what it holds, never by its name: a file called .json may hold a
  // binary table and the other way round, and standard input has no name at all.
  const bool standard_input = path == "-";
  const std::string name = standard_input ? std::string("standard input") : path;
  std::optional<std::uint64_t> size;
  if (!standard_input) {
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (!error) size = bytes;
  }
  std::expected<ostrel_table::ProfileTable, ostrel_io::Error> table;
  {
    // The reader counts nothing as it goes: the progress shows the time spent and the file's
    // size. It is cleared before any warning is printed.
    Progress progress("loading " + name, ProgressUnit::Bytes, size, /*counted=*/false);
    if (standard_input) {
      table = ostrel_io::read_profile(std::cin);
      if (!table) return std::unexpected("standard input: " + table.error().message);
    } else {
      // Should the file shrink while it is read, the fault names it: a JSON report is mapped
      // while it is parsed, a binary table for as long as the table lives, which is the
      // command's run.
      const FileBeingLoaded loading(path);
      table = ostrel_io::read_profile_file(path, [&](std::span<const std::byte> mapped) {
        guard_mapped_range(mapped.data(), mapped.size(), path);
      });
      if (!table) return std::unexpected(std::move(table.error().message));
    }
  }
  warn_about(*table, name);
  return std::move(*table);
}

void add_threads_option(CLI::App& command, std::size_t& threads) {
  threads = 0;
  command
      .add_option("--threads", threads,
                  "Threads that scan the profile, each a stretch of its tiles (default one per "
                  "core this process may run on); the answer is the same on any number")
      ->option_text("N")
      ->check(whole_number<std::uint32_t>(1));
}

void add_output_options(CLI::App& command, std::string& format, std::string& output,
                        const std::vector<std::string>& formats) {
  format = formats.front();
  command.add_option("--format", format, "Output format (default " + formats.front() + ")")
      ->check(one_of(formats))
      ->option_text(choice_text(formats))
      ->group("Output");
  command.add_option("-o,--output", output, "Write to FILE instead of standard output")
      ->option_text("FILE")
      ->group("Output");
  if (std::ranges::find(formats, "table") != formats.end()) {
    command
        .add_flag_callback(
            "--wide", [] { set_wide_tables(true); },
            "Show names whole in tables rather than shortened with an ellipsis")
        ->group("Output");
  }
}

}  // namespace ostrel_cli

#include "command.h"

#include <iostream>
#include <stdexcept>

#include "info.h"
#include "mapped_input_guard.h"
#include "ostrel_io/report_reader.h"

namespace ostrel_cli {

void written_or_throw(const std::expected<void, ostrel_io::Error>& written) {
  if (!written) throw std::runtime_error(written.error().message);
}

int refuse(std::string_view message) {
  std::cerr << "ostrel: " << message << '\n';
  return kRefused;
}

void warn_about(const ostrel_package::ProfileReport& report, std::string_view name) {
  for (const auto& warning : warnings(find_misreadings(report))) {
    std::cerr << "ostrel: warning: " << name << ": " << warning << '\n';
  }
}

std::expected<ostrel_package::ProfileReport, std::string> load_report(const std::string& path) {
  if (path == "-") {
    auto report = ostrel_io::read_report(std::cin);
    if (!report) return std::unexpected("standard input: " + report.error().message);
    warn_about(*report, "standard input");
    return std::move(*report);
  }
  // The reader maps the file: should it shrink meanwhile, the fault names it.
  const FileBeingLoaded loading(path);
  auto report = ostrel_io::read_report_file(path);
  if (!report) return std::unexpected(std::move(report.error().message));
  warn_about(*report, path);
  return std::move(*report);
}

void add_output_options(CLI::App& command, std::string& format, std::string& output,
                        const std::vector<std::string>& formats) {
  format = formats.front();
  std::string choices;
  for (const auto& choice : formats) choices += (choices.empty() ? "" : "|") + choice;
  command.add_option("--format", format, "Output format (default " + formats.front() + ")")
      ->check(CLI::IsMember(formats))
      ->option_text(choices)
      ->group("Output");
  command.add_option("-o,--output", output, "Write to FILE instead of standard output")
      ->option_text("FILE")
      ->group("Output");
}

}  // namespace ostrel_cli

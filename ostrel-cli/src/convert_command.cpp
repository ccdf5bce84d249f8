// ostrel convert: a profile from one form into the other, JSON or binary.
#include <cstddef>
#include <memory>
#include <ostream>

#include "command.h"
#include "option_checks.h"
#include "output.h"
#include "parallel_query.h"
#include "progress.h"
#include "table_file.h"

namespace ostrel_cli {

namespace {

struct ConvertCommand {
  std::string report;
  std::string format;  // empty: from the output's extension
  std::string output;
  std::size_t threads = 0;  // 0: one per core the process may run on
};

// The form is settled before the report is loaded, so that an output name that tells nothing is
// turned down without reading the input first.
int run(const ConvertCommand& command) {
  const auto form = table_file_form(command.format, command.output);
  if (!form) {
    // Only the message is wanted here: the kRefused that `refuse` returns is dropped, since a
    // mistake on the command line ends with status 2, not 1.
    refuse(std::string("cannot tell the form to write from the name ") + command.output +
           ": name it .json or .ostrel, or give --format " + std::string(kTableFileForms));
    return kUsage;
  }
  auto table = load_table(command.report);
  if (!table) return refuse(table.error());
  auto written = write_output(command.output, [&](std::ostream& out) {
    write_counted(out, "writing " + command.output, [&](std::ostream& counted) {
      // The writer reports failure as a value; `written_or_throw` makes it an exception, the way
      // `write_output` learns that the target must stay as it was. A thread count of 0 is turned
      // into a real one here.
      written_or_throw(write_table_file(counted, *table, *form, ostrel_io::JsonLayout::Compact,
                                        command.threads == 0 ? usable_cores() : command.threads));
    });
  });
  return written ? kSuccess : refuse(written.error());
}

}  // namespace

void add_convert_command(CLI::App& app, Runner& runner) {
  // CLI11 writes into these fields while parsing, after this function has returned, so the
  // callback below shares ownership of them.
  auto command = std::make_shared<ConvertCommand>();
  CLI::App* sub = app.add_subcommand(
      "convert",
      "Write a profile report in the other form: JSON, which every tool reads, or binary "
      "(.ostrel), which opens without a parse");
  sub->add_option("REPORT", command->report,
                  "Profile report, JSON or binary (- for standard input)")
      ->required();
  // No default is set: `run` needs an empty format to know that the extension decides.
  sub->add_option("--format", command->format,
                  "Form to write (default from the output's extension: .json or .ostrel)")
      ->check(one_of({"json", "binary"}))
      ->option_text(std::string(kTableFileForms))
      ->group("Output");
  sub->add_option("-o,--output", command->output, "Write to FILE (required; - for standard output)")
      ->required()
      ->option_text("FILE (required)")
      ->group("Output");
  add_threads_option(*sub, command->threads);
  sub->callback([command, &runner] { runner = [command] { return run(*command); }; });
}

}  // namespace ostrel_cli

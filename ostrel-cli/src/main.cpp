// ostrel: profiles of a tiled many-core processor, from the command line.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

#include "command.h"

namespace {

constexpr const char* kVersion = OSTREL_VERSION;

}  // namespace

int main(int argc, char** argv) {
  // Standard input read through the library's own buffer on its descriptor, not through stdio:
  // a read that fails (a directory given as standard input) then fails the stream with errno
  // set, rather than reading as the end of the input.
  std::ios::sync_with_stdio(false);
  CLI::App app{"Analyse execution profiles of a tiled many-core processor.", "ostrel"};
  app.set_version_flag("--version", std::string("ostrel ") + kVersion);
  app.require_subcommand(1);
  app.fallthrough(false);

  ostrel_cli::Runner runner;
  ostrel_cli::add_query_command(app, runner);
  ostrel_cli::add_samples_command(app, runner);
  ostrel_cli::add_roles_command(app, runner);
  ostrel_cli::add_calibrate_command(app, runner);
  ostrel_cli::add_timeline_command(app, runner);
  ostrel_cli::add_trace_command(app, runner);
  ostrel_cli::add_diff_command(app, runner);
  ostrel_cli::add_info_command(app, runner);
  ostrel_cli::add_generate_command(app, runner);
  ostrel_cli::add_convert_command(app, runner);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForAllHelp& request) {
    return app.exit(request);
  } catch (const CLI::CallForVersion& request) {
    return app.exit(request);
  } catch (const CLI::ParseError& error) {
    std::cerr << "ostrel: " << error.what() << "\nRun with --help for more information.\n";
    return ostrel_cli::kUsage;
  }
  try {
    return runner ? runner() : ostrel_cli::kUsage;
  } catch (const std::bad_alloc&) {
    return ostrel_cli::refuse("out of memory");
  } catch (const std::exception& error) {
    return ostrel_cli::refuse(error.what());
  }
}

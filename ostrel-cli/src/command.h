// What every subcommand of `ostrel` shares: how it is registered and how it ends.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel_io/error.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_cli {

/// Exit statuses of `ostrel`.
enum ExitStatus : int {
  kSuccess = 0,
  kRefused = 1,  ///< an input was refused, or an output could not be written
  kUsage = 2,    ///< the command line itself is wrong
};

/// Set by the chosen subcommand while the command line is parsed; run once parsing succeeded.
using Runner = std::function<int()>;

/// Throws when a JSON writer failed, so that `write_output` leaves the target file untouched.
void written_or_throw(const std::expected<void, ostrel_io::Error>& written);

/// Prints "ostrel: `message`" on standard error and returns `kRefused`.
int refuse(std::string_view message);

/// Prints "ostrel: warning: `name`: WARNING" on standard error for each of the `warnings` about
/// what of `table` every analysis reads otherwise than meant.
void warn_about(const ostrel_table::ProfileTable& table, std::string_view name);

/// Returns the profile in the file at `path` ("-" reads standard input) as a table, or a message
/// that names the file and the place in it. Every command loads its profiles here and only here.
/// Warns about the profile (see `warn_about`) once it is read.
[[nodiscard]] std::expected<ostrel_table::ProfileTable, std::string> load_table(
    const std::string& path);

/// Adds the output options every command has: `--format` among `formats` (the first is the
/// default) and `-o/--output FILE`; and `--wide`, names whole in tables, where "table" is one of
/// the formats.
void add_output_options(CLI::App& command, std::string& format, std::string& output,
                        const std::vector<std::string>& formats);

/// Adds `--threads N`, how many threads scan each profile a command queries, into `threads`
/// (0, the default, for one per core the process may run on).
void add_threads_option(CLI::App& command, std::size_t& threads);

void add_query_command(CLI::App& app, Runner& runner);
void add_roles_command(CLI::App& app, Runner& runner);
void add_samples_command(CLI::App& app, Runner& runner);
void add_calibrate_command(CLI::App& app, Runner& runner);
void add_timeline_command(CLI::App& app, Runner& runner);
void add_trace_command(CLI::App& app, Runner& runner);
void add_diff_command(CLI::App& app, Runner& runner);
void add_info_command(CLI::App& app, Runner& runner);
void add_generate_command(CLI::App& app, Runner& runner);
void add_convert_command(CLI::App& app, Runner& runner);

}  // namespace ostrel_cli

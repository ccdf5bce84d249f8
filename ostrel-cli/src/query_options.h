// The command-line form of a query: one option per field of `Query`, shared by every command
// that filters, places or groups samples.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ostrel_profile/query_definition.h"

namespace ostrel_cli {

/// Which option groups a command offers.
struct QueryOptionSet {
  bool grouping = true;  ///< --group-by, --metadata-key
  bool ordering = true;  ///< --sort, --limit
  bool samples = true;   ///< --samples
};

/// The raw option values, turned into a `Query` once parsing is done.
struct QueryOptions {
  std::string kind;
  std::string kernel;
  std::string operation;
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> phases;
  std::vector<std::string> metadata;
  std::optional<std::uint64_t> at;
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool shared_clock = false;
  ostrel_profile::GroupBy group_by = ostrel_profile::GroupBy::Kernel;
  std::string metadata_key;
  ostrel_profile::SortBy sort_by = ostrel_profile::SortBy::PhaseCycles;
  std::optional<std::uint64_t> limit;
  std::uint64_t sample_limit = 0;

  CLI::Option* kind_option = nullptr;
  CLI::Option* kernel_option = nullptr;
  CLI::Option* operation_option = nullptr;
  CLI::Option* metadata_key_option = nullptr;
  CLI::Option* from_option = nullptr;
  CLI::Option* to_option = nullptr;
};

/// Adds the query's options to `command`, bound to `options`, and the checks of their
/// combination, which refuse with the usage status once the command line is parsed: a `--to` not
/// above `--from`, and `--group-by metadata` and `--metadata-key` one without the other. The
/// window of `--from` and `--to` limits every command alike: samples that overlap it, each cut to
/// it.
void add_query_options(CLI::App& command, QueryOptions& options, QueryOptionSet set = {});

/// Returns the query the parsed `options` describe.
[[nodiscard]] ostrel_profile::Query to_query(const QueryOptions& options);

/// The texts of the choices, as the options take them and as tables print them.
[[nodiscard]] std::string_view group_by_text(ostrel_profile::GroupBy group_by) noexcept;

}  // namespace ostrel_cli

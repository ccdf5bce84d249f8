/*
 * Turns command-line options into an ostrel_profile::Query. add_query_options binds the options to
 * the fields of a QueryOptions, keeps pointers to those whose presence matters, and registers
 * check_combination to run when parsing ends. to_query then copies the parsed values into a Query,
 * so it has to be called after parsing. The choice tables give the accepted words to the checks,
 * the help and the conversions alike. The QueryOptions must stay at its address until parsing is
 * over, because both the options and the final check refer to it.
 */
#include "query_options.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "option_checks.h"

namespace ostrel_cli {

namespace {

using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::SortBy;

// Serves the check and the help of --kind and the lookup in to_query, so a new entry here reaches
// all three.
const std::vector<Choice<ProfileStepKind>> kKinds{
    {"exchange", ProfileStepKind::Exchange},
    {"compute", ProfileStepKind::Compute},
    {"synchronization", ProfileStepKind::Synchronization},
    {"idle", ProfileStepKind::Idle},
};

// Besides --group-by and its help, group_by_text reads this table to get from a value back to its
// word.
const std::vector<Choice<GroupBy>> kGroupings{
    {"kind", GroupBy::Kind},   {"kernel", GroupBy::Kernel}, {"operation", GroupBy::Operation},
    {"phase", GroupBy::Phase}, {"tile", GroupBy::Tile},     {"metadata", GroupBy::Metadata},
};

const std::vector<Choice<SortBy>> kSorts{
    {"phase-cycles", SortBy::PhaseCycles},
    {"work-cycles", SortBy::WorkCycles},
    {"maximum-cycles", SortBy::MaximumCycles},
    {"samples", SortBy::Samples},
    {"name", SortBy::Name},
};

// Keeps the words and drops the values, in table order, for the places that need the spelling
// alone.
template <typename Value>
std::vector<std::string> texts(const std::vector<Choice<Value>>& choices) {
  std::vector<std::string> result;
  for (const auto& choice : choices) result.push_back(choice.text);
  return result;
}

// Refuses, as a usage error, what each option allows alone but the command line as a whole does
// not: a window that ends before it starts, and a metadata grouping without its key or a key
// without the grouping, which would otherwise give one "(missing)" group or be ignored.
void check_combination(const QueryOptions& options) {
  // The counts tell a bound that was typed from the default 0, which is a valid cycle as well. The
  // two pointers are not tested for null because add_query_options sets them for every command
  // before it registers this check.
  const bool has_from = options.from_option->count() > 0;
  const bool has_to = options.to_option->count() > 0;
  // The window includes its start and excludes its end, so equal bounds would leave nothing:
  // --from 100 --to 100 is refused, --to 101 is accepted. A missing --from counts as 0, which
  // makes --to 0 an error too.
  if (has_to && options.to <= (has_from ? options.from : 0)) {
    throw CLI::ValidationError("--to", fmt::format("{} must lie above --from {}", options.to,
                                                   has_from ? options.from : 0));
  }
  // Null means that the command does not offer grouping, so neither of the two options could have
  // been typed.
  if (options.metadata_key_option == nullptr) return;
  const bool by_metadata = options.group_by == GroupBy::Metadata;
  const bool has_key = options.metadata_key_option->count() > 0;
  if (by_metadata && !has_key) {
    throw CLI::ValidationError("--group-by",
                               "metadata needs --metadata-key KEY, the entry whose value names "
                               "the groups");
  }
  if (has_key && !by_metadata) {
    throw CLI::ValidationError("--metadata-key", "is only for --group-by metadata");
  }
}

}  // namespace

std::string_view group_by_text(GroupBy group_by) noexcept { return text_of(kGroupings, group_by); }

// The command owns the options; the pointers kept in `options` are valid as long as it lives.
// Those for the metadata key stay null when grouping is not offered.
void add_query_options(CLI::App& command, QueryOptions& options, QueryOptionSet set) {
  // `check` validates the word but leaves it as text. The field is a string, and to_query looks up
  // the value later.
  options.kind_option = command.add_option("--kind", options.kind, "Only samples of this kind")
                            ->check(one_of(texts(kKinds)))
                            ->option_text(choice_text(texts(kKinds)))
                            ->group("Filters");
  options.kernel_option =
      command
          .add_option("--kernel", options.kernel,
                      "Only samples of this kernel, exactly; \"\" for samples without a kernel")
          ->option_text("NAME")
          ->group("Filters");
  options.operation_option = command
                                 .add_option("--operation", options.operation,
                                             "Only samples whose operation contains this text")
                                 ->option_text("TEXT")
                                 ->group("Filters");
  // A vector option would otherwise go on taking the words that follow. With one value per flag,
  // "--tile 3 report.json" leaves the second word for the REPORT argument, and several tiles need
  // the flag repeated.
  command.add_option("--tile", options.tiles, "Only this physical tile (repeatable)")
      ->check(whole_number<std::uint32_t>())
      ->allow_extra_args(false)
      ->option_text("N")
      ->group("Filters");
  command.add_option("--phase", options.phases, "Only this phase (repeatable)")
      ->check(whole_number<std::uint32_t>())
      ->allow_extra_args(false)
      ->option_text("N")
      ->group("Filters");
  command
      .add_option("--meta", options.metadata,
                  "Only samples with this metadata entry, or with this value (repeatable)")
      ->allow_extra_args(false)
      ->option_text("NAME[=VALUE]")
      ->group("Filters");
  // The target is an optional, so absence shows in the value itself and no option pointer has to
  // be kept, unlike --from and --to.
  command.add_option("--at", options.at, "Only samples running at this cycle of the common axis")
      ->check(whole_number<std::uint64_t>())
      ->option_text("CYCLE")
      ->group("Filters");
  options.from_option =
      command
          .add_option("--from", options.from,
                      "Only what lies at or after this cycle of the common axis: samples that "
                      "straddle it are cut, so durations and cycles count only the part inside "
                      "(default 0)")
          ->check(whole_number<std::uint64_t>())
          ->option_text("CYCLE")
          ->group("Time axis");
  options.to_option =
      command
          .add_option("--to", options.to,
                      "Only what lies before this cycle of the common axis, cut there as --from "
                      "cuts (default the end of the profile)")
          ->check(whole_number<std::uint64_t>())
          ->option_text("CYCLE")
          ->group("Time axis");
  command
      .add_flag("--shared-clock", options.shared_clock,
                "The tiles share one clock: keep the initial entry span")
      ->group("Time axis");
  // The default named in the help is read from `options.group_by` as it stands now, so a caller
  // that wants another default must set it before this call.
  if (set.grouping) {
    // `transform` replaces the typed word before it is stored, since the target is an enumeration
    // and not a string.
    command
        .add_option(
            "--group-by", options.group_by,
            fmt::format("Group samples by this (default {})", group_by_text(options.group_by)))
        ->transform(one_of(kGroupings))
        ->option_text(choice_text(texts(kGroupings)))
        ->group("Grouping");
    options.metadata_key_option =
        command
            .add_option("--metadata-key", options.metadata_key,
                        "The metadata entry whose value names the group; required by, and only "
                        "for, --group-by metadata")
            ->option_text("KEY")
            ->group("Grouping");
  }
  if (set.ordering) {
    // Here the default is written out in the help text; it has to be changed along with the
    // initial value of `sort_by`.
    command.add_option("--sort", options.sort_by, "Order groups by this (default phase-cycles)")
        ->transform(one_of(kSorts))
        ->option_text(choice_text(texts(kSorts)))
        ->group("Grouping");
    command.add_option("--limit", options.limit, "At most this many groups")
        ->check(whole_number<std::uint64_t>())
        ->option_text("N")
        ->group("Grouping");
  }
  if (set.samples) {
    command.add_option("--samples", options.sample_limit, "List this many longest samples")
        ->check(whole_number<std::uint64_t>())
        ->option_text("N")
        ->group("Grouping");
  }
  // The check waits until the whole command is parsed, so the order in which the options were
  // typed does not matter. A command holds one such callback: setting another on it would replace
  // this check.
  command.parse_complete_callback([&options] { check_combination(options); });
}

// Filters that were not given are left as a new Query has them. The pointers are tested for null
// before their counts, since a command may lack an option.
ostrel_profile::Query to_query(const QueryOptions& options) {
  ostrel_profile::Query query;
  query.group_by = options.group_by;
  query.sort_by = options.sort_by;
  if (options.kind_option && options.kind_option->count() > 0) {
    // The check on --kind admitted words from this same table, so a parsed value finds its entry.
    for (const auto& choice : kKinds) {
      if (choice.text == options.kind) query.kind = choice.value;
    }
  }
  // Presence is decided by the count and not by the text, because --kernel "" is a filter in its
  // own right: it asks for samples without a kernel.
  if (options.kernel_option && options.kernel_option->count() > 0) query.kernel = options.kernel;
  if (options.operation_option && options.operation_option->count() > 0) {
    query.operation_contains = options.operation;
  }
  query.tiles.insert(options.tiles.begin(), options.tiles.end());
  query.phases.insert(options.phases.begin(), options.phases.end());
  for (const auto& filter : options.metadata) {
    // The split is at the first '=', so a value may contain more of them: "a=b=c" asks for the
    // name "a" with the value "b=c". "a" alone carries no value and accepts whatever the entry
    // holds, whereas "a=" asks for an empty value.
    const auto split = filter.find('=');
    if (split == std::string::npos) {
      query.metadata.push_back({filter, std::nullopt});
    } else {
      query.metadata.push_back({filter.substr(0, split), filter.substr(split + 1)});
    }
  }
  if (options.metadata_key_option && options.metadata_key_option->count() > 0) {
    query.metadata_key = options.metadata_key;
  }
  query.at_offset = options.at;
  const bool has_from = options.from_option && options.from_option->count() > 0;
  const bool has_to = options.to_option && options.to_option->count() > 0;
  // The window is set when at least one bound was typed. With --to 500 alone, `window.from` keeps
  // the default of CycleWindow; with neither, the query has no window from here.
  if (has_from || has_to) {
    ostrel_profile::CycleWindow window;
    if (has_from) window.from = options.from;
    if (has_to) window.to = options.to;
    query.window = window;
  }
  query.shared_clock = options.shared_clock;
  query.limit = options.limit;
  query.sample_limit = options.sample_limit;
  return query;
}

}  // namespace ostrel_cli

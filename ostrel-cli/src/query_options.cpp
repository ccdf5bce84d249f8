#include "query_options.h"

#include <map>

#include "option_checks.h"

namespace ostrel_cli {

namespace {

using ostrel_package::ProfileStepKind;
using ostrel_profile::GroupBy;
using ostrel_profile::SortBy;

const std::map<std::string, ProfileStepKind> kKinds{
    {"exchange", ProfileStepKind::Exchange},
    {"compute", ProfileStepKind::Compute},
    {"synchronization", ProfileStepKind::Synchronization},
    {"idle", ProfileStepKind::Idle},
};

const std::map<std::string, GroupBy> kGroupings{
    {"kind", GroupBy::Kind},   {"kernel", GroupBy::Kernel}, {"operation", GroupBy::Operation},
    {"phase", GroupBy::Phase}, {"tile", GroupBy::Tile},     {"metadata", GroupBy::Metadata},
};

const std::map<std::string, SortBy> kSorts{
    {"phase-cycles", SortBy::PhaseCycles},
    {"work-cycles", SortBy::WorkCycles},
    {"maximum-cycles", SortBy::MaximumCycles},
    {"samples", SortBy::Samples},
    {"name", SortBy::Name},
};

template <typename Value>
std::string_view text_of(const std::map<std::string, Value>& choices, Value value) noexcept {
  for (const auto& [text, choice] : choices) {
    if (choice == value) return text;
  }
  return {};
}

}  // namespace

std::string_view group_by_text(GroupBy group_by) noexcept { return text_of(kGroupings, group_by); }

std::string_view sort_by_text(SortBy sort_by) noexcept { return text_of(kSorts, sort_by); }

void add_query_options(CLI::App& command, QueryOptions& options, QueryOptionSet set) {
  options.kind_option = command.add_option("--kind", options.kind, "Only samples of this kind")
                            ->check(CLI::IsMember(kKinds))
                            ->option_text("KIND")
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
  command.add_option("--at", options.at, "Only samples running at this cycle of the common axis")
      ->check(whole_number<std::uint64_t>())
      ->option_text("CYCLE")
      ->group("Filters");
  command
      .add_flag("--shared-clock", options.shared_clock,
                "The tiles share one clock: keep the initial entry span")
      ->group("Time axis");
  if (set.grouping) {
    command.add_option("--group-by", options.group_by, "Group samples by this (default kernel)")
        ->transform(CLI::CheckedTransformer(kGroupings))
        ->option_text("kind|kernel|operation|phase|tile|metadata")
        ->group("Grouping");
    options.metadata_key_option =
        command
            .add_option("--metadata-key", options.metadata_key,
                        "The metadata entry whose value names the group, with --group-by metadata")
            ->option_text("KEY")
            ->group("Grouping");
  }
  if (set.ordering) {
    command.add_option("--sort", options.sort_by, "Order groups by this (default phase-cycles)")
        ->transform(CLI::CheckedTransformer(kSorts))
        ->option_text("phase-cycles|work-cycles|maximum-cycles|samples|name")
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
}

ostrel_profile::Query to_query(const QueryOptions& options) {
  ostrel_profile::Query query;
  query.group_by = options.group_by;
  query.sort_by = options.sort_by;
  if (options.kind_option && options.kind_option->count() > 0) query.kind = kKinds.at(options.kind);
  if (options.kernel_option && options.kernel_option->count() > 0) query.kernel = options.kernel;
  if (options.operation_option && options.operation_option->count() > 0) {
    query.operation_contains = options.operation;
  }
  query.tiles.insert(options.tiles.begin(), options.tiles.end());
  query.phases.insert(options.phases.begin(), options.phases.end());
  for (const auto& filter : options.metadata) {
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
  query.shared_clock = options.shared_clock;
  query.limit = options.limit;
  query.sample_limit = options.sample_limit;
  return query;
}

}  // namespace ostrel_cli

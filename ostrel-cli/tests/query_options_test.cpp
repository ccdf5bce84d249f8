/*
 * Checks how command-line options become a Query. Each test goes through parse, which registers
 * the options on a fresh CLI::App, parses the given words and converts the result with to_query,
 * so no state carries over between cases. Whole queries are compared where possible, so that an
 * option that changed a field it should not would be noticed as well.
 */
#include "query_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::SortBy;

// Parses `args` as the options of one command and returns the query they describe.
Query parse(std::vector<std::string> args) {
  CLI::App app;
  ostrel_cli::QueryOptions options;
  ostrel_cli::add_query_options(app, options);
  // CLI11 takes a vector of arguments in reverse order, last word first. Without this step an
  // option's value would come before its name.
  std::reverse(args.begin(), args.end());
  app.parse(args);
  return ostrel_cli::to_query(options);
}

TEST(QueryOptions, NoOptionsGiveTheDefaultQuery) { EXPECT_EQ(parse({}), Query{}); }

TEST(QueryOptions, EveryOptionSetsItsField) {
  // Tiles are given as 3 and 1 and expected as 1 and 3, so the conversion sorts them.
  const Query query = parse({"--kind",
                             "compute",
                             "--kernel",
                             "gemm",
                             "--operation",
                             "matmul",
                             "--tile",
                             "3",
                             "--tile",
                             "1",
                             "--phase",
                             "7",
                             "--meta",
                             "block",
                             "--meta",
                             "reason=a=b",
                             "--at",
                             "12",
                             "--shared-clock",
                             "--group-by",
                             "metadata",
                             "--metadata-key",
                             "block",
                             "--sort",
                             "name",
                             "--limit",
                             "4",
                             "--samples",
                             "5"});
  Query expected;
  expected.kind = ostrel_package::ProfileStepKind::Compute;
  expected.kernel = "gemm";
  expected.operation_contains = "matmul";
  expected.tiles = {1, 3};
  expected.phases = {7};
  // The text is split at the first "=" only: "reason=a=b" has the value "a=b". A bare "block" has
  // no value at all, which differs from an empty one.
  expected.metadata = {{"block", std::nullopt}, {"reason", "a=b"}};
  expected.at_offset = 12;
  expected.shared_clock = true;
  expected.group_by = GroupBy::Metadata;
  expected.metadata_key = "block";
  expected.sort_by = SortBy::Name;
  expected.limit = 4;
  expected.sample_limit = 5;
  EXPECT_EQ(query, expected);
}

TEST(QueryOptions, EmptyTextsArePresentFilters) {
  // "key=" must give an empty value that is present, whereas "key" alone would give none;
  // comparing with "" fails for an absent value.
  const Query query = parse({"--kernel", "", "--operation", "", "--meta", "key="});
  EXPECT_EQ(query.kernel, "");
  EXPECT_EQ(query.operation_contains, "");
  // Asserted rather than expected, because the next line reads the first element.
  ASSERT_EQ(query.metadata.size(), 1u);
  EXPECT_EQ(query.metadata[0].value, "");
}

TEST(QueryOptions, RefusesBadValues) {
  // Names must match exactly, including their case, and 4294967296 is the first number that no
  // longer fits in 32 bits.
  const std::vector<std::vector<std::string>> cases = {
      {"--kind", "Compute"}, {"--group-by", "kernels"}, {"--sort", "cycles"},
      {"--tile", "-1"},      {"--tile", "4294967296"},  {"--at", "x"},
      {"--limit", "1.5"},    {"--samples", "-2"},       {"--limit", "-1"},
      {"--at", "-5"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    EXPECT_THROW(parse(args), CLI::ParseError);
  }
}

}  // namespace

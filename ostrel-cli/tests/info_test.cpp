/*
 * Checks two stages behind the facts the command reports: example files are read, turned into a
 * table and analysed with or without a shared clock, and a set of misreadings is turned into
 * warning texts. The first test compares the facts with values written out per file, so a changed
 * example file needs its row changed too. The second fills the misreadings by hand and reads no
 * file.
 */
#include "info.h"

#include <gtest/gtest.h>

#include "ostrel_io/report_reader.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ProfileStepKind;
using ostrel_profile::EntrySkew;
using ostrel_profile::ProfileFacts;
using ostrel_test::sample;

// The facts about `report`, held as the command holds it: as a table. The facts themselves are
// tested with the analysis library; here, on the example files as the command reads them, and
// the warnings made of them.
ProfileFacts info_of(const ostrel_package::ProfileReport& report, bool shared_clock) {
  // The table is a temporary that ends with this statement, so the facts must not point into it.
  return ostrel_profile::profile_facts(ostrel_table::table_from_report(report), shared_clock);
}

// ASSERT macros need a void function, so a failed read is recorded with EXPECT and an empty report
// is returned; the test then runs on instead of dereferencing an error.
ostrel_package::ProfileReport example(const std::string& name) {
  auto report = ostrel_io::read_report_file(std::string(OSTREL_EXAMPLES) + "/" + name);
  EXPECT_TRUE(report) << report.error().message;
  return report ? std::move(*report) : ostrel_package::ProfileReport{};
}

TEST(Info, DescribesTheScenarioProfiles) {
  struct Case {
    std::string file;
    bool shared_clock;
    std::uint32_t origin;
    std::uint64_t entry_span;
    std::uint64_t crop;
    std::uint64_t span_cycles;
    std::vector<EntrySkew> skews;
    std::vector<std::uint32_t> wrapping_tiles;
    std::array<std::uint64_t, 4> per_kind;
  };
  const Case cases[] = {
      // One tile whose counter wraps inside its first sample.
      {"counter-wrap.json", false, 4294967291u, 0, 0, 20, {{9, 0}}, {9}, {1, 1, 0, 0}},
      // Tile 3 enters 20 cycles after tile 2: that is what the crop removes.
      {"entry-skew.json", false, 100, 20, 20, 40, {{3, 20}, {2, 0}}, {}, {2, 2, 0, 0}},
      {"entry-skew.json", true, 100, 20, 0, 60, {{3, 20}, {2, 0}}, {}, {2, 2, 0, 0}},
      {"repeated-gemm.json", false, 100, 0, 0, 20, {{2, 0}, {3, 0}}, {}, {0, 4, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + (c.shared_clock ? ", shared clock" : ""));
    const ProfileFacts info = info_of(example(c.file), c.shared_clock);
    EXPECT_EQ(info.origin, c.origin);
    EXPECT_EQ(info.entry_span, c.entry_span);
    EXPECT_EQ(info.crop, c.crop);
    EXPECT_EQ(info.span_cycles, c.span_cycles);
    // Order counts here: the largest skew comes first, and in the rows above equal skews stand in
    // ascending tile number.
    EXPECT_EQ(info.largest_entry_skews, c.skews);
    EXPECT_EQ(info.wrapping_tiles, c.wrapping_tiles);
    EXPECT_EQ(info.samples_per_kind, c.per_kind);
    EXPECT_EQ(info.tile_count, info.tiles_with_samples);
    EXPECT_EQ(info.zero_length_samples, 0u);
    EXPECT_EQ(info.samples_before_crop, 0u);
    EXPECT_EQ(info.backward_sample_count, 0u);
  }
  const ProfileFacts wrap = info_of(example("counter-wrap.json"), false);
  EXPECT_EQ(wrap.clock_hz, 1'500'000'000u);
  EXPECT_EQ(wrap.sample_count, 2u);
  // 20 cycles at 1.5 GHz are about 0.0000133 ms.
  EXPECT_DOUBLE_EQ(wrap.span_ms, 20 * 1000.0 / 1.5e9);
}

TEST(Info, WarnsOnceForEachKindOfMisreading) {
  ostrel_profile::Misreadings misreadings;
  EXPECT_TRUE(ostrel_cli::warnings(misreadings).empty());
  // Seven tiles exceed the five that a warning lists, which leaves "and 2 more".
  misreadings.repeated_tiles = {1, 2, 3, 4, 5, 6, 7};
  misreadings.folding_tiles = {9};
  // A count of 1 takes the singular wording, the 12 below the plural.
  misreadings.kernels_named_as_none = 1;
  misreadings.values_named_as_missing = 12;
  EXPECT_EQ(ostrel_cli::warnings(misreadings),
            (std::vector<std::string>{
                "physical tiles listed more than once: 1, 2, 3, 4, 5 and 2 more; their samples "
                "count as one tile's",
                "tiles whose samples reach 2^32 cycles past the common origin: 9; the counter's "
                "wrap-aware offsets fold their later samples onto earlier ones",
                "1 sample names its kernel \"(no kernel)\"; grouped by kernel, they share the "
                "group of the samples without one",
                "12 metadata values read \"(missing)\"; grouped by their entry, their samples "
                "share the group of the samples without it"}));
}

}  // namespace

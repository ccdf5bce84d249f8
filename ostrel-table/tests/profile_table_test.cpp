/*
 * Builds profile tables from reports and checks that the table turns back into an equal report,
 * keeps each text once, can be assembled from parts, and stays small per sample. The reports come
 * from a hand-made one full of edge cases and from the synthetic generator. The last test works a
 * level lower: it holds the raw column vectors itself, damages one thing per case, and compares
 * the exact message check_columns gives. Throughout, an empty result from check_columns means the
 * columns are accepted.
 */
#include "ostrel_table/ostrel_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel_synth/synth.h"

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;
using ostrel_table::ProfileTable;
using ostrel_table::TableColumns;

// A report with what records allow and a table must keep: empty tiles, empty texts, repeated
// metadata names, entries out of order, activities, a tile listed twice, extreme values.
ProfileReport awkward_report() {
  ProfileReport report;
  // The largest 64-bit value, so a clock narrowed or made a double on the way would not compare
  // equal.
  report.clock_hz = 18'446'744'073'709'551'615u;
  report.tiles.push_back({7, {}});
  CycleSample a;
  // The end is below the start, as after a 32-bit counter wraps: 5 - 4294967290 in unsigned 32-bit
  // arithmetic is 11 cycles. The table must keep both numbers as they are.
  a.start_cycle = 4'294'967'290u;
  a.end_cycle = 5;
  a.step = {1, 2, 3, "op", ProfileStepKind::Compute, "", {}, {}, 9};
  // The name block comes twice with different values, and the names are not sorted, so storing the
  // list as a map or sorting it would lose something.
  a.step.metadata = {{"block", "1"}, {"block", "2"}, {"", ""}, {"a", "z"}};
  CycleSample b = a;
  b.step.kind = ProfileStepKind::Exchange;
  b.step.kernel = "op";  // a kernel named like an operation shares its text
  // Two of the same entries in another order make a different list, so this sample needs a list of
  // its own.
  b.step.metadata = {{"a", "z"}, {"block", "1"}};
  b.step.exchange_activities = {{ExchangeActivityKind::Receive, 5, 2},
                                {ExchangeActivityKind::PartnerBusy, 0, 4'294'967'295u}};
  CycleSample c = a;  // the same metadata list as `a`, shared in the table
  c.step.local_index = 4'294'967'295u;
  report.tiles.push_back({3, {a, b, c}});
  // Tile 3 again, with one sample: the two entries must stay apart and in place, not be joined by
  // number.
  report.tiles.push_back({3, {b}});
  report.tiles.push_back({0, {}});
  return report;
}

TEST(ProfileTable, RoundTripsReportsSampleForSample) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 5;
  options.samples_per_tile = 300;
  options.max_dimensions = 4;
  // From least to most: no tiles at all, one tile without samples, the edge cases, then a
  // generated profile.
  const std::vector<ProfileReport> reports = {ProfileReport{}, ProfileReport{1, {{0, {}}}},
                                              awkward_report(),
                                              ostrel_synth::generate_profile(options)};
  for (const auto& report : reports) {
    const ProfileTable table = ostrel_table::table_from_report(report);
    EXPECT_FALSE(ostrel_table::check_columns(table.columns()));
    EXPECT_EQ(ostrel_table::report_from_table(table), report);
  }
}

TEST(ProfileTable, KeepsEachTextAndMetadataListOnce) {
  const ProfileTable table = ostrel_table::table_from_report(awkward_report());
  // "op", "", "block", "1", "2", "a", "z".
  EXPECT_EQ(table.text_count(), 7u);
  // The rows are a, b, c and b again. Rows 0 and 2 share one list and rows 1 and 3 the other.
  EXPECT_EQ(table.metadata_list_count(), 2u);
  EXPECT_EQ(table.columns().metadata_list[0], table.columns().metadata_list[2]);
  // Stops the test here if the text is absent, since the next line dereferences the result.
  ASSERT_TRUE(table.find_text("block"));
  EXPECT_EQ(table.text(*table.find_text("block")), "block");
  EXPECT_FALSE(table.find_text("missing"));
  // Row 1 is sample b, whose kernel and operation are both "op", so one id must serve both
  // columns.
  EXPECT_EQ(table.kernel(1), table.operation(1));
}

TEST(ProfileTable, AppendedPartsMakeTheTableOfTheWhole) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 6;
  options.samples_per_tile = 120;
  const ProfileReport report = ostrel_synth::generate_profile(options);
  ostrel_table::TableBuilder whole(report.clock_hz);
  // Gets no clock of its own; the finished table is still expected to carry the one given to the
  // first builder. Tiles 0 and 1 go to the first, 2 to 5 here.
  ostrel_table::TableBuilder second;
  for (std::size_t tile = 0; tile < report.tiles.size(); ++tile) {
    (tile < 2 ? whole : second).add_tile(report.tiles[tile]);
  }
  whole.append(std::move(second));
  const ProfileTable table = std::move(whole).finish();
  EXPECT_FALSE(ostrel_table::check_columns(table.columns()));
  EXPECT_EQ(ostrel_table::report_from_table(table), report);
  // Both parts number their texts from their own start, so a text used in both must be matched on
  // appending and not stored again.
  EXPECT_EQ(table.text_count(), ostrel_table::table_from_report(report).text_count());
}

TEST(ProfileTable, KeepsASampleInFewBytesBeyondItsTexts) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 64;
  options.samples_per_tile = 2000;
  const ProfileTable table =
      ostrel_table::table_from_report(ostrel_synth::generate_profile(options));
  const double per_sample = static_cast<double>(ostrel_table::column_bytes(table.columns())) /
                            static_cast<double>(table.sample_count());
  EXPECT_LE(per_sample, 64.0);
}

// Columns of a small valid table, which each case below breaks in one place.
struct Fixture {
  std::vector<std::uint32_t> physical{4, 5};
  // Tile 0 has samples 0 and 1, tile 1 has sample 2. One entry more than there are tiles, so each
  // range ends where the next begins.
  std::vector<std::uint64_t> tile_begin{0, 2, 3};
  std::vector<std::uint32_t> cycles{1, 2, 3};
  std::vector<std::uint8_t> kind{0, 1, 3};
  std::vector<std::uint32_t> texts_of_samples{0, 1, 2};
  std::vector<std::uint32_t> lists{0, 1, 0};
  // Sample 0 has activity 0, sample 1 has none (1 to 1), sample 2 has activity 1.
  std::vector<std::uint64_t> activity_begin{0, 1, 1, 2};
  // List 0 is empty; list 1 holds entries 0 and 1.
  std::vector<std::uint64_t> list_begin{0, 0, 2};
  std::vector<std::uint32_t> entry_name{1, 2};
  std::vector<std::uint32_t> entry_value{2, 0};
  std::vector<std::uint8_t> activity_kind{0, 2};
  std::vector<std::uint32_t> activity_cycles{1, 2};
  // Cuts the bytes into "a", "bc" and "def".
  std::vector<std::uint64_t> text_begin{0, 1, 3, 6};
  std::string bytes = "abcdef";

  // The columns are views into the vectors, so the fixture must outlive the result and be spoiled
  // before this call.
  TableColumns columns() const {
    TableColumns c;
    c.tile_physical = physical;
    c.tile_sample_begin = tile_begin;
    c.start_cycle = c.end_cycle = c.phase = c.epoch = c.local_index = c.exchange_event_cycles =
        cycles;
    c.kind = kind;
    // One vector backs both columns, so a bad id in it is expected to be reported for kernel, the
    // first of the two.
    c.kernel = c.operation = texts_of_samples;
    c.metadata_list = lists;
    c.activity_begin = activity_begin;
    c.metadata_list_begin = list_begin;
    c.entry_name = entry_name;
    c.entry_value = entry_value;
    c.activity_kind = activity_kind;
    c.activity_start = c.activity_end = activity_cycles;
    c.text_begin = text_begin;
    c.text_bytes = std::span<const char>(bytes.data(), bytes.size());
    return c;
  }
};

TEST(CheckColumns, RefusesColumnsThatWouldReadOutOfBoundsOrSplitAGroup) {
  ASSERT_FALSE(ostrel_table::check_columns(Fixture{}.columns()));
  struct Case {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    void (*spoil)(Fixture&);
    const char* expected;
  };
  const Case cases[] = {
      {"tile ranges short", [](Fixture& f) { f.tile_begin.pop_back(); },
       "tile_sample_begin: 2 entries for 2 rows; expected 3"},
      {"tile ranges decrease",
       [](Fixture& f) {
         // The last 2 is both below 3 and short of the 3 samples; the expected message shows that
         // order is reported first.
         f.tile_begin = {0, 3, 2};
       },
       "tile_sample_begin[2]: 2 is below the entry before it, 3"},
      {"tile ranges end early",
       [](Fixture& f) {
         f.tile_begin = {0, 1, 2};
       },
       "tile_sample_begin[2]: 2; expected the 3 entries it splits"},
      {"first begin not 0", [](Fixture& f) { f.activity_begin[0] = 1; },
       "activity_begin[0]: 1; expected 0"},
      {"a column short", [](Fixture& f) { f.kind.pop_back(); }, "kind: 2 entries; expected 3"},
      {"kind out of range", [](Fixture& f) { f.kind[2] = 4; },
       "kind[2]: 4 is not a step kind (there are 4)"},
      {"text id out of range", [](Fixture& f) { f.texts_of_samples[1] = 3; },
       "kernel[1]: 3 is not a text (there are 3)"},
      {"list id out of range", [](Fixture& f) { f.lists[0] = 2; },
       "metadata_list[0]: 2 is not a metadata list (there are 2)"},
      {"entry id out of range", [](Fixture& f) { f.entry_value[1] = 9; },
       "entry_value[1]: 9 is not a text (there are 3)"},
      {"activity kind out of range", [](Fixture& f) { f.activity_kind[0] = 3; },
       "activity_kind[0]: 3 is not an activity kind (there are 3)"},
      {"overlapping texts",
       [](Fixture& f) {
         // Text 1 would run from byte 4 back to byte 3.
         f.text_begin = {0, 4, 3, 6};
       },
       "text_begin[2]: 3 is below the entry before it, 4"},
      {"pool shorter than its texts", [](Fixture& f) { f.bytes.pop_back(); },
       "text_begin[3]: 6; expected the 5 entries it splits"},
      {"a text twice",
       [](Fixture& f) {
         // Texts 1 and 2 are both "bc", but the final "d" belongs to no text, and that is what
         // gets reported.
         f.bytes = "abcbcd";
         f.text_begin = {0, 1, 3, 5};
       },
       "text_begin[3]: 5; expected the 6 entries it splits"},
      {"a text twice, pool whole",
       [](Fixture& f) {
         // Without the stray byte the ranges are sound, so the repeated "bc" comes to light.
         f.bytes = "abcbc";
         f.text_begin = {0, 1, 3, 5};
       },
       "text 2: the same text as text 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so that one case's damage does not reach the next.
    Fixture fixture;
    c.spoil(fixture);
    EXPECT_EQ(ostrel_table::check_columns(fixture.columns()).value_or("(accepted)"), c.expected);
  }
}

}  // namespace

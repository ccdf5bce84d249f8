/*
 * Checks the profile records and their small helpers: cycle arithmetic across the counter wrap,
 * the text and numeric value of each enumerator, and the copy and equality behaviour of the nested
 * aggregates. The tests share no state; each builds its own records in memory. Where many inputs
 * go through the same check, a table of named rows drives a loop, and the row's name is attached
 * to a failure. The copy tests change one side and look at the other, while the equality test
 * starts from one filled report and alters a single place in it per row.
 */
#include "ostrel_package/profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ProfileStepKind;

TEST(Profile, DurationWrapsModulo2To32) {
  struct Case {
    std::string_view name;
    std::uint32_t start;
    std::uint32_t end;
    std::uint32_t expected;
  };
  // The wrap row starts 6 cycles below 2^32 (4294967296 − 4294967290) and ends 6 cycles after it,
  // hence 12. The last row is the extreme: an end one below the start reads as 2^32 − 1 cycles,
  // not as −1 or 0.
  const Case cases[] = {
      {"plain", 100, 250, 150},
      {"across the wrap", 4294967290u, 6, 12},
      {"empty", 77, 77, 0},
      {"end before start", 1, 0, 4294967295u},
  };
  for (const auto& c : cases) {
    // The expectation below does not stop the loop, so several rows can fail in one run and the
    // trace tells them apart.
    SCOPED_TRACE(c.name);
    CycleSample sample;
    sample.start_cycle = c.start;
    sample.end_cycle = c.end;
    EXPECT_EQ(ostrel_package::duration(sample), c.expected);
  }
}

TEST(Profile, KindNamesAreLowerCase) {
  const std::pair<ProfileStepKind, std::string_view> cases[] = {
      {ProfileStepKind::Exchange, "exchange"},
      {ProfileStepKind::Compute, "compute"},
      {ProfileStepKind::Synchronization, "synchronization"},
      {ProfileStepKind::Idle, "idle"},
  };
  for (const auto& [kind, text] : cases) {
    CycleSample sample;
    sample.step.kind = kind;
    EXPECT_EQ(ostrel_package::kind_of(sample), kind);
    // The sample overload goes through `kind_of` to the overload for the enumerator, so this one
    // call covers both.
    EXPECT_EQ(ostrel_package::kind_name(sample), text);
  }
}

TEST(Profile, ActivityKindNames) {
  using ostrel_package::ExchangeActivityKind;
  EXPECT_EQ(ostrel_package::kind_name(ExchangeActivityKind::Send), "send");
  EXPECT_EQ(ostrel_package::kind_name(ExchangeActivityKind::Receive), "receive");
  EXPECT_EQ(ostrel_package::kind_name(ExchangeActivityKind::PartnerBusy), "partner_busy");
}

// Reordering the enumerators would leave the name tests passing, as those use the symbols; only
// these numbers would show it. The casts are needed because a scoped enumeration does not convert
// to int by itself.
TEST(Profile, EnumerationValuesAreFixed) {
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Exchange), 0);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Compute), 1);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Synchronization), 2);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Idle), 3);
  EXPECT_EQ(static_cast<int>(ostrel_package::ExchangeActivityKind::Send), 0);
  EXPECT_EQ(static_cast<int>(ostrel_package::ExchangeActivityKind::Receive), 1);
  EXPECT_EQ(static_cast<int>(ostrel_package::ExchangeActivityKind::PartnerBusy), 2);
}

TEST(Profile, CopiedStepIsIndependentOfItsSource) {
  ostrel_package::ProfileStep source;
  source.metadata.push_back({"block", "0"});
  source.exchange_activities.push_back({ostrel_package::ExchangeActivityKind::Send, 1, 2});

  ostrel_package::ProfileStep copy = source;
  copy.metadata[0].value = "changed";
  copy.exchange_activities.push_back({});
  EXPECT_EQ(source.metadata[0].value, "0");
  EXPECT_EQ(source.exchange_activities.size(), 1u);

  // The other direction: emptying the source after the copy must leave the copy's entry alone.
  source.metadata.clear();
  EXPECT_EQ(copy.metadata.size(), 1u);
}

TEST(Profile, CopiedSampleCarriesEveryFieldAndOwnsItsStep) {
  CycleSample source;
  source.step.local_index = 7;
  source.step.phase = 3;
  source.step.epoch = 2;
  source.step.operation = "matmul";
  source.step.kind = ProfileStepKind::Compute;
  source.step.kernel = "gemm";
  source.step.metadata.push_back({"block", "1"});
  source.step.exchange_activities.push_back(
      {ostrel_package::ExchangeActivityKind::PartnerBusy, 4, 9});
  source.step.exchange_event_cycles = 12;
  source.start_cycle = 4294967290u;
  source.end_cycle = 6;

  CycleSample copy = source;
  EXPECT_EQ(copy.step.local_index, 7u);
  EXPECT_EQ(copy.step.phase, 3u);
  EXPECT_EQ(copy.step.epoch, 2u);
  EXPECT_EQ(copy.step.operation, "matmul");
  EXPECT_EQ(copy.step.kind, ProfileStepKind::Compute);
  EXPECT_EQ(copy.step.kernel, "gemm");
  // ASSERT rather than EXPECT, because the next line indexes element 0, which is undefined
  // behaviour on an empty vector.
  ASSERT_EQ(copy.step.metadata.size(), 1u);
  EXPECT_EQ(copy.step.metadata[0].name, "block");
  ASSERT_EQ(copy.step.exchange_activities.size(), 1u);
  EXPECT_EQ(copy.step.exchange_activities[0].kind,
            ostrel_package::ExchangeActivityKind::PartnerBusy);
  EXPECT_EQ(copy.step.exchange_activities[0].end_cycle, 9u);
  EXPECT_EQ(copy.step.exchange_event_cycles, 12u);
  EXPECT_EQ(ostrel_package::duration(copy), 12u);

  // Touches a string at each of two fields and an element inside a nested vector, so a copy
  // sharing storage at either depth would show in the source.
  copy.step.operation += "-changed";
  copy.step.kernel.clear();
  copy.step.exchange_activities[0].start_cycle = 0;
  EXPECT_EQ(source.step.operation, "matmul");
  EXPECT_EQ(source.step.kernel, "gemm");
  EXPECT_EQ(source.step.exchange_activities[0].start_cycle, 4u);
}

// Nothing here discovers fields by itself: a field added to a record needs a value in `base` and a
// row in the table.
TEST(Profile, EqualityComparesEveryFieldAtEveryLevel) {
  using ostrel_package::ExchangeActivityKind;
  using ostrel_package::ProfileReport;
  // One of every record, so that each case can change one field somewhere in it.
  ProfileReport base;
  base.clock_hz = 1'000'000'000;
  base.tiles.push_back({4, {}});
  CycleSample sample;
  // Designated initializers must follow the declaration order of `ProfileStep`. The two metadata
  // entries differ, which the row that swaps them relies on.
  sample.step = {.local_index = 7,
                 .phase = 3,
                 .epoch = 2,
                 .operation = "matmul",
                 .kind = ProfileStepKind::Compute,
                 .kernel = "gemm",
                 .metadata = {{"block", "1"}, {"reason", "x"}},
                 .exchange_activities = {{ExchangeActivityKind::Receive, 4, 9}},
                 .exchange_event_cycles = 12};
  sample.start_cycle = 4294967290u;
  sample.end_cycle = 6;
  base.tiles[0].samples.push_back(sample);

  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing. Each must write
    // something that differs from `base`, or its row fails.
    void (*change)(ProfileReport&);
  };
  const Case cases[] = {
      {"clock", [](ProfileReport& r) { r.clock_hz = 1; }},
      {"one tile more", [](ProfileReport& r) { r.tiles.push_back({}); }},
      {"physical tile", [](ProfileReport& r) { r.tiles[0].physical_tile = 5; }},
      {"one sample more", [](ProfileReport& r) { r.tiles[0].samples.push_back({}); }},
      {"start cycle", [](ProfileReport& r) { r.tiles[0].samples[0].start_cycle = 0; }},
      {"end cycle", [](ProfileReport& r) { r.tiles[0].samples[0].end_cycle = 0; }},
      {"local index", [](ProfileReport& r) { r.tiles[0].samples[0].step.local_index = 0; }},
      {"phase", [](ProfileReport& r) { r.tiles[0].samples[0].step.phase = 0; }},
      {"epoch", [](ProfileReport& r) { r.tiles[0].samples[0].step.epoch = 0; }},
      {"operation", [](ProfileReport& r) { r.tiles[0].samples[0].step.operation = "Matmul"; }},
      {"kind", [](ProfileReport& r) { r.tiles[0].samples[0].step.kind = ProfileStepKind::Idle; }},
      {"kernel", [](ProfileReport& r) { r.tiles[0].samples[0].step.kernel.clear(); }},
      {"event cycles",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.exchange_event_cycles = 0; }},
      {"metadata name",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.metadata[0].name = "b"; }},
      {"metadata value",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.metadata[1].value = "y"; }},
      {"metadata order",
       [](ProfileReport& r) {
         auto& metadata = r.tiles[0].samples[0].step.metadata;
         // Same entries, other order: vectors compare element by element, so position counts.
         std::swap(metadata[0], metadata[1]);
       }},
      {"one metadata entry less",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.metadata.pop_back(); }},
      {"activity kind",
       [](ProfileReport& r) {
         r.tiles[0].samples[0].step.exchange_activities[0].kind = ExchangeActivityKind::Send;
       }},
      {"activity start",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.exchange_activities[0].start_cycle = 5; }},
      {"activity end",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.exchange_activities[0].end_cycle = 8; }},
      {"no activity",
       [](ProfileReport& r) { r.tiles[0].samples[0].step.exchange_activities.clear(); }},
  };
  const ProfileReport copy = base;
  EXPECT_TRUE(copy == base);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per row keeps changes from piling up; otherwise an earlier difference would
    // hide a field that equality ignores.
    ProfileReport changed = base;
    c.change(changed);
    EXPECT_FALSE(changed == base);
    // The record declares no `operator!=`; C++20 rewrites this as the negation of the defaulted
    // `operator==`.
    EXPECT_TRUE(changed != base);
  }
}

}  // namespace

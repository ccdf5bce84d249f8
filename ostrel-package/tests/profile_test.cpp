#include "ostrel_package/profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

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
  const Case cases[] = {
      {"plain", 100, 250, 150},
      {"across the wrap", 4294967290u, 6, 12},
      {"empty", 77, 77, 0},
      {"end before start", 1, 0, 4294967295u},
  };
  for (const auto& c : cases) {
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
    EXPECT_EQ(ostrel_package::kind_name(sample), text);
  }
}

TEST(Profile, EnumerationValuesAreFixed) {
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Exchange), 0);
  EXPECT_EQ(static_cast<int>(ProfileStepKind::Idle), 3);
  EXPECT_EQ(static_cast<int>(ostrel_package::ExchangeActivityKind::Send), 0);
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

  source.metadata.clear();
  EXPECT_EQ(copy.metadata.size(), 1u);
}

}  // namespace

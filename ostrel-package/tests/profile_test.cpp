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

TEST(Profile, ActivityKindNames) {
  using ostrel_package::ExchangeActivityKind;
  EXPECT_EQ(ostrel_package::kind_name(ExchangeActivityKind::Send), "send");
  EXPECT_EQ(ostrel_package::kind_name(ExchangeActivityKind::Receive), "receive");
  EXPECT_EQ(ostrel_package::kind_name(ExchangeActivityKind::PartnerBusy), "partner_busy");
}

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
  ASSERT_EQ(copy.step.metadata.size(), 1u);
  EXPECT_EQ(copy.step.metadata[0].name, "block");
  ASSERT_EQ(copy.step.exchange_activities.size(), 1u);
  EXPECT_EQ(copy.step.exchange_activities[0].kind,
            ostrel_package::ExchangeActivityKind::PartnerBusy);
  EXPECT_EQ(copy.step.exchange_activities[0].end_cycle, 9u);
  EXPECT_EQ(copy.step.exchange_event_cycles, 12u);
  EXPECT_EQ(ostrel_package::duration(copy), 12u);

  copy.step.operation += "-changed";
  copy.step.kernel.clear();
  copy.step.exchange_activities[0].start_cycle = 0;
  EXPECT_EQ(source.step.operation, "matmul");
  EXPECT_EQ(source.step.kernel, "gemm");
  EXPECT_EQ(source.step.exchange_activities[0].start_cycle, 4u);
}

}  // namespace

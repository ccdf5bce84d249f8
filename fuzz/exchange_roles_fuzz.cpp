// `exchange_role_cycles` on activities made from the fuzzer's bytes. Small windows are checked
// against a count of every cycle, large ones against the same count up to the last activity plus
// idle cycles for the rest; every result against what holds for all of them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "exchange_roles_reference.h"
#include "fuzz_input.h"
#include "ostrel_profile/exchange_roles.h"

namespace {

using ostrel_fuzz::check;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_profile::ExchangeRoleCycles;

constexpr std::uint64_t kCountedWindow = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool large = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  const std::uint64_t event_cycles = large ? ostrel_fuzz::edgy<std::uint64_t>(in, 1'000'000)
                                           : in.ConsumeIntegralInRange<std::uint64_t>(0, 300);
  std::vector<ProfileExchangeActivity> activities;
  for (auto n = in.ConsumeIntegralInRange<int>(0, 24); n > 0; --n) {
    ProfileExchangeActivity activity;
    activity.kind =
        static_cast<ExchangeActivityKind>(in.ConsumeIntegralInRange<std::uint8_t>(0, 2));
    // Mostly within a few hundred cycles, around the window's end; sometimes reversed or huge.
    activity.start_cycle = in.ConsumeIntegralInRange<std::uint32_t>(0, 320);
    activity.end_cycle = in.ConsumeIntegralInRange<int>(0, 15) == 0
                             ? ostrel_fuzz::edgy<std::uint32_t>(in, 320)
                             : in.ConsumeIntegralInRange<std::uint32_t>(0, 320);
    activities.push_back(activity);
  }

  const ExchangeRoleCycles got = ostrel_profile::exchange_role_cycles(activities, event_cycles);
  check(got.simultaneous() <= got.send() && got.simultaneous() <= got.receive(),
        "simultaneous above send or receive");
  for (const std::uint64_t count : {got.send(), got.receive(), got.partner_busy(), got.idle()}) {
    check(count <= event_cycles, "a count above the window");
  }

  if (event_cycles <= kCountedWindow) {
    check(got == ostrel_test::count_role_cycles(activities, event_cycles),
          "differs from the cycle count");
    return 0;
  }
  // Past the last end every cycle is idle: count up to there, add the rest as idle.
  std::uint64_t last_end = 0;
  for (const auto& a : activities) last_end = std::max<std::uint64_t>(last_end, a.end_cycle);
  if (last_end > kCountedWindow) return 0;
  const ExchangeRoleCycles head = ostrel_test::count_role_cycles(activities, last_end);
  const ExchangeRoleCycles expected(head.send(), head.receive(), head.simultaneous(),
                                    head.partner_busy(), head.idle() + (event_cycles - last_end));
  check(got == expected, "differs from the cycle count with an idle tail");
  return 0;
}

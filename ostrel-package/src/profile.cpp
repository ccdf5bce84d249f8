#include "ostrel_package/profile.h"

namespace ostrel_package {

std::string_view kind_name(ProfileStepKind kind) noexcept {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "exchange";
    case ProfileStepKind::Compute:
      return "compute";
    case ProfileStepKind::Synchronization:
      return "synchronization";
    case ProfileStepKind::Idle:
      return "idle";
  }
  // A value outside the enumeration can only come from a cast; name it rather than fail.
  return "unknown";
}

std::string_view kind_name(const CycleSample& sample) noexcept {
  return kind_name(kind_of(sample));
}

std::string_view kind_name(ExchangeActivityKind kind) noexcept {
  switch (kind) {
    case ExchangeActivityKind::Send:
      return "send";
    case ExchangeActivityKind::Receive:
      return "receive";
    case ExchangeActivityKind::PartnerBusy:
      return "partner_busy";
  }
  return "unknown";
}

}  // namespace ostrel_package

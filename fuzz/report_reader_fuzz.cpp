// `read_report` on arbitrary bytes: a report or an error that says what and where, never a crash,
// hang or leak. A report it accepts, written out in either layout and read again, is the same
// report, and reading the bytes from a stream gives what reading them from memory gives.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"

namespace {

using ostrel_fuzz::check;
using ostrel_package::CycleSample;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStep;
using ostrel_package::TileProfile;

// The records have no equality of their own: compare them field by field.
bool same(const ProfileStep& a, const ProfileStep& b);
bool same(const TileProfile& a, const TileProfile& b);
bool same(const CycleSample& a, const CycleSample& b);

bool same(const ProfileMetadata& a, const ProfileMetadata& b) {
  return a.name == b.name && a.value == b.value;
}
bool same(const ProfileExchangeActivity& a, const ProfileExchangeActivity& b) {
  return a.kind == b.kind && a.start_cycle == b.start_cycle && a.end_cycle == b.end_cycle;
}
template <typename T>
bool same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!same(a[i], b[i])) return false;
  }
  return true;
}
bool same(const ProfileStep& a, const ProfileStep& b) {
  return a.local_index == b.local_index && a.phase == b.phase && a.epoch == b.epoch &&
         a.operation == b.operation && a.kind == b.kind && a.kernel == b.kernel &&
         same(a.metadata, b.metadata) && same(a.exchange_activities, b.exchange_activities) &&
         a.exchange_event_cycles == b.exchange_event_cycles;
}
bool same(const CycleSample& a, const CycleSample& b) {
  return same(a.step, b.step) && a.start_cycle == b.start_cycle && a.end_cycle == b.end_cycle;
}
bool same(const TileProfile& a, const TileProfile& b) {
  return a.physical_tile == b.physical_tile && same(a.samples, b.samples);
}
bool same(const ProfileReport& a, const ProfileReport& b) {
  return a.clock_hz == b.clock_hz && same(a.tiles, b.tiles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto report = ostrel_io::read_report(text);
  std::istringstream stream{std::string(text)};
  const auto streamed = ostrel_io::read_report(stream);
  check(report.has_value() == streamed.has_value(), "stream and memory readers disagree");
  if (!report) {
    check(!report.error().message.empty(), "an error without a message");
    check(report.error().kind != ostrel_io::ErrorKind::Io, "an I/O error for text in memory");
    check(streamed.error() == report.error(), "stream and memory readers give other errors");
    return 0;
  }
  check(same(*report, *streamed), "stream and memory readers give other reports");

  for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
    std::ostringstream out;
    const auto written = ostrel_io::write_profile_report(out, *report, layout);
    check(written.has_value(), "an accepted report cannot be written");
    const auto again = ostrel_io::read_report(out.str());
    check(again.has_value(), "a written report cannot be read back");
    check(same(*report, *again), "a report read back differs");
  }
  return 0;
}

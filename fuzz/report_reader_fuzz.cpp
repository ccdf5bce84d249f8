// `read_report` on arbitrary bytes: a report or an error that says what and where, never a crash,
// hang or leak. A report it accepts, written out in either layout and read again, is the same
// report, and reading the bytes from a stream gives what reading them from memory gives.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "check.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"

using ostrel_fuzz::check;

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
  check(*report == *streamed, "stream and memory readers give other reports");

  for (const auto layout : {ostrel_io::JsonLayout::Compact, ostrel_io::JsonLayout::Indented}) {
    std::ostringstream out;
    const auto written = ostrel_io::write_profile_report(out, *report, layout);
    check(written.has_value(), "an accepted report cannot be written");
    const auto again = ostrel_io::read_report(out.str());
    check(again.has_value(), "a written report cannot be read back");
    check(*report == *again, "a report read back differs");
  }
  return 0;
}

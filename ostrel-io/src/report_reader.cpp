#include "ostrel_io/report_reader.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "input_text.h"
#include "json_reading.h"
#include "report_parser.h"
#include "report_reading.h"
#include "structure_scan.h"

namespace ostrel_io {

namespace {

using detail::InputText;
using detail::JsonPath;
using detail::JsonReader;
using detail::SampleFields;
using detail::Span;
using detail::TileReader;
namespace od = detail::od;
using ostrel_package::CycleSample;
using ostrel_package::ProfileReport;
using ostrel_package::TileProfile;

// Keeps a tile's values as records.
class RecordSink {
 public:
  explicit RecordSink(TileProfile& tile) noexcept : tile_(tile) {}

  void begin_tile(std::size_t expected_samples) { tile_.samples.reserve(expected_samples); }
  void physical_tile(std::uint32_t number) noexcept { tile_.physical_tile = number; }
  void sample(const SampleFields& fields) {
    CycleSample& sample = tile_.samples.emplace_back();
    sample.start_cycle = fields.start_cycle;
    sample.end_cycle = fields.end_cycle;
    auto& step = sample.step;
    step.local_index = fields.local_index;
    step.phase = fields.phase;
    step.epoch = fields.epoch;
    step.operation = fields.operation;
    step.kind = fields.kind;
    step.kernel = fields.kernel;
    step.metadata.reserve(fields.metadata.size());
    for (const auto& [name, value] : fields.metadata) {
      step.metadata.push_back({std::string(name), std::string(value)});
    }
    step.exchange_activities.assign(fields.activities.begin(), fields.activities.end());
    step.exchange_event_cycles = fields.exchange_event_cycles;
  }
  void end_tile() noexcept {}

 private:
  TileProfile& tile_;
};

// Reads one report. When the document was split, the top level is read from the skeleton, and
// each tile from its own span of the document with a parser of its own, as its placeholder
// comes up; the text of the tiles read so far is then released.
class ReportParser {
 public:
  ReportParser(InputText& input, std::span<const Span> spans,
               const detail::Skeleton* skeleton) noexcept
      : input_(input), spans_(spans), skeleton_(skeleton), reader_(input.text()), tiles_(reader_) {}

  std::expected<ProfileReport, Error> parse() {
    input_.begin_pass();
    od::document document;
    if (!reader_.open(top_parser_, detail::top_level_bytes(input_, skeleton_, scratch_),
                      {.offset = 0, .skeleton = skeleton_}, JsonPath(), document) ||
        !detail::read_top_level(reader_, document, spans_, skeleton_, *this)) {
      return std::unexpected(reader_.take_error());
    }
    return std::move(report_);
  }

  // What the top level gives.
  void clock(std::uint64_t hz) noexcept { report_.clock_hz = hz; }

  void begin_tiles() {
    report_.tiles.reserve(spans_.size());
    // Sizes the tile parser for the largest tile at once, rather than growing it tile by tile.
    std::size_t largest = 0;
    for (const Span& span : spans_) largest = std::max(largest, span.end - span.begin);
    if (largest == 0 || largest > simdjson::SIMDJSON_MAXSIZE_BYTES) return;
    // On failure the first tile too large for it says so when parsed.
    [[maybe_unused]] const auto reserved = tile_parser_.allocate(largest);
  }

  bool span(std::size_t index, std::size_t, const JsonPath& path) {
    const Span& span = spans_[index];
    const JsonReader::Resume resume(reader_);
    RecordSink sink(report_.tiles.emplace_back());
    const bool read = tiles_.read_span(tile_parser_, input_, span, path, scratch_, sink);
    input_.release_before(span.end);
    return read;
  }

  bool tile(od::object& object, std::size_t, const JsonPath& path) {
    RecordSink sink(report_.tiles.emplace_back());
    return tiles_.read(object, path, 0, sink);
  }

 private:
  InputText& input_;
  std::span<const Span> spans_;
  const detail::Skeleton* skeleton_;
  JsonReader reader_;
  TileReader tiles_;
  od::parser top_parser_;
  od::parser tile_parser_;
  std::string scratch_;  // a piece that needs padding its text cannot give
  ProfileReport report_;
};

}  // namespace

namespace detail {

std::expected<ProfileReport, Error> parse_report(InputText& input) {
  const std::string_view text = input.text();
  if (is_blank(text)) return std::unexpected(empty_input_error());
  if (auto error = early_error(input)) return std::unexpected(std::move(*error));
  const auto spans = outline(input, kReportOutline);
  if (!spans) return std::unexpected(spans.error());
  std::optional<Skeleton> skeleton;
  if (!spans->empty()) skeleton.emplace(input, *spans);
  return ReportParser(input, *spans, skeleton ? &*skeleton : nullptr).parse();
}

}  // namespace detail

std::expected<ProfileReport, Error> read_report(std::string_view json) {
  InputText text = InputText::borrow(json);
  return detail::parse_report(text);
}

std::expected<ProfileReport, Error> read_report(std::istream& input) {
  return detail::parse_stream(input, detail::parse_report);
}

std::expected<ProfileReport, Error> read_report_file(const std::filesystem::path& path) {
  return detail::parse_file(path, detail::parse_report);
}

}  // namespace ostrel_io

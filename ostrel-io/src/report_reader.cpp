#include "ostrel_io/report_reader.h"

#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "input_text.h"
#include "json_quote.h"
#include "json_reading.h"
#include "report_parser.h"
#include "structure_scan.h"

namespace ostrel_io {

namespace {

using detail::FieldNames;
using detail::InputText;
using detail::JsonPath;
using detail::JsonReader;
using detail::Span;
namespace od = detail::od;
using ostrel_package::CycleSample;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileMetadata;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStep;
using ostrel_package::ProfileStepKind;
using ostrel_package::TileProfile;

// Top level, tiles, tile, samples, sample, step, metadata or activities, entry.
constexpr detail::OutlineRules kOutline{"a profile report", 8, "tiles"};

constexpr FieldNames<2> kReportFields{{"clock_hz", "tiles"}, 0b11};
constexpr FieldNames<2> kTileFields{{"physical_tile", "samples"}, 0b11};
constexpr FieldNames<3> kSampleFields{{"start_cycle", "end_cycle", "step"}, 0b111};
constexpr FieldNames<9> kStepFields{{"local_index", "phase", "epoch", "operation", "kind", "kernel",
                                     "metadata", "exchange_activities", "exchange_event_cycles"},
                                    1u << 4};
constexpr FieldNames<2> kMetadataFields{{"name", "value"}, 0};
constexpr FieldNames<3> kActivityFields{{"kind", "start_cycle", "end_cycle"}, 0};

// Reads one of the kind texts that `kind_name` gives the `count` values of `Kind`.
template <class Kind, std::size_t count>
bool read_kind(JsonReader& reader, od::value& value, const JsonPath& path, std::string_view what,
               Kind& out) {
  std::string_view text;
  if (!reader.text(value, path, text)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<Kind>(i);
    if (ostrel_package::kind_name(kind) == text) {
      out = kind;
      return true;
    }
  }
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) expected += i + 1 == count ? " or " : ", ";
    expected += detail::json_quoted(ostrel_package::kind_name(static_cast<Kind>(i)));
  }
  return reader.content(path, "unknown " + std::string(what) + " " + detail::json_quoted(text) +
                                  "; expected " + expected);
}

// Reads one report. When the document was split, the top level is read from the skeleton, and
// each tile from its own span of the document with a parser of its own, as its placeholder
// comes up; the text of the tiles read so far is then released.
class ReportParser {
 public:
  ReportParser(InputText& input, std::span<const Span> spans,
               const detail::Skeleton* skeleton) noexcept
      : input_(input), spans_(spans), skeleton_(skeleton), reader_(input.text()) {}

  std::expected<ProfileReport, Error> parse() {
    input_.begin_pass();
    ProfileReport report;
    if (!read_document(report)) return std::unexpected(reader_.take_error());
    return report;
  }

 private:
  bool read_document(ProfileReport& report) {
    const JsonPath top;
    od::document document;
    const simdjson::padded_string_view bytes =
        skeleton_ != nullptr ? skeleton_->padded()
                             : input_.padded(0, input_.text().size(), scratch_);
    od::object object;
    if (!reader_.open(top_parser_, bytes, {.offset = 0, .skeleton = skeleton_}, top, document) ||
        !reader_.root_object(document, top, object)) {
      return false;
    }
    const bool read = reader_.fields(
        object, top, kReportFields, [&](std::size_t field, od::value& value, const JsonPath& at) {
          return field == 0 ? reader_.number(value, at, report.clock_hz)
                            : read_tiles(value, at, report.tiles);
        });
    if (!read || !reader_.at_end(document)) return false;
    // Every tile the outline cut out must have been read in its place; anything else would
    // be a fault of this reader, reported rather than leaving tiles out.
    if (next_span_ != spans_.size()) {
      return reader_.content(top.field("tiles"),
                             "the outline and the parse disagree on where the tiles are");
    }
    return true;
  }

  bool read_tiles(od::value& value, const JsonPath& path, std::vector<TileProfile>& tiles) {
    od::array array;
    if (!reader_.array(value, path, array)) return false;
    tiles.reserve(spans_.size());
    reserve_tile_parser();
    return reader_.elements(array, path, [&](std::size_t, od::value& element, const JsonPath& at) {
      TileProfile& tile = tiles.emplace_back();
      if (is_next_placeholder(element)) return read_span(at, tile);
      od::object object;
      return reader_.object(element, at, object) && read_tile(object, at, 0, tile);
    });
  }

  bool is_next_placeholder(od::value& element) {
    if (skeleton_ == nullptr || next_span_ == spans_.size()) return false;
    const char* at = nullptr;
    return element.current_location().get(at) == simdjson::SUCCESS &&
           at == skeleton_->data() + skeleton_->placeholder(next_span_);
  }

  // Sizes the tile parser for the largest tile at once, rather than growing it tile by tile.
  void reserve_tile_parser() {
    std::size_t largest = 0;
    for (const Span& span : spans_) largest = std::max(largest, span.end - span.begin);
    if (largest == 0 || largest > simdjson::SIMDJSON_MAXSIZE_BYTES) return;
    // On failure the first tile too large for it says so when parsed.
    [[maybe_unused]] const auto reserved = tile_parser_.allocate(largest);
  }

  bool read_span(const JsonPath& path, TileProfile& tile) {
    const Span& span = spans_[next_span_++];
    const JsonReader::Resume resume(reader_);
    od::document document;
    od::object object;
    const bool read = reader_.open(tile_parser_, input_.padded(span.begin, span.end, scratch_),
                                   {.offset = span.begin}, path, document) &&
                      reader_.root_object(document, path, object) &&
                      read_tile(object, path, span.inner_objects, tile) && reader_.at_end(document);
    input_.release_before(span.end);
    return read;
  }

  bool read_tile(od::object& object, const JsonPath& path, std::size_t expected_samples,
                 TileProfile& tile) {
    return reader_.fields(
        object, path, kTileFields, [&](std::size_t field, od::value& value, const JsonPath& at) {
          if (field == 0) return reader_.number(value, at, tile.physical_tile);
          od::array samples;
          if (!reader_.array(value, at, samples)) return false;
          tile.samples.reserve(expected_samples);
          return reader_.elements(
              samples, at, [&](std::size_t, od::value& element, const JsonPath& sample) {
                return read_sample(element, sample, tile.samples.emplace_back());
              });
        });
  }

  bool read_sample(od::value& value, const JsonPath& path, CycleSample& sample) {
    od::object object;
    return reader_.object(value, path, object) &&
           reader_.fields(object, path, kSampleFields,
                          [&](std::size_t field, od::value& field_value, const JsonPath& at) {
                            switch (field) {
                              case 0:
                                return reader_.number(field_value, at, sample.start_cycle);
                              case 1:
                                return reader_.number(field_value, at, sample.end_cycle);
                              default:
                                return read_step(field_value, at, sample.step);
                            }
                          });
  }

  bool read_step(od::value& value, const JsonPath& path, ProfileStep& step) {
    od::object object;
    return reader_.object(value, path, object) &&
           reader_.fields(object, path, kStepFields,
                          [&](std::size_t field, od::value& field_value, const JsonPath& at) {
                            switch (field) {
                              case 0:
                                return reader_.number(field_value, at, step.local_index);
                              case 1:
                                return reader_.number(field_value, at, step.phase);
                              case 2:
                                return reader_.number(field_value, at, step.epoch);
                              case 3:
                                return reader_.string(field_value, at, step.operation);
                              case 4:
                                return read_kind<ProfileStepKind, 4>(reader_, field_value, at,
                                                                     "step kind", step.kind);
                              case 5:
                                return reader_.string(field_value, at, step.kernel);
                              case 6:
                                return read_metadata(field_value, at, step.metadata);
                              case 7:
                                return read_activities(field_value, at, step.exchange_activities);
                              default:
                                return reader_.number(field_value, at, step.exchange_event_cycles);
                            }
                          });
  }

  // Entries are gathered in a list that is kept from step to step and then moved over, so that
  // each step allocates its list once, at its final size, instead of growing it.
  bool read_metadata(od::value& value, const JsonPath& path,
                     std::vector<ProfileMetadata>& metadata) {
    metadata_.clear();
    od::array array;
    const bool read =
        reader_.array(value, path, array) &&
        reader_.elements(array, path, [&](std::size_t, od::value& element, const JsonPath& at) {
          return read_metadata_entry(element, at, metadata_.emplace_back());
        });
    metadata.assign(std::make_move_iterator(metadata_.begin()),
                    std::make_move_iterator(metadata_.end()));
    return read;
  }

  bool read_metadata_entry(od::value& value, const JsonPath& path, ProfileMetadata& entry) {
    od::object object;
    return reader_.object(value, path, object) &&
           reader_.fields(object, path, kMetadataFields,
                          [&](std::size_t field, od::value& text, const JsonPath& at) {
                            return reader_.string(text, at, field == 0 ? entry.name : entry.value);
                          });
  }

  // See `read_metadata`.
  bool read_activities(od::value& value, const JsonPath& path,
                       std::vector<ProfileExchangeActivity>& activities) {
    activities_.clear();
    od::array array;
    const bool read =
        reader_.array(value, path, array) &&
        reader_.elements(array, path, [&](std::size_t, od::value& element, const JsonPath& at) {
          return read_activity(element, at, activities_.emplace_back());
        });
    activities.assign(activities_.begin(), activities_.end());
    return read;
  }

  bool read_activity(od::value& value, const JsonPath& path, ProfileExchangeActivity& activity) {
    od::object object;
    return reader_.object(value, path, object) &&
           reader_.fields(object, path, kActivityFields,
                          [&](std::size_t field, od::value& field_value, const JsonPath& at) {
                            switch (field) {
                              case 0:
                                return read_kind<ExchangeActivityKind, 3>(
                                    reader_, field_value, at, "activity kind", activity.kind);
                              case 1:
                                return reader_.number(field_value, at, activity.start_cycle);
                              default:
                                return reader_.number(field_value, at, activity.end_cycle);
                            }
                          });
  }

  InputText& input_;
  std::span<const Span> spans_;
  const detail::Skeleton* skeleton_;
  JsonReader reader_;
  od::parser top_parser_;
  od::parser tile_parser_;
  std::string scratch_;  // a piece that needs padding its text cannot give
  std::vector<ProfileMetadata> metadata_;
  std::vector<ProfileExchangeActivity> activities_;
  std::size_t next_span_ = 0;
};

}  // namespace

namespace detail {

std::expected<ProfileReport, Error> parse_report(InputText& input) {
  const std::string_view text = input.text();
  if (is_blank(text)) return std::unexpected(empty_input_error());
  if (auto error = early_error(input)) return std::unexpected(std::move(*error));
  const auto spans = outline(input, kOutline);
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
  auto text = InputText::read_stream(input);
  if (!text) return std::unexpected(text.error());
  return detail::parse_report(*text);
}

std::expected<ProfileReport, Error> read_report_file(const std::filesystem::path& path) {
  auto text = InputText::read_file(path);
  if (!text) return std::unexpected(text.error());
  auto report = detail::parse_report(*text);
  if (!report) return std::unexpected(detail::in_file(std::move(report.error()), path));
  return report;
}

}  // namespace ostrel_io

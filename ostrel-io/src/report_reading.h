// The fields of a profile report, read once for every form a report is read into: the top level
// and each tile are parsed here, with every strictness rule, and each tile's values handed to a
// sink that keeps them as records or as table rows. The outline cuts a report into one span per
// tile; a span is parsed on its own, where and when the caller chooses.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "input_text.h"
#include "json_quote.h"
#include "json_reading.h"
#include "ostrel_package/profile.h"
#include "structure_scan.h"

namespace ostrel_io::detail {

// Top level, tiles, tile, samples, sample, step, metadata or activities, entry.
inline constexpr OutlineRules kReportOutline{"a profile report", 8, "tiles"};

inline constexpr FieldNames<2> kReportFields{{"clock_hz", "tiles"}, 0b11};
inline constexpr FieldNames<2> kTileFields{{"physical_tile", "samples"}, 0b11};
inline constexpr FieldNames<3> kSampleFields{{"start_cycle", "end_cycle", "step"}, 0b111};
inline constexpr FieldNames<9> kStepFields{
    {"local_index", "phase", "epoch", "operation", "kind", "kernel", "metadata",
     "exchange_activities", "exchange_event_cycles"},
    1u << 4};
inline constexpr FieldNames<2> kMetadataFields{{"name", "value"}, 0};
inline constexpr FieldNames<3> kActivityFields{{"kind", "start_cycle", "end_cycle"}, 0};

/// The error for a document whose outline and parse disagree on where its tiles are: a fault of
/// this reader, reported rather than leaving tiles out.
inline constexpr std::string_view kTilesMisplaced =
    "the outline and the parse disagree on where the tiles are";

/// One metadata entry as read: views of the parser's unescaped text.
struct MetadataText {
  std::string_view name;
  std::string_view value;
};

/// One sample as read, every field left out at its record default. The texts view the parser's
/// buffer and the lists the reader's, until the next sample is read.
struct SampleFields {
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string_view operation;
  ostrel_package::ProfileStepKind kind = ostrel_package::ProfileStepKind::Exchange;
  std::string_view kernel;
  std::span<const MetadataText> metadata;
  std::span<const ostrel_package::ProfileExchangeActivity> activities;
  std::uint32_t exchange_event_cycles = 0;
};

/// What a tile's values go to, in document order: `begin_tile(expected_samples)`, then
/// `physical_tile(number)` and `sample(fields)` in the order the tile has them, then `end_tile()`
/// once the whole tile has been read. After a failure the sink's state does not matter.
template <class Sink>
concept TileSink = requires(Sink& sink, std::size_t count, std::uint32_t number,
                            const SampleFields& fields) {
  sink.begin_tile(count);
  sink.physical_tile(number);
  sink.sample(fields);
  sink.end_tile();
};

/// Reads the tiles of one document through `reader`; lists are gathered in buffers kept from
/// sample to sample, so that reading allocates nothing once they have grown.
class TileReader {
 public:
  explicit TileReader(JsonReader& reader) noexcept : reader_(reader) {}

  [[nodiscard]] JsonReader& reader() noexcept { return reader_; }

  /// Reads the tile `object` at `path`, which should hold about `expected_samples` samples.
  template <TileSink Sink>
  [[nodiscard]] bool read(od::object& object, const JsonPath& path, std::size_t expected_samples,
                          Sink& sink) {
    sink.begin_tile(expected_samples);
    const bool read = reader_.fields(
        object, path, kTileFields, [&](std::size_t field, od::value& value, const JsonPath& at) {
          if (field == 0) {
            std::uint32_t number = 0;
            if (!reader_.number(value, at, number)) return false;
            sink.physical_tile(number);
            return true;
          }
          od::array samples;
          return reader_.array(value, at, samples) &&
                 reader_.elements(samples, at,
                                  [&](std::size_t, od::value& element, const JsonPath& sample) {
                                    SampleFields fields;
                                    if (!read_sample(element, sample, fields)) return false;
                                    sink.sample(fields);
                                    return true;
                                  });
        });
    if (read) sink.end_tile();
    return read;
  }

  /// Parses the tile cut out of `input` as `span` with `parser`, as the tile at `path`; a piece
  /// that needs padding the text cannot give is copied into `scratch`.
  template <TileSink Sink>
  [[nodiscard]] bool read_span(od::parser& parser, const InputText& input, const Span& span,
                               const JsonPath& path, std::string& scratch, Sink& sink) {
    od::document document;
    od::object object;
    return reader_.open(parser, input.padded(span.begin, span.end, scratch), {.offset = span.begin},
                        path, document) &&
           reader_.root_object(document, path, object) &&
           read(object, path, span.inner_objects, sink) && reader_.at_end(document);
  }

 private:
  [[nodiscard]] bool read_sample(od::value& value, const JsonPath& path, SampleFields& sample);
  [[nodiscard]] bool read_step(od::value& value, const JsonPath& path, SampleFields& sample);
  [[nodiscard]] bool read_metadata(od::value& value, const JsonPath& path);
  [[nodiscard]] bool read_metadata_entry(od::value& value, const JsonPath& path,
                                         MetadataText& entry);
  [[nodiscard]] bool read_activities(od::value& value, const JsonPath& path);
  [[nodiscard]] bool read_activity(od::value& value, const JsonPath& path,
                                   ostrel_package::ProfileExchangeActivity& activity);

  JsonReader& reader_;
  std::vector<MetadataText> metadata_;
  std::vector<ostrel_package::ProfileExchangeActivity> activities_;
};

/// What the top level of a report goes to:
/// - `clock(hz)`;
/// - `begin_tiles()`, when the tiles array opens;
/// - `span(index, element, path)` for the placeholder of the `index`th span cut out of the text,
///   met as element `element` of the tiles, at `path`;
/// - `tile(object, element, path)` for a tile that was not cut out.
/// Each returns false once it has failed, leaving the error in the reader.
template <class Target>
concept ReportTarget = requires(Target& target, std::uint64_t hz, std::size_t index,
                                const JsonPath& path, od::object& object) {
  target.clock(hz);
  target.begin_tiles();
  { target.span(index, index, path) } -> std::same_as<bool>;
  { target.tile(object, index, path) } -> std::same_as<bool>;
};

/// Returns the bytes of the top level: the skeleton when the outline cut tiles out, else the
/// whole text, copied into `scratch` when its padding must be.
[[nodiscard]] inline simdjson::padded_string_view top_level_bytes(const InputText& input,
                                                                  const Skeleton* skeleton,
                                                                  std::string& scratch) {
  return skeleton != nullptr ? skeleton->padded() : input.padded(0, input.text().size(), scratch);
}

/// Reads the top level of a report from `document`, opened through `reader` on
/// `top_level_bytes`, whose tiles the outline cut out as `spans` (none when `skeleton` is null).
/// Returns false once reading failed, leaving the error in `reader`.
template <ReportTarget Target>
[[nodiscard]] bool read_top_level(JsonReader& reader, od::document& document,
                                  std::span<const Span> spans, const Skeleton* skeleton,
                                  Target& target) {
  const JsonPath top;
  od::object object;
  if (!reader.root_object(document, top, object)) return false;
  std::size_t next_span = 0;
  auto is_next_placeholder = [&](od::value& element) {
    if (skeleton == nullptr || next_span == spans.size()) return false;
    const char* at = nullptr;
    return element.current_location().get(at) == simdjson::SUCCESS &&
           at == skeleton->data() + skeleton->placeholder(next_span);
  };
  const bool read = reader.fields(
      object, top, kReportFields, [&](std::size_t field, od::value& value, const JsonPath& at) {
        if (field == 0) {
          std::uint64_t hz = 0;
          if (!reader.number(value, at, hz)) return false;
          target.clock(hz);
          return true;
        }
        od::array tiles;
        if (!reader.array(value, at, tiles)) return false;
        target.begin_tiles();
        return reader.elements(
            tiles, at, [&](std::size_t element, od::value& tile, const JsonPath& tile_path) {
              if (is_next_placeholder(tile)) return target.span(next_span++, element, tile_path);
              od::object tile_object;
              return reader.object(tile, tile_path, tile_object) &&
                     target.tile(tile_object, element, tile_path);
            });
      });
  if (!read || !reader.at_end(document)) return false;
  // Every tile the outline cut out must have been read in its place.
  if (next_span != spans.size()) return reader.content(top.field("tiles"), kTilesMisplaced);
  return true;
}

}  // namespace ostrel_io::detail

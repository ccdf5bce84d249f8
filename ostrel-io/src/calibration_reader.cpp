/*
 * Reads a calibration database from JSON and checks it as it goes. The three public readers, for
 * text, a stream and a file, share `parse_database`, which turns away blank or badly outlined
 * input before `DatabaseParser` walks the document. The parser's methods mirror the nesting of the
 * JSON and return false on a fault, leaving the error in the shared `reader_`; the callers only
 * pass the false upward until `parse` picks the error up. Each measurement is checked on its own
 * and against the one before it as soon as it is read.
 */
#include "ostrel_io/calibration_reader.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "input_text.h"
#include "json_quote.h"
#include "json_reading.h"
#include "structure_scan.h"

namespace ostrel_io {

namespace {

using detail::FieldNames;
using detail::InputText;
using detail::JsonPath;
using detail::JsonReader;
namespace od = detail::od;
using ostrel_profile::CalibrationDatabase;
using ostrel_profile::CalibrationKey;
using ostrel_profile::CalibrationMeasurement;

// Top level, measurements, measurement, key, dimensions.
constexpr detail::OutlineRules kOutline{"a calibration database", 5, ""};

// The position of a name here is the `field` number the switch in `read_document` receives, so the
// two must be changed together. The mask has one bit for each name.
constexpr FieldNames<5> kDatabaseFields{
    {"schema_version", "target", "build_id", "clock_hz", "measurements"}, 0b11111};
// Same order as the cases in `read_measurement`, where the last name falls to the default case.
constexpr FieldNames<6> kMeasurementFields{
    {"key", "samples", "minimum_cycles", "median_cycles", "p95_cycles", "maximum_cycles"},
    0b111111};
constexpr FieldNames<2> kKeyFields{{"kernel", "dimensions"}, 0b11};

constexpr std::uint32_t kSchemaVersion = 1;

// Holds the input by reference and the state of one walk, so it is made for a single document and
// must not outlive its input.
class DatabaseParser {
 public:
  explicit DatabaseParser(const InputText& input) noexcept : input_(input), reader_(input.text()) {}

  // A false from `read_document` means that `reader_` holds the error. The partly filled database
  // is then dropped, so a caller gets either a whole database or an error.
  std::expected<CalibrationDatabase, Error> parse() {
    CalibrationDatabase database;
    if (!read_document(database)) return std::unexpected(reader_.take_error());
    return database;
  }

 private:
  bool read_document(CalibrationDatabase& database) {
    const JsonPath top;
    // The parser and the scratch string live as long as the walk, because an on-demand document
    // goes back to its parser and its input bytes whenever a value is read.
    od::parser parser;
    od::document document;
    od::object object;
    std::string scratch;
    if (!reader_.open(parser, input_.padded(0, input_.text().size(), scratch), {}, top, document) ||
        !reader_.root_object(document, top, object)) {
      return false;
    }
    const bool read = reader_.fields(
        object, top, kDatabaseFields, [&](std::size_t field, od::value& value, const JsonPath& at) {
          switch (field) {
            case 0:
              if (!reader_.number(value, at, database.schema_version)) return false;
              // Any other number is refused as soon as this field is read, with the path of the
              // field in the error.
              if (database.schema_version == kSchemaVersion) return true;
              return reader_.content(at, std::to_string(database.schema_version) +
                                             " is not a version this reader knows; it reads " +
                                             std::to_string(kSchemaVersion));
            case 1:
              return reader_.string(value, at, database.target);
            case 2:
              return reader_.string(value, at, database.build_id);
            case 3:
              return reader_.number(value, at, database.clock_hz);
            default:
              return read_measurements(value, at, database.measurements);
          }
        });
    // The end of the document is looked at only when the fields were read without a fault, so an
    // earlier error is the one reported.
    return read && reader_.at_end(document);
  }

  bool read_measurements(od::value& value, const JsonPath& path,
                         std::vector<CalibrationMeasurement>& measurements) {
    od::array array;
    return reader_.array(value, path, array) &&
           reader_.elements(
               array, path, [&](std::size_t index, od::value& element, const JsonPath& at) {
                 // This reference holds for one element only, since the next `emplace_back` may
                 // move the vector's storage. The previous measurement is therefore looked up by
                 // index below.
                 CalibrationMeasurement& measurement = measurements.emplace_back();
                 od::object object;
                 if (!reader_.object(element, at, object) ||
                     !read_measurement(object, at, measurement)) {
                   return false;
                 }
                 // The measurement's own values are checked before its order, and the first one
                 // has no predecessor to compare with. Strict order between neighbours also rules
                 // out equal keys anywhere in the list.
                 return check_measurement(measurement, at) &&
                        (index == 0 || check_order(measurements[index - 1].key, measurement.key, at,
                                                   path.element(index - 1)));
               });
  }

  bool read_measurement(od::object& object, const JsonPath& path,
                        CalibrationMeasurement& measurement) {
    return reader_.fields(object, path, kMeasurementFields,
                          [&](std::size_t field, od::value& value, const JsonPath& at) {
                            switch (field) {
                              case 0:
                                return read_key(value, at, measurement.key);
                              case 1:
                                return reader_.number(value, at, measurement.samples);
                              case 2:
                                return reader_.number(value, at, measurement.minimum_cycles);
                              case 3:
                                return reader_.number(value, at, measurement.median_cycles);
                              case 4:
                                return reader_.number(value, at, measurement.p95_cycles);
                              default:
                                return reader_.number(value, at, measurement.maximum_cycles);
                            }
                          });
  }

  bool read_key(od::value& value, const JsonPath& path, CalibrationKey& key) {
    od::object object;
    return reader_.object(value, path, object) &&
           reader_.fields(object, path, kKeyFields,
                          [&](std::size_t field, od::value& field_value, const JsonPath& at) {
                            // There are just two names in `kKeyFields`, so any field but the first
                            // is the dimensions.
                            return field == 0 ? reader_.string(field_value, at, key.kernel)
                                              : read_dimensions(field_value, at, key.dimensions);
                          });
  }

  // Dimensions are an object whose field names are the data: any name, each once.
  bool read_dimensions(od::value& value, const JsonPath& path,
                       std::map<std::string, std::string>& dimensions) {
    od::object object;
    if (!reader_.object(value, path, object)) return false;
    for (auto result : object) {
      od::field field;
      // On-demand iteration finds syntax errors while it advances, so each step can yield an error
      // in place of a field.
      if (const auto error = std::move(result).get(field); error != simdjson::SUCCESS) {
        return reader_.syntax(error);
      }
      std::string_view name;
      if (const auto error = field.unescaped_key().get(name); error != simdjson::SUCCESS) {
        return reader_.syntax(error);
      }
      std::string owned_name(name);
      const JsonPath at = path.field(owned_name);
      std::string text;
      if (!reader_.string(field.value(), at, text)) return false;
      if (!dimensions.emplace(std::move(owned_name), std::move(text)).second) {
        // Quotes `name` and not `owned_name`, which may have been moved from by the `emplace`
        // above.
        return reader_.content(path, "duplicate field " + detail::json_quoted(name));
      }
    }
    return true;
  }

  // Runs on a completely read measurement and reports the first rule broken: a named kernel, at
  // least one sample, then cycle figures that do not fall.
  bool check_measurement(const CalibrationMeasurement& measurement, const JsonPath& path) {
    if (measurement.key.kernel.empty()) {
      const JsonPath key = path.field("key");
      return reader_.content(key.field("kernel"), "empty; every measurement names a kernel");
    }
    if (measurement.samples == 0) {
      return reader_.content(path.field("samples"), "0; a measurement counts at least one sample");
    }
    const std::pair<std::string_view, std::uint32_t> ascending[] = {
        {"minimum_cycles", measurement.minimum_cycles},
        {"median_cycles", measurement.median_cycles},
        {"p95_cycles", measurement.p95_cycles},
        {"maximum_cycles", measurement.maximum_cycles}};
    // Equal neighbours pass, so a measurement of one sample with four equal figures is fine.
    // Figures of 10, 20, 15 and 30 fail at `i` = 2 with "median_cycles 20 is above p95_cycles 15".
    for (std::size_t i = 1; i < std::size(ascending); ++i) {
      if (ascending[i - 1].second > ascending[i].second) {
        return reader_.content(path, std::string(ascending[i - 1].first) + " " +
                                         std::to_string(ascending[i - 1].second) + " is above " +
                                         std::string(ascending[i].first) + " " +
                                         std::to_string(ascending[i].second));
      }
    }
    return true;
  }

  // Takes the neighbouring keys and accepts only `before < key`. For kernels a, c and b, the third
  // key is refused as one that precedes the key of the second; a repeated key is reported as
  // equal.
  bool check_order(const CalibrationKey& before, const CalibrationKey& key, const JsonPath& path,
                   const JsonPath& previous) {
    if (before < key) return true;
    return reader_.content(path.field("key"), std::string(before == key ? "equals" : "precedes") +
                                                  " the key of " + previous.text() +
                                                  "; measurements are strictly ascending by key");
  }

  const InputText& input_;
  JsonReader reader_;
};

// The checks on the whole text come first and each returns its own error, so the parser starts
// only on input that is not blank and has passed `early_error` and the outline rules.
std::expected<CalibrationDatabase, Error> parse_database(const InputText& input) {
  const std::string_view text = input.text();
  if (detail::is_blank(text)) return std::unexpected(detail::empty_input_error());
  if (auto error = detail::early_error(input)) return std::unexpected(std::move(*error));
  if (const auto outline = detail::outline(text, kOutline); !outline) {
    return std::unexpected(outline.error());
  }
  return DatabaseParser(input).parse();
}

}  // namespace

// The text is borrowed, so `json` has to stay valid until the call returns.
std::expected<CalibrationDatabase, Error> read_calibration_database(std::string_view json) {
  return parse_database(InputText::borrow(json));
}

// Hands `parse_database` to the shared stream helper, so a stream goes through the same checks as
// text in memory.
std::expected<CalibrationDatabase, Error> read_calibration_database(std::istream& input) {
  return detail::parse_stream(input, parse_database);
}

std::expected<CalibrationDatabase, Error> read_calibration_database_file(
    const std::filesystem::path& path) {
  return detail::parse_file(path, parse_database);
}

}  // namespace ostrel_io

/*
 * Turns the JSON of one cycle sample into a `SampleFields`, descending from the sample to its step
 * and from there to the step's metadata and exchange activities. Each level opens its value as an
 * object or array, then has `reader_` walk the fields or elements and call back with a position
 * that picks the target. A false result from a level stops those above it, so the first failure
 * ends the sample. The two lists are gathered in `metadata_` and `activities_`, which belong to
 * the reader and are refilled for each step that has them.
 */
#include "report_reading.h"

#include "text_index.h"

namespace ostrel_io::detail {

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileExchangeActivity;
using ostrel_package::ProfileStepKind;

// Reads one of the kind texts that `kind_name` gives the `count` values of `Kind`.
template <class Kind, std::size_t count>
bool read_kind(JsonReader& reader, od::value& value, const JsonPath& path, std::string_view what,
               Kind& out) {
  // Tries the values 0 to `count` - 1 in turn, so the enumerators of `Kind` must run from 0
  // without gaps and `count` must cover them all: a kind beyond it would be refused as unknown.
  // `out` is written only on a match.
  std::string_view text;
  if (!reader.text(value, path, text)) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto kind = static_cast<Kind>(i);
    if (ostrel_table::detail::same_text(ostrel_package::kind_name(kind), text)) {
      out = kind;
      return true;
    }
  }
  // The list of accepted texts is built only once no kind has matched. The last one is joined with
  // " or " and the earlier ones with a comma: for three kinds, i = 1 adds ", " and i = 2 adds " or
  // ", giving "a", "b" or "c".
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) expected += i + 1 == count ? " or " : ", ";
    expected += json_quoted(ostrel_package::kind_name(static_cast<Kind>(i)));
  }
  return reader.content(
      path, "unknown " + std::string(what) + " " + json_quoted(text) + "; expected " + expected);
}

}  // namespace

// The case numbers are positions in `kSampleFields`, so that table and this switch must change
// together; a position past 1 is taken as the step.
bool TileReader::read_sample(od::value& value, const JsonPath& path, SampleFields& sample) {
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
                              return read_step(field_value, at, sample);
                          }
                        });
}

// As in `read_sample`, the cases follow the order of the field table, here `kStepFields`, and a
// position past 7 lands in `exchange_event_cycles`.
bool TileReader::read_step(od::value& value, const JsonPath& path, SampleFields& sample) {
  od::object object;
  return reader_.object(value, path, object) &&
         reader_.fields(object, path, kStepFields,
                        [&](std::size_t field, od::value& field_value, const JsonPath& at) {
                          switch (field) {
                            case 0:
                              return reader_.number(field_value, at, sample.local_index);
                            case 1:
                              return reader_.number(field_value, at, sample.phase);
                            case 2:
                              return reader_.number(field_value, at, sample.epoch);
                            case 3:
                              return reader_.text(field_value, at, sample.operation);
                            case 4:
                              return read_kind<ProfileStepKind, 4>(reader_, field_value, at,
                                                                   "step kind", sample.kind);
                            case 5:
                              return reader_.text(field_value, at, sample.kernel);
                            case 6:
                              if (!read_metadata(field_value, at)) return false;
                              // Assigned only after the whole array has been read, so a failure
                              // partway leaves `sample.metadata` as it was.
                              sample.metadata = metadata_;
                              return true;
                            case 7:
                              if (!read_activities(field_value, at)) return false;
                              sample.activities = activities_;
                              return true;
                            default:
                              return reader_.number(field_value, at, sample.exchange_event_cycles);
                          }
                        });
}

bool TileReader::read_metadata(od::value& value, const JsonPath& path) {
  // Without this, the entries of the step read before would be carried into this one; an empty
  // array so gives an empty list.
  metadata_.clear();
  od::array array;
  return reader_.array(value, path, array) &&
         reader_.elements(array, path, [&](std::size_t, od::value& element, const JsonPath& at) {
           // The entry is appended first and filled in place, so a failed read leaves a partial
           // one at the end, which the next call clears.
           return read_metadata_entry(element, at, metadata_.emplace_back());
         });
}

bool TileReader::read_metadata_entry(od::value& value, const JsonPath& path, MetadataText& entry) {
  od::object object;
  return reader_.object(value, path, object) &&
         reader_.fields(object, path, kMetadataFields,
                        [&](std::size_t field, od::value& text, const JsonPath& at) {
                          // Position 0 is the name and any other the value, which fits a table of
                          // two fields only.
                          return reader_.text(text, at, field == 0 ? entry.name : entry.value);
                        });
}

bool TileReader::read_activities(od::value& value, const JsonPath& path) {
  // Follows the same pattern as `read_metadata`, with `activities_` as the list that is cleared
  // and refilled.
  activities_.clear();
  od::array array;
  return reader_.array(value, path, array) &&
         reader_.elements(array, path, [&](std::size_t, od::value& element, const JsonPath& at) {
           return read_activity(element, at, activities_.emplace_back());
         });
}

bool TileReader::read_activity(od::value& value, const JsonPath& path,
                               ProfileExchangeActivity& activity) {
  od::object object;
  return reader_.object(value, path, object) &&
         reader_.fields(object, path, kActivityFields,
                        [&](std::size_t field, od::value& field_value, const JsonPath& at) {
                          switch (field) {
                            case 0:
                              // The 3 is the number of activity kinds tried and must grow with the
                              // enumeration.
                              return read_kind<ExchangeActivityKind, 3>(
                                  reader_, field_value, at, "activity kind", activity.kind);
                            case 1:
                              return reader_.number(field_value, at, activity.start_cycle);
                            default:
                              return reader_.number(field_value, at, activity.end_cycle);
                          }
                        });
}

}  // namespace ostrel_io::detail

// ostrel._core: the compiled part of the Python package. Tables, their columns as numpy arrays,
// queries, role totals, calibration and timeline bars, each handed to Python as arrays and
// plain objects that the package's Python files turn into DataFrames. Long work releases the GIL.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel_io/calibration_reader.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/calibration.h"
#include "ostrel_profile/calibration_partial.h"
#include "ostrel_profile/fleet_query.h"
#include "ostrel_profile/query.h"
#include "ostrel_profile/role_groups.h"
#include "ostrel_profile/sample_selection.h"
#include "ostrel_profile/timeline.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "output.h"
#include "parallel_query.h"
#include "profile_file.h"
#include "sample_columns.h"
#include "timeline_bars.h"

namespace py = pybind11;

namespace ostrel_python {

namespace {

using ostrel_profile::CalibrationDatabase;
using ostrel_profile::GroupBy;
using ostrel_profile::Query;
using ostrel_profile::RoleGroup;
using ostrel_profile::SampleGroup;
using ostrel_profile::SampleOrder;
using ostrel_profile::SortBy;
using ostrel_table::ProfileTable;

// An input refused for what it holds: ostrel.Error in Python, a ValueError.
class Refusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that could not be read or written: OSError in Python.
class FileFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sorts a library error by its kind: `Io` leaves as FileFailure, every other kind as Refusal, so
// Python sees OSError for a file that cannot be read and ostrel.Error for one whose content is
// refused. It never returns, so a caller may dereference its `std::expected` right after `if (!x)
// raise(x.error());`.
[[noreturn]] void raise(const ostrel_io::Error& error) {
  if (error.kind == ostrel_io::ErrorKind::Io) throw FileFailure(error.message);
  throw Refusal(error.message);
}

// Texts read from files are UTF-8; anything else (a table made in code) comes through
// byte for byte as surrogates, so that distinct texts stay distinct.
py::str text(std::string_view bytes) {
  // Needs the GIL, as it makes a Python object. A byte that is not UTF-8, say 0xFF, becomes the
  // lone surrogate U+DCFF; encoding with "surrogateescape" again gives 0xFF back.
  PyObject* object =
      PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogateescape");
  // A null result means that Python has an error pending; `error_already_set` picks it up and
  // carries it through the C++ frames.
  if (object == nullptr) throw py::error_already_set();
  // The decoder returns a new reference, so it is stolen; borrowing it would add a second one that
  // nobody gives back.
  return py::reinterpret_steal<py::str>(object);
}

// A read-only array over a column of `table`, kept alive by `owner`, the Python table.
template <typename T>
py::array column_view(std::span<const T> column, py::handle owner) {
  // An empty span may hold a null pointer, so an empty column gets an array of its own, with no
  // tie to `owner`.
  if (column.empty()) return py::array_t<T>(0);
  // Giving `owner` as the base makes pybind11 point the array at the column's own memory; without
  // a base it would copy. The array holds a reference to the base, so the table lives as long as
  // any view of it does, even after Python has dropped its own name for the table.
  py::array_t<T> array({static_cast<py::ssize_t>(column.size())}, {sizeof(T)}, column.data(),
                       owner);
  // pybind11 makes an array over a base that is not itself an array writable, although the pointer
  // given here is const. Clearing the flag keeps Python from changing a table that the library
  // treats as fixed.
  array.attr("setflags")(py::arg("write") = false);
  return array;
}

// Returns an array whose elements are not initialised: the caller must write all `size` of them
// before Python sees it. Allocating goes through numpy and so needs the GIL.
template <typename T>
py::array_t<T> new_array(std::uint64_t size) {
  return py::array_t<T>(static_cast<py::ssize_t>(size));
}

// Gives library code plain memory to write to. Take the span while the GIL is held and keep the
// array in a local variable: the span owns nothing, but it can then be filled with the GIL
// released.
template <typename T>
std::span<T> span_of(py::array_t<T>& array) {
  return {array.mutable_data(), static_cast<std::size_t>(array.size())};
}

// A numpy column of one field of each record.
template <typename T, typename Record, typename Field>
py::array_t<T> field_column(const std::vector<Record>& records, Field field) {
  // `T` is the type of the column and need not be that of the field: the cast below narrows
  // without a check, so `T` must be wide enough for every value the field can have. With no
  // records the array has length zero and `out` is never written through.
  auto array = new_array<T>(records.size());
  T* out = array.mutable_data();
  for (const Record& record : records) *out++ = static_cast<T>(field(record));
  return array;
}

// A query group's dimensions are typed as the command's JSON has them, the numbers of phases,
// epochs and tiles as ints; a calibration key's are metadata, texts under any name.
enum class Dimensions : std::uint8_t { OfGroup, OfCalibration };

// Builds the dict in the order of the map, which is sorted by name, so equal dimensions give dicts
// with the same order of keys.
py::dict dimensions_dict(const std::map<std::string, std::string>& dimensions, Dimensions of) {
  py::dict dict;
  for (const auto& [name, value] : dimensions) {
    // The number function is asked for query groups only. A calibration dimension with the value
    // "3" therefore stays the text "3" whatever its name is, while a group's dimension becomes an
    // int if the function returns a number for it and stays a text otherwise.
    const auto number =
        of == Dimensions::OfGroup ? ostrel_io::group_dimension_number(name, value) : std::nullopt;
    if (number) {
      dict[text(name)] = *number;
    } else {
      dict[text(name)] = text(value);
    }
  }
  return dict;
}

// Call this before handing out ids as signed 32-bit codes. The limit is 2,147,483,647 texts; ids
// count from 0, so the largest is then 2,147,483,646, which fits, and the negative values stay
// free for -1, the code for "no value".
void check_ids_fit(const ProfileTable& table) {
  if (table.text_count() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw Refusal("the profile holds more texts than a categorical column can code");
  }
}

// Turns a finished report into nested dicts: scalars on top, then "groups" and "samples" as
// columns of equal length in which place i is the same group or sample throughout. Numbers become
// numpy arrays, texts and dimensions Python lists. It makes Python objects all the way, so callers
// must have taken the GIL back. `fleet_query_columns` uses it too and adds keys to the dict
// returned.
py::dict query_result(const ostrel_profile::QueryReport& report) {
  py::dict result;
  result["clock_hz"] = report.clock_hz;
  result["tile_count"] = report.tile_count;
  result["sample_count"] = report.sample_count;
  result["matched_sample_count"] = report.matched_sample_count;
  result["profile_span_cycles"] = report.profile_span_cycles;
  result["profile_span_ms"] = report.profile_span_ms;
  // None stands for a query without an offset, which keeps it apart from offset 0. The cast to
  // `py::object` gives both branches of the conditional a common type.
  result["at_offset"] = report.at_offset ? py::object(py::int_(*report.at_offset)) : py::none();

  using ostrel_profile::GroupSummary;
  const auto& groups = report.groups;
  py::list names;
  py::list dimensions;
  // Texts and dimensions cannot be numpy columns of numbers, so they are gathered in one pass
  // here; the numeric columns below each walk `groups` again in the same order.
  for (const GroupSummary& group : groups) {
    names.append(text(group.name));
    dimensions.append(dimensions_dict(group.dimensions, Dimensions::OfGroup));
  }
  py::dict group_columns;
  group_columns["name"] = names;
  group_columns["dimensions"] = dimensions;
  group_columns["sample_count"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.sample_count; });
  group_columns["tile_count"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.tile_count; });
  group_columns["phase_count"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.phase_count; });
  group_columns["phase_cycles"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.phase_cycles; });
  group_columns["phase_ms"] =
      field_column<double>(groups, [](const GroupSummary& g) { return g.phase_ms; });
  group_columns["work_cycles"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.work_cycles; });
  group_columns["average_active_tiles"] =
      field_column<double>(groups, [](const GroupSummary& g) { return g.average_active_tiles; });
  group_columns["mean_cycles"] =
      field_column<double>(groups, [](const GroupSummary& g) { return g.mean_cycles; });
  group_columns["p50_cycles"] =
      field_column<std::uint32_t>(groups, [](const GroupSummary& g) { return g.p50_cycles; });
  group_columns["p95_cycles"] =
      field_column<std::uint32_t>(groups, [](const GroupSummary& g) { return g.p95_cycles; });
  group_columns["maximum_cycles"] =
      field_column<std::uint32_t>(groups, [](const GroupSummary& g) { return g.maximum_cycles; });
  group_columns["first_offset"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.first_offset; });
  group_columns["last_offset"] =
      field_column<std::uint64_t>(groups, [](const GroupSummary& g) { return g.last_offset; });
  // Kept under a key of its own because names such as "sample_count" and "tile_count" stand on
  // both levels, once for the profile and once per group.
  result["groups"] = group_columns;

  using ostrel_profile::SampleRecord;
  const auto& samples = report.samples;
  py::list kinds;
  py::list operations;
  py::list kernels;
  py::list metadata;
  for (const SampleRecord& sample : samples) {
    kinds.append(text(sample.kind));
    operations.append(text(sample.operation));
    kernels.append(text(sample.kernel));
    // A list of name and value pairs instead of one dict keyed by name: a sample with the entries
    // (a, 1) and (a, 2) keeps both, in order, where a dict would keep only the second.
    py::list entries;
    for (const auto& entry : sample.metadata) {
      py::dict pair;
      pair["name"] = text(entry.name);
      pair["value"] = text(entry.value);
      entries.append(pair);
    }
    metadata.append(entries);
  }
  py::dict sample_columns;
  sample_columns["physical_tile"] =
      field_column<std::uint32_t>(samples, [](const SampleRecord& s) { return s.physical_tile; });
  sample_columns["offset"] =
      field_column<std::uint64_t>(samples, [](const SampleRecord& s) { return s.offset; });
  sample_columns["duration"] =
      field_column<std::uint32_t>(samples, [](const SampleRecord& s) { return s.duration; });
  sample_columns["phase"] =
      field_column<std::uint32_t>(samples, [](const SampleRecord& s) { return s.phase; });
  sample_columns["epoch"] =
      field_column<std::uint32_t>(samples, [](const SampleRecord& s) { return s.epoch; });
  sample_columns["kind"] = kinds;
  sample_columns["operation"] = operations;
  sample_columns["kernel"] = kernels;
  sample_columns["metadata"] = metadata;
  result["samples"] = sample_columns;
  return result;
}

// The columns of role totals, each a function of one group, in the order the frame shows them.
struct RoleField {
  // Points at a string literal, which lives as long as the program, so the table below owns
  // nothing.
  const char* name;
  // A plain function pointer, so only lambdas without captures fit; this is what lets the table be
  // `constexpr`.
  std::uint64_t (*value)(const RoleGroup&);
};

// Called anew for each of the four exclusive columns, so that every entry of the table below stays
// a function of the group alone and no intermediate result has to be kept between columns.
ostrel_profile::ExclusiveRoleCycles exclusive(const RoleGroup& group) {
  return ostrel_profile::exclusive_role_cycles(group.cycles, group.window_cycles);
}

// The one place that names the role columns: `roles_result` and `role_totals_dict` both loop over
// it, so an entry added here shows up in the groups and in the total alike. The group's name is
// set apart by both, since the entries yield numbers only.
constexpr RoleField kRoleFields[] = {
    {"sample_count", [](const RoleGroup& g) { return g.sample_count; }},
    {"window_cycles", [](const RoleGroup& g) { return g.window_cycles; }},
    {"send", [](const RoleGroup& g) { return g.cycles.send(); }},
    {"receive", [](const RoleGroup& g) { return g.cycles.receive(); }},
    {"simultaneous", [](const RoleGroup& g) { return g.cycles.simultaneous(); }},
    {"partner_busy", [](const RoleGroup& g) { return g.cycles.partner_busy(); }},
    {"idle", [](const RoleGroup& g) { return g.cycles.idle(); }},
    {"send_only", [](const RoleGroup& g) { return exclusive(g).send_only; }},
    {"receive_only", [](const RoleGroup& g) { return exclusive(g).receive_only; }},
    {"send_and_receive", [](const RoleGroup& g) { return exclusive(g).send_and_receive; }},
    {"partner_busy_only", [](const RoleGroup& g) { return exclusive(g).partner_busy_only; }},
};

// Gives one group as single values under the same keys that `roles_result` uses for its columns,
// so the total can be laid beside the groups as one more row.
py::dict role_totals_dict(const RoleGroup& totals) {
  py::dict dict;
  dict["name"] = text(totals.name);
  for (const RoleField& field : kRoleFields) dict[field.name] = field.value(totals);
  return dict;
}

py::dict roles_result(const ostrel_profile::RoleGroups& roles) {
  const auto& groups = roles.groups;
  py::list names;
  for (const RoleGroup& group : groups) names.append(text(group.name));
  py::dict columns;
  columns["name"] = names;
  for (const RoleField& field : kRoleFields) {
    // The function pointer serves directly as the `field` argument. It returns 64-bit values and
    // the column has 64 bits, so nothing is narrowed.
    columns[field.name] = field_column<std::uint64_t>(groups, field.value);
  }
  py::dict result;
  result["groups"] = columns;
  result["total"] = role_totals_dict(roles.total);
  return result;
}

// Bound below as the method `columns` of the database. It copies: the lists and arrays stay valid
// after the database is gone.
py::dict calibration_columns(const CalibrationDatabase& database) {
  using ostrel_profile::CalibrationMeasurement;
  const auto& measurements = database.measurements;
  py::list kernels;
  py::list dimensions;
  for (const CalibrationMeasurement& measurement : measurements) {
    kernels.append(text(measurement.key.kernel));
    // Metadata may use any name, including one that a query group would read as a number, so the
    // values are kept as texts here.
    dimensions.append(dimensions_dict(measurement.key.dimensions, Dimensions::OfCalibration));
  }
  py::dict columns;
  columns["kernel"] = kernels;
  columns["dimensions"] = dimensions;
  columns["samples"] = field_column<std::uint64_t>(
      measurements, [](const CalibrationMeasurement& m) { return m.samples; });
  columns["minimum_cycles"] = field_column<std::uint32_t>(
      measurements, [](const CalibrationMeasurement& m) { return m.minimum_cycles; });
  columns["median_cycles"] = field_column<std::uint32_t>(
      measurements, [](const CalibrationMeasurement& m) { return m.median_cycles; });
  columns["p95_cycles"] = field_column<std::uint32_t>(
      measurements, [](const CalibrationMeasurement& m) { return m.p95_cycles; });
  columns["maximum_cycles"] = field_column<std::uint32_t>(
      measurements, [](const CalibrationMeasurement& m) { return m.maximum_cycles; });
  return columns;
}

// Writes through the command's writer, so that a file is replaced whole or not at all.
template <typename Write>
void write_file(const std::string& path, Write&& write) {
  // Declared outside the inner block so that the result is still there once the GIL has been taken
  // back.
  std::expected<void, std::string> written;
  {
    // From here to the end of the block `write` runs without the GIL, so it may touch C++ data
    // only and must not make or read Python objects.
    py::gil_scoped_release release;
    written = ostrel_cli::write_output(path, [&](std::ostream& out) {
      // The callback given to the writer returns nothing, so throwing is its only way to report
      // that `write` failed; returning as usual would look like a complete file.
      const std::expected<void, ostrel_io::Error> done = write(out);
      if (!done) throw std::runtime_error(done.error().message);
    });
  }
  if (!written) throw FileFailure(written.error());
}

// Runs before the other bind functions because they take Query, Kind's fellow enums or both.
// pybind11 writes a function's signature when it is defined, and a type registered by then appears
// under its Python name.
void bind_query(py::module_& m) {
  py::enum_<ostrel_package::ProfileStepKind>(m, "Kind")
      .value("exchange", ostrel_package::ProfileStepKind::Exchange)
      .value("compute", ostrel_package::ProfileStepKind::Compute)
      .value("synchronization", ostrel_package::ProfileStepKind::Synchronization)
      .value("idle", ostrel_package::ProfileStepKind::Idle);
  // pybind11 converts neither texts nor ints to these enums: a Query field takes `GroupBy.kernel`,
  // not "kernel". Turning a user's text into a member is therefore up to the Python side. The same
  // holds for the enums around this one.
  py::enum_<GroupBy>(m, "GroupBy")
      .value("kind", GroupBy::Kind)
      .value("kernel", GroupBy::Kernel)
      .value("operation", GroupBy::Operation)
      .value("phase", GroupBy::Phase)
      .value("tile", GroupBy::Tile)
      .value("metadata", GroupBy::Metadata);
  py::enum_<SortBy>(m, "SortBy")
      .value("phase_cycles", SortBy::PhaseCycles)
      .value("work_cycles", SortBy::WorkCycles)
      .value("maximum_cycles", SortBy::MaximumCycles)
      .value("samples", SortBy::Samples)
      .value("name", SortBy::Name);
  // This enum and the next are arguments of `select_samples`, not fields of Query: they choose
  // which of the matched samples are returned, not which samples match.
  py::enum_<SampleOrder>(m, "SampleOrder")
      .value("duration", SampleOrder::Duration)
      .value("offset", SampleOrder::Offset);
  py::enum_<SampleGroup>(m, "SampleGroup")
      .value("tile", SampleGroup::Tile)
      .value("kernel", SampleGroup::Kernel)
      .value("phase", SampleGroup::Phase);

  // Python makes a default Query and then assigns the fields it needs, so whatever is left alone
  // keeps the library's default. The analysis functions read the object in place with the GIL
  // released; leave it unchanged until the call has returned.
  py::class_<Query>(m, "Query", "The parameters of one query, as the library takes them.")
      .def(py::init<>())
      .def_readwrite("group_by", &Query::group_by)
      .def_readwrite("sort_by", &Query::sort_by)
      .def_readwrite("kind", &Query::kind)
      .def_readwrite("kernel", &Query::kernel)
      .def_readwrite("operation_contains", &Query::operation_contains)
      .def_readwrite("tiles", &Query::tiles)
      .def_readwrite("phases", &Query::phases)
      .def_property(
          "metadata",
          [](const Query& query) {
            // Builds a fresh list of (name, value) pairs on each read. Appending to that list in
            // Python changes the copy only; to add a filter, assign a whole new list to
            // `metadata`. A filter without a value reads as None, which differs from the empty
            // text.
            std::vector<std::pair<std::string, std::optional<std::string>>> filters;
            filters.reserve(query.metadata.size());
            for (const auto& filter : query.metadata)
              filters.emplace_back(filter.name, filter.value);
            return filters;
          },
          [](Query& query,
             const std::vector<std::pair<std::string, std::optional<std::string>>>& filters) {
            // Assigning replaces the filters set earlier, so the old ones go first. `filters` is
            // already a C++ copy of the Python list, so assigning a list read from the same query
            // works as well.
            query.metadata.clear();
            for (const auto& [name, value] : filters) query.metadata.push_back({name, value});
          })
      .def_readwrite("metadata_key", &Query::metadata_key)
      .def_readwrite("at_offset", &Query::at_offset)
      .def_property(
          "window",
          [](const Query& query) -> std::optional<std::pair<std::uint64_t, std::uint64_t>> {
            // Shown to Python as None or a tuple (from, to), so the C++ window type needs no
            // binding of its own.
            if (!query.window) return std::nullopt;
            return std::pair{query.window->from, query.window->to};
          },
          [](Query& query, const std::optional<std::pair<std::uint64_t, std::uint64_t>>& window) {
            if (window) {
              // The pair (100, 250) becomes `from` = 100 and `to` = 250.
              query.window = ostrel_profile::CycleWindow{window->first, window->second};
            } else {
              // Assigning None removes a window set before.
              query.window.reset();
            }
          })
      .def_readwrite("shared_clock", &Query::shared_clock)
      .def_readwrite("limit", &Query::limit)
      .def_readwrite("sample_limit", &Query::sample_limit);
}

// No constructor is bound, so Python gets its tables from `load` and `generate`. Together with
// read-only properties and views this keeps a table fixed once made, which is what allows the
// methods below to read it with the GIL released.
void bind_table(py::module_& m) {
  py::class_<ProfileTable>(m, "Table", "A profile as columns; never changes once made.")
      .def_property_readonly("clock_hz", &ProfileTable::clock_hz)
      .def_property_readonly("tile_count", &ProfileTable::tile_count)
      .def_property_readonly("sample_count", &ProfileTable::sample_count)
      .def_property_readonly("text_count", &ProfileTable::text_count)
      .def(
          "columns",
          [](const py::object& self) {
            // The method takes the Python object and not the C++ reference, because every view
            // needs that object as its owner. The cast to a const reference copies nothing; the
            // views point into this very table.
            const auto& columns = self.cast<const ProfileTable&>().columns();
            py::dict views;
            views["tile_physical"] = column_view(columns.tile_physical, self);
            views["tile_sample_begin"] = column_view(columns.tile_sample_begin, self);
            views["start_cycle"] = column_view(columns.start_cycle, self);
            views["end_cycle"] = column_view(columns.end_cycle, self);
            views["kind"] = column_view(columns.kind, self);
            views["phase"] = column_view(columns.phase, self);
            views["epoch"] = column_view(columns.epoch, self);
            views["local_index"] = column_view(columns.local_index, self);
            views["kernel"] = column_view(columns.kernel, self);
            views["operation"] = column_view(columns.operation, self);
            views["exchange_event_cycles"] = column_view(columns.exchange_event_cycles, self);
            views["metadata_list"] = column_view(columns.metadata_list, self);
            return views;
          },
          "Returns the per-tile and per-sample columns as read-only arrays over the table.")
      .def(
          "texts",
          [](const ProfileTable& table) {
            // Checked first, before a list of that size is built. With the count within 31 bits
            // the cast of `id` below cannot cut anything off either.
            check_ids_fit(table);
            py::list texts;
            // Ids are walked from 0 upwards without a gap, so a text's place in the list is its id
            // and the list can serve as the categories for id columns.
            for (std::size_t id = 0; id < table.text_count(); ++id) {
              texts.append(text(table.text(static_cast<ostrel_table::TextId>(id))));
            }
            return texts;
          },
          "Returns the string pool: text i is the text of id i.")
      .def(
          "text_id",
          [](const ProfileTable& table, std::string_view wanted) -> std::optional<std::uint32_t> {
            // An absent text gives None. Id 0 is a valid answer, so Python callers have to test
            // with `is None` and not by truth.
            return table.find_text(wanted);
          },
          "Returns the id of a text, or None when the pool does not hold it.")
      .def(
          "placements",
          [](const ProfileTable& table, bool shared_clock) {
            // Both arrays and their spans are made while the GIL is held; the long part then
            // writes through the spans alone. No other Python thread can see the arrays yet, as
            // they are handed out only by the return.
            auto offsets = new_array<std::uint64_t>(table.sample_count());
            auto durations = new_array<std::uint32_t>(table.sample_count());
            auto offset_span = span_of(offsets);
            auto duration_span = span_of(durations);
            {
              py::gil_scoped_release release;
              place_samples(table, shared_clock, offset_span, duration_span);
            }
            return py::make_tuple(offsets, durations);
          },
          py::arg("shared_clock"), "Returns (offset, duration) of every sample on the common axis.")
      .def(
          "metadata_values",
          [](const ProfileTable& table, std::string_view name) {
            check_ids_fit(table);
            // Signed on purpose: the values are text ids, with -1 for a sample that has no entry
            // of that name. `check_ids_fit` above makes sure that every id fits.
            auto codes = new_array<std::int32_t>(table.sample_count());
            auto code_span = span_of(codes);
            {
              py::gil_scoped_release release;
              // The lookup of `name` may run without the GIL too: the view points into the Python
              // argument, which the caller holds for the length of the call.
              first_metadata_values(table, table.find_text(name), code_span);
            }
            return codes;
          },
          py::arg("name"),
          "Returns per sample the text id of the value of its first entry named `name`, or -1.")
      .def(
          "metadata_entries",
          [](const ProfileTable& table) {
            check_ids_fit(table);
            // The number of entries must be known before the arrays are made, since they cannot
            // grow while the GIL is released. Two samples with 2 and 3 entries give a count of 5
            // and three arrays of 5 elements, one row per entry, so the first sample's row number
            // stands there twice. `metadata_entries` has to fill exactly this many.
            const std::uint64_t count = metadata_entry_count(table);
            // Sample rows get 64 bits because a profile may hold more samples than 32 bits can
            // number; the ids beside them are limited to 31 bits by the check above.
            auto samples = new_array<std::int64_t>(count);
            auto names = new_array<std::int32_t>(count);
            auto values = new_array<std::int32_t>(count);
            auto sample_span = span_of(samples);
            auto name_span = span_of(names);
            auto value_span = span_of(values);
            {
              py::gil_scoped_release release;
              metadata_entries(table, sample_span, name_span, value_span);
            }
            return py::make_tuple(samples, names, values);
          },
          "Returns (sample row, name id, value id) of every metadata entry of every sample.")
      .def(
          "profile_span",
          [](const ProfileTable& table, bool shared_clock) {
            // The span belongs to the axis that `shared_clock` selects. To compare it with the
            // offsets from `placements`, pass the same flag to both.
            return ostrel_profile::profile_span_cycles(
                table, ostrel_profile::time_axis(table, shared_clock));
          },
          py::arg("shared_clock"), "Returns the profile's span in cycles on the common axis.");
}

void bind_calibration(py::module_& m) {
  // The class has a length but no truth method of its own, so a database without measurements
  // counts as false in Python; test for a missing one with `is None`.
  py::class_<CalibrationDatabase>(m, "CalibrationDatabase",
                                  "Per-kernel cycle statistics of one invocation.")
      .def_readonly("schema_version", &CalibrationDatabase::schema_version)
      .def_property_readonly(
          "target", [](const CalibrationDatabase& database) { return text(database.target); })
      .def_property_readonly(
          "build_id", [](const CalibrationDatabase& database) { return text(database.build_id); })
      .def_readonly("clock_hz", &CalibrationDatabase::clock_hz)
      .def("__len__",
           [](const CalibrationDatabase& database) { return database.measurements.size(); })
      .def(
          "__eq__",
          [](const CalibrationDatabase& left, const CalibrationDatabase& right) {
            // With `py::is_operator` an operand of another type yields NotImplemented instead of a
            // TypeError, so `database == None` is simply False.
            return left == right;
          },
          py::is_operator())
      .def("columns", &calibration_columns, "Returns the measurements as columns.")
      .def(
          "save",
          [](const CalibrationDatabase& database, const std::string& path) {
            // Capturing by reference is fine here, because `write_file` calls the lambda before it
            // returns. The lambda uses C++ data only, as it must while the GIL is released.
            write_file(path, [&](std::ostream& out) {
              return ostrel_io::write_calibration_database(out, database,
                                                           ostrel_io::JsonLayout::Indented);
            });
          },
          py::arg("path"), "Writes the database as JSON, replacing `path` whole or not at all.");

  // Takes the tables as pointers, so converting the Python list copies no table; the copies the
  // library needs are made in the body, while the GIL is still held.
  m.def(
      "calibrate",
      [](const std::vector<const ProfileTable*>& tables, const std::string& target,
         const std::string& build_id) {
        // The library wants the tables side by side in one sequence, whereas Python's tables are
        // separate objects.
        std::vector<ProfileTable> copies;  // copies share the columns
        copies.reserve(tables.size());
        for (const ProfileTable* table : tables) copies.push_back(*table);
        // Starts out as an empty database and is assigned inside the block. Declaring it here
        // keeps the result alive past the block, so that errors are raised and the value converted
        // with the GIL held; the functions below follow the same pattern.
        std::expected<CalibrationDatabase, std::string_view> database;
        {
          py::gil_scoped_release release;
          database = ostrel_profile::calibrate_profiles(copies, target, build_id);
        }
        // The error is a view, so its text is copied into a string that the exception owns.
        if (!database) throw Refusal(std::string(database.error()));
        // Moves the database out of the `std::expected`; returning `*database` as it is would copy
        // every measurement.
        return std::move(*database);
      },
      py::arg("tables"), py::arg("target"), py::arg("build_id"),
      "Returns the calibration database of the tables.");
  m.def(
      "load_calibration",
      [](const std::string& path) {
        std::expected<CalibrationDatabase, ostrel_io::Error> database;
        {
          py::gil_scoped_release release;
          database = ostrel_io::read_calibration_database_file(path);
        }
        // Goes through `raise` because a file can fail in two ways: it cannot be read (OSError),
        // or it can be read but its content is refused (ostrel.Error).
        if (!database) raise(database.error());
        return std::move(*database);
      },
      py::arg("path"), "Returns the calibration database in the JSON file at `path`.");
}

// Binds the ways in and out for tables: `load` and `generate` make them, `save` writes them. All
// three do their long work with the GIL released.
void bind_profiles(py::module_& m) {
  m.def(
      "load",
      [](const std::string& path) {
        std::expected<ProfileTable, ostrel_io::Error> table;
        {
          py::gil_scoped_release release;
          table = load_profile(path);
        }
        // After this line `table` is known to hold a value, since `raise` does not return.
        if (!table) raise(table.error());
        return std::move(*table);
      },
      py::arg("path"), "Returns the table of the profile file at `path`.");
  m.def(
      "save",
      [](const ProfileTable& table, const std::string& path, bool binary) {
        std::expected<void, std::string> saved;
        {
          py::gil_scoped_release release;
          // The format follows from `binary` alone at this level; the path is passed on as it is.
          saved = save_profile(table, path, binary ? ProfileFormat::Binary : ProfileFormat::Json);
        }
        // Every failure to save counts as a file failure, hence OSError; there is no input here
        // that could be refused.
        if (!saved) throw FileFailure(saved.error());
      },
      py::arg("table"), py::arg("path"), py::arg("binary"),
      "Writes the table to `path`, replacing it whole or not at all.");
  m.def(
      "generate",
      [](std::uint32_t tiles, std::uint32_t samples, std::uint64_t seed, std::uint64_t clock_hz,
         std::uint32_t kernels, bool vary_kernels, const std::string& durations,
         const std::string& names, bool drift, bool wrap) {
        // Fields that are not assigned below keep the defaults of ProfileOptions. The code leans
        // on this: "narrow", "typical", and false for `vary_kernels` and `drift` set nothing, so
        // the defaults must mean just that. Change a default and those arguments change their
        // meaning.
        ostrel_synth::ProfileOptions options;
        options.tiles = tiles;
        options.samples_per_tile = samples;
        options.seed = seed;
        options.clock_hz = clock_hz;
        // All arguments are checked before the GIL is released and before any profile is
        // generated, so a wrong one fails at once.
        if (kernels == 0) throw Refusal("kernels must be at least 1");
        options.kernels = kernels;
        if (vary_kernels) options.kernel_placement = ostrel_synth::KernelPlacement::VaryingPerTile;
        // The words are compared exactly: "uniform" is accepted and "Uniform" ends in the refusal
        // below.
        if (durations == "uniform") {
          options.durations = ostrel_synth::DurationSpread::Uniform;
        } else if (durations == "heavy-tailed") {
          // The last branch tests for "narrow" only to let it pass without setting anything; every
          // word that is left is refused by name.
          options.durations = ostrel_synth::DurationSpread::HeavyTailed;
        } else if (durations != "narrow") {
          throw Refusal("durations must be narrow, uniform or heavy-tailed, not " + durations);
        }
        // Works like `durations` above, with "typical" as the word that keeps the default.
        if (names == "short") {
          options.name_length = ostrel_synth::NameLength::Short;
        } else if (names == "long") {
          options.name_length = ostrel_synth::NameLength::Long;
        } else if (names != "typical") {
          throw Refusal("names must be typical, short or long, not " + names);
        }
        if (drift) options.alignment = ostrel_synth::TileAlignment::Drifting;
        options.wrap = wrap;
        // Released until the lambda ends, so no Python object may be touched from here on. The
        // table is built first, then the GIL is taken back as `release` is destroyed, and only
        // then does pybind11 wrap the table. If generating throws, the destructor takes the GIL
        // back in the same way.
        py::gil_scoped_release release;
        return ostrel_table::table_from_report(ostrel_synth::generate_profile(options));
      },
      py::arg("tiles"), py::arg("samples"), py::arg("seed"), py::arg("clock_hz"),
      py::arg("kernels"), py::arg("vary_kernels"), py::arg("durations"), py::arg("names"),
      py::arg("drift"), py::arg("wrap"),
      "Returns the table of a synthetic profile, the one `ostrel generate` writes.");
}

// Each function here runs in three steps: compute a plain C++ result with the GIL released, leave
// the block to take the GIL back, then build the dict of columns from the result.
void bind_analysis(py::module_& m) {
  m.def(
      "query",
      [](const ProfileTable& table, const Query& query, std::size_t threads) {
        ostrel_profile::QueryReport report;
        {
          py::gil_scoped_release release;
          report = ostrel_cli::query_on_threads(table, query, threads);
        }
        // Must stay outside the block above, because it makes Python objects.
        return query_result(report);
      },
      py::arg("table"), py::arg("query"), py::arg("threads") = 0,
      "Returns the answer to `query` as plain columns, scanned on at most `threads` threads (0: "
      "one per core this process may run on); the answer is the same on any number.");
  // Unlike `query` this returns single samples. `per` may be None for no grouping, and `limit` may
  // be None, while `per_limit` always has to be passed.
  m.def(
      "select_samples",
      [](const ProfileTable& table, const Query& query, SampleOrder order,
         std::optional<SampleGroup> per, std::uint64_t per_limit,
         std::optional<std::uint64_t> limit) {
        ostrel_profile::SelectedSamples selected;
        {
          py::gil_scoped_release release;
          // The braces fill the selection's fields by position, so their order has to follow the
          // declaration of that struct.
          selected = ostrel_profile::select_samples(table, query, {order, per, per_limit, limit});
        }
        const auto& samples = selected.samples;
        py::dict result;
        // Counted before the caps: it can be 500 while the columns hold 10 rows. Comparing the two
        // tells Python whether anything was left out.
        result["matched_sample_count"] = selected.matched_sample_count;
        // The sample's row in the whole table and not its place in this selection, so it can index
        // the arrays from `columns` and `placements`. Signed 64 bits match the rows that
        // `metadata_entries` returns.
        result["row"] =
            field_column<std::int64_t>(samples, [](const auto& sample) { return sample.row; });
        result["physical_tile"] = field_column<std::uint32_t>(
            samples, [](const auto& sample) { return sample.physical_tile; });
        result["offset"] = field_column<std::uint64_t>(
            samples, [](const auto& sample) { return sample.placement.offset; });
        result["duration"] = field_column<std::uint32_t>(
            samples, [](const auto& sample) { return sample.placement.sample_duration; });
        return result;
      },
      py::arg("table"), py::arg("query"), py::arg("order"), py::arg("per"), py::arg("per_limit"),
      py::arg("limit"),
      "Returns the chosen samples as columns: each one's row, physical tile, and offset and "
      "duration cut to the query's window; and how many matched before the caps.");
  m.def(
      "roles",
      [](const ProfileTable& table, const Query& query) {
        ostrel_profile::RoleGroups roles;
        {
          py::gil_scoped_release release;
          roles = ostrel_profile::role_groups(table, query);
        }
        return roles_result(roles);
      },
      py::arg("table"), py::arg("query"),
      "Returns the exchange role cycles of the matched samples per group and in total.");
  m.def(
      "timeline_bars",
      [](const ProfileTable& table, const Query& query, std::uint64_t from, std::uint64_t to,
         std::uint32_t columns, double merge_below) {
        // Past this line `to` is at least `from` + 1 and there is at least one column, so the bar
        // code can subtract the bounds without wrapping and divide by either number. From 100 to
        // 100 is refused; from 100 to 101 is the smallest window accepted.
        if (to <= from || columns == 0) throw Refusal("an empty timeline window");
        TimelineBars bars;
        {
          py::gil_scoped_release release;
          bars = timeline_bars(table, query, {from, to, columns, merge_below});
        }
        py::dict result;
        // Without a base object the constructor copies the numbers, so the array does not depend
        // on `bars`, which goes away when the lambda returns.
        result["rows"] = py::array_t<std::uint32_t>(static_cast<py::ssize_t>(bars.rows.size()),
                                                    bars.rows.data());
        result["row"] = field_column<std::uint32_t>(bars.bars, [](const Bar& b) { return b.row; });
        result["kind"] = field_column<std::uint8_t>(bars.bars, [](const Bar& b) { return b.kind; });
        result["merged"] = field_column<bool>(bars.bars, [](const Bar& b) { return b.merged; });
        result["start"] = field_column<double>(bars.bars, [](const Bar& b) { return b.start; });
        result["width"] = field_column<double>(bars.bars, [](const Bar& b) { return b.width; });
        // A single number for the whole picture, unlike the columns above it, which have one
        // element per bar.
        result["samples"] = bars.samples;
        return result;
      },
      py::arg("table"), py::arg("query"), py::arg("start"), py::arg("end"), py::arg("columns"),
      py::arg("merge_below"), "Returns the bars of a timeline picture.");
  m.def(
      "_time_query",
      [](const ProfileTable& table, const Query& query, std::uint32_t repetitions) {
        // The C++ side of the benchmark: the same call the module makes, without Python.
        py::gil_scoped_release release;
        // Infinity is larger than any measured time, so the first run always replaces it. With
        // zero repetitions the loop is skipped and infinity itself is returned.
        double best = std::numeric_limits<double>::infinity();
        for (std::uint32_t i = 0; i < repetitions; ++i) {
          const auto start = std::chrono::steady_clock::now();
          // The end time is read on the next line while `report` is still alive, so freeing the
          // report is not part of the measurement.
          const auto report = ostrel_profile::query(table, query);
          const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
          // The minimum is kept, as other work on the machine can only make a run longer: runs of
          // 12, 10 and 11 ms give 10 ms.
          best = std::min(best, took.count());
        }
        return best;
      },
      py::arg("table"), py::arg("query"), py::arg("repetitions"),
      "Returns the shortest of `repetitions` runs of the query in C++, in seconds.");
}

// Copies the bytes into a new Python object, so it needs the GIL and the vector may go away
// afterwards.
py::bytes to_bytes(const std::vector<std::byte>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Only changes the type of the view. Nothing is copied, so the span is valid just as long as the
// memory behind `bytes`.
std::span<const std::byte> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

// Each argument's bytes, viewed while the GIL is released; the list keeps them alive.
std::vector<std::string_view> byte_views(const py::list& parts) {
  // Must run while the GIL is held, as it looks into Python objects; the views it returns can then
  // be read without it.
  std::vector<std::string_view> views;
  views.reserve(parts.size());
  for (const auto& part : parts) {
    // Only `bytes` will do. They cannot change after they are made, so a view stays correct while
    // other Python threads run; a `bytearray` could be resized in the meantime. Anything else
    // raises TypeError.
    if (!py::isinstance<py::bytes>(part)) throw py::type_error("partials must be bytes");
    char* data = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size makes zero bytes inside the data acceptable, which binary partials may
    // well contain; without a size pointer Python would raise an error for them.
    if (PyBytes_AsStringAndSize(part.ptr(), &data, &size) != 0) throw py::error_already_set();
    views.emplace_back(data, static_cast<std::size_t>(size));
  }
  return views;
}

// The same, as the byte spans the partial readers take.
std::vector<std::span<const std::byte>> byte_spans(const py::list& parts) {
  // The vector of views is a temporary that ends with the loop. The spans stay valid, because they
  // point into the Python bytes and not into that vector.
  std::vector<std::span<const std::byte>> spans;
  for (const std::string_view view : byte_views(parts)) spans.push_back(byte_span(view));
  return spans;
}

// Reads and merges partials of one kind; the first that does not read is refused.
template <typename Partial, typename Read, typename Merge, typename Write>
py::bytes merge_partials(const py::list& parts, Read read, Merge merge, Write write) {
  // Taken before the GIL is released, since checking the list touches Python objects and may raise
  // Python errors.
  const auto views = byte_views(parts);
  std::vector<std::byte> merged;
  // Holds the error beyond the life of `next`, so a reader's error must be a view of text that
  // lasts, not of something the result owns. It is copied into a string only when the Refusal is
  // made.
  std::string_view refused;
  {
    py::gil_scoped_release release;
    // Merging starts from a default partial, so `merge` has to treat that as neutral: merging it
    // with one partial must give that partial. For an empty list the default is written out as it
    // is. Living inside the block, it is also freed without the GIL.
    Partial partial;
    for (const std::string_view view : views) {
      auto next = read(byte_span(view));
      // Stops at the first partial that does not read; those after it are not looked at, and what
      // has been merged so far is dropped.
      if (!next) {
        refused = next.error();
        break;
      }
      // Folds from left to right in the order of the list: for parts A, B, C it makes ((default +
      // A) + B) + C. Both sides are moved, and each partial is read only when its turn comes, so
      // at most one waits beside the merged one.
      partial = merge(std::move(partial), std::move(*next));
    }
    // An empty `refused` stands for success here and below, which relies on the readers giving
    // every error a text.
    if (refused.empty()) merged = write(partial);
  }
  if (!refused.empty()) throw Refusal(std::string(refused));
  return to_bytes(merged);
}

// Converts a report over several profiles: one full answer per profile and, beside them, the
// groups summed up across profiles. Reads only C++ values and makes Python objects, so it runs
// with the GIL held.
py::dict fleet_query_columns(const ostrel_profile::FleetQueryReport& report) {
  using ostrel_profile::FleetGroupSummary;
  using ostrel_profile::ProfileQueryResult;
  py::list profiles;
  for (const ProfileQueryResult& profile : report.profiles) {
    // The same dict that `query` returns, with two keys added. `query_result` sets neither
    // "position" nor "name" at the top level, so nothing is overwritten.
    py::dict entry = query_result(profile.report);
    entry["position"] = profile.position;
    entry["name"] = text(profile.name);
    profiles.append(entry);
  }
  const auto& groups = report.groups;
  py::list names;
  py::list dimensions;
  for (const FleetGroupSummary& group : groups) {
    names.append(text(group.name));
    dimensions.append(dimensions_dict(group.dimensions, Dimensions::OfGroup));
  }
  // Has fewer columns than the groups of one profile: phases and offsets are given per profile
  // only, and `profile_count` takes their place.
  py::dict columns;
  columns["name"] = names;
  columns["dimensions"] = dimensions;
  columns["profile_count"] = field_column<std::uint64_t>(
      groups, [](const FleetGroupSummary& g) { return g.profile_count; });
  columns["sample_count"] = field_column<std::uint64_t>(
      groups, [](const FleetGroupSummary& g) { return g.sample_count; });
  columns["work_cycles"] =
      field_column<std::uint64_t>(groups, [](const FleetGroupSummary& g) { return g.work_cycles; });
  columns["p50_cycles"] =
      field_column<std::uint32_t>(groups, [](const FleetGroupSummary& g) { return g.p50_cycles; });
  columns["p95_cycles"] =
      field_column<std::uint32_t>(groups, [](const FleetGroupSummary& g) { return g.p95_cycles; });
  columns["maximum_cycles"] = field_column<std::uint32_t>(
      groups, [](const FleetGroupSummary& g) { return g.maximum_cycles; });
  py::dict result;
  result["profiles"] = profiles;
  result["groups"] = columns;
  return result;
}

// Splits work over many profiles into steps that can run in different processes, which is why
// partials cross into Python as bytes. Calibration goes from `calibration_partial` through any
// number of merges to `calibration_database`; a fleet query goes from `fleet_query_partial`
// through merges to `fleet_query_report`. The two kinds of bytes are read by different functions
// and cannot be mixed.
void bind_fleet(py::module_& m) {
  using ostrel_profile::CalibrationPartial;
  using ostrel_profile::FleetQueryPartial;
  m.def(
      "calibration_partial",
      [](const ProfileTable& table, std::uint64_t position, const std::string& name) {
        std::vector<std::byte> bytes;
        {
          // Both the computing and the writing of the partial happen in this block; only the copy
          // into Python bytes below needs the GIL.
          py::gil_scoped_release release;
          bytes = ostrel_profile::write_calibration_partial(
              ostrel_profile::calibration_partial(table, {position, name, 0}));
        }
        return to_bytes(bytes);
      },
      py::arg("table"), py::arg("position"), py::arg("name"),
      "Returns the byte form of the partial calibration of one profile.");
  m.def(
      "merge_calibration_partials",
      [](const py::list& parts) {
        // As bytes, count by count: a merge task holds its inputs and output, never a partial's
        // counts as values (which kept a worker's peak memory growing with the profiles merged,
        // measured by python/bench/fleet.py).
        const auto spans = byte_spans(parts);
        // The merged bytes are a vector of their own and do not point into `spans`, so they may
        // outlive the list passed in.
        std::expected<std::vector<std::byte>, std::string_view> merged;
        {
          py::gil_scoped_release release;
          merged = ostrel_profile::merge_calibration_partial_bytes(spans);
        }
        if (!merged) throw Refusal(std::string(merged.error()));
        return to_bytes(*merged);
      },
      py::arg("partials"), "Returns the byte form of the merge of the partials' byte forms.");
  m.def(
      "calibration_partial_samples",
      [](const py::bytes& bytes) {
        // Runs with the GIL held, unlike the merges: it only asks for a count and does not build a
        // partial.
        const auto samples = ostrel_profile::calibration_partial_sample_count(byte_span(bytes));
        if (!samples) throw Refusal(std::string(samples.error()));
        return *samples;
      },
      py::arg("partial"), "Returns the number of samples a partial's byte form holds.");
  m.def(
      "calibration_database",
      [](const py::list& parts, const std::string& target, const std::string& build_id) {
        // Of the partials as they are, not of their merge written out first: the calling
        // process's last step over every profile's counts reads them once.
        const auto spans = byte_spans(parts);
        // The error is an owned string and not a view, because it may come from a message that is
        // put together inside the block below and would be gone by the time it is raised.
        std::expected<CalibrationDatabase, std::string> database;
        {
          py::gil_scoped_release release;
          // Two results are nested here. The outer one fails when some bytes do not read; the
          // inner one fails when the partials read well but make no database together, for example
          // because their clocks differ. Both end as a Refusal.
          auto read = ostrel_profile::calibration_database_of_bytes(spans, target, build_id);
          if (!read) {
            database = std::unexpected(std::string(read.error()));
          } else {
            auto& made = *read;
            if (made) {
              database = std::move(*made);
            } else {
              // `message()` is called while `read` still exists, since the error belongs to it.
              database = std::unexpected(made.error().message());
            }
          }
        }
        if (!database) throw Refusal(database.error());
        return std::move(*database);
      },
      py::arg("partials"), py::arg("target"), py::arg("build_id"),
      "Returns the database of the merge of the partials' byte forms; refuses as the command "
      "does, naming the profiles whose clocks differ.");
  m.def(
      "fleet_query_partial",
      [](const ProfileTable& table, const Query& query, std::uint64_t position,
         const std::string& name) {
        // `position` and `name` travel inside the partial and come back per profile in
        // `fleet_query_report`, so the answers can be told apart after merging.
        std::vector<std::byte> bytes;
        {
          py::gil_scoped_release release;
          bytes = ostrel_profile::write_fleet_query_partial(
              ostrel_profile::fleet_query_partial(table, query, position, name));
        }
        return to_bytes(bytes);
      },
      py::arg("table"), py::arg("query"), py::arg("position"), py::arg("name"),
      "Returns the byte form of the fleet query partial of one profile.");
  m.def(
      "merge_fleet_query_partials",
      [](const py::list& parts) {
        // Fleet partials are read into values and merged as such, unlike calibration partials,
        // which are merged as bytes.
        return merge_partials<FleetQueryPartial>(parts, ostrel_profile::read_fleet_query_partial,
                                                 ostrel_profile::merge_fleet_query_partials,
                                                 ostrel_profile::write_fleet_query_partial);
      },
      py::arg("partials"), "Returns the byte form of the merge of the partials' byte forms.");
  m.def(
      "fleet_query_report",
      [](const py::bytes& bytes) {
        // Takes the view while the GIL is held; the argument keeps the bytes alive while they are
        // read without it.
        const std::string_view view = bytes;
        std::expected<FleetQueryPartial, std::string_view> partial;
        {
          py::gil_scoped_release release;
          partial = ostrel_profile::read_fleet_query_partial(byte_span(view));
        }
        if (!partial) throw Refusal(std::string(partial.error()));
        // The block above covers the reading only: the report is computed and turned into columns
        // with the GIL held.
        return fleet_query_columns(ostrel_profile::fleet_query_report(*partial));
      },
      py::arg("partial"),
      "Returns every profile's answer and the groups' totals across profiles, as columns.");
}

}  // namespace

}  // namespace ostrel_python

// The name must equal that of the compiled module, as Python looks for an init function made from
// it when importing.
PYBIND11_MODULE(_core, m) {
  using namespace ostrel_python;
  m.doc() = "The compiled part of ostrel: tables, queries, role totals, calibration, bars.";
  m.attr("__version__") = OSTREL_VERSION;
  // Static because the translator below is a lambda without captures, the only kind pybind11 takes
  // here, and can reach nothing but objects of static life. With ValueError as the base, `except
  // ValueError` catches these errors too.
  static py::exception<Refusal> error(m, "Error", PyExc_ValueError);
  // The translator's signature is pybind11's: a function taking the pointer by value.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  py::register_exception_translator([](std::exception_ptr raised) {
    // Rethrowing is how the type is found out. An exception that matches neither catch leaves this
    // function, and pybind11 passes it to the translators registered earlier. Both classes derive
    // from `std::runtime_error`, so without this translator they would arrive as a plain
    // RuntimeError.
    try {
      if (raised) std::rethrow_exception(raised);
    } catch (const Refusal& refusal) {
      PyErr_SetString(error.ptr(), refusal.what());
    } catch (const FileFailure& failure) {
      PyErr_SetString(PyExc_OSError, failure.what());
    }
  });
  // Query and its enums come first, then Table, because the functions bound after them name both
  // in their signatures.
  bind_query(m);
  bind_table(m);
  bind_calibration(m);
  bind_profiles(m);
  bind_analysis(m);
  bind_fleet(m);
}

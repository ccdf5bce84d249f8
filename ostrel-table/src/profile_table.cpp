/*
 * Reads, checks and measures profile data held as parallel columns. A sample is one row across the
 * per-sample columns, and its variable-length parts are reached through begin columns, where row r
 * owns the entries from begin[r] up to begin[r + 1]. The table holds views plus a shared owner
 * that keeps their memory alive, and `adopt` takes both as given. The accessors index without
 * testing, so they rely on the rules that `check_columns` tests: matching sizes, ordered begins,
 * ids in range and no text held twice.
 */
#include "ostrel_table/profile_table.h"

#include <string>
#include <vector>

#include "text_index.h"

namespace ostrel_table {

namespace {

// The begin columns of an empty table: one entry, 0.
constexpr std::uint64_t kNoRows[1] = {0};

// Entries count at their stored width: ten rows of a one-byte column add 10, ten rows of a
// four-byte column add 40.
template <typename T>
std::uint64_t bytes_of(std::span<const T> column) noexcept {
  return column.size_bytes();
}

// Returns a fault of a begin column splitting `rows` rows of a column of `size` entries.
std::optional<std::string> check_begins(std::string_view name, std::span<const std::uint64_t> begin,
                                        std::uint64_t rows, std::uint64_t size) {
  // The extra entry closes the last row, so zero rows still need one entry. Passing this test also
  // means `begin` is not empty, which the calls to `front` and `back` below need.
  if (begin.size() != rows + 1) {
    return std::string(name) + ": " + std::to_string(begin.size()) + " entries for " +
           std::to_string(rows) + " rows; expected " + std::to_string(rows + 1);
  }
  if (begin.front() != 0)
    return std::string(name) + "[0]: " + std::to_string(begin.front()) + "; expected 0";
  // Equal neighbours are allowed and stand for an empty row. {0, 2, 2} passes, while {0, 2, 1}
  // fails at entry 2, whose row would have a negative length.
  for (std::size_t row = 1; row < begin.size(); ++row) {
    if (begin[row] < begin[row - 1]) {
      return std::string(name) + "[" + std::to_string(row) + "]: " + std::to_string(begin[row]) +
             " is below the entry before it, " + std::to_string(begin[row - 1]);
    }
  }
  // With a start of 0 and no step down, an end equal to `size` puts each row's range inside the
  // split column and leaves none of its entries without a row.
  if (begin.back() != size) {
    return std::string(name) + "[" + std::to_string(rows) + "]: " + std::to_string(begin.back()) +
           "; expected the " + std::to_string(size) + " entries it splits";
  }
  return std::nullopt;
}

// Guards the columns that run parallel to another one: a shorter column would be read past its end
// at a row the other still has.
template <typename T>
std::optional<std::string> check_size(std::string_view name, std::span<const T> column,
                                      std::uint64_t size) {
  if (column.size() == size) return std::nullopt;
  return std::string(name) + ": " + std::to_string(column.size()) + " entries; expected " +
         std::to_string(size);
}

// Returns the first value that cannot serve as an index into `bound` things. The values are
// unsigned, so no lower limit is tested. With a bound of 0 only an empty column passes.
template <typename T>
std::optional<std::string> check_below(std::string_view name, std::span<const T> column,
                                       std::uint64_t bound, std::string_view what) {
  for (std::size_t row = 0; row < column.size(); ++row) {
    if (column[row] >= bound) {
      return std::string(name) + "[" + std::to_string(row) +
             "]: " + std::to_string(std::uint64_t{column[row]}) + " is not " + std::string(what) +
             " (there are " + std::to_string(bound) + ")";
    }
  }
  return std::nullopt;
}

}  // namespace

// Points the begin columns at a static single 0, so that an empty table keeps the rule of one
// entry more than rows. That array lives as long as the program, so no owner is needed.
ProfileTable::ProfileTable() {
  columns_.tile_sample_begin = kNoRows;
  columns_.activity_begin = kNoRows;
  columns_.metadata_list_begin = kNoRows;
  columns_.text_begin = kNoRows;
}

// Copies the views, not the data: `owner` has to keep alive the memory that `columns` points into.
// Nothing is tested here, so columns that may break the rules need `check_columns` first.
ProfileTable ProfileTable::adopt(const TableColumns& columns, std::shared_ptr<const void> owner) {
  ProfileTable table;
  table.columns_ = columns;
  table.owner_ = std::move(owner);
  return table;
}

// Compares the pool's texts one by one, so the cost grows with their number; a caller with many
// rows to match should look the id up once and then compare ids. Texts are distinct in a checked
// table, so the first match is the only one.
std::optional<TextId> ProfileTable::find_text(std::string_view wanted) const noexcept {
  for (std::size_t id = 0; id < text_count(); ++id) {
    if (text(static_cast<TextId>(id)) == wanted) return static_cast<TextId>(id);
  }
  return std::nullopt;
}

// Rebuilds one sample with copies of its own, so the result stays valid after the table is gone.
// `row` counts samples across all tiles, not within one, and has to be below the number of
// samples.
ostrel_package::CycleSample ProfileTable::sample(std::uint64_t row) const {
  ostrel_package::CycleSample sample;
  sample.start_cycle = columns_.start_cycle[row];
  sample.end_cycle = columns_.end_cycle[row];
  auto& step = sample.step;
  step.local_index = columns_.local_index[row];
  step.phase = columns_.phase[row];
  step.epoch = columns_.epoch[row];
  step.operation = operation(row);
  step.kind = kind(row);
  step.kernel = kernel(row);
  // Several samples may share this list. Its entries are text ids, which are turned back into
  // strings for each sample.
  const MetadataIds entries = metadata(row);
  step.metadata.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    step.metadata.push_back(
        {std::string(text(entries.names[i])), std::string(text(entries.values[i]))});
  }
  const ActivityColumns activity = activities(row);
  step.exchange_activities.reserve(activity.size());
  for (std::size_t i = 0; i < activity.size(); ++i) step.exchange_activities.push_back(activity[i]);
  step.exchange_event_cycles = columns_.exchange_event_cycles[row];
  return sample;
}

// Returns the first fault in the order listed, or nothing when the columns can be read by index.
std::optional<std::string> check_columns(const TableColumns& c) {
  const std::uint64_t tiles = c.tile_physical.size();
  const std::uint64_t samples = c.start_cycle.size();
  // Both begin columns must have an entry before 1 is taken from their sizes; an unsigned 0 - 1
  // would wrap to a huge row count.
  if (c.text_begin.empty()) return "text_begin: no entries; expected at least 1";
  if (c.metadata_list_begin.empty()) return "metadata_list_begin: no entries; expected at least 1";
  const std::uint64_t texts = c.text_begin.size() - 1;
  const std::uint64_t lists = c.metadata_list_begin.size() - 1;
  // Sizes and ranges first: the id checks below index nothing, but later readers do.
  for (auto fault :
       {check_begins("tile_sample_begin", c.tile_sample_begin, tiles, samples),
        check_size("end_cycle", c.end_cycle, samples), check_size("kind", c.kind, samples),
        check_size("phase", c.phase, samples), check_size("epoch", c.epoch, samples),
        check_size("local_index", c.local_index, samples), check_size("kernel", c.kernel, samples),
        check_size("operation", c.operation, samples),
        check_size("exchange_event_cycles", c.exchange_event_cycles, samples),
        check_size("metadata_list", c.metadata_list, samples),
        check_begins("activity_begin", c.activity_begin, samples, c.activity_kind.size()),
        check_size("activity_start", c.activity_start, c.activity_kind.size()),
        check_size("activity_end", c.activity_end, c.activity_kind.size()),
        check_begins("metadata_list_begin", c.metadata_list_begin, lists, c.entry_name.size()),
        check_size("entry_value", c.entry_value, c.entry_name.size()),
        check_begins("text_begin", c.text_begin, texts, c.text_bytes.size())}) {
    // The whole list of checks has run before the first result is looked at, so each check must
    // cope with columns that another one would refuse.
    if (fault) return fault;
  }
  // A table with samples needs at least one text and one metadata list, since with none even id 0
  // is out of range. The bounds 4 and 3 have to grow along with the kinds, or rows of a new kind
  // are refused.
  for (auto fault : {check_below("kind", c.kind, 4, "a step kind"),
                     check_below("kernel", c.kernel, texts, "a text"),
                     check_below("operation", c.operation, texts, "a text"),
                     check_below("metadata_list", c.metadata_list, lists, "a metadata list"),
                     check_below("activity_kind", c.activity_kind, 3, "an activity kind"),
                     check_below("entry_name", c.entry_name, texts, "a text"),
                     check_below("entry_value", c.entry_value, texts, "a text")}) {
    if (fault) return fault;
  }
  // Queries group by id: two ids of one text would split a group in two.
  detail::TextIndex seen;
  // Slicing the bytes relies on `text_begin` having passed above. The index keeps its own copies
  // of the texts until the check ends.
  for (std::uint64_t id = 0; id < texts; ++id) {
    const std::string_view text(c.text_bytes.data() + c.text_begin[id],
                                static_cast<std::size_t>(c.text_begin[id + 1] - c.text_begin[id]));
    const auto found = seen.find_or_add(text, detail::hash_text(text));
    // Each earlier text was new, so the index's numbers equal the text ids and `found.number` is
    // the id of the first copy.
    if (!found.added) {
      return "text " + std::to_string(id) + ": the same text as text " +
             std::to_string(found.number);
    }
  }
  return std::nullopt;
}

std::uint64_t column_bytes(const TableColumns& c) noexcept {
  return bytes_of(c.tile_physical) + bytes_of(c.tile_sample_begin) + bytes_of(c.start_cycle) +
         bytes_of(c.end_cycle) + bytes_of(c.kind) + bytes_of(c.phase) + bytes_of(c.epoch) +
         bytes_of(c.local_index) + bytes_of(c.kernel) + bytes_of(c.operation) +
         bytes_of(c.exchange_event_cycles) + bytes_of(c.metadata_list) +
         bytes_of(c.activity_begin) + bytes_of(c.metadata_list_begin) + bytes_of(c.entry_name) +
         bytes_of(c.entry_value) + bytes_of(c.activity_kind) + bytes_of(c.activity_start) +
         bytes_of(c.activity_end) + bytes_of(c.text_begin);
}

}  // namespace ostrel_table

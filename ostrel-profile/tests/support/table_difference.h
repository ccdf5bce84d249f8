// Compares profile tables column by column, for tests that expect two roads to a table to meet:
// the same columns, texts and metadata lists numbered alike.
#pragma once

#include <string>
#include <string_view>

#include "ostrel_table/profile_table.h"

namespace ostrel_test {

/// Returns the first column in which `actual` differs from `expected`, with the row, or "" when
/// every column is equal: texts and metadata lists numbered alike, not only the same records.
inline std::string column_difference(const ostrel_table::TableColumns& expected,
                                     const ostrel_table::TableColumns& actual) {
  std::string found;
  auto compare = [&](std::string_view name, auto want, auto got) {
    if (!found.empty()) return;
    if (want.size() != got.size()) {
      found = std::string(name) + ": " + std::to_string(got.size()) + " entries; expected " +
              std::to_string(want.size());
      return;
    }
    for (std::size_t row = 0; row < want.size(); ++row) {
      if (want[row] != got[row]) {
        found = std::string(name) + "[" + std::to_string(row) + "] differs";
        return;
      }
    }
  };
  if (expected.clock_hz != actual.clock_hz) return "clock_hz differs";
  compare("tile_physical", expected.tile_physical, actual.tile_physical);
  compare("tile_sample_begin", expected.tile_sample_begin, actual.tile_sample_begin);
  compare("start_cycle", expected.start_cycle, actual.start_cycle);
  compare("end_cycle", expected.end_cycle, actual.end_cycle);
  compare("kind", expected.kind, actual.kind);
  compare("phase", expected.phase, actual.phase);
  compare("epoch", expected.epoch, actual.epoch);
  compare("local_index", expected.local_index, actual.local_index);
  compare("kernel", expected.kernel, actual.kernel);
  compare("operation", expected.operation, actual.operation);
  compare("exchange_event_cycles", expected.exchange_event_cycles, actual.exchange_event_cycles);
  compare("metadata_list", expected.metadata_list, actual.metadata_list);
  compare("activity_begin", expected.activity_begin, actual.activity_begin);
  compare("metadata_list_begin", expected.metadata_list_begin, actual.metadata_list_begin);
  compare("entry_name", expected.entry_name, actual.entry_name);
  compare("entry_value", expected.entry_value, actual.entry_value);
  compare("activity_kind", expected.activity_kind, actual.activity_kind);
  compare("activity_start", expected.activity_start, actual.activity_start);
  compare("activity_end", expected.activity_end, actual.activity_end);
  compare("text_begin", expected.text_begin, actual.text_begin);
  compare("text_bytes", expected.text_bytes, actual.text_bytes);
  return found;
}

}  // namespace ostrel_test

// A query over a table in steps: the scan of a stretch of its tiles, the merge of the scans of
// neighbouring stretches, and the report of a scan. Stretches scanned side by side, each on a
// thread of the caller's, and merged in order give exactly the report `query` gives over the
// whole table. Pure: each step works only on what it is given.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ostrel_profile/query.h"
#include "ostrel_profile/query_definition.h"
#include "ostrel_table/profile_table.h"

namespace ostrel_profile {

/// What a query has gathered over tiles [`first_tile()`, `end_tile()`) of one table: each
/// group's totals before they are summarised, and the samples it may list. Refers to the table,
/// which must outlive it; holds its own copy of the query. Moves, never copies.
class QueryScan {
 public:
  QueryScan(QueryScan&&) noexcept;
  QueryScan& operator=(QueryScan&&) noexcept;
  ~QueryScan();

  /// The first tile scanned and the one after the last, as positions in the table.
  [[nodiscard]] std::size_t first_tile() const noexcept;
  [[nodiscard]] std::size_t end_tile() const noexcept;

 private:
  struct State;
  explicit QueryScan(std::unique_ptr<State> state) noexcept;

  friend QueryScan scan_tiles(const ostrel_table::ProfileTable& table, const Query& request,
                              std::size_t first_tile, std::size_t end_tile);
  friend bool merge_scans(QueryScan& earlier, QueryScan&& later);
  friend QueryReport finish_query(QueryScan&& scan);

  std::unique_ptr<State> state_;
};

/// Returns how many stretches `table` is best scanned in for `request` by at most `threads`
/// threads: 1 where scanning apart would not pay, for a small table, or where each stretch could
/// meet so many groups that opening and merging them again would cost more than the scan saves.
[[nodiscard]] std::size_t worthwhile_stretches(const ostrel_table::ProfileTable& table,
                                               const Query& request, std::size_t threads);

/// Returns how many stretches of its tiles a pass over every sample of `table` on at most
/// `threads` threads is worth cutting into, whose parts merge without regard to how many groups
/// they meet (role accounting, a picture): as many as hold enough samples each to be worth a
/// thread, at least 1.
[[nodiscard]] std::size_t worthwhile_sample_stretches(const ostrel_table::ProfileTable& table,
                                                      std::size_t threads) noexcept;

/// Returns the first tile of each of at most `stretches` stretches of `table`, cut at tiles so
/// that each holds about as many samples, followed by the table's tile count: neighbouring
/// values bound one stretch. At least one stretch, empty for a table without tiles.
[[nodiscard]] std::vector<std::size_t> stretch_bounds(const ostrel_table::ProfileTable& table,
                                                      std::size_t stretches);

/// Scans tiles [`first_tile`, `end_tile`) of `table` for `request`; both ends are cut to the
/// table's tiles, and a stretch that ends before it begins is empty.
[[nodiscard]] QueryScan scan_tiles(const ostrel_table::ProfileTable& table, const Query& request,
                                   std::size_t first_tile, std::size_t end_tile);

/// Merges into `earlier` the scan `later` of the stretch that starts where `earlier`'s ends, of
/// the same table for the same query. Returns false, and leaves both as they were, when `later`
/// is of another table or query or does not start there.
[[nodiscard]] bool merge_scans(QueryScan& earlier, QueryScan&& later);

/// Returns the report of `scan`: over every tile of its table, what `query(table, request)`
/// gives; over fewer, the same of those tiles' samples, with the table's `tile_count` and
/// `sample_count`.
[[nodiscard]] QueryReport finish_query(QueryScan&& scan);

}  // namespace ostrel_profile

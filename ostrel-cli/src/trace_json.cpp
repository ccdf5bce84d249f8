#include "trace_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <numeric>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "in_order.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/query.h"
#include "parallel_query.h"
#include "timeline_svg.h"

namespace ostrel_cli {

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_profile::SamplePlacement;
using ostrel_table::ProfileTable;

constexpr std::uint64_t kCyclesAsMicroseconds = 1'000'000;
// Every integer below this is a double exactly.
constexpr std::uint64_t kExactDoubles = std::uint64_t{1} << 53;

// Writes the trace one event at a time through the io library's streaming writer, each event on
// a line of its own.
class EventWriter {
 public:
  EventWriter(ostrel_io::JsonStream json, std::uint64_t clock_hz)
      : json_(std::move(json)), clock_hz_(clock_hz) {}

  ostrel_io::JsonStream& json() { return json_; }

  // Writes a time or a length in microseconds, to the nanosecond.
  //
  // Trace viewers read the number as a double, multiply by 1000 and truncate, and a decimal such
  // as 0.009 may land just below its nanosecond that way. Then a fourth decimal of 4 (0.4 ns) is
  // added: truncating and rounding readers both land on the intended nanosecond, and a nested
  // event never pokes out of its parent.
  //
  // Below 2^53 nanoseconds both the count and 1000 are exact doubles, and their quotient, rounded
  // once, is the double nearest the decimal, which is what reading the decimal gives: no text is
  // parsed back then (the trace of 2.9 million samples spent a tenth of its time on that).
  void microseconds(std::uint64_t nanoseconds) {
    std::array<char, 32> text{};
    const std::size_t room = text.size() - 1;
    char* const end = nanoseconds % 1000 == 0
                          ? fmt::format_to_n(text.data(), room, "{}", nanoseconds / 1000).out
                          : fmt::format_to_n(text.data(), room, "{}.{:03}", nanoseconds / 1000,
                                             nanoseconds % 1000)
                                .out;
    std::size_t length = static_cast<std::size_t>(end - text.data());
    double value = 0.0;
    if (nanoseconds < kExactDoubles) {
      value = static_cast<double>(nanoseconds) / 1000.0;
    } else {
      std::from_chars(text.data(), end, value);
    }
    if (static_cast<std::uint64_t>(value * 1000.0) != nanoseconds) text[length++] = '4';
    json_.number_text({text.data(), length});
  }

  [[nodiscard]] std::uint64_t clock_hz() const noexcept { return clock_hz_; }

  // Placed ends stay below 2^33 cycles, so the product stays within 64 bits.
  [[nodiscard]] std::uint64_t nanoseconds(std::uint64_t cycles) const {
    return cycles * 1'000'000'000 / clock_hz_;
  }

  // Starts a complete event: its thread, time, length, name and category, then opens its
  // `args`.
  void begin_complete(std::uint32_t tile, std::uint64_t start, std::uint64_t end,
                      std::string_view name, std::string_view category) {
    json_.begin_object().key("ph").string("X").key("pid").number(0u).key("tid").number(tile);
    const std::uint64_t start_ns = nanoseconds(start);
    json_.key("ts");
    microseconds(start_ns);
    json_.key("dur");
    microseconds(nanoseconds(end) - start_ns);
    json_.key("name").string(name).key("cat").string(category).key("args").begin_object();
  }

  // Closes the `args` and the event.
  void end_complete() { json_.end_object().end_object(); }

 private:
  ostrel_io::JsonStream json_;
  std::uint64_t clock_hz_;
};

// Names the one process, which holds every tile, so that a viewer shows more than "Process 0".
void write_process_name(EventWriter& events, const ProfileTable& table) {
  events.json()
      .begin_object()
      .key("ph")
      .string("M")
      .key("pid")
      .number(0u)
      .key("name")
      .string("process_name")
      .key("args")
      .begin_object()
      .key("name")
      .string(fmt::format("ostrel profile, {} tiles", table.tile_count()))
      .end_object()
      .end_object();
}

void write_thread_names(EventWriter& events, const ProfileTable& table,
                        const ostrel_profile::Query& query) {
  auto& json = events.json();
  for (const std::uint32_t tile : tiles_shown(table, query)) {
    for (const std::string_view name : {"thread_name", "thread_sort_index"}) {
      json.begin_object().key("ph").string("M").key("pid").number(0u).key("tid").number(tile);
      json.key("name").string(name).key("args").begin_object();
      if (name == "thread_name") {
        json.key("name").string(fmt::format("tile {}", tile));
      } else {
        json.key("sort_index").number(tile);
      }
      json.end_object().end_object();
    }
  }
}

// Whether the step's few entries all have names of their own, told without allocating: the keys
// are then the names. Texts are unique in the pool, so equal names have equal ids. Many entries
// are left to `metadata_keys`.
bool has_few_distinct_names(std::span<const ostrel_table::TextId> names) {
  constexpr std::size_t kFew = 16;
  if (names.size() > kFew) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> metadata_keys(std::span<const std::string_view> names) {
  // The entries in order of name, and of place among equal names: a run of one name starts with
  // the entry that keeps the name as its key. n log n, and no node per entry as a hash set has.
  std::vector<std::uint32_t> order(names.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return names[i]; });
  // The names, each once and ascending, for the numbered keys to avoid. A numbered key cannot
  // equal another name's numbered key: its last '#' and the digits after it tell both apart.
  std::vector<std::string_view> distinct;
  for (const std::uint32_t i : order) {
    if (distinct.empty() || distinct.back() != names[i]) distinct.push_back(names[i]);
  }
  std::vector<std::string> keys(names.size());
  for (std::size_t run = 0; run < order.size();) {
    const std::string_view name = names[order[run]];
    keys[order[run]] = name;
    std::uint64_t number = 2;
    std::size_t next = run + 1;
    for (; next < order.size() && names[order[next]] == name; ++next) {
      std::string key = fmt::format("{}#{}", name, number++);
      while (std::ranges::binary_search(distinct, std::string_view(key))) {
        key = fmt::format("{}#{}", name, number++);
      }
      keys[order[next]] = std::move(key);
    }
    run = next;
  }
  return keys;
}

namespace {

// Writes the sample's complete event; the writer refuses a text that is not valid UTF-8.
void write_sample(EventWriter& events, std::uint32_t tile, const ProfileTable& table,
                  std::uint64_t row, SamplePlacement placement) {
  const std::string_view kind = ostrel_package::kind_name(table.kind(row));
  const std::string_view kernel = table.kernel(row);
  const std::string_view operation = table.operation(row);
  const std::string_view name = !kernel.empty() ? kernel : !operation.empty() ? operation : kind;
  events.begin_complete(tile, placement.offset, placement.end, name, kind);
  auto& json = events.json();
  json.key("phase").number(table.columns().phase[row]);
  json.key("epoch").number(table.columns().epoch[row]);
  json.key("kernel").string(kernel).key("operation").string(operation);
  json.key("offset_cycles").number(placement.offset);
  json.key("duration_cycles").number(placement.sample_duration);
  json.key("metadata").begin_object();
  const ostrel_table::MetadataIds metadata = table.metadata(row);
  if (has_few_distinct_names(metadata.names)) {
    for (std::size_t i = 0; i < metadata.size(); ++i) {
      json.key(table.text(metadata.names[i])).string(table.text(metadata.values[i]));
    }
  } else {
    std::vector<std::string_view> names(metadata.size());
    std::ranges::transform(metadata.names, names.begin(),
                           [&](ostrel_table::TextId id) { return table.text(id); });
    const std::vector<std::string> keys = metadata_keys(names);
    for (std::size_t i = 0; i < metadata.size(); ++i) {
      json.key(keys[i]).string(table.text(metadata.values[i]));
    }
  }
  json.end_object();
  events.end_complete();
}

std::string roles_name(unsigned roles) {
  std::string name;
  for (const auto kind : {ExchangeActivityKind::Send, ExchangeActivityKind::Receive,
                          ExchangeActivityKind::PartnerBusy}) {
    if ((roles & (1u << static_cast<unsigned>(kind))) == 0) continue;
    if (!name.empty()) name += " + ";
    name += ostrel_package::kind_name(kind);
  }
  return name;
}

// Writes the step's activity stretches inside its visible part; returns how many it wrote. The
// stretches are those `roles` counts: cut at the end of the step's exchange window.
std::uint64_t write_activities(EventWriter& events, std::uint32_t tile, const ProfileTable& table,
                               std::uint64_t row, SamplePlacement placement,
                               ostrel_profile::TimeAxis axis, TraceCounts& counts) {
  const ostrel_table::ActivityColumns activities = table.activities(row);
  if (activities.empty()) return 0;
  // Where the step's window starts on the axis, before the crop or the query's window cut into
  // it; may lie before 0.
  const std::int64_t window_start =
      ostrel_profile::axis_start(table.columns().start_cycle[row], axis);
  const auto visible_start = static_cast<std::int64_t>(placement.offset);
  const auto visible_end =
      std::min(static_cast<std::int64_t>(placement.end),
               window_start + std::int64_t{table.columns().exchange_event_cycles[row]});
  for (std::size_t a = 0; a < activities.size(); ++a) {
    const auto activity = activities[a];
    if (activity.end_cycle <= activity.start_cycle) continue;
    if (window_start + activity.start_cycle < visible_start ||
        window_start + activity.end_cycle > visible_end) {
      counts.activities_clipped += 1;
    }
  }
  std::uint64_t written = 0;
  for (const ostrel_profile::RoleStretch& stretch :
       ostrel_profile::sample_role_stretches(table, row)) {
    const std::int64_t start =
        std::max(window_start + static_cast<std::int64_t>(stretch.start), visible_start);
    const std::int64_t end =
        std::min(window_start + static_cast<std::int64_t>(stretch.end), visible_end);
    if (start >= end) continue;
    events.begin_complete(tile, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(end),
                          roles_name(stretch.roles), "exchange activity");
    events.json().key("window_start_cycle").number(stretch.start);
    events.json().key("window_end_cycle").number(stretch.end);
    events.end_complete();
    ++written;
  }
  return written;
}

}  // namespace

std::expected<std::uint64_t, std::string> trace_clock(std::uint64_t clock_hz, bool cycles) {
  if (cycles) return kCyclesAsMicroseconds;
  if (clock_hz == 0) {
    return std::unexpected(
        "the report's clock is 0 Hz, so its cycles cannot become microseconds; --cycles writes "
        "one cycle as one microsecond");
  }
  return clock_hz;
}

namespace {

// The events of the matches on some tiles, written apart.
struct TracePart {
  ostrel_io::JsonElements events;
  TraceCounts counts;
  std::string refusal;  // why the part ends early, if it does
};

// Writes the events of the matches on tiles [`first_tile`, `end_tile`) through `events`, adding
// them up in `counts`; stops at the first sample with a text that is not UTF-8 and returns which.
std::string write_matches(EventWriter& events, const ProfileTable& table,
                          const ostrel_profile::Query& query, std::size_t first_tile,
                          std::size_t end_tile, TraceCounts& counts) {
  auto& json = events.json();
  std::string refusal;
  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(table, query.shared_clock);
  ostrel_profile::visit_matches(
      table, query, first_tile, end_tile, [&](std::size_t tile, std::uint64_t row, auto at) {
        if (json.failed()) return;
        const std::uint32_t physical_tile = table.physical_tile(tile);
        write_sample(events, physical_tile, table, row, at);
        if (json.failed()) {
          refusal = fmt::format("tile {}, sample at offset {}: a text is not valid UTF-8",
                                physical_tile, at.offset);
          return;
        }
        counts.samples += 1;
        counts.activities += write_activities(events, physical_tile, table, row, at, axis, counts);
      });
  return refusal;
}

// Writes the events of the matches: on this thread alone, or in parts made side by side and
// written in order, each as soon as it and those before it are made. Returns why the trace ends
// early, if it does.
std::string write_all_matches(EventWriter& events, const ProfileTable& table,
                              const ostrel_profile::Query& query, std::size_t threads,
                              TraceCounts& counts) {
  if (threads == 0) threads = usable_cores();
  const std::vector<std::size_t> bounds =
      ostrel_io::detail::tile_parts(table, ostrel_io::detail::kSamplesPerTextPart);
  const std::size_t parts = bounds.size() - 1;
  if (threads == 1 || parts <= 1) {
    return write_matches(events, table, query, 0, table.tile_count(), counts);
  }
  std::string refusal;
  const auto make = [&](std::size_t part) {
    TracePart made;
    EventWriter writer(ostrel_io::JsonStream::elements(ostrel_io::JsonLayout::Lines),
                       events.clock_hz());
    made.refusal = write_matches(writer, table, query, bounds[part], bounds[part + 1], made.counts);
    if (made.refusal.empty()) {
      auto written = writer.json().finish_elements();
      if (written) {
        made.events = std::move(*written);
      } else {
        made.refusal = std::move(written.error().message);
      }
    }
    return made;
  };
  const auto take = [&](std::size_t, TracePart&& part) {
    if (!part.refusal.empty()) {
      refusal = std::move(part.refusal);
      return false;
    }
    events.json().splice(std::move(part.events));
    counts.samples += part.counts.samples;
    counts.activities += part.counts.activities;
    counts.activities_clipped += part.counts.activities_clipped;
    return true;
  };
  // Two parts a thread ahead keep every thread busy while the parts before are written.
  ostrel_io::detail::in_order_on_threads<TracePart>(parts, threads, 2 * threads, make, take);
  return refusal;
}

}  // namespace

std::expected<TraceCounts, std::string> write_trace_json(std::ostream& out,
                                                         const ProfileTable& table,
                                                         const ostrel_profile::Query& query,
                                                         std::uint64_t clock_hz,
                                                         std::size_t threads) {
  EventWriter events(ostrel_io::JsonStream(out, ostrel_io::JsonLayout::Lines), clock_hz);
  auto& json = events.json();
  TraceCounts counts;
  json.begin_object().key("displayTimeUnit").string("ns").key("traceEvents").begin_array();
  write_process_name(events, table);
  write_thread_names(events, table, query);
  if (std::string refusal = write_all_matches(events, table, query, threads, counts);
      !refusal.empty()) {
    return std::unexpected(std::move(refusal));
  }
  json.end_array().key("otherData").begin_object();
  json.key("generator").string("ostrel").key("clock_hz").number(table.clock_hz());
  json.key("time_unit")
      .string(clock_hz == table.clock_hz() ? "microseconds" : "cycles as microseconds");
  json.key("samples").number(counts.samples).key("activities").number(counts.activities);
  json.key("activities_clipped").number(counts.activities_clipped);
  json.end_object().end_object();
  if (auto written = json.finish(); !written) return std::unexpected(written.error().message);
  return counts;
}

}  // namespace ostrel_cli

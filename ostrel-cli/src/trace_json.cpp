#include "trace_json.h"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel_profile/exchange_roles.h"
#include "ostrel_profile/query.h"
#include "timeline_svg.h"

namespace ostrel_cli {

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_profile::SamplePlacement;
using ostrel_table::ProfileTable;

constexpr std::uint64_t kCyclesAsMicroseconds = 1'000'000;

// Writes the trace one event at a time: each event is a small document of its own, handed to the
// stream as soon as it is complete.
class EventWriter {
 public:
  explicit EventWriter(std::ostream& out, std::uint64_t clock_hz)
      : out_(out), clock_hz_(clock_hz), writer_(buffer_) {}

  rapidjson::Writer<rapidjson::StringBuffer>& writer() { return writer_; }

  rapidjson::Writer<rapidjson::StringBuffer>& begin() {
    buffer_.Clear();
    writer_.Reset(buffer_);
    return writer_;
  }

  void end() {
    out_ << (first_ ? "\n" : ",\n");
    out_.write(buffer_.GetString(), static_cast<std::streamsize>(buffer_.GetSize()));
    first_ = false;
  }

  // Writes a time or a length in microseconds, to the nanosecond.
  //
  // Trace viewers read the number as a double, multiply by 1000 and truncate, and a decimal such
  // as 0.009 may land just below its nanosecond that way. Then a fourth decimal of 4 (0.4 ns) is
  // added: truncating and rounding readers both land on the intended nanosecond, and a nested
  // event never pokes out of its parent.
  void microseconds(std::uint64_t nanoseconds) {
    std::string text = nanoseconds % 1000 == 0
                           ? fmt::format("{}", nanoseconds / 1000)
                           : fmt::format("{}.{:03}", nanoseconds / 1000, nanoseconds % 1000);
    double value = 0.0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (static_cast<std::uint64_t>(value * 1000.0) != nanoseconds) text += '4';
    writer_.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }

  // Placed ends stay below 2^33 cycles, so the product stays within 64 bits.
  [[nodiscard]] std::uint64_t nanoseconds(std::uint64_t cycles) const {
    return cycles * 1'000'000'000 / clock_hz_;
  }

  // Starts a complete event: its thread, time, length, name and category, then opens its
  // `args`. False when `name` is not valid UTF-8.
  bool begin_complete(std::uint32_t tile, std::uint64_t start, std::uint64_t end,
                      std::string_view name, std::string_view category) {
    auto& w = begin();
    w.StartObject();
    w.Key("ph");
    w.String("X");
    w.Key("pid");
    w.Uint(0);
    w.Key("tid");
    w.Uint(tile);
    const std::uint64_t start_ns = nanoseconds(start);
    w.Key("ts");
    microseconds(start_ns);
    w.Key("dur");
    microseconds(nanoseconds(end) - start_ns);
    w.Key("name");
    const bool valid = write_string(name);
    w.Key("cat");
    write_string(category);
    w.Key("args");
    w.StartObject();
    return valid;
  }

  // Closes the `args` and the event and hands it to the stream.
  void end_complete() {
    writer_.EndObject();
    writer_.EndObject();
    end();
  }

  bool write_string(std::string_view text) {
    return writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  }

 private:
  std::ostream& out_;
  std::uint64_t clock_hz_;
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
  bool first_ = true;
};

// Names the one process, which holds every tile, so that a viewer shows more than "Process 0".
void write_process_name(EventWriter& events, const ProfileTable& table) {
  auto& w = events.begin();
  w.StartObject();
  w.Key("ph");
  w.String("M");
  w.Key("pid");
  w.Uint(0);
  w.Key("name");
  w.String("process_name");
  w.Key("args");
  w.StartObject();
  w.Key("name");
  events.write_string(fmt::format("ostrel profile, {} tiles", table.tile_count()));
  w.EndObject();
  w.EndObject();
  events.end();
}

void write_thread_names(EventWriter& events, const ProfileTable& table,
                        const ostrel_profile::Query& query) {
  for (const std::uint32_t tile : tiles_shown(table, query)) {
    for (const std::string_view name : {"thread_name", "thread_sort_index"}) {
      auto& w = events.begin();
      w.StartObject();
      w.Key("ph");
      w.String("M");
      w.Key("pid");
      w.Uint(0);
      w.Key("tid");
      w.Uint(tile);
      w.Key("name");
      events.write_string(name);
      w.Key("args");
      w.StartObject();
      if (name == "thread_name") {
        w.Key("name");
        events.write_string(fmt::format("tile {}", tile));
      } else {
        w.Key("sort_index");
        w.Uint(tile);
      }
      w.EndObject();
      w.EndObject();
      events.end();
    }
  }
}

// Tells whether the texts of a table are valid UTF-8, each worked out once. The JSON writer must
// be handed valid text only: it reads on past the end of a character cut short, and a table's
// texts, unlike strings, have no terminator behind them to stop it.
class TextCheck {
 public:
  explicit TextCheck(const ProfileTable& table) : table_(table), state_(table.text_count()) {}

  [[nodiscard]] bool sample_valid(std::uint64_t row) {
    const ostrel_table::MetadataIds metadata = table_.metadata(row);
    return valid(table_.columns().kernel[row]) && valid(table_.columns().operation[row]) &&
           std::ranges::all_of(metadata.names, [this](auto id) { return valid(id); }) &&
           std::ranges::all_of(metadata.values, [this](auto id) { return valid(id); });
  }

 private:
  enum State : std::uint8_t { kUnknown, kValid, kInvalid };

  bool valid(ostrel_table::TextId id) {
    if (state_[id] == kUnknown) {
      const std::string_view text = table_.text(id);
      state_[id] = simdjson::validate_utf8(text.data(), text.size()) ? kValid : kInvalid;
    }
    return state_[id] == kValid;
  }

  const ProfileTable& table_;
  std::vector<State> state_;
};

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

// Writes the sample's complete event; false when one of its texts is not valid UTF-8.
bool write_sample(EventWriter& events, TextCheck& texts, std::uint32_t tile,
                  const ProfileTable& table, std::uint64_t row, SamplePlacement placement) {
  if (!texts.sample_valid(row)) return false;
  const std::string_view kind = ostrel_package::kind_name(table.kind(row));
  const std::string_view kernel = table.kernel(row);
  const std::string_view operation = table.operation(row);
  const std::string_view name = !kernel.empty() ? kernel : !operation.empty() ? operation : kind;
  bool valid = events.begin_complete(tile, placement.offset, placement.end, name, kind);
  auto& w = events.writer();
  w.Key("phase");
  w.Uint(table.columns().phase[row]);
  w.Key("epoch");
  w.Uint(table.columns().epoch[row]);
  w.Key("kernel");
  valid = valid && events.write_string(kernel);
  w.Key("operation");
  valid = valid && events.write_string(operation);
  w.Key("offset_cycles");
  w.Uint64(placement.offset);
  w.Key("duration_cycles");
  w.Uint(placement.sample_duration);
  w.Key("metadata");
  w.StartObject();
  const ostrel_table::MetadataIds metadata = table.metadata(row);
  if (has_few_distinct_names(metadata.names)) {
    for (std::size_t i = 0; valid && i < metadata.size(); ++i) {
      valid = events.write_string(table.text(metadata.names[i])) &&
              events.write_string(table.text(metadata.values[i]));
    }
  } else {
    std::vector<std::string_view> names(metadata.size());
    std::ranges::transform(metadata.names, names.begin(),
                           [&](ostrel_table::TextId id) { return table.text(id); });
    const std::vector<std::string> keys = metadata_keys(names);
    for (std::size_t i = 0; valid && i < metadata.size(); ++i) {
      valid = events.write_string(keys[i]) && events.write_string(table.text(metadata.values[i]));
    }
  }
  if (!valid) return false;
  w.EndObject();
  events.end_complete();
  return true;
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
    auto& w = events.writer();
    w.Key("window_start_cycle");
    w.Uint64(stretch.start);
    w.Key("window_end_cycle");
    w.Uint64(stretch.end);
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

std::expected<TraceCounts, std::string> write_trace_json(std::ostream& out,
                                                         const ProfileTable& table,
                                                         const ostrel_profile::Query& query,
                                                         std::uint64_t clock_hz) {
  EventWriter events(out, clock_hz);
  TraceCounts counts;
  std::string refusal;
  out << R"({"displayTimeUnit":"ns","traceEvents":[)";
  write_process_name(events, table);
  write_thread_names(events, table, query);
  TextCheck texts(table);
  const ostrel_profile::TimeAxis axis = ostrel_profile::time_axis(table, query.shared_clock);
  ostrel_profile::visit_matches(table, query, [&](std::size_t tile, std::uint64_t row, auto at) {
    if (!refusal.empty()) return;
    const std::uint32_t physical_tile = table.physical_tile(tile);
    if (!write_sample(events, texts, physical_tile, table, row, at)) {
      refusal = fmt::format("tile {}, sample at offset {}: a text is not valid UTF-8",
                            physical_tile, at.offset);
      return;
    }
    counts.samples += 1;
    counts.activities += write_activities(events, physical_tile, table, row, at, axis, counts);
  });
  if (!refusal.empty()) return std::unexpected(refusal);
  out << fmt::format(
      "\n],\"otherData\":{{\"generator\":\"ostrel\",\"clock_hz\":{},\"time_unit\":\"{}\","
      "\"samples\":{},\"activities\":{},\"activities_clipped\":{}}}}}\n",
      table.clock_hz(), clock_hz == table.clock_hz() ? "microseconds" : "cycles as microseconds",
      counts.samples, counts.activities, counts.activities_clipped);
  return counts;
}

}  // namespace ostrel_cli

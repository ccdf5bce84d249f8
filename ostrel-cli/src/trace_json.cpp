#include "trace_json.h"

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <numeric>
#include <ostream>
#include <string_view>
#include <vector>

#include "ostrel_profile/query.h"
#include "timeline_svg.h"

namespace ostrel_cli {

namespace {

using ostrel_package::CycleSample;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileReport;
using ostrel_profile::SamplePlacement;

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

void write_thread_names(EventWriter& events, const ProfileReport& report,
                        const ostrel_profile::Query& query) {
  for (const std::uint32_t tile : tiles_shown(report, query)) {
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

// Whether the step's few entries all have names of their own, told without allocating: the keys
// are then the names. Many entries are left to `metadata_keys`.
bool has_few_distinct_names(const std::vector<ostrel_package::ProfileMetadata>& metadata) {
  constexpr std::size_t kFew = 16;
  if (metadata.size() > kFew) return false;
  for (std::size_t i = 0; i < metadata.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (metadata[i].name == metadata[j].name) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> metadata_keys(
    const std::vector<ostrel_package::ProfileMetadata>& metadata) {
  // The entries in order of name, and of place among equal names: a run of one name starts with
  // the entry that keeps the name as its key. n log n, and no node per entry as a hash set has.
  std::vector<std::uint32_t> order(metadata.size());
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::ranges::stable_sort(order, {},
                           [&](std::uint32_t i) -> std::string_view { return metadata[i].name; });
  // The names, each once and ascending, for the numbered keys to avoid. A numbered key cannot
  // equal another name's numbered key: its last '#' and the digits after it tell both apart.
  std::vector<std::string_view> names;
  for (const std::uint32_t i : order) {
    if (names.empty() || names.back() != metadata[i].name) names.push_back(metadata[i].name);
  }
  std::vector<std::string> keys(metadata.size());
  for (std::size_t run = 0; run < order.size();) {
    const std::string& name = metadata[order[run]].name;
    keys[order[run]] = name;
    std::uint64_t number = 2;
    std::size_t next = run + 1;
    for (; next < order.size() && metadata[order[next]].name == name; ++next) {
      std::string key = fmt::format("{}#{}", name, number++);
      while (std::ranges::binary_search(names, std::string_view(key))) {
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
bool write_sample(EventWriter& events, std::uint32_t tile, const CycleSample& sample,
                  SamplePlacement placement) {
  const auto& step = sample.step;
  const std::string_view kind = ostrel_package::kind_name(sample);
  const std::string_view name = !step.kernel.empty()      ? std::string_view(step.kernel)
                                : !step.operation.empty() ? std::string_view(step.operation)
                                                          : kind;
  bool valid = events.begin_complete(tile, placement.offset, placement.end, name, kind);
  auto& w = events.writer();
  w.Key("phase");
  w.Uint(step.phase);
  w.Key("epoch");
  w.Uint(step.epoch);
  w.Key("kernel");
  valid = valid && events.write_string(step.kernel);
  w.Key("operation");
  valid = valid && events.write_string(step.operation);
  w.Key("offset_cycles");
  w.Uint64(placement.offset);
  w.Key("duration_cycles");
  w.Uint(placement.sample_duration);
  w.Key("metadata");
  w.StartObject();
  if (has_few_distinct_names(step.metadata)) {
    for (std::size_t i = 0; valid && i < step.metadata.size(); ++i) {
      valid =
          events.write_string(step.metadata[i].name) && events.write_string(step.metadata[i].value);
    }
  } else {
    const std::vector<std::string> keys = metadata_keys(step.metadata);
    for (std::size_t i = 0; valid && i < step.metadata.size(); ++i) {
      valid = events.write_string(keys[i]) && events.write_string(step.metadata[i].value);
    }
  }
  if (!valid) return false;
  w.EndObject();
  events.end_complete();
  return true;
}

// One stretch of a step's exchange window in which the same roles are active.
struct RoleStretch {
  std::uint64_t start;  // window positions
  std::uint64_t end;
  unsigned roles;  // bit per `ExchangeActivityKind`
};

// Returns the stretches of the step's window covered by some activity, in order, each as long as
// its set of roles stays the same. One sweep over the activities' starts and ends in order, with
// a count of the active activities of each kind: n log n in the activities, however they overlap.
std::vector<RoleStretch> role_stretches(
    const std::vector<ostrel_package::ProfileExchangeActivity>& activities) {
  // An activity's start or end: position << 8 | kind << 1 | (1 for a start), so that one sort
  // of plain numbers orders them by position.
  std::vector<std::uint64_t> events;
  events.reserve(2 * activities.size());
  constexpr unsigned kKinds = 8;  // of the kinds a byte may hold, those a bit of `roles` names
  for (const auto& activity : activities) {
    const auto kind = static_cast<unsigned>(activity.kind);
    if (activity.end_cycle <= activity.start_cycle || kind >= kKinds) continue;
    events.push_back(std::uint64_t{activity.start_cycle} << 8 | kind << 1 | 1u);
    events.push_back(std::uint64_t{activity.end_cycle} << 8 | kind << 1);
  }
  std::ranges::sort(events);
  std::array<std::uint64_t, kKinds> active{};
  std::vector<RoleStretch> stretches;
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t at = events[i] >> 8;
    for (; i < events.size() && events[i] >> 8 == at; ++i) {
      const auto kind = static_cast<unsigned>(events[i] >> 1 & 0x7Fu);
      if ((events[i] & 1u) != 0) {
        ++active[kind];
      } else {
        --active[kind];
      }
    }
    if (i == events.size()) break;
    unsigned roles = 0;
    for (unsigned kind = 0; kind < kKinds; ++kind) {
      if (active[kind] != 0) roles |= 1u << kind;
    }
    if (roles == 0) continue;
    const std::uint64_t next = events[i] >> 8;
    if (!stretches.empty() && stretches.back().end == at && stretches.back().roles == roles) {
      stretches.back().end = next;
    } else {
      stretches.push_back({at, next, roles});
    }
  }
  return stretches;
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

// Writes the step's activity stretches inside its visible part; returns how many it wrote.
std::uint64_t write_activities(EventWriter& events, std::uint32_t tile, const CycleSample& sample,
                               SamplePlacement placement, TraceCounts& counts) {
  const auto& activities = sample.step.exchange_activities;
  if (activities.empty()) return 0;
  // Where the step's window starts on the axis, before the crop cut into it; may lie before 0.
  const auto window_start = static_cast<std::int64_t>(placement.end) -
                            static_cast<std::int64_t>(ostrel_package::duration(sample));
  const auto visible_start = static_cast<std::int64_t>(placement.offset);
  const auto visible_end = static_cast<std::int64_t>(placement.end);
  for (const auto& activity : activities) {
    if (activity.end_cycle <= activity.start_cycle) continue;
    if (window_start + activity.start_cycle < visible_start ||
        window_start + activity.end_cycle > visible_end) {
      counts.activities_clipped += 1;
    }
  }
  std::uint64_t written = 0;
  for (const RoleStretch& stretch : role_stretches(activities)) {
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
                                                         const ProfileReport& report,
                                                         const ostrel_profile::Query& query,
                                                         std::uint64_t clock_hz) {
  EventWriter events(out, clock_hz);
  TraceCounts counts;
  std::string refusal;
  out << R"({"displayTimeUnit":"ns","traceEvents":[)";
  write_thread_names(events, report, query);
  ostrel_profile::visit_matches(report, query, [&](const auto& tile, const auto& sample, auto at) {
    if (!refusal.empty()) return;
    if (!write_sample(events, tile.physical_tile, sample, at)) {
      refusal = fmt::format("tile {}, sample at offset {}: a text is not valid UTF-8",
                            tile.physical_tile, at.offset);
      return;
    }
    counts.samples += 1;
    counts.activities += write_activities(events, tile.physical_tile, sample, at, counts);
  });
  if (!refusal.empty()) return std::unexpected(refusal);
  out << fmt::format(
      "\n],\"otherData\":{{\"generator\":\"ostrel\",\"clock_hz\":{},\"time_unit\":\"{}\","
      "\"samples\":{},\"activities\":{},\"activities_clipped\":{}}}}}\n",
      report.clock_hz, clock_hz == report.clock_hz ? "microseconds" : "cycles as microseconds",
      counts.samples, counts.activities, counts.activities_clipped);
  return counts;
}

}  // namespace ostrel_cli

#include "trace_json.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>

#include "ostrel_profile/exchange_roles.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "profile_builder.h"

namespace {

using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileStepKind;

// One event as a trace viewer reads it: times in whole nanoseconds, truncated as the importers
// of Perfetto and chrome://tracing do.
struct Event {
  std::string ph;
  std::string name;
  std::string cat;
  std::uint64_t tid = 0;
  std::int64_t ts_ns = 0;
  std::int64_t dur_ns = 0;
  // A view into the document held by the parser of `Trace`, so it must not be used after that
  // `Trace` is gone.
  simdjson::dom::element args;

  // Adds two values that were truncated separately, so the sum can fall short of the true end:
  // 6.77 + 4.51 is 11.28, but here it gives 6 + 4 = 10.
  [[nodiscard]] std::int64_t end_ns() const { return ts_ns + dur_ns; }
};

// The trace counts in microseconds, hence the factor of 1000; the cast drops the fraction, so
// 0.00675 becomes 6. `get_double` also accepts a number written without a decimal point, such as
// 50.
std::int64_t nanoseconds(simdjson::dom::element value) {
  return static_cast<std::int64_t>(value.get_double().value() * 1000.0);
}

class Trace {
 public:
  // Writes the trace, checks that it is one JSON document and reads its events.
  Trace(const ostrel_package::ProfileReport& report, const ostrel_profile::Query& query = {},
        std::uint64_t clock_hz = 1'000'000'000) {
    std::ostringstream out;
    // The clock is an argument of its own, apart from the one in the report. A test that wants the
    // report's clock in the trace has to pass it here as well.
    const auto written =
        ostrel_cli::write_trace_json(out, ostrel_table::table_from_report(report), query, clock_hz);
    EXPECT_TRUE(written) << written.error();
    // When the write is refused, the counts keep their defaults and the text is parsed all the
    // same, so a test can log two failures for one cause.
    if (written) counts = *written;
    text = out.str();
    simdjson::dom::element root;
    const auto error = parser_.parse(text).get(root);
    EXPECT_EQ(error, simdjson::SUCCESS) << simdjson::error_message(error) << "\n" << text;
    // A constructor cannot use the ASSERT macros, which return a value from the function. The
    // early return takes their place and leaves `events` empty, which is why tests check a size
    // before they index.
    if (error != simdjson::SUCCESS) return;
    other = root["otherData"];
    for (simdjson::dom::element element : root["traceEvents"].get_array()) {
      Event event;
      event.ph = std::string(element["ph"].get_string().value());
      event.name = std::string(element["name"].get_string().value());
      // The process's name is the one event of no thread.
      std::uint64_t tid = 0;
      // A failed `get` leaves `tid` at 0, so a missing thread reads as thread 0. The check inside
      // keeps that from hiding an event that should have named its thread.
      if (element["tid"].get_uint64().get(tid) != simdjson::SUCCESS) {
        EXPECT_EQ(event.name, "process_name");
      }
      event.tid = tid;
      event.args = element["args"];
      // Category, times and process are read only for complete events; metadata events keep the
      // zero defaults, so their times mean nothing.
      if (event.ph == "X") {
        event.cat = std::string(element["cat"].get_string().value());
        event.ts_ns = nanoseconds(element["ts"]);
        event.dur_ns = nanoseconds(element["dur"]);
        EXPECT_EQ(element["pid"].get_uint64().value(), 0u);
      }
      events.push_back(std::move(event));
    }
  }

  // Keeps the order of the file. The pointers lead into `events`, not into the returned vector, so
  // `of("X")[0]` stays usable after the temporary vector is gone, as long as the `Trace` lives.
  [[nodiscard]] std::vector<const Event*> of(std::string_view ph) const {
    std::vector<const Event*> found;
    for (const auto& event : events) {
      if (event.ph == ph) found.push_back(&event);
    }
    return found;
  }

  std::string text;
  ostrel_cli::TraceCounts counts;
  std::vector<Event> events;
  simdjson::dom::element other;

 private:
  // Has to live as long as the events: `other` and the `args` of each event point into its
  // document. A parser local to the constructor would leave them dangling.
  simdjson::dom::parser parser_;
};

// Throws if the element is not a string, which gtest reports as a failure of the running test.
std::string string_of(simdjson::dom::element element) {
  return std::string(element.get_string().value());
}

// With the second argument true the result is 1 MHz whatever the profile's clock, even 0, because
// one cycle then spans one microsecond, the unit of the trace. Without it a clock of 0 gives no
// way to convert, and the error has to point to `--cycles`.
TEST(TraceJson, ClockTurnsCyclesIntoMicrosecondsOrRefuses) {
  EXPECT_EQ(ostrel_cli::trace_clock(1'330'000'000, false).value(), 1'330'000'000u);
  EXPECT_EQ(ostrel_cli::trace_clock(1'330'000'000, true).value(), 1'000'000u);
  EXPECT_EQ(ostrel_cli::trace_clock(0, true).value(), 1'000'000u);
  const auto refused = ostrel_cli::trace_clock(0, false);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("0 Hz"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("--cycles"), std::string::npos) << refused.error();
}

// Tiles 3 and 2 (in that order), entering together at counter 100; clock 1 GHz, so a cycle is a
// nanosecond.
ostrel_package::ProfileReport two_tiles() {
  using ostrel_test::sample;
  auto compute = sample(1, ProfileStepKind::Compute, "gemm", 150, 160);
  compute.step.epoch = 2;
  // `block` appears twice on purpose: a JSON object needs distinct keys, so the second value is
  // expected under `block#2`.
  compute.step.metadata = {{"block", "1"}, {"layer", "7"}, {"block", "2"}};
  // Other tests reach into this report by position: `tiles[0].samples[1]` is the compute step of
  // tile 3 and `tiles[1].samples[0]` the synchronization of tile 2. Reordering it would make them
  // change the wrong step.
  return ostrel_test::report(
      1'000'000'000,
      {ostrel_test::tile(3, {sample(0, ProfileStepKind::Exchange, "", 100, 150), compute}),
       ostrel_test::tile(2, {sample(0, ProfileStepKind::Synchronization, "", 100, 140)})});
}

TEST(TraceJson, NamesOneThreadPerTileInAscendingOrder) {
  const Trace trace(two_tiles());
  std::vector<std::pair<std::string, std::uint64_t>> names;
  std::vector<std::string> processes;
  for (const Event* event : trace.of("M")) {
    if (event->name == "process_name") {
      processes.push_back(string_of(event->args["name"]));
    } else if (event->name == "thread_name") {
      names.emplace_back(string_of(event->args["name"]), event->tid);
    } else {
      EXPECT_EQ(event->name, "thread_sort_index");
      EXPECT_EQ(event->args["sort_index"].get_uint64().value(), event->tid);
    }
  }
  // The vectors are compared in order, so this also proves the sorting: the report lists tile 3
  // first, yet tile 2 must be named first.
  EXPECT_EQ(names,
            (std::vector<std::pair<std::string, std::uint64_t>>{{"tile 2", 2}, {"tile 3", 3}}));
  EXPECT_EQ(processes, std::vector<std::string>{"ostrel profile, 2 tiles"});
}

TEST(TraceJson, WritesOneCompleteEventPerSample) {
  const Trace trace(two_tiles());
  const auto complete = trace.of("X");
  ASSERT_EQ(complete.size(), 3u);
  EXPECT_EQ(trace.counts, (ostrel_cli::TraceCounts{3, 0, 0}));

  struct Expected {
    std::string name;
    std::string cat;
    std::uint64_t tid;
    std::int64_t ts_ns;
    std::int64_t dur_ns;
  };
  // Complete events follow the order of the report, not the tile numbers, so tile 3 comes first.
  // Times count from the common entry at 100: the compute step from 150 to 160 starts at 50 and
  // lasts 10.
  const Expected expected[] = {
      {"operation 0", "exchange", 3, 0, 50},
      {"gemm", "compute", 3, 50, 10},
      {"operation 0", "synchronization", 2, 0, 40},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].name + " " + expected[i].cat);
    EXPECT_EQ(complete[i]->name, expected[i].name);
    EXPECT_EQ(complete[i]->cat, expected[i].cat);
    EXPECT_EQ(complete[i]->tid, expected[i].tid);
    EXPECT_EQ(complete[i]->ts_ns, expected[i].ts_ns);
    EXPECT_EQ(complete[i]->dur_ns, expected[i].dur_ns);
  }

  const auto args = complete[1]->args;
  EXPECT_EQ(args["phase"].get_uint64().value(), 1u);
  EXPECT_EQ(args["epoch"].get_uint64().value(), 2u);
  EXPECT_EQ(string_of(args["kernel"]), "gemm");
  EXPECT_EQ(string_of(args["operation"]), "operation 1");
  EXPECT_EQ(args["offset_cycles"].get_uint64().value(), 50u);
  EXPECT_EQ(args["duration_cycles"].get_uint64().value(), 10u);
  EXPECT_EQ(string_of(args["metadata"]["block"]), "1");
  EXPECT_EQ(string_of(args["metadata"]["layer"]), "7");
  EXPECT_EQ(string_of(args["metadata"]["block#2"]), "2");

  EXPECT_EQ(trace.other["clock_hz"].get_uint64().value(), 1'000'000'000u);
  EXPECT_EQ(string_of(trace.other["time_unit"]), "microseconds");
}

TEST(TraceJson, NamesAnEventByKernelElseOperationElseKind) {
  using ostrel_test::sample;
  // Runs from 0 to 5, before the other two samples, but is listed last, and its event is expected
  // last too: events keep the order of the samples. The operation is cleared because the helper
  // fills it in, and only then is the kind left as a name.
  auto bare = sample(0, ProfileStepKind::Idle, "", 0, 5);
  bare.step.operation.clear();
  const Trace trace(ostrel_test::report(
      1000, {ostrel_test::tile(0, {sample(0, ProfileStepKind::Compute, "k", 5, 6),
                                   sample(0, ProfileStepKind::Compute, "", 6, 7), bare})}));
  std::vector<std::string> names;
  for (const Event* event : trace.of("X")) names.push_back(event->name);
  EXPECT_EQ(names, (std::vector<std::string>{"k", "operation 0", "idle"}));
}

TEST(TraceJson, FollowsTheQuerysFiltersAndAxis) {
  ostrel_profile::Query compute_only;
  compute_only.kind = ProfileStepKind::Compute;
  const Trace filtered(two_tiles(), compute_only);
  ASSERT_EQ(filtered.of("X").size(), 1u);
  EXPECT_EQ(filtered.of("X")[0]->cat, "compute");

  ostrel_profile::Query tile_two;
  tile_two.tiles = {2};
  // The filter must drop the metadata of tile 3 as well as its steps; with both tiles there would
  // be five `M` events, one for the process and two for each tile.
  const Trace one_tile(two_tiles(), tile_two);
  EXPECT_EQ(one_tile.of("M").size(), 3u);  // the process's name, the tile's name and sort index
  ASSERT_EQ(one_tile.of("X").size(), 1u);
  EXPECT_EQ(one_tile.of("X")[0]->tid, 2u);

  // Tile 2 enters 20 cycles late: cropped, tile 3's exchange starts at 0 and loses 20 cycles.
  auto skewed = two_tiles();
  skewed.tiles[1].samples[0].start_cycle = 120;
  const Trace cropped(skewed);
  // The axis begins at the latest entry, 120. The exchange from 100 to 150 keeps 150 - 120 = 30
  // cycles, and the compute step at 150 moves to 30.
  EXPECT_EQ(cropped.of("X")[0]->dur_ns, 30);
  EXPECT_EQ(cropped.of("X")[1]->ts_ns, 30);
  ostrel_profile::Query shared;
  // Keeps the axis at the earliest entry, 100, so nothing is cut: the exchange lasts 50 cycles
  // again and the compute step starts at 50.
  shared.shared_clock = true;
  const Trace kept(skewed, shared);
  EXPECT_EQ(kept.of("X")[0]->dur_ns, 50);
  EXPECT_EQ(kept.of("X")[1]->ts_ns, 50);
}

// An exchange step of 10 cycles from counter 1000 with the given activities.
ostrel_package::ProfileReport exchange(
    std::vector<ostrel_package::ProfileExchangeActivity> activities, std::uint32_t start = 1000) {
  auto step = ostrel_test::sample(0, ProfileStepKind::Exchange, "", start, start + 10);
  // Activity cycles count from the start of the exchange window, not from the tile's counter: a
  // send from 2 to 6 in a step at 1000 covers counters 1002 to 1006.
  step.step.exchange_activities = std::move(activities);
  // The length of the window, here equal to the length of the step. A test that must tell the two
  // limits apart overrides it.
  step.step.exchange_event_cycles = 10;
  return ostrel_test::report(1'000'000'000, {ostrel_test::tile(0, {step})});
}

TEST(TraceJson, NestsExchangeActivitiesAsStretchesOfTheSameRoles) {
  struct Stretch {
    std::string name;
    std::int64_t ts_ns;
    std::int64_t dur_ns;
  };
  struct Case {
    std::string name;
    std::vector<ostrel_package::ProfileExchangeActivity> activities;
    std::vector<Stretch> expected;
    std::uint64_t clipped;
  };
  using enum ExchangeActivityKind;
  // Ends are exclusive, and a new stretch begins wherever the set of roles changes. Send 2 to 6
  // with receive 4 to 9 splits at 4 and 6, giving lengths 2, 2 and 3. Names list the roles in a
  // fixed order, whatever the order of the activities. The last number counts activities cut at
  // cycle 10, including one that lies wholly beyond it and draws nothing; empty and reversed ones
  // do not count.
  const Case cases[] = {
      {"one activity", {{Send, 2, 6}}, {{"send", 2, 4}}, 0},
      {"overlapping send and receive",
       {{Send, 2, 6}, {Receive, 4, 9}},
       {{"send", 2, 2}, {"send + receive", 4, 2}, {"receive", 6, 3}},
       0},
      {"touching activities of one role join", {{Send, 0, 3}, {Send, 3, 5}}, {{"send", 0, 5}}, 0},
      {"a gap between them",
       {{Receive, 0, 3}, {Receive, 5, 10}},
       {{"receive", 0, 3}, {"receive", 5, 5}},
       0},
      {"three roles at once",
       {{PartnerBusy, 0, 10}, {Send, 0, 10}, {Receive, 0, 10}},
       {{"send + receive + partner_busy", 0, 10}},
       0},
      {"empty and reversed activities cover nothing", {{Send, 4, 4}, {Receive, 8, 2}}, {}, 0},
      {"reaching beyond the step", {{Send, 5, 20}}, {{"send", 5, 5}}, 1},
      {"wholly beyond the step", {{Send, 12, 20}}, {}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Trace trace(exchange(c.activities));
    const auto complete = trace.of("X");
    // The step itself is the first complete event and its stretches follow, hence the 1 here and
    // the `i + 1` below.
    ASSERT_EQ(complete.size(), 1 + c.expected.size());
    // Counts the stretches drawn, not the activities given: two that overlap can make three
    // stretches, and three that coincide make one.
    EXPECT_EQ(trace.counts.activities, c.expected.size());
    EXPECT_EQ(trace.counts.activities_clipped, c.clipped);
    EXPECT_EQ(trace.other["activities_clipped"].get_uint64().value(), c.clipped);
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      const Event& event = *complete[i + 1];
      EXPECT_EQ(event.name, c.expected[i].name);
      EXPECT_EQ(event.cat, "exchange activity");
      EXPECT_EQ(event.tid, 0u);
      EXPECT_EQ(event.ts_ns, c.expected[i].ts_ns);
      EXPECT_EQ(event.dur_ns, c.expected[i].dur_ns);
    }
  }
}

// Random activities, overlapping in every way, against the roles of each cycle of the window
// counted one by one: the stretches cover exactly the cycles where some role is active, with
// exactly those roles, and two stretches of the same roles never touch.
TEST(TraceJson, ActivityStretchesMatchTheRolesOfEveryCycle) {
  // Has to match the window of 10 cycles that `exchange` sets. The bounds drawn below run from 0
  // to 10 inclusive, so an activity can end exactly with the window but not pass it, and
  // `expected` is not indexed out of range.
  constexpr std::uint32_t kWindow = 10;
  // The fixed seed, with `%` in place of a standard distribution, gives the same activities on
  // every platform, so a failing round can be repeated.
  std::mt19937_64 random(16);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<ostrel_package::ProfileExchangeActivity> activities(random() % 12);
    for (auto& activity : activities) {
      activity.kind = static_cast<ExchangeActivityKind>(random() % 3);
      activity.start_cycle = static_cast<std::uint32_t>(random() % (kWindow + 1));
      activity.end_cycle = static_cast<std::uint32_t>(random() % (kWindow + 1));
    }
    std::array<unsigned, kWindow> expected{};
    for (const auto& activity : activities) {
      // Runs zero times when the end is not after the start, so empty and reversed activities
      // cover nothing, as the trace is expected to treat them.
      for (std::uint32_t cycle = activity.start_cycle; cycle < activity.end_cycle; ++cycle) {
        expected[cycle] |= 1u << static_cast<unsigned>(activity.kind);
      }
    }
    const Trace trace(exchange(activities));
    std::array<unsigned, kWindow> drawn{};
    std::string last_name;
    // No start can equal -1, so the first stretch is never taken for one that touches another.
    std::int64_t last_end = -1;
    for (const Event* event : trace.of("X")) {
      if (event->cat != "exchange activity") continue;
      const std::uint64_t start = event->args["window_start_cycle"].get_uint64().value();
      const std::uint64_t end = event->args["window_end_cycle"].get_uint64().value();
      ASSERT_LT(start, end);
      ASSERT_LE(end, kWindow);
      // Stretches of different roles may touch; two of the same roles that touch should have been
      // joined into one. Comparing with the previous stretch alone is enough only if they come in
      // order of time.
      EXPECT_FALSE(event->name == last_name && static_cast<std::int64_t>(start) == last_end)
          << "stretches of " << event->name << " touch at " << start;
      unsigned roles = 0;
      for (const auto kind : {ExchangeActivityKind::Send, ExchangeActivityKind::Receive,
                              ExchangeActivityKind::PartnerBusy}) {
        // Reads the roles back from the joined name, so `send + receive` sets two bits. This works
        // only while no role's name is part of another's.
        if (event->name.find(std::string(ostrel_package::kind_name(kind))) != std::string::npos) {
          roles |= 1u << static_cast<unsigned>(kind);
        }
      }
      for (std::uint64_t cycle = start; cycle < end; ++cycle) {
        // Catches overlaps, which the final comparison would miss where the later stretch
        // overwrites the earlier one. The bound check on `end` above keeps the index inside the
        // array.
        EXPECT_EQ(drawn[cycle], 0u) << "cycle " << cycle << " drawn twice";
        drawn[cycle] = roles;
      }
      last_name = event->name;
      last_end = static_cast<std::int64_t>(end);
    }
    EXPECT_EQ(drawn, expected);
  }
}

TEST(TraceJson, MetadataKeysNeverRepeat) {
  struct Case {
    std::string name;
    std::vector<std::string> names;
    std::vector<std::string> expected;
  };
  // The first entry of a name keeps it, and a repeat gets the first free number from 2 up, where
  // names given anywhere in the list count as taken. For `a`, `a`, `a#2` the second entry cannot
  // be `a#2`, which the third owns, so it becomes `a#3`.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"distinct names keep them", {"b", "a", "c"}, {"b", "a", "c"}},
      {"a repeated name is numbered", {"a", "b", "a", "a"}, {"a", "b", "a#2", "a#3"}},
      {"a key taken by a later entry is skipped", {"a", "a", "a#2"}, {"a", "a#3", "a#2"}},
      {"and by an earlier one", {"a#2", "a", "a"}, {"a#2", "a", "a#3"}},
      {"a numbered name repeats too", {"a#2", "a", "a", "a#2"}, {"a#2", "a", "a#3", "a#2#2"}},
      {"empty names", {"", "", "#2"}, {"", "#3", "#2"}},
      {"many of one name, past the pairwise check",
       std::vector<std::string>(20, "x"),
       {"x",    "x#2",  "x#3",  "x#4",  "x#5",  "x#6",  "x#7",  "x#8",  "x#9",  "x#10",
        "x#11", "x#12", "x#13", "x#14", "x#15", "x#16", "x#17", "x#18", "x#19", "x#20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> names(c.names.begin(), c.names.end());
    EXPECT_EQ(ostrel_cli::metadata_keys(names), c.expected);
  }
  // The trace holds every value under its key: none is lost to a repeated key.
  auto compute = ostrel_test::sample(0, ProfileStepKind::Compute, "k", 100, 110);
  compute.step.metadata = {{"a", "1"}, {"a", "2"}, {"a#2", "3"}};
  const Trace trace(ostrel_test::report(1'000'000'000, {ostrel_test::tile(0, {compute})}));
  const auto complete = trace.of("X");
  ASSERT_EQ(complete.size(), 1u);
  const auto metadata = complete[0]->args["metadata"];
  EXPECT_EQ(string_of(metadata["a"]), "1");
  EXPECT_EQ(string_of(metadata["a#3"]), "2");
  EXPECT_EQ(string_of(metadata["a#2"]), "3");
  // The lookups above show that the three keys are distinct; the size shows that no further field
  // was written.
  EXPECT_EQ(metadata.get_object().size(), 3u);
}

TEST(TraceJson, ActivitiesCutByTheCropKeepTheirPlaceInTheWindow) {
  // The exchange step runs from counter 1000; a second tile enters at 1004, so the crop cuts
  // the first 4 cycles of the step, and of its activity from window cycle 2 to 6.
  auto report = exchange({{ExchangeActivityKind::Send, 2, 6}});
  report.tiles.push_back(ostrel_test::tile(
      1, {ostrel_test::sample(0, ProfileStepKind::Synchronization, "", 1004, 1010)}));
  const Trace trace(report);
  const auto complete = trace.of("X");
  ASSERT_EQ(complete.size(), 3u);
  // The crop at 1004 leaves 1004 to 1010 of the step, 6 cycles. The send covers counters 1002 to
  // 1006, of which 2 cycles remain, now at time 0.
  EXPECT_EQ(complete[0]->dur_ns, 6);  // the step, after the crop
  EXPECT_EQ(complete[1]->name, "send");
  EXPECT_EQ(complete[1]->ts_ns, 0);
  EXPECT_EQ(complete[1]->dur_ns, 2);
  // The arguments still give the place in the whole window, 2, although the event is drawn from
  // the crop onward.
  EXPECT_EQ(complete[1]->args["window_start_cycle"].get_uint64().value(), 2u);
  // An activity cut by the crop counts as clipped, just like one cut at the end of the window.
  EXPECT_EQ(trace.counts.activities_clipped, 1u);
}

// The nested stretches are what `roles` counts: an activity that runs past the end of its step's
// exchange window is cut there, not at the end of the step, and each role's stretches add up to
// its count.
TEST(TraceJson, ActivitiesAreCutAtTheExchangeWindowAsRolesCountThem) {
  auto report =
      exchange({{ExchangeActivityKind::Send, 2, 9}, {ExchangeActivityKind::Receive, 7, 8}});
  // The send from 2 to 9 is cut at 6 and lasts 4 cycles; cut at the end of the step it would last
  // 7. The receive from 7 to 8 lies inside the step but past the window, so it draws nothing and
  // still counts as clipped.
  report.tiles[0].samples[0].step.exchange_event_cycles = 6;  // the step lasts 10 cycles
  const Trace trace(report);
  const auto complete = trace.of("X");
  ASSERT_EQ(complete.size(), 2u);
  EXPECT_EQ(complete[1]->name, "send");
  EXPECT_EQ(complete[1]->ts_ns, 2);
  EXPECT_EQ(complete[1]->dur_ns, 4);
  EXPECT_EQ(trace.counts.activities_clipped, 2u);
  const auto roles = ostrel_profile::sample_role_cycles(ostrel_table::table_from_report(report), 0);
  EXPECT_EQ(roles, ostrel_profile::ExchangeRoleCycles(4, 0, 0, 0, 2));
}

TEST(TraceJson, NestedEventsStayInsideTheirStepToTheNanosecond) {
  // At 1.33 GHz a cycle is 0.75 ns, so most ends fall between nanoseconds. Walk a step across
  // many offsets; an activity that ends with the step must not end after it once times are
  // truncated to whole nanoseconds, nor start before it.
  std::vector<ostrel_package::CycleSample> samples;
  // Step i starts at 7i + i², so starts run 0, 8, 18, 30. The spacing grows by 2 each time, which
  // varies the fraction of a nanosecond and leaves a gap after each step.
  for (std::uint32_t i = 0; i < 500; ++i) {
    auto step =
        ostrel_test::sample(0, ProfileStepKind::Exchange, "", 7 * i + i * i, 7 * i + i * i + 7);
    step.step.exchange_activities = {{ExchangeActivityKind::Send, 0, 7},
                                     {ExchangeActivityKind::Receive, 1, 7}};
    step.step.exchange_event_cycles = 7;
    samples.push_back(step);
  }
  const Trace trace(ostrel_test::report(1'330'000'000, {ostrel_test::tile(0, samples)}), {},
                    1'330'000'000);
  const auto complete = trace.of("X");
  // Three events for each of the 500 steps: the step, `send` for cycle 0 to 1, and `send +
  // receive` for cycles 1 to 7. The loop therefore advances by 3, and the third event ends with
  // its step.
  ASSERT_EQ(complete.size(), 1500u);
  for (std::size_t i = 0; i < complete.size(); i += 3) {
    const Event& step = *complete[i];
    const std::uint64_t offset = step.args["offset_cycles"].get_uint64().value();
    SCOPED_TRACE(offset);
    // The intended nanosecond: cycles × 10^9 ÷ clock, truncated.
    EXPECT_EQ(step.ts_ns, static_cast<std::int64_t>(offset * 1'000'000'000 / 1'330'000'000));
    for (std::size_t k = 1; k <= 2; ++k) {
      EXPECT_GE(complete[i + k]->ts_ns, step.ts_ns);
      EXPECT_LE(complete[i + k]->end_ns(), step.end_ns());
    }
    // Plain truncation of start and length would fail here. For the step at cycle 8, start 6.02
    // and length 5.26 give 6 + 5 = 11, but the stretch from cycle 9, 6.77 and 4.51, gives 6 + 4 =
    // 10, though both end at cycle 15.
    EXPECT_EQ(complete[i + 2]->end_ns(), step.end_ns());
  }
}

TEST(TraceJson, CyclesMayStandForMicroseconds) {
  const Trace trace(two_tiles(), {}, 1'000'000);
  const auto complete = trace.of("X");
  ASSERT_EQ(complete.size(), 3u);
  EXPECT_EQ(complete[1]->ts_ns, 50'000);
  EXPECT_EQ(complete[1]->dur_ns, 10'000);
  // Looks at the raw text because parsed values cannot show it: whole microseconds must be written
  // without a decimal part.
  EXPECT_NE(trace.text.find(R"("ts":50,"dur":10,)"), std::string::npos) << trace.text;
  EXPECT_EQ(string_of(trace.other["time_unit"]), "cycles as microseconds");
}

TEST(TraceJson, EscapesEveryTextAsJsonRequires) {
  // The literal is split after `\x01` because a hex escape takes in every hex digit that follows,
  // and the `f` would become part of it. The zero byte is added separately, since a string built
  // from a literal ends at the first one.
  const std::string nasty = std::string(
                                "a\"b\\c\nd\te\x01"
                                "f\x1f") +
                            std::string(1, '\0') + "g\u2028h\u00e9";
  auto report = two_tiles();
  auto& compute = report.tiles[0].samples[1].step;
  compute.kernel = nasty;
  compute.operation = nasty;
  compute.metadata = {{nasty, nasty}};
  const Trace trace(report);
  const Event& event = *trace.of("X")[1];
  EXPECT_EQ(event.name, nasty);
  EXPECT_EQ(string_of(event.args["kernel"]), nasty);
  EXPECT_EQ(string_of(event.args["operation"]), nasty);
  // The parser stores keys unescaped, so the raw text finds the entry only if the key was escaped
  // correctly, not just the value.
  EXPECT_EQ(string_of(event.args["metadata"][nasty]), nasty);
  EXPECT_EQ(trace.text.find('\x01'), std::string::npos);
}

TEST(TraceJson, RefusesTextThatIsNotUtf8) {
  struct Case {
    std::string name;
    void (*spoil)(ostrel_package::ProfileStep&);
  };
  // Four ways to break UTF-8: a byte that never occurs in it, a lead byte with nothing after it, a
  // continuation byte with no lead, and an encoded surrogate, which is well formed in its bits but
  // forbidden.
  const Case cases[] = {
      {"kernel", [](ostrel_package::ProfileStep& step) { step.kernel = "\xff"; }},
      {"operation", [](ostrel_package::ProfileStep& step) { step.operation = "op\xc3"; }},
      {"metadata name",
       [](ostrel_package::ProfileStep& step) {
         step.metadata = {{"\x80", "v"}};
       }},
      {"metadata value",
       [](ostrel_package::ProfileStep& step) {
         step.metadata = {{"n", "\xed\xa0\x80"}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto report = two_tiles();
    c.spoil(report.tiles[0].samples[1].step);
    std::ostringstream out;
    // Calls the writer directly, because `Trace` would record the expected refusal as a failure.
    const auto written = ostrel_cli::write_trace_json(out, ostrel_table::table_from_report(report),
                                                      {}, 1'000'000'000);
    ASSERT_FALSE(written);
    // The message has to give the tile's own number, 3, not its position in the report, 0.
    EXPECT_NE(written.error().find("tile 3"), std::string::npos) << written.error();
    EXPECT_NE(written.error().find("UTF-8"), std::string::npos) << written.error();
  }
}

TEST(TraceJson, EmptyReportsGiveAnEmptyTrace) {
  // Covers both a report with no tiles and a tile with no samples, where there is no first entry
  // to start the axis from. The constructor of `Trace` still requires a valid JSON document for
  // each.
  for (const auto& report :
       {ostrel_test::report(1000, {}), ostrel_test::report(1000, {ostrel_test::tile(4, {})})}) {
    const Trace trace(report);
    EXPECT_TRUE(trace.of("X").empty());
    EXPECT_EQ(trace.counts, ostrel_cli::TraceCounts{});
  }
}

}  // namespace

namespace {

// Written in parts on several threads, the trace is the one written on one thread, and a text
// that is not UTF-8 is reported where one thread meets it first, however the parts fall.
TEST(TraceJson, IsTheSameOnEveryThreadCount) {
  ostrel_synth::ProfileOptions options;
  options.tiles = 24;
  options.samples_per_tile = 2'000;
  options.alignment = ostrel_synth::TileAlignment::Drifting;
  auto report = ostrel_synth::generate_profile(options);
  const auto written = [](const ostrel_package::ProfileReport& profile,
                          const ostrel_profile::Query& query, std::size_t threads) {
    std::ostringstream out;
    const auto counts = ostrel_cli::write_trace_json(out, ostrel_table::table_from_report(profile),
                                                     query, 1'000'000'000, threads);
    return counts ? out.str() : counts.error();
  };
  std::vector<ostrel_profile::Query> queries(3);
  queries[1].tiles = {2, 3, 11, 23};
  queries[2].window = ostrel_profile::CycleWindow{20'000, 900'000};
  queries[2].shared_clock = true;
  queries[2].kind = ProfileStepKind::Exchange;
  for (std::size_t i = 0; i < queries.size(); ++i) {
    SCOPED_TRACE("query " + std::to_string(i));
    const std::string alone = written(report, queries[i], 1);
    ASSERT_NE(alone.find("\"otherData\""), std::string::npos);
    for (const std::size_t threads : {std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      EXPECT_EQ(written(report, queries[i], threads), alone) << threads;
    }
  }
  report.tiles[20].samples[7].step.kernel = "\xC3";
  report.tiles[9].samples[1500].step.operation = "\xFF";
  const std::string refusal = written(report, {}, 1);
  EXPECT_NE(refusal.find("tile 9,"), std::string::npos) << refusal;
  for (const std::size_t threads : {std::size_t{2}, std::size_t{5}}) {
    EXPECT_EQ(written(report, {}, threads), refusal) << threads;
  }
}

}  // namespace

/*
 * Supplies the inputs and expected results for tests that write and read profile reports. One part
 * builds report values, turns them into JSON and names the first field where two of them differ.
 * The other part builds JSON that a reader must refuse, each text paired with its error kind and
 * exact message. Many of those entries splice a faulty fragment into the text from
 * `report_with_sample` or `report_with_step`, so the paths, byte offsets, lines and columns they
 * expect depend on the exact spelling and spacing of these two helpers. No reader is run here; the
 * tests do that with the returned tables.
 */
#include "report_cases.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "ostrel_synth/synth.h"
#include "profile_builder.h"

namespace ostrel_io_test {

using ostrel_io::ErrorKind;
using ostrel_package::ExchangeActivityKind;
using ostrel_package::ProfileReport;
using ostrel_package::ProfileStepKind;

// Walks both reports in parallel, from the clock down to the activities, and matches tiles,
// samples and entries by position. The result is empty only when the records compare equal, so a
// test can expect "" and get a readable path on failure.
std::string first_difference(const ProfileReport& expected, const ProfileReport& actual) {
  if (expected == actual) return "";
  std::string found;
  // Keeps the first difference alone: once `found` holds text, later calls compare nothing and
  // return false. True therefore means that this very call recorded a difference. With 5 wanted
  // and 6 read, the text becomes "tiles[0].samples[1].end_cycle: expected 5, got 6". The values
  // are `auto` because numbers, sizes and strings all pass through here.
  auto differ = [&](const std::string& where, const auto& want, const auto& got) {
    if (!found.empty() || want == got) return false;
    found = where + ": expected " + testing::PrintToString(want) + ", got " +
            testing::PrintToString(got);
    return true;
  };
  differ("clock_hz", expected.clock_hz, actual.clock_hz);
  if (differ("tile count", expected.tiles.size(), actual.tiles.size())) return found;
  for (std::size_t t = 0; t < expected.tiles.size(); ++t) {
    const auto& want_tile = expected.tiles[t];
    const auto& got_tile = actual.tiles[t];
    // Paths are spelled as in the readers' error messages, with indexes from zero, so a difference
    // and a refusal point to a place in the same way.
    const std::string tile = "tiles[" + std::to_string(t) + "]";
    differ(tile + ".physical_tile", want_tile.physical_tile, got_tile.physical_tile);
    if (differ(tile + " sample count", want_tile.samples.size(), got_tile.samples.size())) {
      return found;
    }
    for (std::size_t s = 0; s < want_tile.samples.size(); ++s) {
      const auto& want = want_tile.samples[s];
      const auto& got = got_tile.samples[s];
      const std::string sample = tile + ".samples[" + std::to_string(s) + "]";
      differ(sample + ".start_cycle", want.start_cycle, got.start_cycle);
      differ(sample + ".end_cycle", want.end_cycle, got.end_cycle);
      const std::string step = sample + ".step";
      differ(step + ".local_index", want.step.local_index, got.step.local_index);
      differ(step + ".phase", want.step.phase, got.step.phase);
      differ(step + ".epoch", want.step.epoch, got.step.epoch);
      differ(step + ".operation", want.step.operation, got.step.operation);
      // The kinds are cast to int so that the message shows two plain numbers.
      differ(step + ".kind", static_cast<int>(want.step.kind), static_cast<int>(got.step.kind));
      differ(step + ".kernel", want.step.kernel, got.step.kernel);
      differ(step + ".exchange_event_cycles", want.step.exchange_event_cycles,
             got.step.exchange_event_cycles);
      if (!differ(step + " metadata count", want.step.metadata.size(), got.step.metadata.size())) {
        for (std::size_t m = 0; m < want.step.metadata.size(); ++m) {
          // Entries are matched by index and not by name, because a name may occur more than once
          // in a step. The same pairs in another order therefore count as a difference.
          const std::string entry = step + ".metadata[" + std::to_string(m) + "]";
          differ(entry + ".name", want.step.metadata[m].name, got.step.metadata[m].name);
          differ(entry + ".value", want.step.metadata[m].value, got.step.metadata[m].value);
        }
      }
      const auto& want_activities = want.step.exchange_activities;
      const auto& got_activities = got.step.exchange_activities;
      if (!differ(step + " activity count", want_activities.size(), got_activities.size())) {
        for (std::size_t a = 0; a < want_activities.size(); ++a) {
          const std::string activity = step + ".exchange_activities[" + std::to_string(a) + "]";
          differ(activity + ".kind", static_cast<int>(want_activities[a].kind),
                 static_cast<int>(got_activities[a].kind));
          differ(activity + ".start_cycle", want_activities[a].start_cycle,
                 got_activities[a].start_cycle);
          differ(activity + ".end_cycle", want_activities[a].end_cycle,
                 got_activities[a].end_cycle);
        }
      }
      // Checked once for each sample, after all its fields, so the walk stops at the first sample
      // that differs and does not build paths for the rest.
      if (!found.empty()) return found;
    }
  }
  // Reached with nothing found when equality says the reports differ but no field compared above
  // does, as would happen if a record gained a field that the walk lacks. The text must not be
  // empty, since "" tells the caller that the reports are equal.
  return found.empty() ? "the reports differ in a field this walk does not name" : found;
}

std::string written(const ProfileReport& report, ostrel_io::JsonLayout layout) {
  std::ostringstream out;
  const auto result = ostrel_io::write_profile_report(out, report, layout);
  // An EXPECT, because an ASSERT cannot be used in a function that returns a value. After a failed
  // write the test is marked as failed, and the caller still receives whatever reached the stream.
  EXPECT_TRUE(result) << result.error().message;
  return out.str();
}

// Mixes numbers at their limits with texts that are hard to carry through JSON, so that a round
// trip shows any loss. The steps are changed by index after they are added, so the order of the
// `push_back` calls matters to the lines below them.
ProfileReport awkward_report() {
  using ostrel_test::sample;
  ProfileReport report{std::numeric_limits<std::uint64_t>::max(), {}};
  // `tile` refers to an element inside `report.tiles`. Adding another tile may move the elements
  // and leave the reference dangling, so the empty tile is added only after the last use of
  // `tile`.
  auto& tile = report.tiles.emplace_back(ostrel_package::TileProfile{kTop, {}});
  tile.samples.push_back(sample(0, ProfileStepKind::Exchange, "", kTop, 0));
  tile.samples.push_back(
      sample(1, ProfileStepKind::Compute, "quote \" backslash \\ slash /", 1, 2));
  // JSON requires the characters below 0x20 to be escaped, which covers 0x01, 0x1f, the line feed
  // and the tab. 0x7f lies outside that range and may be written as it is.
  tile.samples.push_back(sample(2, ProfileStepKind::Synchronization, "\x01\x1f\x7f\n\t", 3, 4));
  tile.samples.push_back(sample(3, ProfileStepKind::Idle, "é ü 𝄞 中", 5, 6));
  tile.samples[0].step.exchange_activities = {{ExchangeActivityKind::PartnerBusy, kTop, 0},
                                              {ExchangeActivityKind::Receive, 1, 2}};
  tile.samples[0].step.exchange_event_cycles = kTop;
  // The length is given because a string made from the bare literal would end at the NUL and hold
  // only "nul". The ten bytes are three letters, the NUL and six letters. The empty value covers a
  // text with no characters.
  tile.samples[1].step.metadata.push_back({std::string("nul\0inside", 10), ""});
  tile.samples[2].step.local_index = kTop;
  tile.samples[2].step.epoch = kTop;
  report.tiles.push_back({0, {}});
  return report;
}

// Sets only the two sizes and leaves the other options at their defaults.
ProfileReport generated_report(std::uint32_t tiles, std::uint32_t samples_per_tile) {
  ostrel_synth::ProfileOptions options;
  options.tiles = tiles;
  options.samples_per_tile = samples_per_tile;
  return ostrel_synth::generate_profile(options);
}

// Binary mode and stream buffer iterators keep each byte, white space and line ends included. A
// file that cannot be opened gives an empty string, the same as an empty file, so a test that
// cares must check for that itself.
std::string file_contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts the fragment deep inside a larger report, so that a test shows the indexes and positions
// are right beyond the first tile and sample. The fragment goes in unchecked, which lets it be
// malformed.
std::string report_with_sample(std::string_view sample) {
  std::string json = R"({"clock_hz": 1, "tiles": [)";
  for (int t = 0; t < 5; ++t) {
    json += t > 0 ? ",\n" : "\n";
    json += R"({"physical_tile": )" + std::to_string(t) + R"(, "samples": [)";
    for (int s = 0; s < 20; ++s) {
      json += s > 0 ? ", " : "";
      if (t == 3 && s == 17) {
        json += sample;
      } else {
        // This filler is 63 bytes, or 65 with its separator, and a whole tile is 1333, or 1335
        // with its separator. Tile 3 starts at byte 27 + 3 * 1335 = 4032, and its sample 17 at
        // 4032 + 33 + 17 * 65 = 5170. Changing the filler or the spacing moves the positions
        // expected in `malformed_text_refusals`.
        json += R"({"start_cycle": 1, "end_cycle": 2, "step": {"kind": "compute"}})";
      }
    }
    json += "]}";
  }
  return json + "\n]}";
}

// The text before the step is 102 bytes long, so a fault at offset n of `step` is reported at byte
// 102 + n. All of it is on one line, so the column is one more than the byte unless the step
// itself holds a line feed before the fault.
std::string report_with_step(std::string_view step) {
  return R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 1, )"
         R"("end_cycle": 2, "step": )" +
         std::string(step) + "}]}]}";
}

// Separates two kinds of error. A number that JSON allows but the field cannot hold is `Content`,
// while text that is no JSON number at all, such as 01, a lone minus or 12ab, is `Syntax`. Both
// kinds name the field and quote the number as it was written.
std::vector<Refusal> bad_number_refusals() {
  // The limits are passed by exactly one: 4294967296 is 2^32 and 18446744073709551616 is 2^64. The
  // form of a number counts as well as its value, so 2.0 and 1e9 are refused although they are
  // whole, and -0 is refused for its sign. `name` and `message` are views and must point at
  // literals that outlive the table, while `json` owns its text because the helpers return
  // temporaries.
  return {
      {"a counter beyond 32 bits",
       report_with_sample(
           R"({"start_cycle": 1, "end_cycle": 4294967296, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17].end_cycle: 4294967296 does not fit in 32 bits"},
      {"a negative counter",
       report_with_sample(R"({"start_cycle": -1, "end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17].start_cycle: -1 is negative"},
      {"negative zero", R"({"clock_hz": -0, "tiles": []})", ErrorKind::Content,
       "clock_hz: -0 is negative"},
      {"a fraction", report_with_step(R"({"kind": "idle", "phase": 1.5})"), ErrorKind::Content,
       "tiles[0].samples[0].step.phase: 1.5 has a fraction or exponent; expected a whole number"},
      {"a whole number with a fraction part", report_with_step(R"({"kind": "idle", "epoch": 2.0})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.epoch: 2.0 has a fraction or exponent; expected a whole number"},
      {"an exponent", R"({"clock_hz": 1e9, "tiles": []})", ErrorKind::Content,
       "clock_hz: 1e9 has a fraction or exponent; expected a whole number"},
      {"a clock beyond 64 bits", R"({"clock_hz": 18446744073709551616, "tiles": []})",
       ErrorKind::Content, "clock_hz: 18446744073709551616 does not fit in 64 bits"},
      {"a tile number beyond 32 bits",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 99999999999, "samples": []}]})",
       ErrorKind::Content, "tiles[0].physical_tile: 99999999999 does not fit in 32 bits"},
      {"an activity cycle beyond 32 bits",
       report_with_step(
           R"({"kind": "exchange", "exchange_activities": [{"end_cycle": 4294967296}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0].end_cycle: 4294967296 does not fit in 32 "
       "bits"},
      {"a leading zero", R"({"clock_hz": 01, "tiles": []})", ErrorKind::Syntax,
       "clock_hz: 01 is not a valid number"},
      {"a sign alone", R"({"clock_hz": -, "tiles": []})", ErrorKind::Syntax,
       "clock_hz: - is not a valid number"},
      {"letters after digits", R"({"clock_hz": 12ab, "tiles": []})", ErrorKind::Syntax,
       "clock_hz: 12ab is not a valid number"},
  };
}

// All of these are well-formed JSON, so each is a `Content` error that gives the path, what was
// expected and what was found. "top level" takes the place of a path when the fault is in the
// outermost value.
std::vector<Refusal> wrong_type_refusals() {
  // Kind texts must match exactly, so "Compute" and "partner-busy" are refused and the message
  // lists the accepted spellings. The escape in "id\nle" is quoted as written, which keeps the
  // message on one line. The [[1]] given for `phase` reaches levels 7 and 8, within the limit of
  // 8, so the wrong type is reported and not the nesting.
  return {
      {"an array at the top", "[]", ErrorKind::Content,
       "top level: expected an object, found an array"},
      {"a number at the top", "42", ErrorKind::Content,
       "top level: expected an object, found a number"},
      {"a string for the clock", R"({"clock_hz": "1", "tiles": []})", ErrorKind::Content,
       "clock_hz: expected a whole number, found a string"},
      {"an object for the tiles", R"({"clock_hz": 1, "tiles": {}})", ErrorKind::Content,
       "tiles: expected an array, found an object"},
      {"a number for a tile", R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": []},
                                                          7]})",
       ErrorKind::Content, "tiles[1]: expected an object, found a number"},
      {"null for the samples",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": null}]})", ErrorKind::Content,
       "tiles[0].samples: expected an array, found null"},
      {"an array for a sample", report_with_sample("[]"), ErrorKind::Content,
       "tiles[3].samples[17]: expected an object, found an array"},
      {"a string for a step", report_with_step(R"("compute")"), ErrorKind::Content,
       "tiles[0].samples[0].step: expected an object, found a string"},
      {"a number for a kind", report_with_step(R"({"kind": 1})"), ErrorKind::Content,
       "tiles[0].samples[0].step.kind: expected a string, found a number"},
      {"a boolean for an operation", report_with_step(R"({"kind": "idle", "operation": true})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.operation: expected a string, found a boolean"},
      {"an object for the metadata", report_with_step(R"({"kind": "idle", "metadata": {}})"),
       ErrorKind::Content, "tiles[0].samples[0].step.metadata: expected an array, found an object"},
      {"a string for a metadata entry", report_with_step(R"({"kind": "idle", "metadata": ["a"]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.metadata[0]: expected an object, found a string"},
      {"a number for a metadata value",
       report_with_step(R"({"kind": "idle", "metadata": [{"name": "a", "value": 1}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.metadata[0].value: expected a string, found a number"},
      {"null for an activity kind",
       report_with_step(R"({"kind": "exchange", "exchange_activities": [{"kind": null}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0].kind: expected a string, found null"},
      {"nesting where a number belongs", report_with_step(R"({"kind": "idle", "phase": [[1]]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.phase: expected a whole number, found an array"},
      {"an unknown step kind", report_with_step(R"({"kind": "Compute"})"), ErrorKind::Content,
       "tiles[0].samples[0].step.kind: unknown step kind \"Compute\"; expected \"exchange\", "
       "\"compute\", \"synchronization\" or \"idle\""},
      {"an unknown activity kind",
       report_with_step(
           R"({"kind": "exchange", "exchange_activities": [{"kind": "partner-busy"}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0].kind: unknown activity kind "
       "\"partner-busy\"; expected \"send\", \"receive\" or \"partner_busy\""},
      {"a kind text with an escape", report_with_step(R"({"kind": "id\nle"})"), ErrorKind::Content,
       "tiles[0].samples[0].step.kind: unknown step kind \"id\\nle\"; expected \"exchange\", "
       "\"compute\", \"synchronization\" or \"idle\""},
  };
}

// Covers the three rules for field names: a name must be known, must occur once in its object, and
// must be there if it is required. A repeat is refused whether its value is the same, as with the
// two "idle" kinds, or different, as with the names "a" and "b".
std::vector<Refusal> field_refusals() {
  return {
      {"a misspelt top-level field", R"({"clock_hz": 1, "tile": []})", ErrorKind::Content,
       "top level: unknown field \"tile\""},
      {"a field name written with an escape", R"({"clock\u005fhz": 1, "tiles": []})",
       ErrorKind::Content, "top level: unknown field \"clock\\u005fhz\""},
      {"a misspelt tile field", R"({"clock_hz": 1, "tiles": [{"physicalTile": 0, "samples": []}]})",
       ErrorKind::Content, "tiles[0]: unknown field \"physicalTile\""},
      {"a misspelt sample field",
       report_with_sample(R"({"strat_cycle": 1, "end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17]: unknown field \"strat_cycle\""},
      {"a misspelt step field", report_with_step(R"({"knd": "idle"})"), ErrorKind::Content,
       "tiles[0].samples[0].step: unknown field \"knd\""},
      {"a misspelt metadata field",
       report_with_step(R"({"kind": "idle", "metadata": [{"nmae": "a"}]})"), ErrorKind::Content,
       "tiles[0].samples[0].step.metadata[0]: unknown field \"nmae\""},
      {"a misspelt activity field",
       report_with_step(R"({"kind": "exchange", "exchange_activities": [{"end": 1}]})"),
       ErrorKind::Content,
       "tiles[0].samples[0].step.exchange_activities[0]: unknown field \"end\""},
      {"a repeated top-level field", R"({"clock_hz": 1, "tiles": [], "clock_hz": 2})",
       ErrorKind::Content, "top level: duplicate field \"clock_hz\""},
      {"the tiles twice", R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": []}],
                             "tiles": [{"physical_tile": 1, "samples": []}]})",
       ErrorKind::Content, "top level: duplicate field \"tiles\""},
      {"a repeated tile field",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [], "physical_tile": 0}]})",
       ErrorKind::Content, "tiles[0]: duplicate field \"physical_tile\""},
      {"a repeated sample field",
       report_with_sample(R"({"start_cycle": 1, "end_cycle": 2, "start_cycle": 1, "step": {}})"),
       ErrorKind::Content, "tiles[3].samples[17]: duplicate field \"start_cycle\""},
      {"a repeated step field", report_with_step(R"({"kind": "idle", "kind": "idle"})"),
       ErrorKind::Content, "tiles[0].samples[0].step: duplicate field \"kind\""},
      {"a repeated metadata field",
       report_with_step(R"({"kind": "idle", "metadata": [{"name": "a", "name": "b"}]})"),
       ErrorKind::Content, "tiles[0].samples[0].step.metadata[0]: duplicate field \"name\""},
      {"no clock", R"({"tiles": []})", ErrorKind::Content, "top level: missing field \"clock_hz\""},
      {"no tiles", R"({"clock_hz": 1})", ErrorKind::Content, "top level: missing field \"tiles\""},
      {"no tile number", R"({"clock_hz": 1, "tiles": [{"samples": []}]})", ErrorKind::Content,
       "tiles[0]: missing field \"physical_tile\""},
      {"an empty tile", R"({"clock_hz": 1, "tiles": [{}]})", ErrorKind::Content,
       "tiles[0]: missing field \"physical_tile\""},
      {"no samples", R"({"clock_hz": 1, "tiles": [{"physical_tile": 0}]})", ErrorKind::Content,
       "tiles[0]: missing field \"samples\""},
      {"no start", report_with_sample(R"({"end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17]: missing field \"start_cycle\""},
      {"no end", report_with_sample(R"({"start_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Content, "tiles[3].samples[17]: missing field \"end_cycle\""},
      {"no step", report_with_sample(R"({"start_cycle": 1, "end_cycle": 2})"), ErrorKind::Content,
       "tiles[3].samples[17]: missing field \"step\""},
      {"no kind", report_with_step(R"({"kernel": "gemm"})"), ErrorKind::Content,
       "tiles[0].samples[0].step: missing field \"kind\""},
  };
}

// Faults in the text itself, with the place where each must be reported. Bytes count from 0, while
// lines and columns count from 1. The nesting case is the one `Content` error here, since its
// brackets are valid JSON but go deeper than a report can.
std::vector<Refusal> malformed_text_refusals() {
  // The missing comma in a sample is found 18 bytes into the fragment, at 5170 + 18 = 5188, which
  // is column 5188 - 4032 + 1 = 1157. A bad escape is placed at the opening quote of its string,
  // 102 + 27 = 129, but a raw line feed at its own byte, 102 + 29 = 131. In the nesting case the
  // metadata entry is level 8, so the first bracket inside it, at 102 + 39 = 141, is one too deep.
  return {
      {"no text", "", ErrorKind::Syntax, "the input is empty"},
      {"only white space", " \n\t\r ", ErrorKind::Syntax, "the input is empty"},
      {"a missing comma at the top", "{\"clock_hz\": 1\n \"tiles\": []}", ErrorKind::Syntax,
       "invalid JSON at byte 16 (line 2, column 2): unexpected '\"'"},
      {"a missing comma in a sample",
       report_with_sample(R"({"start_cycle": 1 "end_cycle": 2, "step": {"kind": "idle"}})"),
       ErrorKind::Syntax, "invalid JSON at byte 5188 (line 5, column 1157): unexpected '\"'"},
      {"a missing comma at the top after the tiles",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": []}] "x": 1})",
       ErrorKind::Syntax, "invalid JSON at byte 63 (line 1, column 64): unexpected '\"'"},
      {"a missing colon", R"({"clock_hz" 1, "tiles": []})", ErrorKind::Syntax,
       "invalid JSON at byte 12 (line 1, column 13): unexpected '1'"},
      {"a comma before a closing brace", R"({"clock_hz": 1, "tiles": [],})", ErrorKind::Syntax,
       "invalid JSON at byte 28 (line 1, column 29): unexpected '}'"},
      {"a comma before a closing bracket",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [],}]})", ErrorKind::Syntax,
       "invalid JSON at byte 61 (line 1, column 62): unexpected '}'"},
      {"a misspelt literal", R"({"clock_hz": tru, "tiles": []})", ErrorKind::Syntax,
       "invalid JSON at byte 13 (line 1, column 14): invalid literal"},
      {"an unknown escape", report_with_step(R"({"kind": "idle", "kernel": "a\x"})"),
       ErrorKind::Syntax,
       "invalid JSON at byte 129 (line 1, column 130): invalid escape sequence in the string "
       "that starts here"},
      {"a raw line feed in a string",
       report_with_step("{\"kind\": \"idle\", \"kernel\": \"a\nb\"}"), ErrorKind::Syntax,
       "invalid JSON at byte 131 (line 1, column 132): a control character in a string must be "
       "escaped"},
      {"invalid UTF-8 in a tile",
       report_with_step("{\"kind\": \"idle\", \"kernel\": \"\xC3\x28\"}"), ErrorKind::Syntax,
       "invalid UTF-8 at byte 130 (line 1, column 131)"},
      {"invalid UTF-8 in the first of several tiles",
       "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, \"samples\": [], \"\xE2\x82\": 1},\n"
       "{\"physical_tile\": 1, \"samples\": []}]}",
       ErrorKind::Syntax, "invalid UTF-8 at byte 63 (line 1, column 64)"},
      {"invalid UTF-8 at the top",
       "{\"clock_hz\": 1, \"tiles\": [{\"physical_tile\": 0, "
       "\"samples\": []}], \"\xF0\x9F\x98\": 1}",
       ErrorKind::Syntax, "invalid UTF-8 at byte 65 (line 1, column 66)"},
      {"an overlong encoding", report_with_step("{\"kind\": \"idle\", \"kernel\": \"\xC0\xAF\"}"),
       ErrorKind::Syntax, "invalid UTF-8 at byte 130 (line 1, column 131)"},
      {"a string that never closes", "{\"clock_hz\": 1, \"tiles\": [], \"a\n: 1}",
       ErrorKind::Syntax,
       "invalid JSON at byte 29 (line 1, column 30): the string that starts here is never closed"},
      {"a bracket that does not match", report_with_step(R"({"kind": "idle"]})"), ErrorKind::Syntax,
       "invalid JSON at byte 117 (line 1, column 118): ']' does not close the object that starts "
       "at byte 102"},
      {"a cut-off file",
       R"({"clock_hz": 1, "tiles": [{"physical_tile": 0, "samples": [{"start_cycle": 1)",
       ErrorKind::Syntax,
       "invalid JSON at byte 76 (line 1, column 77): the input ends inside the object that "
       "starts at byte 59"},
      {"a second document", R"({"clock_hz": 1, "tiles": []} {"clock_hz": 2, "tiles": []})",
       ErrorKind::Syntax, "data after the document at byte 29 (line 1, column 30)"},
      {"a word after the document", "{\"clock_hz\": 1, \"tiles\": []}\n\nnull", ErrorKind::Syntax,
       "data after the document at byte 30 (line 3, column 1)"},
      {"nesting deeper than a report goes",
       report_with_step(R"({"kind": "idle", "metadata": [{"name": [[1]]}]})"), ErrorKind::Content,
       "nesting deeper than the 8 levels of a profile report at byte 141 (line 1, column 142)"},
  };
}

// Checks what reading from a path adds: the message must begin with the path and ": ", followed by
// the error itself. The messages are owned strings because the directory is known only at run
// time.
std::vector<FileRefusal> ReportFileTest::file_refusals() const {
  const auto missing = directory_ / "missing.json";
  return {
      {"no such file", missing, ErrorKind::Io,
       missing.string() + ": cannot open: No such file or directory"},
      {"a directory", directory_, ErrorKind::Io,
       directory_.string() + ": cannot read: Is a directory"},
      {"an empty file", file("empty.json", ""), ErrorKind::Syntax,
       (directory_ / "empty.json").string() + ": the input is empty"},
      {"only white space", file("blank.json", " \n\t\r "), ErrorKind::Syntax,
       (directory_ / "blank.json").string() + ": the input is empty"},
      {"a page of white space", file("page.json", std::string(4096, ' ')), ErrorKind::Syntax,
       (directory_ / "page.json").string() + ": the input is empty"},
      {"bad content", file("bad.json", "{\"clock_hz\": 1,\n \"tiles\": 2}"), ErrorKind::Content,
       (directory_ / "bad.json").string() + ": tiles: expected an array, found a number"},
      {"bad text", file("cut.json", "{\"clock_hz\": 1,\n \"tiles\": [{"), ErrorKind::Syntax,
       (directory_ / "cut.json").string() +
           ": invalid JSON at byte 28 (line 2, column 13): the input ends inside the object that "
           "starts at byte 27"},
  };
}

}  // namespace ostrel_io_test

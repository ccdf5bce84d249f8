// Reads a report from JSON and queries it through the installed headers and libraries.
#include <ostrel_io/ostrel_io.h>
#include <ostrel_profile/ostrel_profile.h>

#include <cstdio>

// Builds one report in memory and parses the same one from JSON, then expects equal query results
// from both. The exit code carries the outcome to the caller.
int main() {
  ostrel_package::ProfileReport report;
  report.clock_hz = 1'000'000'000;
  auto& tile = report.tiles.emplace_back();
  tile.physical_tile = 4;
  tile.samples.push_back(
      {.step = {.kind = ostrel_package::ProfileStepKind::Compute, .kernel = "add"},
       .start_cycle = 10,
       .end_cycle = 30});
  const auto result = ostrel_profile::query(report, ostrel_profile::Query{});
  const auto read = ostrel_io::read_report(R"({"clock_hz": 1000000000, "tiles": [
      {"physical_tile": 4, "samples": [
        {"start_cycle": 10, "end_cycle": 30, "step": {"kind": "compute", "kernel": "add"}}]}]})");
  // The order matters: the group count is checked before indexing and the parse result before it
  // is dereferenced. The expected 20 cycles are 30 - 10.
  const bool ok = result.groups.size() == 1 && result.groups[0].name == "add" &&
                  result.groups[0].phase_cycles == 20 && read &&
                  ostrel_profile::query(*read, ostrel_profile::Query{}) == result;
  std::puts(ok ? "consumer: query ok" : "consumer: unexpected result");
  return ok ? 0 : 1;
}

// Writes the seed corpus of the binary table fuzz target: each example report of EXAMPLES as a
// binary table, OUT/<name>.ostrel. Run again whenever the format changes; a unit test of ostrel-io
// says when the committed seeds are stale.
//
//   build/fuzz/make_binary_seeds examples fuzz/corpus/binary_table
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ostrel_io/binary_table.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_table/table_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_binary_seeds EXAMPLES OUT\n");
    return 2;
  }
  const std::filesystem::path out_directory = argv[2];
  std::filesystem::create_directories(out_directory);
  for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() != ".json") continue;
    const auto report = ostrel_io::read_report_file(entry.path());
    if (!report) {
      std::fprintf(stderr, "%s\n", report.error().message.c_str());
      return 1;
    }
    const auto path = out_directory / entry.path().stem().replace_extension(".ostrel");
    std::ofstream out(path, std::ios::binary);
    const auto written =
        ostrel_io::write_binary_table(out, ostrel_table::table_from_report(*report));
    if (!written || !out.flush()) {
      std::fprintf(stderr, "%s: cannot write\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

// Loading a profile report from JSON, as records and as a table, next to simdjson parsing the
// same bytes into its DOM, and writing one: the report of 1472 tiles × 2000 samples, as
// `write_profile_report` writes it, and variants of other shapes for the table reader. And
// opening the same report as a binary table file, every check included.
//
// The warm runs are what a tool that loads again and again pays: simdjson reuses its parser, and
// the allocator keeps what the previous load freed instead of handing it back to the system. So
// neither side pays for the first touch of fresh pages, which on some virtual machines costs more
// than parsing. The cold pair is what a single load in a fresh process pays: a new parser, and
// memory handed back after every load. The table reader works on two threads, so loads are timed
// by the wall clock.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "ostrel_io/binary_table.h"
#include "ostrel_io/json_writer.h"
#include "ostrel_io/report_reader.h"
#include "ostrel_io/table_reader.h"
#include "ostrel_synth/synth.h"
#include "ostrel_table/table_builder.h"
#include "workloads.h"

namespace {

// Set before any benchmark runs; this program has no other allocations to disturb.
const bool kKeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  return true;
}();

std::string text_of(const ostrel_package::ProfileReport& report) {
  std::ostringstream out;
  if (const auto written = ostrel_io::write_profile_report(out, report); !written) {
    std::fprintf(stderr, "%s\n", written.error().message.c_str());
    std::abort();
  }
  return std::move(out).str();
}

const std::string& report_text() {
  static const std::string text = text_of(ostrel_bench::query_report());
  return text;
}

std::int64_t sample_count() {
  std::int64_t samples = 0;
  for (const auto& tile : ostrel_bench::query_report().tiles) {
    samples += static_cast<std::int64_t>(tile.samples.size());
  }
  return samples;
}

void count(benchmark::State& state, const std::string& text, std::int64_t samples) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.SetItemsProcessed(state.iterations() * samples);
  state.counters["megabytes"] = static_cast<double>(text.size()) / 1e6;
}

void count(benchmark::State& state) { count(state, report_text(), sample_count()); }

// Reports of other shapes, each with a quarter of the full report's samples: many small tiles,
// a few large ones (fewer tiles than batches), and more and longer metadata with more kernels.
enum class Variant { ManySmallTiles, FewLargeTiles, RichMetadata };

struct VariantText {
  std::string text;
  std::int64_t samples = 0;
};

const VariantText& variant_text(Variant variant) {
  auto make = [](std::uint64_t tiles, std::uint32_t samples_per_tile, auto&& change) {
    ostrel_synth::ProfileOptions options;
    options.tiles = static_cast<std::uint32_t>(ostrel_bench::scaled(tiles));
    options.samples_per_tile = samples_per_tile;
    options.seed = 2025;
    change(options);
    return VariantText{text_of(ostrel_synth::generate_profile(options)),
                       static_cast<std::int64_t>(options.tiles) * samples_per_tile};
  };
  switch (variant) {
    case Variant::ManySmallTiles: {
      static const VariantText text = make(14720, 50, [](auto&) {});
      return text;
    }
    case Variant::FewLargeTiles: {
      static const VariantText text = make(8, 92000, [](auto&) {});
      return text;
    }
    case Variant::RichMetadata:
      break;
  }
  static const VariantText text = make(368, 2000, [](auto& options) {
    options.kernels = 1000;
    options.min_dimensions = 4;
    options.max_dimensions = 4;
    options.max_compute_steps = 6;
  });
  return text;
}

void simdjson_dom(benchmark::State& state, const std::string& bytes, bool warm) {
  const simdjson::padded_string text(bytes);
  std::optional<simdjson::dom::parser> reused;
  if (warm) {
    reused.emplace();
    simdjson::dom::element ignored;
    if (reused->parse(text).get(ignored) != simdjson::SUCCESS) state.SkipWithError("parse failed");
  }
  for (auto _ : state) {
    std::optional<simdjson::dom::parser> fresh;
    simdjson::dom::parser& parser = warm ? *reused : fresh.emplace();
    simdjson::dom::element root;
    if (parser.parse(text).get(root) != simdjson::SUCCESS) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(root);
    state.PauseTiming();
    fresh.reset();
    if (!warm) malloc_trim(0);
    state.ResumeTiming();
  }
  (void)kKeepFreedMemory;
}

void io_simdjson_dom(benchmark::State& state, bool warm) {
  simdjson_dom(state, report_text(), warm);
  count(state);
}

void io_read_report(benchmark::State& state, bool warm) {
  const std::string& text = report_text();
  if (warm && !ostrel_io::read_report(text)) state.SkipWithError("read failed");
  for (auto _ : state) {
    auto report = ostrel_io::read_report(text);
    if (!report) state.SkipWithError(report.error().message.c_str());
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = {};
    if (!warm) malloc_trim(0);
    state.ResumeTiming();
  }
  count(state);
}

void read_table(benchmark::State& state, const std::string& text) {
  if (!ostrel_io::read_table(text)) state.SkipWithError("read failed");
  for (auto _ : state) {
    auto table = ostrel_io::read_table(text);
    if (!table) state.SkipWithError(table.error().message.c_str());
    benchmark::DoNotOptimize(table);
    state.PauseTiming();
    table = {};
    state.ResumeTiming();
  }
}

void io_read_table(benchmark::State& state) {
  read_table(state, report_text());
  count(state);
}

void io_variant_dom(benchmark::State& state, Variant variant) {
  const VariantText& text = variant_text(variant);
  simdjson_dom(state, text.text, true);
  count(state, text.text, text.samples);
}

void io_variant_read_table(benchmark::State& state, Variant variant) {
  const VariantText& text = variant_text(variant);
  read_table(state, text.text);
  count(state, text.text, text.samples);
}

// Writes nowhere, so that only making the text is timed.
class Discard : public std::streambuf {
 protected:
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void io_write_report(benchmark::State& state) {
  const auto& report = ostrel_bench::query_report();
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    if (!ostrel_io::write_profile_report(out, report)) state.SkipWithError("write failed");
  }
  count(state);
}

void io_write_table(benchmark::State& state) {
  const auto table = ostrel_table::table_from_report(ostrel_bench::query_report());
  Discard discard;
  std::ostream out(&discard);
  for (auto _ : state) {
    if (!ostrel_io::write_profile_table(out, table)) state.SkipWithError("write failed");
  }
  count(state);
}

// The query report as a binary table file, written once per process and removed at its end.
class BinaryTableFile {
 public:
  BinaryTableFile()
      : path_(std::filesystem::temp_directory_path() /
              ("ostrel-io-bench-" + std::to_string(::getpid()) + ".ostrel")) {
    std::ofstream out(path_, std::ios::binary);
    if (!ostrel_io::write_binary_table(
            out, ostrel_table::table_from_report(ostrel_bench::query_report())) ||
        !out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", path_.c_str());
      std::abort();
    }
  }
  BinaryTableFile(const BinaryTableFile&) = delete;
  BinaryTableFile& operator=(const BinaryTableFile&) = delete;
  ~BinaryTableFile() { std::filesystem::remove(path_); }

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

// Opening as a command does: map the file, check every byte (layout, checksums, columns, UTF-8),
// unmap it when the table goes. The file is in the page cache, as after the first open.
void io_open_binary_table(benchmark::State& state) {
  static const BinaryTableFile file;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file.path()));
  for (auto _ : state) {
    auto table = ostrel_io::read_binary_table_file(file.path());
    if (!table) state.SkipWithError(table.error().message.c_str());
    benchmark::DoNotOptimize(table);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.SetItemsProcessed(state.iterations() * sample_count());
  state.counters["megabytes"] = static_cast<double>(size) / 1e6;
  state.counters["bytes_per_sample"] =
      static_cast<double>(size) / static_cast<double>(sample_count());
}

}  // namespace

BENCHMARK_CAPTURE(io_simdjson_dom, warm, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(io_read_report, warm, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(io_read_table)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(io_variant_dom, many_small_tiles, Variant::ManySmallTiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(io_variant_read_table, many_small_tiles, Variant::ManySmallTiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(io_variant_dom, few_large_tiles, Variant::FewLargeTiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(io_variant_read_table, few_large_tiles, Variant::FewLargeTiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(io_variant_dom, rich_metadata, Variant::RichMetadata)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(io_variant_read_table, rich_metadata, Variant::RichMetadata)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(io_simdjson_dom, cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(io_read_report, cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK(io_write_report)->Unit(benchmark::kMillisecond);
BENCHMARK(io_open_binary_table)->Unit(benchmark::kMillisecond);
BENCHMARK(io_write_table)->Unit(benchmark::kMillisecond);

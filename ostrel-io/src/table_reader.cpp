#include "ostrel_io/table_reader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "input_text.h"
#include "json_reading.h"
#include "ostrel_table/table_builder.h"
#include "report_parser.h"
#include "report_reading.h"
#include "structure_scan.h"
#include "text_index.h"

namespace ostrel_io {

namespace {

using detail::InputText;
using detail::JsonPath;
using detail::JsonReader;
using detail::SampleFields;
using detail::Skeleton;
using detail::Span;
using detail::TileReader;
namespace od = detail::od;
using ostrel_package::ProfileExchangeActivity;
using ostrel_table::MetadataPair;
using ostrel_table::ProfileTable;
using ostrel_table::SampleRow;
using ostrel_table::TableBuilder;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Interns texts into a table part through a small cache of the texts met lately, so that the
// texts that make up most of a report (a few names, kernels and values, each met again and again)
// are found by comparing bytes kept in one cache line, instead of hashing them and probing the
// part's pool (io_benchmark, read_table). The cache never changes what the part gives a text.
class TextCache {
 public:
  ostrel_table::TextId intern(TableBuilder& part, std::string_view text) {
    if (text.empty()) {
      if (!empty_) empty_ = part.intern(text);
      return *empty_;
    }
    if (text.size() > kLongest) return part.intern(text);
    Entry& entry = entries_[ostrel_table::detail::hash_text(text) >> (64 - kSlotBits)];
    if (ostrel_table::detail::same_text({entry.bytes, entry.size}, text)) return entry.id;
    entry.id = part.intern(text);
    entry.size = static_cast<std::uint32_t>(text.size());
    std::memcpy(entry.bytes, text.data(), text.size());
    return entry.id;
  }

 private:
  static constexpr std::size_t kLongest = 56;
  static constexpr unsigned kSlotBits = 9;

  struct alignas(64) Entry {
    std::uint32_t size = ~std::uint32_t{0};  // no text yet: matches none
    ostrel_table::TextId id = 0;
    char bytes[kLongest];
  };

  std::vector<Entry> entries_ = std::vector<Entry>(std::size_t{1} << kSlotBits);
  std::optional<ostrel_table::TextId> empty_;  // the empty text views no bytes to compare
};

// Keeps a tile's values as rows of a table part. A tile's rows wait until the whole tile has been
// read, since its number may come after its samples; the buffers are kept from tile to tile.
class TableSink {
 public:
  explicit TableSink(TableBuilder& part) noexcept : part_(part) {}

  void begin_tile(std::size_t expected_samples) {
    physical_tile_ = 0;
    rows_.clear();
    rows_.reserve(expected_samples);
    entries_.clear();
    activities_.clear();
  }

  void physical_tile(std::uint32_t number) noexcept { physical_tile_ = number; }

  void sample(const SampleFields& fields) {
    Row& row = rows_.emplace_back();
    row.values.start_cycle = fields.start_cycle;
    row.values.end_cycle = fields.end_cycle;
    row.values.kind = fields.kind;
    row.values.phase = fields.phase;
    row.values.epoch = fields.epoch;
    row.values.local_index = fields.local_index;
    // Texts are interned in the order `table_from_report` takes them, so that a table read
    // from JSON numbers its texts as the one made from the same report's records.
    for (const auto& [name, value] : fields.metadata) {
      const ostrel_table::TextId name_id = texts_.intern(part_, name);
      entries_.push_back({name_id, texts_.intern(part_, value)});
    }
    row.values.kernel = texts_.intern(part_, fields.kernel);
    row.values.operation = texts_.intern(part_, fields.operation);
    row.values.exchange_event_cycles = fields.exchange_event_cycles;
    activities_.insert(activities_.end(), fields.activities.begin(), fields.activities.end());
    row.entries_end = entries_.size();
    row.activities_end = activities_.size();
  }

  void end_tile() {
    part_.add_tile(physical_tile_);
    const std::span<const MetadataPair> entries = entries_;
    const std::span<const ProfileExchangeActivity> activities = activities_;
    std::size_t entry = 0;
    std::size_t activity = 0;
    for (const Row& row : rows_) {
      part_.add_sample(row.values, entries.subspan(entry, row.entries_end - entry),
                       activities.subspan(activity, row.activities_end - activity));
      entry = row.entries_end;
      activity = row.activities_end;
    }
  }

 private:
  struct Row {
    SampleRow values;
    std::size_t entries_end = 0;
    std::size_t activities_end = 0;
  };

  TableBuilder& part_;
  TextCache texts_;
  std::uint32_t physical_tile_ = 0;
  std::vector<Row> rows_;
  std::vector<MetadataPair> entries_;
  std::vector<ProfileExchangeActivity> activities_;
};

// Consecutive tiles that one thread makes into a part of the table.
struct Batch {
  std::size_t first = 0;  // spans [first, end)
  std::size_t end = 0;
  std::uint64_t samples = 0;  // as the outline counted them
  TableBuilder part;
  std::size_t failed = kNone;  // the span whose tile failed, which ended the batch
  Error error;
  std::atomic<bool> done{false};  // set once the fields above are final
};

// Reads one report into a table. The tiles the outline cut out are parsed first, in batches that
// the threads take in turn, each into a part of its own; the parts are appended in tile order as
// soon as all before them are, by whichever thread is free. Then the top level is read from the
// skeleton, and each placeholder met stands for its tile's part, or for its tile's error: so the
// first error in the document wins, whichever thread found it and when, as in `parse_report`.
class TableParser {
 public:
  TableParser(InputText& input, std::span<const Span> spans, const Skeleton* skeleton,
              const detail::TableReading& reading)
      : input_(input), spans_(spans), skeleton_(skeleton), reader_(input.text()), tiles_(reader_) {
    plan(reading);
  }

  std::expected<ProfileTable, Error> parse(std::size_t threads) {
    input_.begin_pass();
    od::document document;
    // The top level's own bytes are checked first, as `parse_report` does before any tile.
    if (!reader_.open(top_parser_, detail::top_level_bytes(input_, skeleton_, scratch_),
                      {.offset = 0, .skeleton = skeleton_}, JsonPath(), document)) {
      return std::unexpected(reader_.take_error());
    }
    parse_tiles(threads);
    if (!detail::read_top_level(reader_, document, spans_, skeleton_, *this)) {
      return std::unexpected(reader_.take_error());
    }
    append_done();
    if (appended_ != batches_.size()) {
      const JsonPath top;
      [[maybe_unused]] const bool failed =
          reader_.content(top.field("tiles"), detail::kTilesMisplaced);
      return std::unexpected(reader_.take_error());
    }
    result_.set_clock_hz(clock_hz_);
    return std::move(result_).finish();
  }

  // What the top level gives.
  void clock(std::uint64_t hz) noexcept { clock_hz_ = hz; }
  void begin_tiles() noexcept {}

  bool span(std::size_t index, std::size_t element, const JsonPath& path) {
    const Batch& batch = *std::prev(
        std::upper_bound(batches_.begin(), batches_.end(), index,
                         [](std::size_t span, const Batch& b) { return span < b.first; }));
    if (batch.failed == index) return reader_.fail(batch.error);
    // Tiles are parsed as the elements their index says; a tile that was not parsed cannot be
    // met, as the walk stops at the error that stopped its parse.
    if (element != index || !batch.done.load(std::memory_order_acquire) || batch.failed < index) {
      return reader_.content(path, detail::kTilesMisplaced);
    }
    return true;
  }

  bool tile(od::object& object, std::size_t, const JsonPath& path) {
    // Only a report that was not cut up has tiles in its top level.
    if (!spans_.empty()) return reader_.content(path, detail::kTilesMisplaced);
    TableSink sink(result_);
    return tiles_.read(object, path, 0, sink);
  }

 private:
  // Each thread's own parse.
  struct Worker {
    explicit Worker(std::string_view document) : reader(document), tiles(reader) {}

    JsonReader reader;
    TileReader tiles;
    od::parser parser;
    std::string scratch;
  };

  // Cuts the spans into batches of about `reading.batch_bytes` of text each.
  void plan(const detail::TableReading& reading) {
    if (spans_.empty()) return;
    std::size_t text = 0;
    for (const Span& span : spans_) {
      text += span.end - span.begin;
      largest_span_ = std::max(largest_span_, span.end - span.begin);
    }
    // Several batches a thread, so that a thread slowed down by others leaves the rest to the
    // other, and few enough that appending them costs little (io_benchmark, read_table).
    constexpr std::size_t kBatchesPerThread = 8;
    constexpr std::size_t kLeastBatch = std::size_t{4} << 20;
    const std::size_t threads = std::max<std::size_t>(reading.threads, 1);
    const std::size_t wanted = reading.batch_bytes != 0
                                   ? reading.batch_bytes
                                   : std::max(text / (threads * kBatchesPerThread), kLeastBatch);
    std::vector<std::size_t> ends;
    for (std::size_t end = 0; end < spans_.size();) {
      for (std::size_t bytes = 0; end < spans_.size() && bytes < wanted; ++end) {
        bytes += spans_[end].end - spans_[end].begin;
      }
      ends.push_back(end);
    }
    batches_ = std::vector<Batch>(ends.size());
    std::uint64_t samples = 0;
    for (std::size_t index = 0; index < ends.size(); ++index) {
      Batch& batch = batches_[index];
      batch.first = index == 0 ? 0 : ends[index - 1];
      batch.end = ends[index];
      for (std::size_t span = batch.first; span < batch.end; ++span) {
        batch.samples += spans_[span].inner_objects;
      }
      samples += batch.samples;
    }
    result_.reserve(samples, 0);
  }

  // Parses every batch on up to `threads` threads, this one included. The second thread takes the
  // second batch first, so that it has a share of the tiles however few there are.
  void parse_tiles(std::size_t threads) {
    if (batches_.empty()) return;
    std::exception_ptr helper_failure;
    std::optional<std::jthread> helper;
    if (threads > 1 && batches_.size() > 1) {
      next_batch_ = 2;
      try {
        helper.emplace([this, &helper_failure] {
          try {
            work(1);
          } catch (...) {
            helper_failure = std::current_exception();
          }
        });
      } catch (const std::system_error&) {
        next_batch_ = 1;  // no thread to be had: this one parses every batch
      }
    } else {
      next_batch_ = 1;
    }
    try {
      work(0);
    } catch (...) {
      stop_at(0);
      throw;
    }
    if (helper) helper->join();
    if (helper_failure) std::rethrow_exception(helper_failure);
  }

  // Parses batch `first`, then batches in turn until none is left.
  void work(std::size_t first) {
    Worker worker(input_.text());
    if (largest_span_ <= simdjson::SIMDJSON_MAXSIZE_BYTES) {
      // Sized once for the largest tile; on failure the first tile too large says so.
      [[maybe_unused]] const auto reserved = worker.parser.allocate(largest_span_);
    }
    for (std::size_t index = first; index < batches_.size();
         index = next_batch_.fetch_add(1, std::memory_order_relaxed)) {
      Batch& batch = batches_[index];
      // A batch after a tile that failed is never read: the error comes first.
      if (failed_span_.load(std::memory_order_relaxed) < batch.first) break;
      parse_batch(worker, batch);
      if (batch.failed != kNone) stop_at(batch.failed);
      batch.done.store(true, std::memory_order_release);
      if (batch.failed == kNone) try_append();
    }
  }

  void parse_batch(Worker& worker, Batch& batch) {
    const JsonPath top;
    const JsonPath tiles = top.field("tiles");
    TableSink sink(batch.part);
    batch.part.reserve(batch.samples, 0);
    const std::size_t stretch = input_.release_stretch();
    std::size_t released = spans_[batch.first].begin;
    for (std::size_t index = batch.first; index < batch.end; ++index) {
      if (failed_span_.load(std::memory_order_relaxed) < index) break;
      const Span& span = spans_[index];
      const JsonPath path = tiles.element(index);
      if (!worker.tiles.read_span(worker.parser, input_, span, path, worker.scratch, sink)) {
        batch.failed = index;
        batch.error = worker.reader.take_error();
        break;
      }
      if (span.end - released >= stretch) released = input_.release_range(released, span.end);
    }
    input_.release_range(released, spans_[batch.end - 1].end);
  }

  // Stops the threads from parsing tiles after `span`.
  void stop_at(std::size_t span) noexcept {
    std::size_t failed = failed_span_.load(std::memory_order_relaxed);
    while (span < failed &&
           !failed_span_.compare_exchange_weak(failed, span, std::memory_order_relaxed)) {
    }
  }

  // Appends the parts done so far, in order, unless another thread is appending.
  void try_append() {
    const std::unique_lock lock(append_, std::try_to_lock);
    if (lock.owns_lock()) append_ready();
  }

  // Appends whatever parts are done once the threads have stopped.
  void append_done() {
    const std::lock_guard lock(append_);
    append_ready();
  }

  void append_ready() {
    for (; appended_ < batches_.size(); ++appended_) {
      Batch& batch = batches_[appended_];
      if (!batch.done.load(std::memory_order_acquire) || batch.failed != kNone) return;
      result_.append(std::move(batch.part));
    }
  }

  InputText& input_;
  std::span<const Span> spans_;
  const Skeleton* skeleton_;
  JsonReader reader_;  // for the top level
  TileReader tiles_;
  od::parser top_parser_;
  std::string scratch_;
  std::size_t largest_span_ = 0;
  std::vector<Batch> batches_;
  std::atomic<std::size_t> next_batch_{0};
  std::atomic<std::size_t> failed_span_{kNone};
  std::mutex append_;
  std::size_t appended_ = 0;  // batches appended to `result_`, under `append_`
  TableBuilder result_;
  std::uint64_t clock_hz_ = 0;
};

}  // namespace

namespace detail {

std::expected<ProfileTable, Error> parse_table(InputText& input, const TableReading& reading) {
  if (is_blank(input.text())) return std::unexpected(empty_input_error());
  const auto spans = outline(input, kReportOutline);
  if (!spans) return std::unexpected(spans.error());
  std::optional<Skeleton> skeleton;
  if (!spans->empty()) skeleton.emplace(input, *spans);
  return TableParser(input, *spans, skeleton ? &*skeleton : nullptr, reading)
      .parse(std::max<std::size_t>(reading.threads, 1));
}

}  // namespace detail

std::expected<ProfileTable, Error> read_table(std::string_view json) {
  InputText text = InputText::borrow(json);
  return detail::parse_table(text);
}

std::expected<ProfileTable, Error> read_table(std::istream& input) {
  auto text = InputText::read_stream(input);
  if (!text) return std::unexpected(text.error());
  return detail::parse_table(*text);
}

std::expected<ProfileTable, Error> read_table_file(const std::filesystem::path& path) {
  auto text = InputText::read_file(path);
  if (!text) return std::unexpected(text.error());
  auto table = detail::parse_table(*text);
  if (!table) return std::unexpected(detail::in_file(std::move(table.error()), path));
  return table;
}

}  // namespace ostrel_io

#include "ostrel_io/table_reader.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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
// part's pool (ostrel_io_bench, io_read_table). The cache never changes what the part gives a text.
class TextCache {
 public:
  ostrel_table::TextId intern(TableBuilder& part, std::string_view text) {
    if (text.empty()) {
      // A field left out is an empty view of no bytes at all, which hashing must not copy from.
      if (!empty_) empty_ = part.intern(std::string_view(""));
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

// Keeps a tile's values as rows of a table part. A tile's number mostly comes before its
// samples, which then go straight into the part; when it comes after them, the rows wait in
// buffers, kept from tile to tile, until the whole tile has been read.
class TableSink {
 public:
  explicit TableSink(TableBuilder& part) noexcept : part_(part) {}

  void begin_tile(std::size_t expected_samples) {
    physical_tile_.reset();
    added_ = false;
    expected_samples_ = expected_samples;
  }

  void physical_tile(std::uint32_t number) noexcept { physical_tile_ = number; }

  void sample(const SampleFields& fields) {
    SampleRow row;
    row.start_cycle = fields.start_cycle;
    row.end_cycle = fields.end_cycle;
    row.kind = fields.kind;
    row.phase = fields.phase;
    row.epoch = fields.epoch;
    row.local_index = fields.local_index;
    // Texts are interned in the order `table_from_report` takes them, so that a table read
    // from JSON numbers its texts as the one made from the same report's records.
    entries_.clear();
    for (const auto& [name, value] : fields.metadata) {
      const ostrel_table::TextId name_id = texts_.intern(part_, name);
      entries_.push_back({name_id, texts_.intern(part_, value)});
    }
    row.kernel = texts_.intern(part_, fields.kernel);
    row.operation = texts_.intern(part_, fields.operation);
    row.exchange_event_cycles = fields.exchange_event_cycles;
    if (!added_ && physical_tile_) {
      part_.add_tile(*physical_tile_);
      added_ = true;
    }
    if (added_) {
      part_.add_sample(row, entries_, fields.activities);
      return;
    }
    if (waiting_.empty()) waiting_.reserve(expected_samples_);
    waiting_.push_back({row, waiting_entries_.size(), waiting_activities_.size()});
    waiting_entries_.insert(waiting_entries_.end(), entries_.begin(), entries_.end());
    waiting_activities_.insert(waiting_activities_.end(), fields.activities.begin(),
                               fields.activities.end());
  }

  void end_tile() {
    if (!added_) part_.add_tile(physical_tile_.value_or(0));
    const std::span<const MetadataPair> entries = waiting_entries_;
    const std::span<const ProfileExchangeActivity> activities = waiting_activities_;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
      const Waiting& row = waiting_[i];
      const bool last = i + 1 == waiting_.size();
      const std::size_t entries_end = last ? entries.size() : waiting_[i + 1].entries_begin;
      const std::size_t activities_end =
          last ? activities.size() : waiting_[i + 1].activities_begin;
      part_.add_sample(
          row.values, entries.subspan(row.entries_begin, entries_end - row.entries_begin),
          activities.subspan(row.activities_begin, activities_end - row.activities_begin));
    }
    waiting_.clear();
    waiting_entries_.clear();
    waiting_activities_.clear();
  }

 private:
  // A sample read before its tile's number.
  struct Waiting {
    SampleRow values;
    std::size_t entries_begin = 0;
    std::size_t activities_begin = 0;
  };

  TableBuilder& part_;
  TextCache texts_;
  std::optional<std::uint32_t> physical_tile_;
  bool added_ = false;  // the tile is in the part
  std::size_t expected_samples_ = 0;
  std::vector<MetadataPair> entries_;
  std::vector<Waiting> waiting_;
  std::vector<MetadataPair> waiting_entries_;
  std::vector<ProfileExchangeActivity> waiting_activities_;
};

// Consecutive tiles that one thread makes into a part of the table.
struct Batch {
  std::size_t first = 0;  // the index of the first span
  std::vector<Span> spans;
  std::uint64_t samples = 0;  // as the outline counted them
  std::size_t bytes = 0;
  std::size_t largest = 0;  // bytes of the largest span
  TableBuilder part;
  std::size_t failed = kNone;  // the span whose tile failed, which ended the batch
  Error error;
  std::atomic<bool> done{false};  // set once the fields above are final
};

// Reads one report into a table. The outline hands over the tiles it cuts out in batches, which
// the second thread parses as they come while the outline goes on, each into a part of its own;
// then this thread builds the skeleton and parses batches too. The parts are appended in tile
// order as soon as all before them are, by whichever thread is free. Last, the top level is read
// from the skeleton, and each placeholder met stands for its tile's part, or for its tile's
// error: so the first error in the document wins, whichever thread found it and when, as in
// `parse_report`.
class TableParser {
 public:
  TableParser(InputText& input, const detail::TableReading& reading)
      : input_(input),
        threads_(std::max<std::size_t>(reading.threads, 1)),
        batch_bytes_(
            reading.batch_bytes != 0
                ? reading.batch_bytes
                : std::max(input.text().size() / (threads_ * kBatchesPerThread), kLeastBatch)),
        reader_(input.text()),
        tiles_(reader_) {}

  TableParser(const TableParser&) = delete;
  TableParser& operator=(const TableParser&) = delete;

  // On every way out the second thread is told that no batch will come, and waited for.
  ~TableParser() {
    finish_batches(true);
    if (helper_ && helper_->joinable()) helper_->join();
  }

  std::expected<ProfileTable, Error> parse() {
    if (detail::is_blank(input_.text())) return std::unexpected(detail::empty_input_error());
    if (auto error = detail::early_error(input_)) return std::unexpected(std::move(*error));
    // The second thread takes the first batch, waiting for it while this one outlines, so that
    // it has a share of the tiles however few there are; a thread that cannot be had leaves
    // every batch to this one.
    if (threads_ > 1) {
      next_batch_ = 1;
      try {
        helper_.emplace([this] { help(); });
      } catch (const std::system_error&) {
        next_batch_ = 0;
      }
    }
    std::uint64_t samples = 0;
    if (auto outlined = outline(samples); !outlined) return std::unexpected(outlined.error());

    std::optional<Skeleton> skeleton;
    if (!spans_.empty()) skeleton.emplace(input_, spans_);
    const Skeleton* top = skeleton ? &*skeleton : nullptr;
    od::document document;
    // The top level's own bytes are checked before any tile counts, as `parse_report` does.
    if (!reader_.open(top_parser_, detail::top_level_bytes(input_, top, scratch_),
                      {.offset = 0, .skeleton = top}, JsonPath(), document)) {
      return std::unexpected(reader_.take_error());
    }
    {
      // From now on the parts are appended as they are done, into room made for all of them.
      const std::lock_guard lock(append_);
      result_.reserve(samples, 0);
      appending_ = true;
      append_ready();
    }
    work(false);
    if (helper_) helper_->join();
    if (helper_failure_) std::rethrow_exception(helper_failure_);

    if (!detail::read_top_level(reader_, document, spans_, top, *this)) {
      return std::unexpected(reader_.take_error());
    }
    append_ready();
    if (appended_ != batches_.size()) {
      const JsonPath top_level;
      [[maybe_unused]] const bool failed =
          reader_.content(top_level.field("tiles"), detail::kTilesMisplaced);
      return std::unexpected(reader_.take_error());
    }
    result_.set_clock_hz(clock_hz_);
    return std::move(result_).finish();
  }

  // What the top level gives.
  void clock(std::uint64_t hz) noexcept { clock_hz_ = hz; }
  void begin_tiles() noexcept {}

  bool span(std::size_t index, std::size_t element, const JsonPath& path) {
    const Batch& batch = **std::prev(std::upper_bound(
        batches_.begin(), batches_.end(), index,
        [](std::size_t span, const std::unique_ptr<Batch>& b) { return span < b->first; }));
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
  // Several batches a thread, so that a thread slowed down by others leaves the rest to the
  // other, and few enough that appending them costs little (ostrel_io_bench, io_read_table).
  static constexpr std::size_t kBatchesPerThread = 8;
  static constexpr std::size_t kLeastBatch = std::size_t{4} << 20;

  // Each thread's own parse.
  struct Worker {
    explicit Worker(std::string_view document) : reader(document), tiles(reader) {}

    JsonReader reader;
    TileReader tiles;
    od::parser parser;
    std::string scratch;
  };

  // Outlines the text, handing the spans over in batches as they come; returns the samples they
  // hold as the outline counted them, or its error.
  std::expected<void, Error> outline(std::uint64_t& samples) {
    std::unique_ptr<Batch> batch;
    auto outlined = detail::outline(input_, detail::kReportOutline, [&](const Span& span) {
      if (!batch) {
        batch = std::make_unique<Batch>();
        batch->first = spans_.size();
      }
      spans_.push_back(span);
      batch->spans.push_back(span);
      batch->samples += span.inner_objects;
      batch->bytes += span.end - span.begin;
      batch->largest = std::max(batch->largest, span.end - span.begin);
      samples += span.inner_objects;
      if (batch->bytes >= batch_bytes_) publish(std::move(batch));
    });
    if (batch) publish(std::move(batch));
    finish_batches(!outlined);
    return outlined;
  }

  // Hands `batch` over to the threads.
  void publish(std::unique_ptr<Batch> batch) {
    {
      const std::lock_guard lock(batches_lock_);
      batches_.push_back(std::move(batch));
    }
    batch_published_.notify_one();
  }

  // Tells the threads that no more batch will come; when `abandon`, they stop at the next tile
  // and leave their batch unfinished.
  void finish_batches(bool abandon) {
    if (abandon) abandoned_.store(true, std::memory_order_relaxed);
    {
      const std::lock_guard lock(batches_lock_);
      all_published_ = true;
    }
    batch_published_.notify_all();
  }

  // Returns the next batch to parse, or the first batch for `first`, waiting for it to be
  // published; null when none is left.
  Batch* claim(bool first) {
    std::unique_lock lock(batches_lock_);
    auto index = [&] { return first ? std::size_t{0} : next_batch_; };
    batch_published_.wait(lock, [&] { return index() < batches_.size() || all_published_; });
    if (index() >= batches_.size()) return nullptr;
    Batch* batch = batches_[index()].get();
    if (!first) ++next_batch_;
    return batch;
  }

  // The second thread's share: the first batch, then any.
  void help() {
    try {
      work(true);
    } catch (...) {
      helper_failure_ = std::current_exception();
      abandoned_.store(true, std::memory_order_relaxed);
    }
  }

  // Parses batches until none is left, starting with the first when `first`.
  void work(bool first) {
    Worker worker(input_.text());
    for (Batch* batch = claim(first); batch != nullptr; batch = claim(false)) {
      // A batch after a tile that failed is never read: the error comes first.
      if (failed_span_.load(std::memory_order_relaxed) < batch->first) continue;
      parse_batch(worker, *batch);
      if (abandoned_.load(std::memory_order_relaxed)) return;
      if (batch->failed != kNone) stop_at(batch->failed);
      batch->done.store(true, std::memory_order_release);
      if (batch->failed == kNone) try_append();
    }
  }

  void parse_batch(Worker& worker, Batch& batch) {
    if (batch.largest > worker.parser.capacity() &&
        batch.largest <= simdjson::SIMDJSON_MAXSIZE_BYTES) {
      // Sized once for the batch's largest tile; on failure that tile says it is too large.
      [[maybe_unused]] const auto reserved = worker.parser.allocate(batch.largest);
    }
    const JsonPath top;
    const JsonPath tiles = top.field("tiles");
    TableSink sink(batch.part);
    batch.part.reserve(batch.samples, 0);
    const std::size_t stretch = input_.release_stretch();
    std::size_t released = batch.spans.front().begin;
    for (std::size_t i = 0; i < batch.spans.size(); ++i) {
      const std::size_t index = batch.first + i;
      if (failed_span_.load(std::memory_order_relaxed) < index ||
          abandoned_.load(std::memory_order_relaxed)) {
        break;
      }
      const Span& span = batch.spans[i];
      const JsonPath path = tiles.element(index);
      if (!worker.tiles.read_span(worker.parser, input_, span, path, worker.scratch, sink)) {
        batch.failed = index;
        batch.error = worker.reader.take_error();
        break;
      }
      if (span.end - released >= stretch) released = input_.release_range(released, span.end);
    }
    input_.release_range(released, batch.spans.back().end);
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

  // Appends the parts done, in order, once there is room for them; `append_` must be held, or
  // the threads have ended.
  void append_ready() {
    if (!appending_) return;
    for (;; ++appended_) {
      Batch* batch = nullptr;
      {
        const std::lock_guard lock(batches_lock_);
        if (appended_ == batches_.size()) return;
        batch = batches_[appended_].get();
      }
      if (!batch->done.load(std::memory_order_acquire) || batch->failed != kNone) return;
      result_.append(std::move(batch->part));
    }
  }

  InputText& input_;
  const std::size_t threads_;
  const std::size_t batch_bytes_;
  std::vector<Span> spans_;  // of this thread, for the skeleton and the walk
  JsonReader reader_;        // for the top level
  TileReader tiles_;
  od::parser top_parser_;
  std::string scratch_;
  std::uint64_t clock_hz_ = 0;

  std::mutex batches_lock_;
  std::condition_variable batch_published_;
  std::vector<std::unique_ptr<Batch>> batches_;  // under `batches_lock_` until the threads end
  std::size_t next_batch_ = 0;                   // under `batches_lock_`
  bool all_published_ = false;                   // under `batches_lock_`
  std::atomic<std::size_t> failed_span_{kNone};
  std::atomic<bool> abandoned_{false};
  std::exception_ptr helper_failure_;

  std::mutex append_;
  bool appending_ = false;    // under `append_`
  std::size_t appended_ = 0;  // batches appended to `result_`, under `append_`
  TableBuilder result_;

  std::optional<std::jthread> helper_;  // last: it may use everything above until joined
};

}  // namespace

namespace detail {

std::expected<ProfileTable, Error> parse_table(InputText& input, const TableReading& reading) {
  return TableParser(input, reading).parse();
}

}  // namespace detail

std::expected<ProfileTable, Error> read_table(std::string_view json) {
  InputText text = InputText::borrow(json);
  return detail::parse_table(text);
}

std::expected<ProfileTable, Error> read_table(std::istream& input) {
  return detail::parse_stream(input, [](InputText& text) { return detail::parse_table(text); });
}

std::expected<ProfileTable, Error> read_table_file(const std::filesystem::path& path) {
  return detail::parse_file(path, [](InputText& text) { return detail::parse_table(text); });
}

}  // namespace ostrel_io

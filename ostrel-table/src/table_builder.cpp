/*
 * Collects samples into growing columns and hands them over as a finished table. Texts and
 * metadata lists go through an index that returns the number of an equal one or gives the next
 * number, which is also the row where the new one is stored. Texts come first, since lists and
 * samples refer to them by id; then a tile is opened and its samples follow. Appending another
 * builder translates its ids and shifts its begin entries, and finishing moves the columns into
 * shared storage that the table's views point into.
 */
#include "ostrel_table/table_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "text_index.h"

namespace ostrel_table {

namespace {

using ostrel_package::ProfileExchangeActivity;

// Numbers distinct keys 0, 1, 2, ... in the order they are added; open addressing over their
// hashes, with the keys themselves kept by the caller and compared through `same`.
class Numbering {
 public:
  // Marks a free slot as well as a failed search, so it can't be used as a key's number.
  static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};

  // Returns the number of the key with `hash` for which `same(number)` holds, or `kAbsent`,
  // leaving the slot to `add` in `position_`.
  template <typename Same>
  std::uint32_t find(std::uint64_t hash, Same&& same) {
    // Growing comes before the search, so the slot remembered for `add` stays right. It also keeps
    // at least half of the slots free, which is what ends the loop below. The 33rd key shows the
    // step: with 32 keys in 64 slots, 2 * 33 exceeds 64 and the table doubles to 128.
    if (2 * (hashes_.size() + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    // The top bits of the hash pick the first slot, so hashes must be well mixed there. The mask
    // wraps the walk round to slot 0.
    for (std::size_t position = hash >> shift_;; position = (position + 1) & mask) {
      const std::uint32_t number = slots_[position];
      if (number == kAbsent) {
        position_ = position;
        return kAbsent;
      }
      // Comparing the stored hashes first spares most calls of `same`, which reads the caller's
      // columns. Equal hashes alone don't prove equal keys.
      if (hashes_[number] == hash && same(number)) return number;
    }
  }

  // Numbers the key that the last `find` did not find.
  std::uint32_t add(std::uint64_t hash) {
    // Must directly follow a `find` that returned `kAbsent` for this same hash: another `find` in
    // between may change `position_` or move the slots.
    const auto number = static_cast<std::uint32_t>(hashes_.size());
    slots_[position_] = number;
    hashes_.push_back(hash);
    return number;
  }

 private:
  void grow() {
    const std::size_t size = std::max<std::size_t>(64, 2 * slots_.size());
    // The size is a power of two, and the shift leaves just enough top bits to index it: 64 slots
    // give 64 - 6 = 58, 128 slots give 57.
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    slots_.assign(size, kAbsent);
    const std::size_t mask = size - 1;
    // The slots are refilled from the kept hashes alone. The keys are known to be distinct, so
    // none has to be compared or even read.
    for (std::size_t number = 0; number < hashes_.size(); ++number) {
      std::size_t position = hashes_[number] >> shift_;
      while (slots_[position] != kAbsent) position = (position + 1) & mask;
      slots_[position] = static_cast<std::uint32_t>(number);
    }
  }

  // Key numbers by slot; the size is zero or a power of two, as the mask requires.
  std::vector<std::uint32_t> slots_;
  // By key number; its size is also the next number to give.
  std::vector<std::uint64_t> hashes_;
  unsigned shift_ = 58;  // a table of 64 slots; set for real by the first `grow`
  // Holds a usable slot only between a failed `find` and its `add`.
  std::size_t position_ = 0;
};

// Depends on the order of the entries, as `same_list` does: the same pairs in another order make
// another list. An empty list hashes to 0, which is a hash like any other here.
std::uint64_t hash_list(std::span<const MetadataPair> entries) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9e37'79b9'7f4a'7c15u;
  std::uint64_t hash = entries.size() * kMultiplier;
  for (const auto& [name, value] : entries) {
    // Packs both ids into one word without overlap: name 1 and value 2 give 0x100000002. The shift
    // after it brings upper bits down, so that they take part in the next round.
    hash = (hash ^ (std::uint64_t{name} << 32 | value)) * kMultiplier;
    hash ^= hash >> 29;
  }
  // A last multiplication spreads the low bits upwards, because `Numbering` takes the slot from
  // the top bits.
  return hash * kMultiplier;
}

// The columns a finished table owns.
struct Owned {
  std::vector<std::uint32_t> tile_physical;
  std::vector<std::uint64_t> tile_sample_begin{0};
  std::vector<std::uint32_t> start_cycle;
  std::vector<std::uint32_t> end_cycle;
  std::vector<std::uint8_t> kind;
  std::vector<std::uint32_t> phase;
  std::vector<std::uint32_t> epoch;
  std::vector<std::uint32_t> local_index;
  std::vector<TextId> kernel;
  std::vector<TextId> operation;
  std::vector<std::uint32_t> exchange_event_cycles;
  std::vector<std::uint32_t> metadata_list;
  std::vector<std::uint64_t> activity_begin{0};
  std::vector<std::uint64_t> metadata_list_begin{0};
  std::vector<TextId> entry_name;
  std::vector<TextId> entry_value;
  std::vector<std::uint8_t> activity_kind;
  std::vector<std::uint32_t> activity_start;
  std::vector<std::uint32_t> activity_end;
  std::vector<std::uint64_t> text_begin{0};
  std::vector<char> text_bytes;

  // May move the columns to new memory, so it has to run before `columns` takes views of them.
  void shrink() {
    auto fit = [](auto&... columns) { (columns.shrink_to_fit(), ...); };
    fit(tile_physical, tile_sample_begin, start_cycle, end_cycle, kind, phase, epoch, local_index,
        kernel, operation, exchange_event_cycles, metadata_list, activity_begin,
        metadata_list_begin, entry_name, entry_value, activity_kind, activity_start, activity_end,
        text_begin, text_bytes);
  }

  // The result points into these vectors: growing, shrinking or destroying them leaves it
  // dangling.
  TableColumns columns(std::uint64_t clock_hz) const noexcept {
    TableColumns c;
    c.clock_hz = clock_hz;
    c.tile_physical = tile_physical;
    c.tile_sample_begin = tile_sample_begin;
    c.start_cycle = start_cycle;
    c.end_cycle = end_cycle;
    c.kind = kind;
    c.phase = phase;
    c.epoch = epoch;
    c.local_index = local_index;
    c.kernel = kernel;
    c.operation = operation;
    c.exchange_event_cycles = exchange_event_cycles;
    c.metadata_list = metadata_list;
    c.activity_begin = activity_begin;
    c.metadata_list_begin = metadata_list_begin;
    c.entry_name = entry_name;
    c.entry_value = entry_value;
    c.activity_kind = activity_kind;
    c.activity_start = activity_start;
    c.activity_end = activity_end;
    c.text_begin = text_begin;
    c.text_bytes = text_bytes;
    return c;
  }
};

}  // namespace

// Ties each index to the columns that hold its keys: number n in `texts` is row n of `text_begin`,
// and number n in `lists` is row n of `metadata_list_begin`. Adding to one side without the other
// would make later ids point at the wrong row.
struct TableBuilder::State {
  std::uint64_t clock_hz = 0;
  Owned columns;
  Numbering texts;
  Numbering lists;

  // The view is good until the next new text, which may move `text_bytes`.
  std::string_view text(TextId id) const noexcept {
    const auto begin = columns.text_begin[id];
    return {columns.text_bytes.data() + begin,
            static_cast<std::size_t>(columns.text_begin[id + 1] - begin)};
  }

  bool same_list(std::uint32_t id, std::span<const MetadataPair> entries) const noexcept {
    const auto begin = static_cast<std::size_t>(columns.metadata_list_begin[id]);
    const auto end = static_cast<std::size_t>(columns.metadata_list_begin[id + 1]);
    if (end - begin != entries.size()) return false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      // Comparing ids is enough, since equal texts of one builder share an id.
      if (columns.entry_name[begin + i] != entries[i].name ||
          columns.entry_value[begin + i] != entries[i].value) {
        return false;
      }
    }
    return true;
  }

  // For texts "ab" and "c" the bytes are "abc" and the begins {0, 2, 3}. Interning "ab" again
  // returns 0 and stores nothing. The empty text gets an id too, with equal begin and end.
  TextId intern(std::string_view text_to_add) {
    const std::uint64_t hash = detail::hash_text(text_to_add);
    const std::uint32_t found = texts.find(
        hash, [&](std::uint32_t id) { return detail::same_text(text(id), text_to_add); });
    if (found != Numbering::kAbsent) return found;
    // Runs only after a failed search. The bytes go in first, so that the size pushed next is the
    // new text's end, and `add` then returns the number of the row just closed.
    columns.text_bytes.insert(columns.text_bytes.end(), text_to_add.begin(), text_to_add.end());
    columns.text_begin.push_back(columns.text_bytes.size());
    return texts.add(hash);
  }

  // The ids in `entries` must come from this builder. A sample without metadata also gets a list:
  // the empty one, stored once and shared.
  std::uint32_t intern_list(std::span<const MetadataPair> entries) {
    const std::uint64_t hash = hash_list(entries);
    const std::uint32_t found =
        lists.find(hash, [&](std::uint32_t id) { return same_list(id, entries); });
    if (found != Numbering::kAbsent) return found;
    for (const auto& [name, value] : entries) {
      columns.entry_name.push_back(name);
      columns.entry_value.push_back(value);
    }
    columns.metadata_list_begin.push_back(columns.entry_name.size());
    return lists.add(hash);
  }

  // Takes the list by number, so it has to be interned beforehand; the ids in `row` are stored
  // unchecked.
  void add_sample(const SampleRow& row, std::uint32_t list,
                  std::span<const ProfileExchangeActivity> activities) {
    auto& c = columns;
    c.start_cycle.push_back(row.start_cycle);
    c.end_cycle.push_back(row.end_cycle);
    c.kind.push_back(static_cast<std::uint8_t>(row.kind));
    c.phase.push_back(row.phase);
    c.epoch.push_back(row.epoch);
    c.local_index.push_back(row.local_index);
    c.kernel.push_back(row.kernel);
    c.operation.push_back(row.operation);
    c.exchange_event_cycles.push_back(row.exchange_event_cycles);
    c.metadata_list.push_back(list);
    for (const auto& activity : activities) {
      c.activity_kind.push_back(static_cast<std::uint8_t>(activity.kind));
      c.activity_start.push_back(activity.start_cycle);
      c.activity_end.push_back(activity.end_cycle);
    }
    // Written for a sample without activities too, where it repeats the previous end and so gives
    // an empty range.
    c.activity_begin.push_back(c.activity_kind.size());
    // Moves the end of the last tile past the new sample. Before any tile is added, the last entry
    // is the leading 0, which must not change; hence the need for a tile first.
    c.tile_sample_begin.back() = c.start_cycle.size();
  }
};

TableBuilder::TableBuilder(std::uint64_t clock_hz) : state_(std::make_unique<State>()) {
  state_->clock_hz = clock_hz;
}

// Defined here, where `State` is complete, as deleting it through the `unique_ptr` requires. A
// builder moved from by these has no state and must be assigned a new one before further use.
TableBuilder::~TableBuilder() = default;
TableBuilder::TableBuilder(TableBuilder&&) noexcept = default;
TableBuilder& TableBuilder::operator=(TableBuilder&&) noexcept = default;

void TableBuilder::set_clock_hz(std::uint64_t clock_hz) noexcept { state_->clock_hz = clock_hz; }

// Covers the columns whose growth the caller can foresee. Texts and metadata lists are left out,
// as their number depends on how many repeat.
void TableBuilder::reserve(std::uint64_t samples, std::uint64_t activities) {
  auto& c = state_->columns;
  const auto n = static_cast<std::size_t>(c.start_cycle.size() + samples);
  auto more = [n](auto&... columns) { (columns.reserve(n), ...); };
  more(c.start_cycle, c.end_cycle, c.kind, c.phase, c.epoch, c.local_index, c.kernel, c.operation,
       c.exchange_event_cycles, c.metadata_list);
  // One more than the samples, for the leading 0.
  c.activity_begin.reserve(n + 1);
  const auto a = static_cast<std::size_t>(c.activity_kind.size() + activities);
  c.activity_kind.reserve(a);
  c.activity_start.reserve(a);
  c.activity_end.reserve(a);
}

TextId TableBuilder::intern(std::string_view text) { return state_->intern(text); }

void TableBuilder::add_tile(std::uint32_t physical_tile) {
  auto& c = state_->columns;
  c.tile_physical.push_back(physical_tile);
  // Opens the tile with an empty range. After one tile of three samples the begins are {0, 3}; a
  // new tile makes them {0, 3, 3}, and its first sample {0, 3, 4}. A tile that gets no samples
  // stays valid.
  c.tile_sample_begin.push_back(c.start_cycle.size());
}

void TableBuilder::add_sample(const SampleRow& row, std::span<const MetadataPair> metadata,
                              std::span<const ProfileExchangeActivity> activities) {
  state_->add_sample(row, state_->intern_list(metadata), activities);
}

void TableBuilder::add_tile(const ostrel_package::TileProfile& tile) {
  add_tile(tile.physical_tile);
  // One buffer serves all samples of the tile. It can be reused because `add_sample` copies the
  // pairs of a new list into the columns.
  std::vector<MetadataPair> entries;
  for (const auto& sample : tile.samples) {
    const auto& step = sample.step;
    entries.clear();
    for (const auto& entry : step.metadata) {
      const TextId name = intern(entry.name);
      entries.push_back({name, intern(entry.value)});
    }
    SampleRow row;
    row.start_cycle = sample.start_cycle;
    row.end_cycle = sample.end_cycle;
    row.kind = step.kind;
    row.phase = step.phase;
    row.epoch = step.epoch;
    row.local_index = step.local_index;
    // Kernel and operation are interned after the metadata, so new texts of a sample are numbered
    // in that order.
    row.kernel = intern(step.kernel);
    row.operation = intern(step.operation);
    row.exchange_event_cycles = step.exchange_event_cycles;
    add_sample(row, entries, step.exchange_activities);
  }
}

std::uint64_t TableBuilder::sample_count() const noexcept {
  return state_->columns.start_cycle.size();
}

// Works in two stages: first each text and list of `part` gets its id in this builder, then the
// rows are copied with their ids translated and their begins shifted.
void TableBuilder::append(TableBuilder&& part) {
  const Owned& from = part.state_->columns;
  State& to = *state_;
  // Indexed by the part's ids. If its text 0 is already text 7 here, `text_map[0]` is 7; a text
  // not known here takes the next free id.
  std::vector<TextId> text_map(from.text_begin.size() - 1);
  for (std::size_t id = 0; id < text_map.size(); ++id) {
    text_map[id] = to.intern(part.state_->text(static_cast<TextId>(id)));
  }
  // Lists come after texts because their entries are text ids, which must be translated before a
  // list can be compared with those of this builder.
  std::vector<std::uint32_t> list_map(from.metadata_list_begin.size() - 1);
  std::vector<MetadataPair> entries;
  for (std::size_t list = 0; list < list_map.size(); ++list) {
    entries.clear();
    for (auto entry = from.metadata_list_begin[list]; entry < from.metadata_list_begin[list + 1];
         ++entry) {
      entries.push_back({text_map[from.entry_name[entry]], text_map[from.entry_value[entry]]});
    }
    list_map[list] = to.intern_list(entries);
  }
  // Both counts are taken before the columns grow, since they are the offsets for the part's
  // begins.
  const std::uint64_t samples_before = to.columns.start_cycle.size();
  const std::uint64_t activities_before = to.columns.activity_kind.size();
  auto& c = to.columns;
  auto extend = [](auto& into, const auto& tail) {
    into.insert(into.end(), tail.begin(), tail.end());
  };
  extend(c.tile_physical, from.tile_physical);
  // Starts at 1 because the last entry here already serves as the begin of the part's first tile.
  // With 3 samples here, part begins of {0, 2, 5} add 5 and 8.
  for (std::size_t tile = 1; tile < from.tile_sample_begin.size(); ++tile) {
    c.tile_sample_begin.push_back(samples_before + from.tile_sample_begin[tile]);
  }
  extend(c.start_cycle, from.start_cycle);
  extend(c.end_cycle, from.end_cycle);
  extend(c.kind, from.kind);
  extend(c.phase, from.phase);
  extend(c.epoch, from.epoch);
  extend(c.local_index, from.local_index);
  extend(c.exchange_event_cycles, from.exchange_event_cycles);
  // Ids can't be copied in bulk like the plain values above, as they count in the part's own pool.
  c.kernel.reserve(c.kernel.size() + from.kernel.size());
  for (const TextId id : from.kernel) c.kernel.push_back(text_map[id]);
  c.operation.reserve(c.operation.size() + from.operation.size());
  for (const TextId id : from.operation) c.operation.push_back(text_map[id]);
  c.metadata_list.reserve(c.metadata_list.size() + from.metadata_list.size());
  for (const std::uint32_t list : from.metadata_list) c.metadata_list.push_back(list_map[list]);
  for (std::size_t sample = 1; sample < from.activity_begin.size(); ++sample) {
    c.activity_begin.push_back(activities_before + from.activity_begin[sample]);
  }
  extend(c.activity_kind, from.activity_kind);
  extend(c.activity_start, from.activity_start);
  extend(c.activity_end, from.activity_end);
  // Comes last, since `from` refers to the state this replaces. The part ends up as a new empty
  // builder that can be filled again.
  part = TableBuilder();
}

ProfileTable TableBuilder::finish() && {
  // The columns move to the heap under shared ownership, so the table and its copies can keep them
  // alive after the builder is gone.
  auto owned = std::make_shared<Owned>(std::move(state_->columns));
  owned->shrink();
  // Views are taken after the shrinking, and the clock is read before the builder's state is
  // replaced.
  const TableColumns columns = owned->columns(state_->clock_hz);
  *this = TableBuilder();
  return ProfileTable::adopt(columns, std::move(owned));
}

ProfileTable table_from_report(const ostrel_package::ProfileReport& report) {
  // Counts samples and activities in a first pass, so that their columns can be allocated once at
  // full size.
  TableBuilder builder(report.clock_hz);
  std::uint64_t samples = 0;
  std::uint64_t activities = 0;
  for (const auto& tile : report.tiles) {
    samples += tile.samples.size();
    for (const auto& sample : tile.samples) activities += sample.step.exchange_activities.size();
  }
  builder.reserve(samples, activities);
  for (const auto& tile : report.tiles) builder.add_tile(tile);
  return std::move(builder).finish();
}

// Copies everything out, expanding shared texts and lists again for each sample, so the report may
// take far more memory than the table and doesn't depend on it.
ostrel_package::ProfileReport report_from_table(const ProfileTable& table) {
  ostrel_package::ProfileReport report;
  report.clock_hz = table.clock_hz();
  report.tiles.resize(table.tile_count());
  for (std::size_t tile = 0; tile < table.tile_count(); ++tile) {
    auto& out = report.tiles[tile];
    out.physical_tile = table.physical_tile(tile);
    out.samples.reserve(static_cast<std::size_t>(table.tile_end(tile) - table.tile_begin(tile)));
    // `sample` runs over table-wide rows, which is what `ProfileTable::sample` expects; an empty
    // tile has equal ends and keeps its place without samples.
    for (auto sample = table.tile_begin(tile); sample < table.tile_end(tile); ++sample) {
      out.samples.push_back(table.sample(sample));
    }
  }
  return report;
}

}  // namespace ostrel_table

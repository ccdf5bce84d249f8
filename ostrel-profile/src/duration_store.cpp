#include "duration_store.h"

#include <ranges>

#include "vector_release.h"

namespace ostrel_profile::detail {

namespace {

// Returns the values at ranks `ranks` (0-based, ascending order) of the values in `chunks`, none
// above `maximum`: a radix selection, one counting pass per byte of `maximum`, that finds what a
// full sort would put at those positions.
template <typename T, std::size_t N>
std::array<std::uint32_t, N> select_ranks(const ChunkedList<T>& chunks,
                                          std::array<std::uint64_t, N> ranks,
                                          std::uint32_t maximum) {
  constexpr unsigned kByte = 8;
  constexpr std::size_t kValues = std::size_t{1} << kByte;
  std::array<std::uint32_t, N> prefixes{};
  std::uint32_t mask = 0;
  // Bytes above the highest one of `maximum` are 0 in every value and need no pass.
  unsigned passes = 1;
  while (passes < 4 && (maximum >> (passes * kByte)) != 0) ++passes;
  while (passes-- > 0) {
    const unsigned shift = passes * kByte;
    std::array<std::array<std::uint64_t, kValues>, N> counts{};
    // While every rank has the same prefix, one count serves them all.
    const bool shared = std::ranges::all_of(
        prefixes, [&](std::uint32_t prefix) { return prefix == prefixes.front(); });
    for (const auto& chunk : chunks) {
      if (shared) {
        for (const std::uint32_t value : chunk) {
          counts[0][(value >> shift) & (kValues - 1)] += (value & mask) == prefixes.front();
        }
        continue;
      }
      for (const std::uint32_t value : chunk) {
        const std::size_t digit = (value >> shift) & (kValues - 1);
        for (std::size_t r = 0; r < N; ++r) counts[r][digit] += (value & mask) == prefixes[r];
      }
    }
    for (std::size_t r = 0; r < N; ++r) {
      const auto& count = counts[shared ? 0 : r];
      std::size_t digit = 0;
      while (ranks[r] >= count[digit]) ranks[r] -= count[digit++];
      prefixes[r] |= static_cast<std::uint32_t>(digit) << shift;
    }
    mask |= static_cast<std::uint32_t>(kValues - 1) << shift;
  }
  return prefixes;
}

// Returns the values at ranks `ranks` (0-based, in ascending order, each below the number of
// values) of the values counted in `pages`: page p, slot s counts the value p × `kPageSize` + s.
template <std::size_t N>
std::array<std::uint32_t, N> counted_ranks(const std::vector<std::vector<std::uint32_t>>& pages,
                                           std::array<std::uint64_t, N> ranks) {
  std::array<std::uint32_t, N> values{};
  std::uint64_t before = 0;  // values below the current one
  std::size_t found = 0;
  for (std::size_t page = 0; page < pages.size() && found < N; ++page) {
    for (std::size_t slot = 0; slot < pages[page].size() && found < N; ++slot) {
      before += pages[page][slot];
      while (found < N && ranks[found] < before) {
        values[found++] = static_cast<std::uint32_t>(page << tuning::kCountPageBits | slot);
      }
    }
  }
  return values;
}

// Appends every counted duration to `chunks`, in ascending order (the order of a list does not
// matter to the ranks taken from it), and drops the counts.
template <typename T>
void list_counted(std::vector<std::vector<std::uint32_t>>& pages, ChunkedList<T>& chunks) {
  for (std::size_t page = 0; page < pages.size(); ++page) {
    for (std::size_t slot = 0; slot < pages[page].size(); ++slot) {
      const auto duration = static_cast<T>(page << tuning::kCountPageBits | slot);
      for (std::uint32_t n = 0; n < pages[page][slot]; ++n) append_chunked(chunks, duration);
    }
  }
  release(pages);
}

}  // namespace

void DurationStore::store(std::uint32_t duration) {
  if (!wide_ && duration >= kCountedLimit) widen();
  if (wide_) {
    append_chunked(wide_chunks_, duration);
  } else if (counting_) {
    auto& page = counts_[duration >> kPageBits];
    if (page.empty()) {
      if (++counted_pages_ > tuning::kCountedPages) {
        stop_counting();
        append_chunked(narrow_chunks_, static_cast<std::uint16_t>(duration));
        return;
      }
      page.resize(kPageSize);
    }
    ++page[duration & (kPageSize - 1)];
  } else {
    append_chunked(narrow_chunks_, static_cast<std::uint16_t>(duration));
    if (count_ + 1 == tuning::kCountDurationsFrom) start_counting();
  }
}

void DurationStore::start_counting() {
  std::array<bool, kPages> used{};
  for (const auto& chunk : narrow_chunks_) {
    for (const std::uint16_t duration : chunk) used[duration >> kPageBits] = true;
  }
  counted_pages_ = static_cast<std::size_t>(std::ranges::count(used, true));
  if (counted_pages_ > tuning::kCountedPages) return;
  counting_ = true;
  counts_.resize(kPages);
  for (const auto& chunk : narrow_chunks_) {
    for (const std::uint16_t duration : chunk) {
      auto& page = counts_[duration >> kPageBits];
      if (page.empty()) page.resize(kPageSize);
      ++page[duration & (kPageSize - 1)];
    }
  }
  release(narrow_chunks_);
}

void DurationStore::stop_counting() {
  counting_ = false;
  list_counted(counts_, narrow_chunks_);
}

void DurationStore::widen() {
  wide_ = true;
  counting_ = false;
  list_counted(counts_, wide_chunks_);
  for (auto& narrow : narrow_chunks_) {
    auto& wide = wide_chunks_.emplace_back();
    wide.reserve(narrow.capacity());
    wide.assign(narrow.begin(), narrow.end());
    release(narrow);
  }
  release(narrow_chunks_);
}

std::array<std::uint32_t, 2> DurationStore::at_ranks(std::array<std::uint64_t, 2> ranks) && {
  std::array<std::uint32_t, 2> values{};
  if (count_ != 0) {
    values = wide_       ? select_ranks(wide_chunks_, ranks, maximum_)
             : counting_ ? counted_ranks(counts_, ranks)
                         : select_ranks(narrow_chunks_, ranks, maximum_);
  }
  release(narrow_chunks_);
  release(wide_chunks_);
  release(counts_);
  return values;
}

}  // namespace ostrel_profile::detail

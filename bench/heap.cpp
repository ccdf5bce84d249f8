// Peak heap of the default query beyond the report it reads, in bytes per matched sample. Every
// global allocation of this program goes through a counting operator new; the report is built
// first, so the peak measured from there on is the query's own working state and result.
//
// Prints one JSON object for the query report: {"matched": ..., "peak_bytes": ...,
// "bytes_per_matched_sample": ...}. With --variants, one for each workload variant instead, under
// its name: {"variants": {"default": {...}, ...}}, each variant generated in turn and dropped
// before the next.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "ostrel_profile/query.h"
#include "workloads.h"

namespace {

std::atomic<std::uint64_t> live_bytes{0};
std::atomic<std::uint64_t> peak_bytes{0};

// Counts a block the allocator just handed out, at its usable size; returns it unchanged.
void* counted(void* pointer) {
  if (pointer == nullptr) return nullptr;
  const std::size_t size = malloc_usable_size(pointer);
  const std::uint64_t live = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
  std::uint64_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (live > peak && !peak_bytes.compare_exchange_weak(peak, live)) {
  }
  return pointer;
}

void* allocate(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
  return counted(std::aligned_alloc(align, rounded));
}

void release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  live_bytes.fetch_sub(malloc_usable_size(pointer), std::memory_order_relaxed);
  std::free(pointer);
}

void* allocate_or_throw(std::size_t size) {
  if (void* pointer = allocate(size)) return pointer;
  throw std::bad_alloc();
}

void* allocate_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
  if (void* pointer = allocate_aligned(size, alignment)) return pointer;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate_or_throw(size); }
void* operator new[](std::size_t size) { return allocate_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned_or_throw(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned_or_throw(size, alignment);
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { release(pointer); }

namespace {

struct Peak {
  std::uint64_t matched = 0;
  std::uint64_t bytes = 0;
};

Peak default_query_peak(const ostrel_package::ProfileReport& report) {
  const std::uint64_t before = live_bytes.load();
  peak_bytes.store(before);
  Peak peak;
  {
    const auto result = ostrel_profile::query(report, ostrel_profile::Query{});
    peak.matched = result.matched_sample_count;
  }
  peak.bytes = peak_bytes.load() - before;
  return peak;
}

void print(const Peak& peak) {
  std::printf(
      "{\"matched\": %llu, \"peak_bytes\": %llu, \"bytes_per_matched_sample\": %.3f}",
      static_cast<unsigned long long>(peak.matched), static_cast<unsigned long long>(peak.bytes),
      peak.matched == 0 ? 0.0
                        : static_cast<double>(peak.bytes) / static_cast<double>(peak.matched));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--variants") {
    std::printf("{\"variants\": {");
    const char* separator = "";
    for (const auto& variant : ostrel_bench::variants()) {
      const Peak peak =
          default_query_peak(*ostrel_bench::variant_report(variant, ostrel_bench::Cut::Full));
      std::printf("%s\n  \"%s\": ", separator, variant.name.c_str());
      print(peak);
      separator = ",";
    }
    std::printf("\n}}\n");
    return 0;
  }
  print(default_query_peak(ostrel_bench::query_report()));
  std::printf("\n");
  return 0;
}

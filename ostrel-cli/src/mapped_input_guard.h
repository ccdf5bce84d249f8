// Keeps an input file that shrinks while it is mapped into memory from taking the command down
// without a word. Reading a page of a mapping that the file no longer backs raises SIGBUS; the
// handler set here says "ostrel: FILE: the file changed while it was being read" on standard
// error, removes the temporary file of an answer being written, and ends the process with exit
// status 1. A fault that is none of these inputs' keeps its default: the process dies of it.
//
// Usage, for a file mapped for as long as a command runs:
//
//   const void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
//   guard_mapped_range(mapping, size, path);
//   ... read it ...
//   unguard_mapped_range(mapping);
//   ::munmap(mapping, size);
//
// and around a call that maps a file inside itself, out of reach:
//
//   const FileBeingLoaded loading(path);
//   auto report = ostrel_io::read_report_file(path);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel_cli {

/// The most ranges guarded at once.
inline constexpr std::size_t kGuardedRanges = 16;

/// Blames a fault at an address in [`begin`, `begin` + `size`) on the file at `path`, until
/// `unguard_mapped_range(begin)`. Returns false, guarding nothing, when `kGuardedRanges` ranges
/// are guarded already; a fault in the range then falls to a `FileBeingLoaded`, if one lives.
/// Not for concurrent use with itself or `unguard_mapped_range`; the handler may run on any
/// thread.
bool guard_mapped_range(const void* begin, std::size_t size, std::string_view path);

/// Stops guarding the range that starts at `begin`, before it is unmapped.
void unguard_mapped_range(const void* begin) noexcept;

/// While it lives, a fault outside every guarded range is blamed on the file at `path`: for the
/// mappings that a reader makes and unmaps inside one call. One at a time; a second one replaces
/// the first until it ends.
class FileBeingLoaded {
 public:
  explicit FileBeingLoaded(std::string_view path);
  FileBeingLoaded(const FileBeingLoaded&) = delete;
  FileBeingLoaded& operator=(const FileBeingLoaded&) = delete;
  ~FileBeingLoaded();

 private:
  const std::string* message_;   // what the handler says
  const std::string* previous_;  // the one this replaces, back when this ends
};

}  // namespace ostrel_cli

// A stand-in for mmap(2), linked into a copy of the ostrel command for its tests with
// -Wl,--wrap=mmap: when OSTREL_TEST_SHRINK_MAPPED_FILES is set to a number, every file that the
// command's own code maps is cut to that many bytes right after the mapping is made, as if
// another process truncated it while the command read it. The cut always falls between the
// mapping and the first read of it, so the test of what follows is deterministic.
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" void* __real_mmap(void* address, std::size_t length, int protection, int flags, int fd,
                             off_t offset);

extern "C" void* __wrap_mmap(void* address, std::size_t length, int protection, int flags, int fd,
                             off_t offset) {
  void* const mapping = __real_mmap(address, length, protection, flags, fd, offset);
  const char* const keep = std::getenv("OSTREL_TEST_SHRINK_MAPPED_FILES");
  if (mapping != MAP_FAILED && keep != nullptr && fd >= 0 && (flags & MAP_ANONYMOUS) == 0) {
    // The descriptor may be read-only; its /proc entry names the file to cut.
    const std::string file = "/proc/self/fd/" + std::to_string(fd);
    if (::truncate(file.c_str(), std::strtoll(keep, nullptr, 10)) != 0) std::abort();
  }
  return mapping;
}

#include "mapped_input_guard.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "output.h"

namespace ostrel_cli {

namespace {

// One guarded range. Its message is set last and cleared first, so that the handler, which reads
// a range only while it has a message, never reads a range half made.
struct Guarded {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::size_t> size{0};
  std::atomic<const std::string*> message{nullptr};
};

std::array<Guarded, kGuardedRanges> guarded;
std::atomic<const std::string*> loading{nullptr};
struct sigaction before {};  // the action SIGBUS had before this file's

// The message for a fault in the file at `path`, made now: the handler may not allocate.
const std::string* blame(std::string_view path) {
  return new std::string("ostrel: " + std::string(path) +
                         ": the file changed while it was being read\n");
}

void on_bus_error(int signal, siginfo_t* info, void*) {
  const std::string* message = nullptr;
  // Only a fault names an address; a SIGBUS sent by kill(2) is no read of a shrunk file.
  if (info != nullptr && info->si_code > 0) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (const Guarded& range : guarded) {
      const std::string* candidate = range.message.load(std::memory_order_acquire);
      if (candidate != nullptr && address - range.begin.load() < range.size.load()) {
        message = candidate;
        break;
      }
    }
    if (message == nullptr) message = loading.load(std::memory_order_acquire);
  }
  if (message == nullptr) {
    // None of the inputs': the action from before takes it, the fault happening again on return.
    ::sigaction(SIGBUS, &before, nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message->data(), message->size());
  remove_unfinished_output();
  ::_exit(1);
}

void catch_bus_errors() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    ::sigaction(SIGBUS, &action, &before);
  });
}

}  // namespace

bool guard_mapped_range(const void* begin, std::size_t size, std::string_view path) {
  catch_bus_errors();
  for (Guarded& range : guarded) {
    if (range.message.load() != nullptr) continue;
    range.begin.store(reinterpret_cast<std::uintptr_t>(begin));
    range.size.store(size);
    range.message.store(blame(path), std::memory_order_release);
    return true;
  }
  return false;
}

void unguard_mapped_range(const void* begin) noexcept {
  for (Guarded& range : guarded) {
    if (range.message.load() == nullptr ||
        range.begin.load() != reinterpret_cast<std::uintptr_t>(begin)) {
      continue;
    }
    delete range.message.exchange(nullptr);
    return;
  }
}

FileBeingLoaded::FileBeingLoaded(std::string_view path)
    : message_(blame(path)), previous_(nullptr) {
  catch_bus_errors();
  previous_ = loading.exchange(message_);
}

FileBeingLoaded::~FileBeingLoaded() {
  loading.store(previous_);
  delete message_;
}

}  // namespace ostrel_cli

/*
 * Wipes memory for the allocator and, after each wipe, passes the block to an observer if one is
 * set; the observer is one process-wide pointer.
 */
#include "base/zeroing_allocator.hpp"

#include <atomic>
#include <cstring>

namespace base {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  // glibc's explicit_bzero is documented never to be optimised away.
  explicit_bzero(data, size);
}

namespace zeroing_testing {
namespace {
std::atomic<ReleaseObserver> g_observer{nullptr};
}

void set_release_observer(ReleaseObserver observer) noexcept { g_observer.store(observer); }

void notify_release(const void* data, std::size_t size) noexcept {
  // Loaded once, so the pointer tested is the one called.
  if (auto observer = g_observer.load(std::memory_order_relaxed)) {
    observer(static_cast<const unsigned char*>(data), size);
  }
}
}  // namespace zeroing_testing

}  // namespace base

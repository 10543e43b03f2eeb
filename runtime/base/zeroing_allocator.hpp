#pragma once
// An allocator that wipes memory before handing it back, for containers that hold secrets:
// every reallocation and the final release overwrite the old bytes, so a secret does not linger
// in freed heap memory after the container grows or dies.
#include <cstddef>
#include <memory>

namespace base {

// Overwrites the bytes with zero in a way the optimiser may not drop.
void secure_wipe(void* data, std::size_t size) noexcept;

namespace zeroing_testing {
// Called after a block has been wiped and before it is freed, with the block as it is then.
// For tests only: lets them see that released storage holds zeroes without reading freed memory.
using ReleaseObserver = void (*)(const unsigned char* data, std::size_t size);
void set_release_observer(ReleaseObserver observer) noexcept;
void notify_release(const void* data, std::size_t size) noexcept;
}  // namespace zeroing_testing

template <typename T>
struct ZeroingAllocator {
  using value_type = T;

  ZeroingAllocator() noexcept = default;
  template <typename U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

  // Fresh blocks start zeroed too, so "every byte past the end is zero" holds from the start
  // and spare capacity never shows leftovers of whatever used that heap memory before.
  T* allocate(std::size_t n) {
    T* p = std::allocator<T>{}.allocate(n);
    secure_wipe(p, n * sizeof(T));
    return p;
  }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    zeroing_testing::notify_release(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  template <typename U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace base

/*
 * Counts heap use through the address sanitizer's malloc and free hooks: the bytes held by all
 * threads, the highest hold since beginHeapPeak, and allocations per thread. The first query
 * installs the hooks; without the sanitizer, every query returns false or zero.
 */
#include "support/peak_heap.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define VELOSTRIN_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELOSTRIN_HEAP_HOOKS 1
#endif
#endif

#ifdef VELOSTRIN_HEAP_HOOKS
// The sanitizer runtime's allocator interface (the compiler here ships no
// header for it).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                              void (*freeHook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace velostrin::test {

namespace {

std::atomic<int64_t> gHeapHeld{0};
std::atomic<int64_t> gHeapPeak{0};
std::atomic<int64_t> gHeapBase{0};
std::atomic<bool> gHeapHooked{false};
thread_local int64_t tAllocations = 0;

#ifdef VELOSTRIN_HEAP_HOOKS
void onHeapAllocate(const volatile void* /*ptr*/, size_t size) {
  ++tAllocations;
  // held is the total after this allocation; the loop raises the peak only while held exceeds it,
  // retrying when another thread moved the peak first.
  const int64_t held = gHeapHeld.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = gHeapPeak.load();
  while (held > peak && !gHeapPeak.compare_exchange_weak(peak, held)) {
  }
}

void onHeapFree(const volatile void* ptr) {
  // The free hook gets no size, so the runtime supplies the block's size.
  gHeapHeld.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(ptr)));
}
#endif

}  // namespace

bool heapMeasured() {
#ifdef VELOSTRIN_HEAP_HOOKS
  if (!gHeapHooked.exchange(true)) __sanitizer_install_malloc_and_free_hooks(onHeapAllocate, onHeapFree);
  return true;
#else
  return false;
#endif
}

void beginHeapPeak() {
  if (!heapMeasured()) return;
  // With 1000 bytes held here and a later high of 1600, heapPeakAbove returns 600.
  gHeapBase.store(gHeapHeld.load());
  gHeapPeak.store(gHeapBase.load());
}

int64_t allocationsOnThisThread() {
  if (!heapMeasured()) return 0;
  return tAllocations;
}

int64_t heapPeakAbove() {
  if (!heapMeasured()) return 0;
  return gHeapPeak.load() - gHeapBase.load();
}

}  // namespace velostrin::test

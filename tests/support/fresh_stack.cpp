#include "support/fresh_stack.h"

#include <thread>

#include "support/touched_pages.h"

#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#endif

namespace velostrin::test {

namespace {

#if defined(__linux__)
// Large enough for the sanitizers' frames; only the pages touched cost.
constexpr size_t kFreshStackBytes = size_t{8} << 20;

// The fresh stack of the calling thread, if it runs on one.
thread_local void* tFreshStack = nullptr;

struct FreshStackRun {
  const std::function<void()>* fn;
  void* stack;
};

void* runFunction(void* run) {
  const FreshStackRun& r = *static_cast<const FreshStackRun*>(run);
  tFreshStack = r.stack;
  (*r.fn)();
  tFreshStack = nullptr;
  return nullptr;
}
#endif

}  // namespace

void runOnFreshStack(const std::function<void()>& fn) {
#if defined(__linux__)
  // The thread library keeps the stacks of ended threads for new ones; a
  // stack the caller maps itself is never one of those.
  void* stack = mmap(nullptr, kFreshStackBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  // Page by page, as a host thread's stack grows: a huge page would map
  // the whole call's stack at its first touch.
  if (stack != MAP_FAILED) madvise(stack, kFreshStackBytes, MADV_NOHUGEPAGE);
  pthread_attr_t attr;
  if (stack != MAP_FAILED && pthread_attr_init(&attr) == 0) {
    pthread_t thread;
    FreshStackRun run{&fn, stack};
    const bool started = pthread_attr_setstack(&attr, stack, kFreshStackBytes) == 0 &&
                         pthread_create(&thread, &attr, runFunction, &run) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      pthread_join(thread, nullptr);
      munmap(stack, kFreshStackBytes);
      return;
    }
  }
  if (stack != MAP_FAILED) munmap(stack, kFreshStackBytes);
#endif
  std::thread thread(fn);
  thread.join();
}

int64_t untouchedFreshStackPages() {
#if defined(__linux__)
  if (tFreshStack != nullptr && pageTablesReadable()) return untouchedPages(tFreshStack, kFreshStackBytes);
#endif
  return -1;
}

}  // namespace velostrin::test

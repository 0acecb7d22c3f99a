/*
 * Runs a piece of a test on a worker thread while the calling thread waits on a shared flag with a
 * deadline. If the worker sets the flag in time, the worker is joined and the call returns. Past
 * the deadline, the message goes to the error output and the process aborts.
 */
#include "support/time_bound.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace velostrin::test {

void finishesWithin(double seconds, const std::string& what, const std::function<void()>& fn) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  // Both threads own this, so its mutex, condition and flag stay valid for as long as either side
  // still uses them.
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, fn] {
    fn();
    std::lock_guard<std::mutex> lock(shared->m);
    shared->done = true;
    shared->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(shared->m);
  // The predicate is checked under the lock, so a worker that finishes before the wait begins is
  // still seen as done.
  if (!shared->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return shared->done; })) {
    std::fprintf(stderr, "HANG: %s did not finish within %.0f s\n", what.c_str(), seconds);
    std::abort();
  }
  lock.unlock();
  worker.join();
}

}  // namespace velostrin::test

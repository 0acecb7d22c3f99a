// A bound on the time a scope of a hostile-input test may take. A hang is a
// fault like a crash: when the bound passes, the guard reports what was
// running and ends the test program, since the stuck thread cannot be
// stopped from outside. The guard's thread touches nothing of the plug-in.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace velostrin::test {

class HangGuard {
 public:
  HangGuard(std::string what, std::chrono::seconds bound) : what_(std::move(what)) {
    watcher_ = std::thread([this, bound] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, bound, [this] { return done_; })) {
        std::fprintf(stderr, "HANG: \"%s\" did not finish within %lld s\n", what_.c_str(),
                     static_cast<long long>(bound.count()));
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watcher_;
};

}  // namespace velostrin::test

#include "support/test_watch.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace velostrin::test {

namespace {

// Every moment of the run is a watched step: the program's start before its
// first test, each test, the time after a test until the next one starts
// (suite teardowns and setups, which no test's time covers), and the
// program's end. A step that outlasts the timeout ends the program with its
// name.
class TestWatch : public testing::EmptyTestEventListener {
 public:
  TestWatch(const char* progressPath, long timeoutSeconds) : timeout_(timeoutSeconds) {
    if (progressPath != nullptr && progressPath[0] != '\0') progress_ = std::fopen(progressPath, "w");
    step("(the program's start, before its first test)");
    if (timeout_ > 0) watcher_ = std::thread([this] { watch(); });
  }

  ~TestWatch() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    if (progress_) std::fclose(progress_);
  }

  void OnTestStart(const testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    step(std::string(info.test_suite_name()) + "." + info.name());
    note("[ RUN      ] " + current_);
    wake_.notify_all();
  }

  // A thread that will not stop (joined at the end, or a destructor that
  // waits) holds the process after its last test.
  void OnTestProgramEnd(const testing::UnitTest&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    step("(the program's end, after its last test)");
    note("[ END      ] every test ran");
    wake_.notify_all();
  }

  void OnTestEnd(const testing::TestInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const testing::TestResult& result = *info.result();
    note(std::string(result.Skipped()  ? "[  SKIPPED ] "
                     : result.Passed() ? "[       OK ] "
                                       : "[  FAILED  ] ") +
         current_);
    step("(after " + current_ + ", before the next test)");
    wake_.notify_all();
  }

 private:
  // Starts a step: the watcher's clock starts again with it.
  void step(const std::string& name) {
    current_ = name;
    ++steps_;
    started_ = std::chrono::steady_clock::now();
  }

  // One line, flushed: what a kill leaves behind.
  void note(const std::string& line) {
    if (!progress_) return;
    std::fprintf(progress_, "%s\n", line.c_str());
    std::fflush(progress_);
  }

  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      const auto deadline = started_ + std::chrono::seconds(timeout_);
      const uint64_t watched = steps_;
      // Woken by a new step (or the end): the deadline is that step's.
      if (wake_.wait_until(lock, deadline) == std::cv_status::timeout && !stop_ && steps_ == watched &&
          std::chrono::steady_clock::now() >= deadline) {
        const std::string line =
            "[ TIMEOUT  ] " + current_ + " still runs after " + std::to_string(timeout_) + " s: the run is ended";
        note(line);
        std::fprintf(stderr, "\n%s\n", line.c_str());
        std::fflush(stderr);
        std::fflush(stdout);
        std::_Exit(124);
      }
    }
  }

  std::FILE* progress_ = nullptr;
  const long timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread watcher_;
  std::string current_;
  uint64_t steps_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool stop_ = false;
};

}  // namespace

void watchTestsFromEnvironment() {
  const char* progress = std::getenv("VELOSTRIN_TEST_PROGRESS");
  const char* timeoutText = std::getenv("VELOSTRIN_TEST_CASE_TIMEOUT");
  const long timeout = timeoutText != nullptr ? std::strtol(timeoutText, nullptr, 10) : 0;
  if ((progress == nullptr || progress[0] == '\0') && timeout <= 0) return;
  testing::UnitTest::GetInstance()->listeners().Append(new TestWatch(progress, timeout));
}

}  // namespace velostrin::test

// A file-size limit for the calling process while the object lives: writes
// past `bytes` fail with EFBIG, as on a disk that is full, instead of raising
// SIGXFSZ (ignored meanwhile). The old limit and signal action come back at
// the end of the scope.
#pragma once

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>

namespace velostrin::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    active_ = ::getrlimit(RLIMIT_FSIZE, &old_) == 0;
    if (!active_) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &savedAction_);
    struct rlimit small = old_;
    small.rlim_cur = bytes;
    active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    if (!active_) ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  ~FileSizeLimit() {
    if (!active_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &savedAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // False when the limit could not be set (the test cannot show anything).
  bool active() const { return active_; }

 private:
  struct rlimit old_ {};
  struct sigaction savedAction_ {};
  bool active_ = false;
};

}  // namespace velostrin::test
#endif

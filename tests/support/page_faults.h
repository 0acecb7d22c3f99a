// Page faults the calling thread has taken so far (minor and major): what a
// first write to fresh memory costs the audio thread, which no count of work
// shows. 0 where the system does not count them per thread.
#pragma once

#include <cstdint>

#if defined(__linux__)
#include <sys/resource.h>
#endif

// Under ThreadSanitizer every first touch of its shadow memory is a fault of
// its own: counts there say nothing about the code under test.
#if defined(__SANITIZE_THREAD__)
#define VELOSTRIN_FAULTS_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELOSTRIN_FAULTS_COUNTED 0
#endif
#endif
#ifndef VELOSTRIN_FAULTS_COUNTED
#define VELOSTRIN_FAULTS_COUNTED 1
#endif

namespace velostrin::test {

constexpr bool kPageFaultsCounted = VELOSTRIN_FAULTS_COUNTED != 0;

inline int64_t threadPageFaults() {
#if defined(__linux__)
  rusage u{};
  if (getrusage(RUSAGE_THREAD, &u) != 0) return 0;
  return static_cast<int64_t>(u.ru_minflt) + static_cast<int64_t>(u.ru_majflt);
#else
  return 0;
#endif
}

}  // namespace velostrin::test

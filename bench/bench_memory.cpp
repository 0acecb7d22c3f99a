/*
 * Reads three figures from Linux interfaces: resident pages from /proc/self/statm, free heap pages
 * returned by malloc_trim, and the calling thread's user plus system time from getrusage. On other
 * systems each function returns zero or does nothing.
 */
#include "bench_memory.h"

#include <cstdio>

#ifdef __linux__
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velostrin::bench {

int64_t residentBytes() {
#ifdef __linux__
  long pages = 0;
  long resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The second statm field counts resident pages; a short read leaves it 0, so the result is 0
    // bytes.
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE);
#else
  return 0;
#endif
}

void trimHeap() {
#ifdef __linux__
  malloc_trim(0);
#endif
}

double threadCpuMs() {
#ifdef __linux__
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  // Seconds become milliseconds by 1e3, microseconds by 1e-3.
  return 1e3 * static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-3 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
#else
  return 0.0;
#endif
}

}  // namespace velostrin::bench

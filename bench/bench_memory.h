// Memory and processor figures the benchmarks read from the system: the
// process's resident size, the heap handing its free pages back, and the
// calling thread's processor time.
#pragma once

#include <cstdint>

namespace velostrin::bench {

constexpr double kMiB = 1024.0 * 1024.0;

// Resident bytes of the process (0 where the system does not tell).
int64_t residentBytes();

// Gives the heap's free pages back, so that the resident size counts what is
// held rather than what a load used for a moment.
void trimHeap();

// Processor time of the calling thread in milliseconds (0 where the system
// does not count it per thread).
double threadCpuMs();

}  // namespace velostrin::bench

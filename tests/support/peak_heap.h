// The peak of the heap the program holds over a stretch of a test, where the
// allocator can tell (the sanitizer builds); elsewhere nothing is measured.
#pragma once

#include <cstdint>

namespace velostrin::test {

// True when heap sizes are measured in this build.
bool heapMeasured();
// Starts a stretch: the peak is taken from the heap held now.
void beginHeapPeak();
// Bytes the heap held at its highest since beginHeapPeak, above what it held
// then (0 when not measured).
int64_t heapPeakAbove();
// Allocations the calling thread has made so far (0 when not measured):
// the difference over a stretch shows whether a thread allocated in it,
// whatever other threads did meanwhile.
int64_t allocationsOnThisThread();

}  // namespace velostrin::test

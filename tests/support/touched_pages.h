// Which pages of memory have been written yet, from the system's own page
// tables (Linux: /proc/self/pagemap): the condition a test of the audio
// thread's page faults really checks, that the storage a block writes was
// touched before the block. Unlike a count of the thread's page faults, it
// does not change when a busy machine drops pages of the program's code
// and reads them back, or when the thread is slowed down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velostrin::test {

// False where the page tables cannot be read (other systems, or a kernel
// that hides them): the functions below then report nothing untouched.
bool pageTablesReadable();

// Pages of a block that a write would still have to take from the system:
// never written (not mapped, or mapped to the shared zero page) and not
// swapped out either. 0 where the page tables cannot be read.
int64_t untouchedPages(const void* block, size_t bytes);

// Pages the process writes for the first time between start() and
// firstTouched(): in its private writable memory that no file backs (heap,
// stacks, the plug-in's stores), leaving out mappings larger than 1 GB
// (a sanitizer's shadow and reserves) and mappings made after start().
// It counts every thread's first writes: use it where only the thread
// under test writes fresh memory meanwhile.
class FirstTouches {
 public:
  // Lists the memory to watch (and takes the storage for the snapshot).
  // start() calls it when it was not called since the last start().
  void prepare();
  // Reads which pages are untouched now: after prepare() it takes no memory
  // and little stack, so that a thread may call it on a stack of its own
  // whose reach is measured (support/fresh_stack.h).
  void start();
  int64_t firstTouched() const;

 private:
  struct Range {
    uintptr_t begin;
    uintptr_t end;
    size_t firstPage;  // into untouched_
  };
  std::vector<Range> ranges_;
  std::vector<uint8_t> untouched_;  // per page: 1 when untouched at start()
  bool prepared_ = false;
};

}  // namespace velostrin::test

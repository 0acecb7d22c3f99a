// Flush-to-zero and denormals-are-zero for the calling thread's floating-point
// unit, switched on for the length of one audio block.
#pragma once

#include <cstdint>

namespace velostrin {

class ScopedDenormalFlush {
 public:
  ScopedDenormalFlush();
  ~ScopedDenormalFlush();
  ScopedDenormalFlush(const ScopedDenormalFlush&) = delete;
  ScopedDenormalFlush& operator=(const ScopedDenormalFlush&) = delete;

 private:
  uint32_t saved_;
};

}  // namespace velostrin

// A ring buffer that counts the cells written since its first run, so that
// its reads never depend on what the memory held before.
#pragma once

#include <cstdint>

namespace velostrin {

// A ring of `mask + 1` cells in which the last `written` cells up to and
// including `newest` have been written since the first run; the others read
// as zero.
struct WrittenRing {
  float* cells;
  int32_t mask;
  int32_t newest;
  int32_t written;

  bool holds(int32_t index) const { return ((newest - index) & mask) < written; }
  float at(int32_t index) const {
    index &= mask;
    return holds(index) ? cells[index] : 0.0f;
  }
};

}  // namespace velostrin

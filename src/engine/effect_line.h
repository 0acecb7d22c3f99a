// Reading and writing the pooled rings of the effect families (delays,
// chorus, reverbs). A ring from the buffer pool holds what its last user left,
// so each ring counts its writes in the buffer's first mark and reads every
// cell it has not written yet as zero. The rings are written at consecutive
// positions from a fixed first index, so the written cells are one range
// until the ring has gone round once.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/buffer_pool.h"
#include "engine/operation_memory.h"
#include "language/operation.h"

namespace velostrin {

// A ring of a power-of-two size; `step` floats are written per sample
// starting at index `first` (so after n writes the cells first .. first +
// step * n - 1 hold this user's data, or all of them once the ring is full).
struct EffectRing {
  float* data = nullptr;
  int64_t mask = 0;
  int64_t writes = 0;  // samples written so far
  int64_t writtenEnd = 0;
  int64_t first = 0;
  bool full = false;

  // Zero when the cell was not written since the ring was handed out.
  float at(int64_t index) const {
    index &= mask;
    if (full || (index >= first && index < writtenEnd)) return data[index];
    return 0.0f;
  }
};

// The ring of op's pooled state buffer, or a ring with no data when op has
// none (or one whose size is not a power of two of at least `minimum`).
inline EffectRing effectRingOf(Operation& op, int64_t step, int64_t first, int64_t minimum) {
  EffectRing r;
  if (!op.stateBuffer || op.stateBufferLazy != kStateBufferPooled) return r;
  const int64_t size = BufferPool::floatsOf(op.stateBuffer);
  if (size < minimum || (size & (size - 1)) != 0) return r;
  r.data = op.stateBuffer;
  r.mask = size - 1;
  r.writes = BufferPool::marksOf(op.stateBuffer)[0];
  r.first = first;
  r.full = r.writes >= size / step;
  r.writtenEnd = r.full ? size : first + step * r.writes;
  return r;
}

// Counts one more sample written into op's ring.
inline void countRingWrite(Operation& op) {
  int64_t& writes = BufferPool::marksOf(op.stateBuffer)[0];
  if (writes < (int64_t{1} << 62)) ++writes;
}

// 1 - e^(cutoff * negTwoPiOverSr), the step factor of a one-pole at `cutoff`
// Hz, kept in three floats (cutoff, rate constant, factor) and recomputed
// only when the cutoff or the rate changes. Zeroed memory means "not yet".
inline float cachedOnePoleAlpha(float* cache, float cutoff, float negTwoPiOverSr) {
  if (cache[0] != cutoff || cache[1] != negTwoPiOverSr) {
    cache[0] = cutoff;
    cache[1] = negTwoPiOverSr;
    cache[2] = 1.0f - std::exp(cutoff * negTwoPiOverSr);
  }
  return cache[2];
}

// One step of a one-pole low-pass with step factor alpha; returns the new
// memory.
inline float onePoleLow(float input, float alpha, float* memory) {
  const float s = memory[0] + alpha * (input - memory[0]);
  memory[0] = s;
  return s;
}

}  // namespace velostrin

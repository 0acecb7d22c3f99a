#include "core/random.h"

namespace velostrin {

namespace {

// The generator of a thread that draws outside any instance's audio callback.
thread_local uint32_t tThreadRandomState = 1;
// The instance generator the calling thread draws from, if any.
thread_local uint32_t* tInstanceRandomState = nullptr;

uint32_t& drawingState() { return tInstanceRandomState ? *tInstanceRandomState : tThreadRandomState; }

}  // namespace

void seedRandom(uint32_t seed) { drawingState() = seed; }

uint32_t currentRandomState() { return drawingState(); }

int nextRandom() {
  uint32_t& state = drawingState();
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 32767u);
}

uint32_t* drawRandomFrom(uint32_t* state) {
  uint32_t* previous = tInstanceRandomState;
  tInstanceRandomState = state;
  return previous;
}

}  // namespace velostrin

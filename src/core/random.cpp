#include "core/random.h"

namespace velostrin {

namespace {

thread_local uint32_t randomState = 1;

}  // namespace

void seedRandom(uint32_t seed) { randomState = seed; }

uint32_t currentRandomState() { return randomState; }

int nextRandom() {
  randomState = randomState * 214013u + 2531011u;
  return static_cast<int>((randomState >> 16) & 32767u);
}

}  // namespace velostrin

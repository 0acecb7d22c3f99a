// The instrument's random numbers: one 15-bit linear congruential generator
// per thread, x = x * 214013 + 2531011, draws (x >> 16) & 32767. The same
// seed gives the same draws on every platform.
#pragma once

#include <cstdint>

namespace velostrin {

constexpr int kRandomMax = 32767;

// Seeds the calling thread's generator. A thread that never seeded starts
// from seed 1.
void seedRandom(uint32_t seed);
// Next draw of the calling thread's generator, 0..32767.
int nextRandom();
// The calling thread's generator state (seedRandom puts it back).
uint32_t currentRandomState();

}  // namespace velostrin

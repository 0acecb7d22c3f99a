// The instrument's random numbers: a 15-bit linear congruential generator,
// x = x * 214013 + 2531011, draws (x >> 16) & 32767. Each instance has its
// own, used inside its audio callbacks (the render, MIDI and note on); other
// code draws from its thread's own. The same seed gives the same draws on
// every platform.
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

// From now on the calling thread draws from (and seeds) `state`, an
// instance's generator, until called again; null returns it to its own.
// Returns the state it drew from before. The audio callbacks set their
// instance's generator for their length.
uint32_t* drawRandomFrom(uint32_t* state);

}  // namespace velostrin

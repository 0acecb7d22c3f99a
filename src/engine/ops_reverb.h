// Reverbs: REVERB, REVERB0, REVERB1, REVERB2, REVERB3 and REVERB4, a series
// chain of all-pass stages feeding a bank of parallel cross-coupled damped
// combs, every delay a prime number of frames.
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"

namespace velostrin {

// The first 1028 primes (2 .. 8191).
constexpr int kReverbPrimeCount = 1028;
uint16_t reverbPrime(int index);
// The prime for an index formed in single precision: clamped to the table,
// then truncated toward zero (no number reads as index 0).
uint16_t reverbPrimeAt(float index);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerReverbKernels(OperationKernel* table);

}  // namespace velostrin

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

// Arguments a reverb reads (a0 .. a13, REVERB4's).
constexpr int kReverbArgumentCount = 14;

// Floats of the state buffer a reverb of this opcode needs: one ring per
// stage and comb (12 or 40), each a power of two of floats that holds the
// longest delay the layout asks for. `arguments` holds the left values of
// a0 .. a13; bit i of `known` says a(i) is fixed for the operation's life.
// When an argument that chooses a delay is not known (or `arguments` is
// null), every ring holds the longest delay of the prime table.
int64_t reverbStateFloats(int opcode, const float* arguments, uint32_t known);

// The floats of one ring of a reverb buffer of `bufferFloats` floats split
// into `rings` rings, or 0 when that is no valid ring size.
int64_t reverbRingFloatsOf(int64_t bufferFloats, int rings);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerReverbKernels(OperationKernel* table);

}  // namespace velostrin

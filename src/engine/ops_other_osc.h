// The sound sources besides OSCG: the pitch shifters (PSHIFT, PSHIFT2), the
// detuned saw stacks (SUPERSAW, SUPERSAW0, SUPERSAW1), the slot readers
// (WAVETABLE, WAVETABLE01, WAVETABLES, GRAINSYNTH, WAVESCAN) and the
// non-local-means smoothers (NLM, NLMH).
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"

namespace velostrin {

struct Operation;

// Floats of the pitch shifters' and the smoothers' state buffers.
constexpr int64_t kPitchShiftStateFloats = 81920;
constexpr int64_t kSmootherStateFloats = 65568;

// The saws a SUPERSAW count may ask for on either side of the centre saw.
constexpr int kMaxSideSaws = 15;

// The one place the pitch shifters and the smoothers reach their big state
// buffer (null: the operation is silent). Their reads never depend on what
// the buffer held before the operation wrote it (each ring keeps a count of
// the cells written since the first run; the others read as zero), so the
// buffer may come zeroed or reused.
float* bigStateBuffer(OperationContext& c, Operation& op, int64_t floats);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerOtherOscillatorKernels(OperationKernel* table);

}  // namespace velostrin

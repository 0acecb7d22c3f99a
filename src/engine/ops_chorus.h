// Modulation effects: CHORUS, FLANGER, CHOFLA, CHOFLA2 and CHOFLA3 read a
// short delay line at one to eight positions swept by LFOs; PHASER sweeps the
// corner of a chain of first-order all-pass filters.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// The LFO waveforms on a phase in [-pi, pi): the fixed table (CHORUS,
// FLANGER, CHOFLA, PHASER) and the table shaped by s (CHOFLA2, CHOFLA3).
float fixedLfoWave(int type, float phase);
float shapedLfoWave(int type, float phase, float shape);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerChorusKernels(OperationKernel* table);

}  // namespace velostrin

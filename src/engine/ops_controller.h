// Controller and MIDI-output operations: RPN and RPN2 read the RPN and NRPN
// tables MIDI input fills, MCC2 and MCC3 read any MCC scaled to 0..1 and
// smoothed, and *MIDIOUT (the MIDIOUT statement) sends a value to the host as
// MIDI, at most once per interval and only when it changed.
#pragma once

#include <cstdint>

#include "engine/operation_dispatch.h"

namespace velostrin {

class Plugin;

// The RPN/NRPN read: selector 0..4 reads the RPN table, 5..9 the NRPN table,
// as the MSB, the LSB, the 14-bit value, a 0..1 fraction or a -1..1 value.
// A selector outside 0..9 or a number outside 0..16383 (NaN included) gives 0.
float rpnTableRead(const Plugin& plugin, int selector, float number, int channel);

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerControllerKernels(OperationKernel* table);

}  // namespace velostrin

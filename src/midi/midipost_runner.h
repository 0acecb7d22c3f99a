// The MIDIPOST program run for one note event: note on and note off set its
// registers (NOTE, ONVEL, OFFVEL, AFTER, DTRIG, DDUR), run it and read the
// registers back. The program is straight-line: each operation runs once, in
// order, under its key, velocity and EXECIF guards, on one value per operand.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;
struct MidipostProgram;
struct Operation;

// Runs `program` once for a note on `channel` of LAYER `layer` (0: the
// MIDI-out pass, -1: every layer) at sample time `time`, changing its
// registers and variables in place. Writes to an MCC go through mccSet (with
// all its consequences) and are never sent as MIDI out. Allocates nothing.
void runMidipostProgram(Plugin& p, MidipostProgram& program, int channel, int layer, int64_t time);

// The result of one MIDIPOST operation on its operands a[0..22]. `previous`
// is the result of the operation before it (kept by an RPN read with an
// unknown selector). Opcodes the runner does not know give 0.
float midipostResult(Plugin& p, const Operation& op, const float* a, int channel, int layer, int64_t time,
                     float previous);

// Whether `opcode` is one of the render's single-value arithmetic functions,
// which the runner computes with the render's own code (left channel).
bool isSharedArithmeticOpcode(int32_t opcode);

}  // namespace velostrin

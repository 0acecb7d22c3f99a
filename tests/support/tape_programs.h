// Player programs whose every step costs as much as the whole tape (sorts,
// shifts, merges, insertions at the tape's start), shared by the tests that
// bound a block's work and the benchmark of the worst block.
#pragma once

#include <string>
#include <vector>

#include "sequencer/sequencer.h"

namespace velostrin {

// One instruction with probability 1: float and integer operands in order,
// the channel range low .. high.
inline SequencerInstruction tapeInstruction(int opcode, int anchor, const std::vector<float>& f,
                                            const std::vector<int>& i = {}, int low = 0, int high = 0) {
  SequencerInstruction r{};
  r.probability = 1.0f;
  r.opcode = opcode;
  r.anchor = anchor;
  r.lowChannel = low;
  r.highChannel = high;
  for (size_t k = 0; k < f.size() && k < 12; ++k) r.floatArgs[k] = f[k];
  for (size_t k = 0; k < i.size() && k < 4; ++k) r.intArgs[k] = i[k];
  return r;
}

struct TapeProgram {
  std::string name;
  std::vector<SequencerInstruction> instructions;
};

// Each loops on itself (GOTO 0) until the step budget ends the run.
inline std::vector<TapeProgram> wholeTapePrograms() {
  const SequencerInstruction loop = tapeInstruction(kSeqGoto, 0, {}, {0, 0});
  const SequencerInstruction add = tapeInstruction(kSeqAdd, 1, {0, 60, 1, 100, 0});
  return {
      {"MOD0; GOTO 0", {tapeInstruction(kSeqMod, 1, {0, 0}), loop}},
      {"ADD0; DEL0 0,0 (the tape grows); GOTO 0", {add, tapeInstruction(kSeqDel, 1, {0, 0}), loop}},
      {"ADD0; DEL0 0,1/1000; GOTO 0", {add, tapeInstruction(kSeqDel, 1, {0, 0.001f}), loop}},
      {"ADD0 on 16 channels; DEL0 0,1/1000; GOTO 0",
       {tapeInstruction(kSeqAdd, 1, {0, 60, 1, 100, 0}, {}, 0, 15),
        tapeInstruction(kSeqDel, 1, {0, 0.001f}, {}, 0, 15), loop}},
      {"APPEND0 0,0,1,1; DEL0 0,1; GOTO 0",
       {tapeInstruction(kSeqAppend, 1, {}, {0, 0, 1, 1}), tapeInstruction(kSeqDel, 1, {0, 1}, {}, 0, 15), loop}},
      {"DOUBLE0 0,1; HALF0 0,2; GOTO 0",
       {tapeInstruction(kSeqDouble, 1, {0, 1}), tapeInstruction(kSeqHalf, 1, {0, 2}), loop}},
      {"MOD0 0,1 moving notes half a bar; GOTO 0",
       {tapeInstruction(kSeqMod, 1, {0, 1, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0}), loop}},
      {"MOVE 1,1; RESET; GOTO 0",
       {tapeInstruction(kSeqMove, 0, {}, {1, 1}), tapeInstruction(kSeqReset, 0, {}), loop}},
      // With controllers and VST VARs set, a snapshot makes some 2000 rows,
      // here at the first row of the rewound tape.
      {"RESET; SNAPSHOT at the tape's start; GOTO 0",
       {tapeInstruction(kSeqReset, 0, {}), tapeInstruction(kSeqSnapshot, 0, {}), loop}},
      // Windows of 300 bars hold every row of a full tape (one row every 48
      // samples at 96000 samples a bar is 262 bars).
      {"MOD0 0,300 moving every note by up to half a bar either way; GOTO 0",
       {tapeInstruction(kSeqMod, 1, {0, 300, -0.5f, 0.5f, 0, 0, -1, 1, 0, 0, 0, 0}, {}, 0, 15), loop}},
      {"QUANTIZE0 0,300 to eighths, half strength; GOTO 0",
       {tapeInstruction(kSeqQuantize, 1, {0, 300, 8, 0, 0, 0.5f}, {}, 0, 15), loop}},
      {"SET0 0,300; SETMCC0 0,300; MODMCC0 0,300; QUANTIZEMCC0 0,300; GOTO 0",
       {tapeInstruction(kSeqSet, 1, {0, 60, -1, 90, -1, 300}, {}, 0, 15),
        tapeInstruction(kSeqSetMcc, 1, {0, 0, 64, 1000, 0, 300}, {}, 0, 15),
        tapeInstruction(kSeqModMcc, 1, {0, 300, 0, 1000, -1, 1}, {}, 0, 15),
        tapeInstruction(kSeqQuantizeMcc, 1, {0, 300, 0, 1000, 4, 1}, {}, 0, 15), loop}},
      {"DOUBLE0 0,300; HALF0 0,600 on 16 channels; GOTO 0",
       {tapeInstruction(kSeqDouble, 1, {0, 300}, {}, 0, 15), tapeInstruction(kSeqHalf, 1, {0, 600}, {}, 0, 15),
        loop}},
      {"ROLLS0 0,300; REV0 0,300 around key 60 on 16 channels; GOTO 0",
       {tapeInstruction(kSeqRolls, 1, {0, 300, 0}, {}, 0, 15), tapeInstruction(kSeqRev, 1, {0, 300, 60}, {}, 0, 15),
        loop}},
      {"APPEND0 0,0,300,300 on 16 channels (the tape doubles until full); GOTO 0",
       {tapeInstruction(kSeqAppend, 1, {}, {0, 0, 300, 300}, 0, 15), loop}},
      {"INTERPMCC0 0,1/1000 in 3 points at the tape's start; DEL0 0,1/1000; GOTO 0",
       {tapeInstruction(kSeqInterpMcc, 1, {0, 0.001f, 3, 1, 7, 0, 127}),
        tapeInstruction(kSeqDel, 1, {0, 0.001f}), loop}},
      // FREEZE, C2A and A2C collect up to 1024 notes of channel 0 over the
      // whole tape, delete them and insert their few new rows.
      {"FREEZE0 0,0,300,300 into 4 notes; GOTO 0",
       {tapeInstruction(kSeqFreeze, 1, {0, 0, 300, 300, 4, 0.5f}), loop}},
      {"C2A0 0,300 up and down; GOTO 0", {tapeInstruction(kSeqC2A, 1, {0, 300, 2}), loop}},
      {"A2C0 0,300; GOTO 0", {tapeInstruction(kSeqA2C, 1, {0, 300}), loop}},
      // INV, RND, SHIFT and ROT collect up to 1024 notes of channel 0 over
      // the whole tape and exchange what they play.
      {"INV0 0,300; RND0 0,300; SHIFT0 0,300 back; ROT0 0,300 forward; GOTO 0",
       {tapeInstruction(kSeqInv, 1, {0, 300}), tapeInstruction(kSeqRnd, 1, {0, 300}),
        tapeInstruction(kSeqShift, 1, {0, 300, 0}), tapeInstruction(kSeqRot, 1, {0, 300, 1}), loop}},
      // INTERP looks for its two notes from its start on: on a channel with
      // no notes left that is the whole tape.
      {"DEL0 0,300 on channel 15; INTERP0 0 in 3 points on channel 15; GOTO 0",
       {tapeInstruction(kSeqDel, 1, {0, 300}, {}, 15, 15), tapeInstruction(kSeqInterp, 1, {0, 3, 1, 0.5f}, {}, 15, 15),
        loop}},
      // FREEZE and INTERP with as many new rows as a big tape holds: their
      // rows are made, put in order and inserted.
      {"FREEZE0 0,0,1,1 into 100000 notes; DEL0 0,1 on 16 channels; GOTO 0",
       {tapeInstruction(kSeqFreeze, 1, {0, 0, 1, 1, 100000, 0.5f}),
        tapeInstruction(kSeqDel, 1, {0, 1}, {}, 0, 15), loop}},
      {"INTERP0 0 in 100000 points; DEL0 0,1 on 16 channels; GOTO 0",
       {tapeInstruction(kSeqInterp, 1, {0, 100000, 1, 0.5f}), tapeInstruction(kSeqDel, 1, {0, 1}, {}, 0, 15),
        loop}},
      {"INTERPMCC0 0,1 in 100000 points; DEL0 0,1; GOTO 0",
       {tapeInstruction(kSeqInterpMcc, 1, {0, 1, 100000, 1, 7, 0, 127}), tapeInstruction(kSeqDel, 1, {0, 1}),
        loop}},
  };
}

}  // namespace velostrin

// What one step of a program run knows, shared by the interpreter and the
// tape editing instructions.
#pragma once

#include <cstdint>

#include "sequencer/sequencer.h"

namespace velostrin {

struct ProgramStep {
  Plugin& p;
  SequencerInstruction& ins;
  int slot;
  bool immediate;
  int first;
  int end;
  int& steps;
  int64_t anchorTime;  // T
  int64_t endTime;     // E
  int64_t wholeBar;    // b, below 1 when the bar length is unknown
  float bar;           // P
  int next;            // the slot that runs next
  bool stopRun;
  bool pauseRun;  // go on at `next` in a later block (the run waits for a file)
};

// The random draws of the program: a fraction 0..1 from two draws, and a
// whole number between a and b.
float randomFraction();
int randomWhole(int a, int b);

// Bar offsets from the anchor: T + trunc(x * P).
int64_t barOffset(const ProgramStep& s, float bars);

// Opcodes 10 .. 34.
void runEditingInstruction(ProgramStep& s);

// Whether the row passes the instruction's channel filter.
bool passesChannelFilter(const SequencerInstruction& ins, const TapeRow& r);

}  // namespace velostrin

// The MIDIPOST program: assignments over eight note registers that run for
// every note event. A load compiles a new program aside and publishes it whole,
// so that the runner on the audio thread never sees a half-built program.
#pragma once

#include <atomic>
#include <cstdint>

#include "language/operation.h"
#include "language/program_context.h"
#include "core/zeroed_array.h"

namespace velostrin {

struct BuiltinFunctionTable;

// MIDIPOST register numbers (SlotCode 90000 + index).
constexpr int32_t kMidipostNote = 0;
constexpr int32_t kMidipostOnVelocity = 1;
constexpr int32_t kMidipostAftertouch = 2;
constexpr int32_t kMidipostTriggerDelay = 3;
constexpr int32_t kMidipostDuration = 4;
constexpr int32_t kMidipostOffVelocity = 5;

// One MIDIPOST program: the compiled operations and slots, and the values the
// runner works on (slot values keep their values from note to note).
struct MidipostProgram {
  Operation operations[kMaxOperations];
  int32_t operationCount;
  ResultSlot slots[kMaxResultSlots];
  int32_t slotCount;
  float slotValues[kMaxResultSlots];
  float registers[kMidipostRegisterCount];
};

// Two programs: the published one, which the runner reads, and the one a load
// builds. Valid when zero-initialised (an empty program is published).
struct MidipostProgramStore {
  ZeroedArray<MidipostProgram, 2> programs;
  std::atomic<int32_t> published;   // index of the program the runner reads
  std::atomic<int32_t> readers[2];  // runners inside each program
};

// ---- the loading thread ----

// Starts a new program for a load: waits until no runner is still inside the
// program that is not published, then empties it. Returns it.
MidipostProgram& beginMidipostProgram(MidipostProgramStore& store);

// The program being built (the one not published).
MidipostProgram& midipostBuildProgram(MidipostProgramStore& store);

// Copies the compiled initial slot values into the run-time values, clears the
// registers and makes the built program the published one.
void publishMidipostProgram(MidipostProgramStore& store);

// A context over a MIDIPOST program's tables.
ProgramContext midipostProgramContext(MidipostProgram& program, const BuiltinFunctionTable& builtins,
                                      const LanguageEnvironment& env);

// Compiles one MIDIPOST statement (the text between the directive's quotes)
// into the program. Returns 0 on success and 1 on failure; the message is in
// the log.
int compileMidipostStatement(MidipostProgram& program, const BuiltinFunctionTable& builtins,
                             const LanguageEnvironment& env, const char* text, int lineNumber);

// ---- the runner (any thread that delivers notes) ----

// The published program, held until releaseMidipostProgram; never null.
MidipostProgram* acquireMidipostProgram(MidipostProgramStore& store);
void releaseMidipostProgram(MidipostProgramStore& store, const MidipostProgram* program);

}  // namespace velostrin

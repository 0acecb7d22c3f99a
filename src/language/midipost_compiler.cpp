/*
 * Keeps two MIDIPOST programs and lets a loading thread build one while runners read the other.
 * The build program is always the one not published. The loader calls beginMidipostProgram,
 * compiles statements into that program through a ProgramContext, then calls
 * publishMidipostProgram to swap which program is published. Runners bracket their reads with
 * acquire and release, which count readers per program so that the next begin waits until they
 * leave.
 */
#include "language/midipost_compiler.h"

#include <thread>

#include "language/statement_compiler.h"

namespace velostrin {

namespace {
int32_t buildIndex(const MidipostProgramStore& store) {
  // published is 0 or 1, so this picks the other program: published 0 gives build index 1.
  return 1 - store.published.load(std::memory_order_seq_cst);
}
}  // namespace

MidipostProgram& beginMidipostProgram(MidipostProgramStore& store) {
  const int32_t index = buildIndex(store);
  // A runner that took this program before the last publication may still be
  // reading it; runs are short.
  while (store.readers[index].load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  MidipostProgram& program = store.programs[index];
  // Resetting the counts is enough to empty the program, because later compilation only reads
  // entries below them.
  program.operationCount = 0;
  program.slotCount = 0;
  return program;
}

MidipostProgram& midipostBuildProgram(MidipostProgramStore& store) {
  return store.programs[buildIndex(store)];
}

void publishMidipostProgram(MidipostProgramStore& store) {
  const int32_t index = buildIndex(store);
  MidipostProgram& program = store.programs[index];
  for (int32_t i = 0; i < program.slotCount && i < kMaxResultSlots; ++i)
    program.slotValues[i] = program.slots[i].value;
  for (float& r : program.registers) r = 0.0f;
  // The index is stored only after the values and registers are set, so a runner that loads it
  // sees a finished program.
  store.published.store(index, std::memory_order_seq_cst);
}

ProgramContext midipostProgramContext(MidipostProgram& program, const BuiltinFunctionTable& builtins,
                                      const LanguageEnvironment& env) {
  ProgramContext c;
  c.kind = ProgramKind::kMidipost;
  c.builtins = &builtins;
  c.operations = program.operations;
  // The context points at the program's own counters, so compiled statements are appended in
  // place.
  c.operationCount = &program.operationCount;
  c.operationBase = 0;
  c.slots = program.slots;
  c.slotCount = &program.slotCount;
  c.env = env;
  return c;
}

int compileMidipostStatement(MidipostProgram& program, const BuiltinFunctionTable& builtins,
                             const LanguageEnvironment& env, const char* text, int lineNumber) {
  ProgramContext c = midipostProgramContext(program, builtins, env);
  return compileStatement(c, text, lineNumber);
}

MidipostProgram* acquireMidipostProgram(MidipostProgramStore& store) {
  for (;;) {
    const int32_t index = store.published.load(std::memory_order_seq_cst);
    // The reader is counted before the recheck, so begin's wait loop cannot miss a runner that
    // passes the check.
    store.readers[index].fetch_add(1, std::memory_order_seq_cst);
    // Still the published one: the builder will wait for this reader.
    if (store.published.load(std::memory_order_seq_cst) == index) return &store.programs[index];
    store.readers[index].fetch_sub(1, std::memory_order_seq_cst);
  }
}

void releaseMidipostProgram(MidipostProgramStore& store, const MidipostProgram* program) {
  // The program is identified by its address, and any pointer other than programs[1] is counted as
  // program 0.
  const int32_t index = program == &store.programs[1] ? 1 : 0;
  store.readers[index].fetch_sub(1, std::memory_order_seq_cst);
}

}  // namespace velostrin

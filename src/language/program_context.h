// What one statement compilation works on: the program's tables and counters
// (the instrument's or the MIDIPOST program's) and the few values it needs from
// the rest of the plug-in.
#pragma once

#include <cstdint>

#include "language/operation.h"

namespace velostrin {

struct BuiltinFunctionTable;
struct LogBuffer;

// The values the compilers read from, and the flags they raise in, the rest of
// the plug-in. Filled by the caller for each statement; a null pointer means
// "not wired" (no log, flag not raised).
struct LanguageEnvironment {
  LogBuffer* log = nullptr;            // messages; its DEBUG level gates the listings
  int32_t sectionNumber = -2;          // -2 COMMON, -1 POST, k LAYER k
  int32_t inputPairsMinusOne = -1;     // as the IO directive stores it (-1: no inputs)
  int32_t outputPairs = 1;             // output pairs (IO directive)
  uint8_t* sendsUsed = nullptr;        // raised when SENDS1..SENDS4 is compiled
  uint8_t* ioPairsUsed = nullptr;      // raised for IN, INn, OUTn (n >= 1), MCC 143, MCC 800+
  int32_t* midiOutCompiled = nullptr;  // raised when a MIDIOUT statement compiles
};

enum class ProgramKind : int32_t {
  kInstrument = 0,  // the instrument's sections (COMMON, POST, LAYERs)
  kMidipost = 1,    // the MIDIPOST program
};

// The tables one compilation writes. Operations are appended at
// *operationCount and value slots at *slotCount; both tables hold
// kMaxOperations and kMaxResultSlots records.
struct ProgramContext {
  ProgramKind kind = ProgramKind::kInstrument;
  const BuiltinFunctionTable* builtins = nullptr;
  Operation* operations = nullptr;
  int32_t* operationCount = nullptr;
  int32_t operationBase = 0;  // operations below it belong to COMMON
  ResultSlot* slots = nullptr;
  int32_t* slotCount = nullptr;
  LanguageEnvironment env;
};

// A context over the instrument program's tables.
inline ProgramContext instrumentProgramContext(OperationTable& operations, ResultSlotTable& slots,
                                               const BuiltinFunctionTable& builtins,
                                               const LanguageEnvironment& env) {
  ProgramContext c;
  c.kind = ProgramKind::kInstrument;
  c.builtins = &builtins;
  c.operations = operations.operations;
  c.operationCount = &operations.operationCount;
  c.operationBase = operations.operationBase;
  c.slots = slots.slots;
  c.slotCount = &operations.slotCount;
  c.env = env;
  return c;
}

}  // namespace velostrin

// Compiled operations, named value slots and the numbers that name operands.
//
// A SlotCode is a 32-bit number naming a value in a compiled operation:
//   0 .. 8191        a value slot of the program (variable, constant, temporary)
//   90000 .. 90007   the MIDIPOST registers (MIDIPOST programs only)
//   99999 - m        MCC m of the controller store, m = 0 .. 1007
// Outputs, inputs, keywords, VST VARs and keyswitch groups are MCC numbers too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include "core/zeroed_array.h"

namespace velostrin {

// ---- limits ----
constexpr int kMaxOperations = 8192;   // operations per program
constexpr int kMaxResultSlots = 8192;  // value slots per program
constexpr int kMaxArguments = 23;      // argument SlotCodes per operation
constexpr int kSlotNameSize = 32;      // name fields: at most 31 characters
constexpr int kOscModeCount = 8;

// ---- SlotCode numbering ----
constexpr int32_t kMccSlotBase = 99999;           // MCC m is kMccSlotBase - m
constexpr int32_t kMaxSlotMcc = 1007;             // highest MCC an operand may name
constexpr int32_t kMidipostRegisterBase = 90000;  // NOTE .. OFFVEL, then two unnamed
constexpr int32_t kMidipostRegisterCount = 8;
constexpr int32_t kStringArgumentSlot = 98999;  // a quoted operand; unused OSCG positions
constexpr int32_t kUnusedJumpArgument = 99999;  // GOTO and EXIT argument positions
constexpr int32_t kNoDestination = -1;          // jumps and MIDIOUT
constexpr int32_t kOutSlot = 99857;             // OUT, OUT0: output pair 0 (MCC 142)
constexpr int32_t kInSlot = 99856;              // IN, IN0: host input pair 1 (MCC 143)
constexpr int32_t kInzSlot = 99843;             // INZ: host input pair 0 (MCC 156)
constexpr int32_t kOutPairSlotBase = 99199;     // OUTn is 99199 - n (MCC 800 + n)
constexpr int32_t kInPairSlotBase = 99099;      // INn is 99099 - n (MCC 900 + n)
constexpr int32_t kVarSlotBase = 99399;         // VARn is 99399 - n (MCC 600 + n)

constexpr int32_t mccSlotCode(int32_t mcc) { return kMccSlotBase - mcc; }

// ---- opcodes outside the built-in function rows ----
constexpr int32_t kOpCopy = -1;
constexpr int32_t kOpSum = 0;
constexpr int32_t kOpSub = 1;
constexpr int32_t kOpProd = 2;
constexpr int32_t kOpDiv = 3;
constexpr int32_t kOpPow = 4;
// ---- built-in opcodes the compilers treat specially ----
constexpr int32_t kOpRpn = 26;
constexpr int32_t kOpRpn2 = 27;
constexpr int32_t kOpMidiOut = 28;
constexpr int32_t kOpVar = 35;
constexpr int32_t kOpPrev = 49;
constexpr int32_t kOpIf = 50;
constexpr int32_t kOpOscg = 118;

// Jump comparisons.
constexpr uint8_t kCompareAlways = 0;
constexpr uint8_t kCompareEqual = 1;
constexpr uint8_t kCompareLess = 2;
constexpr uint8_t kCompareGreater = 3;
constexpr uint8_t kCompareLessEqual = 4;
constexpr uint8_t kCompareGreaterEqual = 5;
constexpr uint8_t kCompareNotEqual = 6;

// The operator text of a comparison code, as the listings print it ("=" for
// equality and for an unconditional operation).
inline const char* comparisonText(uint8_t code) {
  switch (code) {
    case kCompareLess:
      return "<";
    case kCompareGreater:
      return ">";
    case kCompareLessEqual:
      return "<=";
    case kCompareGreaterEqual:
      return ">=";
    case kCompareNotEqual:
      return "<>";
    default:
      return "=";
  }
}

// Statement guards when a statement has none.
constexpr float kNoExecIfMin = -1e37f;
constexpr float kNoExecIfMax = 1e37f;

// One named compile-time value. `value` is the slot's initial value in every
// voice that runs the program: the number for a constant, 0 otherwise.
struct ResultSlot {
  float value;
  char name[kSlotNameSize];  // NUL-terminated; compared case-insensitively
  uint8_t isConstant;        // 1: a shared numeric constant
};

// The compiled part of an operation: what the compilers write and what a
// section's record keeps once its jumps are resolved. Layer records store
// arrays of it; a voice and the POST section run an Operation, which extends
// it with the labels and the run-time state. A field a kind of operation does
// not use is left as the compile table's slot held it.
struct OperationCode {
  int32_t opcode;       // -1 copy, 0..4 + - * / ^, 5..134 built-in functions
  int32_t destination;  // SlotCode; -1 for jumps and MIDIOUT
  int32_t arguments[kMaxArguments];
  int32_t argumentCount;           // entries of `arguments` in use
  int32_t selector;                // RPN/RPN2: the constant first argument; families keep a mode here
  int32_t oscMode[kOscModeCount];  // OSCG: codes of the mode string
  int32_t midiOutTarget;           // MIDIOUT: channel * 1024 + MCC (channel -1 stored as 16)
  float midiOutTime;               // MIDIOUT: the interval T, 0..16
  int32_t jumpTarget;              // set by the section linker from targetLabel
  int32_t execIfMcc;               // MCC the EXECIF range tests; -1 none
  float execIfMin;                 // -1e37 when none
  float execIfMax;                 // 1e37 when none
  uint8_t comparison;              // jumps: 0 always, 1 =, 2 <, 3 >, 4 <=, 5 >=, 6 <>
  uint8_t hold;                    // 1: run only at the voice's trigger sample
  int8_t keyLow;                   // EXECIF key and velocity ranges (0, 127, 0, 127 when none)
  int8_t keyHigh;
  int8_t velocityLow;
  int8_t velocityHigh;
};

// Bytes of an OperationCode that hold fields; the rest is padding, which
// code that compares compiled operations byte for byte keeps at zero.
constexpr size_t kOperationCodeFieldBytes = offsetof(OperationCode, velocityHigh) + sizeof(int8_t);

// One operation as the compile table, the MIDIPOST program, voices and the
// POST section hold it: the compiled part, the labels the linker resolves
// jumps by, and the operation families' run-time state.
struct Operation : OperationCode {
  // ---- compile-time part beyond the code: only the compile table's
  // operations use the labels; the section linker turns them into jumpTarget.
  char label[kSlotNameSize];        // given by a LABEL statement
  char targetLabel[kSlotNameSize];  // jumps: label to go to; empty means EXIT

  // ---- run-time part: the operation families' state, zeroed or set by whoever
  // installs the operation (voice start, the POST section). The compilers
  // never touch it; the families may add what they need here. ----
  int8_t initMarker;  // -1 when installed; the section linker also marks kept operations here
  uint8_t fresh;      // 1 when the voice was built afresh, 0 on a legato continuation
  uint8_t runFlag;
  int32_t gatherFrom;  // first argument gathered per sample
  // The operation as the interpreter reads it at every sample, next to
  // gatherFrom: the fields it needs of the compile-time part and the operands
  // decoded from their SlotCodes (engine/operand_decode.h). Written when the
  // operation is installed in a voice, or before the POST section's first
  // sample. decodeKey 0 means "not decoded yet"; any other value names the
  // render path the decoding was made for.
  uint16_t decodeKey;
  int16_t decodedOpcode;
  uint8_t decodedHold;
  uint8_t decodedComparison;
  uint8_t decodedArgumentCount;
  uint8_t destinationKind;
  uint8_t fastForm;       // FastForm (engine/operand_decode.h): 0 runs the general path
  uint8_t slotArguments;  // 1: every argument is a value slot (gathered without the kind switch)
  int16_t destinationIndex;
  int32_t decodedJumpTarget;
  uint8_t argumentKinds[kMaxArguments];
  int16_t argumentIndexes[kMaxArguments];
  int32_t position;    // ring write position or index
  int32_t positions[4];
  float* stateBuffer;  // owned delay lines and tables, or null
  int64_t startTime;
  int64_t envNextRetrigger;
  double phase;  // phase accumulator
  double envStage;
  double readPositions[2];
  float phaseStep;
  float runValues[2];
  float bufferValues[4];  // reset together with a state buffer
  float held[2];          // first and second held values
  float extraValues[2];
  float envReleaseLevel;
  float envLevel;
  float scratch[100];
  float history[2][32];
  // Sample players: the layout of the slot chosen when the voice started and
  // their left and right loop counters.
  uint8_t sampleLayout;
  int32_t loopCounters[2];
  // 1 when stateBuffer came from allocateStateBuffer (engine/operation_memory.h)
  // and is returned with freeStateBuffer; 0 for an array of new[].
  uint8_t stateBufferLazy;
  // OSCG: the reading of the next sample's position, computed one sample
  // ahead, and what it was computed for (the sample and its block, read
  // position, frame, left data, kernel table); used when that sample reads
  // exactly there.
  int64_t aheadNow;
  int64_t aheadBlock;
  double aheadRead;
  int64_t aheadFrame;
  const float* aheadData;
  const float* aheadTable;
  float aheadSums[2];
  // OSCG's saturating filter stage: each channel's drive factors (a
  // SaturationDriveCache, engine/filters.h) and the filter code they were
  // made for.
  float filterDriveFactors[2][4];
  int32_t filterDriveCode[2];
  // The arguments from this position on (2 or above; 0: none) stay in the
  // shared argument arrays from one sample to the next of the same voice
  // turn, set by the decoding: value slots that no operation of the list
  // writes, at positions that no other operation of the list gathers.
  uint8_t keptFrom;
  // An operation whose result changes only when its inputs do (a function of
  // its operands alone, reading controllers, constants and values settled for
  // the voice): the interpreter keeps its last arguments and result in
  // `scratch` and computes it again only when an argument changed
  // (engine/voice_constants.h). 0: computed at every sample.
  uint8_t onChange;
  // The sample of the last gathering of this operation's arguments plus one
  // (0: none since the decoding).
  int64_t gatheredAt;
  // ENV0, ENV1, ENV2: the stage step last computed, for a time of stepSeconds
  // at the sample rate stepRate (compared bit for bit), valid when
  // stepMemo is 1. Whatever the operation ran before, a valid entry is the
  // step of its key: it is never stale.
  float stepSeconds;
  float stepRate;
  double stepValue;
  uint8_t stepMemo;
  // PAN: the gains of the position panPosition (bit for bit): the square
  // roots of the left and right shares and the direct share, valid when
  // panMemo is 1.
  uint8_t panMemo;
  float panPosition;
  float panGains[3];
};

// The compiled part of `from` and its labels into `to`; to's run-time state
// is left as it is.
inline void copyCompiledPart(Operation& to, const Operation& from) {
  static_cast<OperationCode&>(to) = static_cast<const OperationCode&>(from);
  for (int i = 0; i < kSlotNameSize; ++i) {
    to.label[i] = from.label[i];
    to.targetLabel[i] = from.targetLabel[i];
  }
}

// Bytes of an Operation from its run-time state (initMarker) to its end: a
// clearRunTimePart sets all of them to zero.
inline void clearRunTimePart(Operation& op) {
  char* const start = reinterpret_cast<char*>(&op.initMarker);
  const size_t bytes = sizeof(Operation) - static_cast<size_t>(start - reinterpret_cast<char*>(&op));
  std::memset(start, 0, bytes);
}

// The instrument program's operations with their counters. At a section start
// the bases move to the counts, so the COMMON section's operations and slots
// are a prefix of every section.
struct OperationTable {
  ZeroedArray<Operation, kMaxOperations> operations;
  int32_t operationCount;
  int32_t operationBase;
  int32_t slotCount;
  int32_t slotBase;
  // Records 0 .. recordsWritten - 1 may hold what a compilation wrote since
  // the loader's last reset (the compilers write at most one record past the
  // count: a LABEL names the next operation). Raised by noteRecordsWritten
  // before the count goes down, so a reset visits only those records.
  int32_t recordsWritten;
};

// Raises recordsWritten to cover the records up to the current count.
inline void noteRecordsWritten(OperationTable& table) {
  const int32_t end = table.operationCount < kMaxOperations ? table.operationCount + 1 : kMaxOperations;
  if (end > table.recordsWritten) table.recordsWritten = end;
}

// The instrument program's named value slots (their count is in the
// OperationTable).
struct ResultSlotTable {
  ZeroedArray<ResultSlot, kMaxResultSlots> slots;  // taken zero-filled
};

}  // namespace velostrin

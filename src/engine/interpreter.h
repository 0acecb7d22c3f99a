// The operation interpreter: runs a voice's (or the POST section's) compiled
// operation list once per sample.
#pragma once

#include <cstdint>

#include "language/operation.h"

namespace velostrin {

struct Operation;
struct OperationContext;
struct Voice;

// Whether a jump with this comparison is taken. The orderings are written so
// that a NaN operand jumps for =, <, <= and not for >, >=, <>.
inline bool jumpTaken(uint8_t comparison, float x, float y) {
  switch (comparison) {
    case kCompareEqual:
      return !(x < y || x > y);
    case kCompareLess:
      return !(x >= y);
    case kCompareGreater:
      return x > y;
    case kCompareLessEqual:
      return !(x > y);
    case kCompareGreaterEqual:
      return x >= y;
    case kCompareNotEqual:
      return x < y || x > y;
    default:
      return true;
  }
}

// Taken jumps allowed per list run. A list that would take more (a backward
// jump whose condition never changes) is an error in the instrument: the run
// ends there and RenderScratch::jumpLimitReached is raised, so that the render
// ends the voice; the POST section instead stops its operations until the
// next load (RenderScratch::postStopped).
constexpr int kJumpLimit = 65536;

// Prepares the output accumulators and send values of the sample, then runs
// the operation list of c.voice in order: HOLD operations only at the trigger
// sample, arguments gathered by their decoded kinds, the opcode dispatched,
// jumps followed, the result stored into its destination. Leaves the voice's
// output pairs in RenderScratch::outAccumulators and its sends in sendValues.
// A stopped POST section only prepares the accumulators (its mix passes
// through).
void runOperationList(OperationContext& c);

// What the per-sample loop reads of one decoded operation, packed so that a
// list of fast forms is walked in a few bytes per operation instead of the
// full records. fastForm is the operation's own, kCompactHold for a HOLD
// operation of the general path (skipped without its record while the hold
// is closed) or kCompactEnd after the last entry; every other operation runs
// from its record, operations[record].
struct CompactOperation {
  int16_t argumentIndexes[2];
  int16_t destinationIndex;
  int16_t record;
  uint8_t fastForm;
  uint8_t decodedComparison;
};

// The fast-form bytes of the entries that are no fast form (no fast form has
// these low nibbles).
constexpr uint8_t kCompactEnd = 0x0E;
constexpr uint8_t kCompactHold = 0x0F;
// Added to a fast form's byte in a compact list: its arguments are not left in
// the shared argument arrays, since a later entry overwrites them before
// anything reads them.
constexpr uint8_t kCompactArgumentsOverwritten = 0x40;

// Lists of more entries than this (a list without jumps counted without its
// HOLD operations) run from their records only.
constexpr int kCompactOperations = 96;

// A voice's decoded list packed for one turn: valid while the voice runs the
// same list (operations, count and start count: a continuation rewrites the
// list in place and counts a start). A list without jumps leaves its HOLD
// operations out (skipsHold): it runs packed only while the hold is closed.
// Entries of a list with jumps are its operations one for one.
struct CompactList {
  const Operation* operations;  // nullptr: not packed (too long, or no list)
  int32_t count;
  uint32_t starts;
  uint8_t skipsHold;
  uint8_t pure;  // every entry a fast form other than the jump (no HOLD, no jump, no general path)
  CompactOperation entries[kCompactOperations + 1];
};

// Packs the voice's decoded operations into list; a list of more than
// kCompactOperations entries (or none) is left unpacked.
void compactOperationList(const Voice& v, CompactList* list);

// runOperationList over a packed list: the same results, read from the
// packed entries where they hold the operation. A list that no longer matches
// the voice's (a continuation changed it) runs from the records.
void runOperationList(OperationContext& c, const CompactList& list);

}  // namespace velostrin

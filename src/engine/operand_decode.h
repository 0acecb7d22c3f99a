// SlotCodes decoded once, when an operation is installed, into the small set
// of operand and destination kinds the interpreter switches on per sample.
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;

enum OperandKind : uint8_t {
  kOperandZero = 0,   // reads 0
  kOperandSlot,       // index: the voice's value slot
  kOperandOutput,     // index: output accumulator pair as written so far in this sample
  kOperandInput,      // index: host input channel of the pair's left side
  kOperandSend,       // index: send value pair
  kOperandMccDirect,  // index: MCC of channel 0, sample-accurate, never smoothed (128..131, 136..154)
  kOperandMcc,        // index: MCC through the operand controller read
};

enum DestinationKind : uint8_t {
  kDestinationNone = 0,  // the result is dropped
  kDestinationSlot,      // index: value slot
  kDestinationOutput,    // index: output accumulator pair
  kDestinationSend,      // index: send value pair
  kDestinationMcc,       // index: MCC written through mccSet
};

// Operations the interpreter runs without its general path: never HOLD,
// exactly the arguments the operation reads, all of them value slots, and the
// result stored into a value slot or, with kFastToOutput added, into an output
// accumulator pair. The interpreter still leaves the gathered arguments in the
// shared argument arrays, as the general path does.
enum FastForm : uint8_t {
  kFastNone = 0,
  kFastSlotCopy,  // result = slot
  kFastSlotSum,   // result = slot + slot
  kFastSlotSub,   // result = slot - slot
  kFastSlotProd,  // result = slot * slot
  kFastSlotDiv,   // result = slot / slot
  kFastSlotSin,   // result = SIN(slot)
  kFastToOutput = 0x80,  // flag: the result goes to output pair destinationIndex
};

// What the decoding depends on besides the codes themselves.
struct RenderPath {
  bool extended;    // sendsUsed or ioPairsUsed: outputs beyond pair 0, IN and INn, SENDS
  int inputPairs;   // host input pairs (0 = none)
  int outputPairs;  // host output pairs
};

// A non-zero number naming the path; operations decoded under another key are
// decoded again.
uint16_t renderPathKey(const RenderPath& path);

// Decodes the arguments and destination of count operations and copies the
// compile-time fields the interpreter reads next to them. Slots at or above
// slotCount read 0 and are not written.
void decodeOperations(Operation* operations, int count, int slotCount, const RenderPath& path);

}  // namespace velostrin

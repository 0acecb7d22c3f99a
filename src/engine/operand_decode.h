// SlotCodes decoded once, when an operation is installed, into the small set
// of operand and destination kinds the interpreter switches on per sample.
#pragma once

#include <cstdint>

namespace velostrin {

// The slot code of SENDS1; SENDS2..SENDS4 follow downwards (SENDS4 is 99849).
constexpr int32_t kSendsSlot1 = 99852;

struct Operation;

enum OperandKind : uint8_t {
  kOperandZero = 0,   // reads 0
  kOperandSlot,       // index: the voice's value slot
  kOperandOutput,     // index: output accumulator pair as written so far in this sample
  kOperandInput,      // index: host input channel of the pair's left side
  kOperandSend,       // index: send value pair
  kOperandMccDirect,  // index: MCC of channel 0, sample-accurate, never smoothed (128..131, 136..154)
  kOperandMcc,        // index: MCC through the operand controller read
  // The controller reads whose rules the decoding settles once: the same
  // values readOperandController gives, without its classification.
  kOperandMccSmoothed,  // index: a MIDI controller (1..31, 33..127), channel pressure or pitch bend:
                        // sample-accurate on the voice's channel, through the channel's smoothing
  kOperandMccRaw,       // index: MCC 0, 32, 134, 155, 156 or 158..199: sample-accurate on the
                        // voice's channel, never smoothed
};

enum DestinationKind : uint8_t {
  kDestinationNone = 0,  // the result is dropped
  kDestinationSlot,      // index: value slot
  kDestinationOutput,    // index: output accumulator pair
  kDestinationSend,      // index: send value pair
  kDestinationMcc,       // index: MCC written through mccSet
};

// Operations the interpreter runs without its general path: never HOLD,
// exactly the arguments the operation reads, each a value slot or (with
// kFastMcc0 / kFastMcc1 added) a channel-0 MCC read sample-accurately, and the
// result stored into a value slot or, with kFastToOutput added, into an output
// accumulator pair. The interpreter still leaves the gathered arguments in the
// shared argument arrays, as the general path does.
enum FastForm : uint8_t {
  kFastNone = 0,
  kFastSlotCopy,  // result = a0
  kFastSlotSum,   // result = a0 + a1
  kFastSlotSub,   // result = a0 - a1
  kFastSlotProd,  // result = a0 * a1
  kFastSlotDiv,   // result = a0 / a1
  kFastSlotSin,   // result = SIN(a0)
  kFastJump = 8,  // a conditional jump comparing a0 with a1; no result
  kFastFormMask = 0x0F,
  kFastMcc0 = 0x10,      // flag: a0 is the channel-0 MCC argumentIndexes[0] (kOperandMccDirect)
  kFastMcc1 = 0x20,      // flag: a1 is the channel-0 MCC argumentIndexes[1]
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
// slotCount read 0 and are not written. Sets each operation's fast form,
// whether all its arguments are value slots (Operation::slotArguments) and
// which of them stay in the shared argument arrays between the samples of a
// voice turn (Operation::keptFrom); the operations are the whole list.
void decodeOperations(Operation* operations, int count, int slotCount, const RenderPath& path);

}  // namespace velostrin

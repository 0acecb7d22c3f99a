#include "engine/post_exit.h"

#include <bit>
#include <cstdint>

#include "core/plugin.h"
#include "engine/controller_reads.h"
#include "engine/interpreter.h"
#include "engine/operand_decode.h"
#include "engine/ops_arith.h"

namespace velostrin {

namespace {

// The value operand k of the jump reads at every sample of the block
// [first, last], its left one in left and its right one in right; false
// where it may read other values within the block. A smoothed controller
// read gives one value throughout only where its smoothing state rests over
// the block (no restart, the raw value holding, the step leaving its bits).
bool steadyOperand(Plugin& p, const OperationContext& c, const Voice& v, const Operation& op, int k,
                   uint8_t kind, int64_t first, int64_t last, float& left, float& right) {
  const int index = op.argumentIndexes[k];
  const int channel = static_cast<unsigned>(c.channel) < kMidiChannels ? c.channel : 0;
  const MccSpace& mcc = p.mcc;
  switch (kind) {
    case kOperandZero:
      left = right = 0.0f;
      return true;
    case kOperandSlot:
      left = v.slotValuesLeft[index];
      right = v.slotValuesRight[index];
      return true;
    case kOperandMccDirect:
    case kOperandMccRaw: {
      const int ch = kind == kOperandMccDirect ? 0 : channel;
      const int64_t change = timedLatestChangeWithin(mcc, ch, index, first, last);
      // A change within the block other than the newest one moved the value.
      if (change != kNoChangeAfter &&
          (change != mcc.changeTime[ch][index] ||
           !sameBits(mcc.previousValue[ch][index], mcc.currentValue[ch][index]) ||
           timedLatestChangeWithin(mcc, ch, index, first, change - 1) != kNoChangeAfter))
        return false;
      left = right = timedValueAt(mcc, ch, index, last);
      return true;
    }
    case kOperandMcc: {
      if (index == kMccNoise || index < 0) return false;
      const float x = getMccRaw(p, index, first, c.channel);
      if (!sameBits(x, getMccRaw(p, index, last, c.channel))) return false;
      if (index >= kSmoothedMccs) {
        left = right = readOperandController(p, index, first, c.channel);
        return true;
      }
      // Every reader at a sample gets the state's value there: the read at
      // the first sample is the one the list would make, and the state must
      // keep that value to the block's end.
      const float read = readOperandController(p, index, first, c.channel);
      if (!operandSmoothingRests(p, index, first, last, c.channel)) return false;
      // The state then stands at the block's last sample, as after the list's
      // read there: a later catch-up must not take a value written after this
      // block (a VAR has no change time) back over its samples.
      readOperandController(p, index, last, c.channel);
      left = right = read;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

bool postExitsAtFirstOperation(Plugin& p, const OperationContext& c, const Voice& v,
                               PostExitArguments& args) {
  if (!v.operations || v.operationCount <= 0 || v.onceOperationsPending || v.started == 0 ||
      v.triggerTime > c.blockStart || c.blockLength <= 0 || c.firstSample || p.render.sampleBySample)
    return false;
  const Operation& op = v.operations[0];
  if (op.decodedOpcode != kOpIf || op.decodedHold || op.onChange) return false;
  const uint8_t form = op.fastForm;
  const bool fast = form != kFastNone;
  if (fast && ((form & kFastFormMask) != kFastJump || (form & kFastToOutput))) return false;
  if (!fast && (op.gatherFrom != 0 || op.keptFrom != 0 || op.decodedArgumentCount != 2)) return false;
  const int target = op.decodedJumpTarget;
  if (!(target < -1 || target >= v.operationCount)) return false;  // a jump within the list
  const int64_t first = c.blockStart;
  const int64_t last = c.blockStart + c.blockLength - 1;
  // The operands' kinds: a fast jump's are value slots or channel-0
  // controllers read without smoothing.
  uint8_t kinds[2];
  for (int k = 0; k < 2; ++k)
    kinds[k] = fast ? static_cast<uint8_t>((form & (k == 0 ? kFastMcc0 : kFastMcc1)) ? kOperandMccDirect
                                                                                     : kOperandSlot)
                    : op.argumentKinds[k];
  for (int k = 0; k < 2; ++k)
    if (!steadyOperand(p, c, v, op, k, kinds[k], first, last, args.left[k], args.right[k])) return false;
  return jumpTaken(op.decodedComparison, args.left[0], args.left[1]);
}

}  // namespace velostrin

// The POST section whose list ends at its first operation at every sample of
// a block: a conditional EXIT on values that hold their comparison's outcome
// throughout the block (a Dry/Wet controller at 0 before an effect). Such a
// pass leaves the mix as it found it, so its turn is the idle POST turn plus
// the arguments the jump leaves in the shared argument arrays.
#pragma once

#include "engine/operation_context.h"

namespace velostrin {

class Plugin;
struct Voice;

// The arguments the first operation's jump leaves at the block's last sample.
struct PostExitArguments {
  float left[2];
  float right[2];
};

// Whether the POST record `v`'s list, run per sample over the block of `c`
// (its HOLD closed or open, no once-per-voice operation pending, the record
// started and triggered before the block, the render not held to one sample
// at a time), leaves at its first operation at
// every sample: a jump to EXIT, not HOLD, whose operands are value slots or
// controllers that read one value throughout the block, and take the jump.
// Fills `args` with the operands the jump leaves in the shared argument
// arrays. A smoothed controller read found steady has made its one step.
bool postExitsAtFirstOperation(Plugin& p, const OperationContext& c, const Voice& v, PostExitArguments& args);

}  // namespace velostrin

// The operation interpreter: runs a voice's (or the POST section's) compiled
// operation list once per sample.
#pragma once

namespace velostrin {

struct OperationContext;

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

}  // namespace velostrin

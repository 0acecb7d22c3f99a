// A running layer's modulators over a stretch of samples: the same per-sample
// steps as runningModulatedValues, taken in one loop with what stays over the
// stretch (the blocks that apply, their LFO shapes, the voice's frequency)
// decided once.
#pragma once

#include <cstdint>

#include "engine/modulators.h"

namespace velostrin {

struct OperationContext;
struct StretchModulation;

// Whether the stretch form runs c.voice's modulators under `plan`: no
// controller read per sample, no COMPLEXMOD, no couples, and a plan that does
// not settle (those take the per-sample loop, which reads controllers).
bool modulatorStretchApplies(const OperationContext& c, const LayerModulatorPlan& plan);

// runningModulatedValues (under a plan for which modulatorStretchApplies) at
// each of the `count` samples from c.now = firstNow on, for a voice past its trigger sample sounding f0 at
// gain gain0 throughout: writes rows.freq, gain, fc and phaseOffset, leaves the voice's blocks, memo and
// phaseOffset and RenderScratch::keepAlive as the per-sample run leaves them, c.now at the last sample, and
// returns its values.
ModulatedValues runModulatorStretch(OperationContext& c, float f0, float gain0, int64_t firstNow, int count,
                                    StretchModulation& rows);

}  // namespace velostrin

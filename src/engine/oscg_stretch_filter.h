// The filter stage of an OSCG stretch of a recorded slot: the readings the
// walk placed, times each sample's gain before or after the filter the codes
// choose, with the same operations in the same order as the per-sample
// kernel.
#pragma once

#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "engine/oscg_stretch_gains.h"
#include "engine/oscg_stretch_walk.h"

namespace velostrin::sample_osc {

// A parked channel (ParkedChannel below) and its reading, the same at every
// sample; channel -1 parks none.
struct ParkedReading {
  int channel = -1;
  float value = 0.0f;
};

// The stretch's filter stage: the readings the walk placed (those with a
// phase row side by side, the others one at a time) times each sample's gain
// before or after the filter the codes choose (arguments from `next` on),
// each sample's result left in outLeft[s] and outRight[s], the reading
// ahead's sums in sums[count]. With `apart`, the channels read apart: w
// placed the left channel's readings and `apart` the right one's, neither
// with a reading ahead.
void stretchFilterStage(Plugin& p, Operation& op, const float* aL, const float* aR, int next,
                        const StretchWalk& w, const float* right, const StretchGains& g,
                        const ParkedReading& parked, float (*sums)[2], float* outLeft, float* outRight,
                        const OscgMovingArguments* moving, const StretchWalk* apart = nullptr);

}  // namespace velostrin::sample_osc

// A sine or shaped wave's samples over an OSCG stretch in one call.
#pragma once

#include <cstdint>

#include "engine/ops_sample_shared.h"
#include "engine/oscg_stretch_gains.h"

namespace velostrin::sample_osc {

// The wave's samples over the stretch (waveStretchCovers passed): its one
// partial's phase, start phase and restarts, its decimated shape values and
// the gain, with the per-sample kernel's operations in its order; a stereo
// source's right channel is the left one, and its phase state ends as the
// left one's.
void waveStretch(const OperationContext& c, Operation& op, const float* aL, float increment, float modulation,
                 const StretchGains& g, int64_t firstNow, int count, float* outLeft, float* outRight);

}  // namespace velostrin::sample_osc

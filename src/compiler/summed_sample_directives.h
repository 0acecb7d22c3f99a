// Summed sample directives: SAMPLES mixes audio files into one sample slot,
// each re-pitched to the slot's centre note and scaled per channel; RENDER
// plays other slots of the instrument into one, each like a note under its
// own envelope. Both then apply the pending chain steps and the
// normalisation, as SAMPLE does.
#pragma once

#include <cstdint>

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// Frames of a summed slot: 4 Z + length x rate + 100, in single precision,
// truncated (Z the kernel's zero crossings).
int64_t summedSlotFrames(int32_t zeroCrossings, float lengthSeconds, float rate);

// SAMPLES
int summedSamplesDirective(Plugin& plugin, DirectiveLine& line);
// RENDER
int renderDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin

// Rebuilding one sample slot from a SAMPLEUI row of the editor.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// Rebuilds the slot of SAMPLEUI row `row` from the region of the audio file
// `path` with the given loop, release, crossfade and normalisation settings;
// previousName is what the slot shows again when the rebuild fails.
void rebuildSampleUiSample(Plugin& p, const char* path, const char* previousName, int32_t row, int64_t start,
                           int64_t end, int64_t loopStart, int64_t loopEnd, int64_t releaseStart,
                           float centreNote, int32_t direction, int32_t loopCount, int32_t loopCrossfade,
                           int32_t releaseCrossfade, int32_t turnCrossfade, int32_t normalization);

}  // namespace velostrin

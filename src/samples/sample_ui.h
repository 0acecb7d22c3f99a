// Rebuilding one sample slot from a SAMPLEUI row of the editor.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;

// The region a row asks for, in frames of a file of `frames` frames: start
// and end ordered and cut to the file, the loop kept inside the region, the
// release inside it or kNoFramePosition, and the layout (looped when the
// loop count is not 1, plus a release section when the release lies inside
// the region). relativeRelease counts from the region start.
struct SampleUiRegion {
  int64_t start;
  int64_t end;
  int64_t loopStart;
  int64_t loopEnd;
  int64_t release;
  int64_t relativeRelease;
  int32_t layout;
};
SampleUiRegion sampleUiRegion(int64_t frames, int64_t start, int64_t end, int64_t loopStart, int64_t loopEnd,
                              int64_t releaseStart, int32_t loopCount);

// Rebuilds the slot of SAMPLEUI row `row` from the region of the audio file
// `path` with the given loop, release, crossfade and normalisation settings,
// with the render held off (suspend and resume) throughout; on success the
// row's saved state records the settings (positions in frames of the file).
// previousName is what the slot shows again when the rebuild fails while the
// editor is open. A failure leaves the slot's data and the row's state as
// they were.
void rebuildSampleUiSample(Plugin& p, const char* path, const char* previousName, int32_t row, int64_t start,
                           int64_t end, int64_t loopStart, int64_t loopEnd, int64_t releaseStart,
                           float centreNote, int32_t direction, int32_t loopCount, int32_t loopCrossfade,
                           int32_t releaseCrossfade, int32_t turnCrossfade, int32_t normalization);

}  // namespace velostrin

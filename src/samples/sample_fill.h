// What the directives and the editor's sample rows share when they put data
// into a sample slot: normalising the data, and replacing or emptying a slot
// that the render may be playing.
#pragma once

#include <cstdint>

#include "samples/sample_slot.h"

namespace velostrin {

class Plugin;

// The factors a normalisation mode gives for `frames` frames of left (and
// right, null for mono) data: 1 peak of both channels to 1.0, 2 each
// channel's peak to 1.0 (peaks at least 0.001), 3 RMS of both channels over
// frames [0.1 n, 0.4 n) to 0.25, 4 each channel's RMS to 0.25 (RMS at least
// 0.01). Any other mode gives 1 and 1.
struct NormalizationFactors {
  float left;
  float right;
};
NormalizationFactors normalizationFactors(const float* left, const float* right, int32_t frames, int mode);

// Multiplies the data by the factors of `mode` (modes 1..4; others change
// nothing) and logs "Normalizing sample... Left factor: ..." at DEBUG 2 and
// above. Returns the factors applied (1 and 1 for no mode).
NormalizationFactors normalizeSampleData(Plugin& plugin, float* left, float* right, int32_t frames, int mode);

// The log line of normalizeSampleData for factors found before, for data
// normalised once and used again.
void logNormalizationFactors(Plugin& plugin, int mode, NormalizationFactors factors);

// Takes the slot out of use and frees its arrays (logging the "slot have
// samples" warning when it held data, at every level when `warnAlways`, else
// at DEBUG 2 and above). When the slot was ready, the render is held off
// (suspend request raised and acknowledged) while the arrays go, so no voice
// still reads them. Returns with the slot empty (sampleReady 0).
void emptySampleSlot(Plugin& plugin, SampleSlot& slot, bool warnAlways);

// Replaces a slot's data by new arrays (owned from then on by the slot):
// empties it as above, lets `fill` write the other fields, then publishes it
// with sampleReady = `ready`. The render is held off from the emptying to the
// publishing when the slot was ready before.
template <typename Fill>
void replaceSampleSlot(Plugin& plugin, SampleSlot& slot, bool warnAlways, float* left, float* right,
                       int8_t ready, Fill&& fill);

// ---- implementation details ----
bool holdRenderForSlot(Plugin& plugin, const SampleSlot& slot, bool& wasRaised);
void releaseRenderForSlot(Plugin& plugin, bool held, bool wasRaised);
void freeSlotArrays(Plugin& plugin, SampleSlot& slot, bool warnAlways);
void publishSlot(SampleSlot& slot, int8_t ready);

template <typename Fill>
void replaceSampleSlot(Plugin& plugin, SampleSlot& slot, bool warnAlways, float* left, float* right,
                       int8_t ready, Fill&& fill) {
  bool wasRaised = false;
  const bool held = holdRenderForSlot(plugin, slot, wasRaised);
  freeSlotArrays(plugin, slot, warnAlways);
  slot.left = left;
  slot.right = right;
  fill(slot);
  publishSlot(slot, ready);
  releaseRenderForSlot(plugin, held, wasRaised);
}

}  // namespace velostrin

/*
 * Normalises sample data by peak or RMS and empties slots that the render may be reading.
 * normalizeSampleData works out the factors, logs them and scales each channel in place.
 * emptySampleSlot, and the replaceSampleSlot template, call three steps in a fixed order:
 * holdRenderForSlot holds the render only when the slot is ready, freeSlotArrays unpublishes the
 * slot and then frees it, and releaseRenderForSlot undoes the hold only when one was taken.
 */
#include "samples/sample_fill.h"

#include <cmath>

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "samples/sample_slot.h"

namespace velostrin {

NormalizationFactors normalizationFactors(const float* left, const float* right, int32_t frames, int mode) {
  NormalizationFactors f{1.0f, 1.0f};
  if (mode == 1 || mode == 2) {
    // Peaks start at 0.001, so all-silent data gets a factor of 1000 rather than a division by
    // zero.
    float peakLeft = 0.001f;
    float peakRight = 0.001f;
    for (int32_t i = 0; i < frames; ++i) peakLeft = std::fmax(peakLeft, std::fabs(left[i]));
    if (right)
      for (int32_t i = 0; i < frames; ++i) peakRight = std::fmax(peakRight, std::fabs(right[i]));
    if (mode == 1) {
      const float peak = std::fmax(peakLeft, peakRight);
      f.left = f.right = 1.0f / peak;
    } else {
      f.left = 1.0f / peakLeft;
      f.right = 1.0f / peakRight;
    }
  } else if (mode == 3 || mode == 4) {
    // The window [0.1 n, 0.4 n): away from the attack and from the fade.
    const float n = static_cast<float>(frames);
    // For example, 1000 frames give i0 = 100 and i1 = 400, so frames 100 to 399 are summed.
    const int32_t i0 = static_cast<int32_t>(0.1f * n);
    const int32_t i1 = static_cast<int32_t>(0.4f * n);
    double sumLeft = 0.0;
    double sumRight = 0.0;
    for (int32_t i = i0; i < i1; ++i) {
      sumLeft += static_cast<double>(left[i]) * left[i];
      if (right) sumRight += static_cast<double>(right[i]) * right[i];
    }
    const double span = static_cast<double>(i1 - i0 + 1);
    if (mode == 3) {
      const int channels = right ? 2 : 1;
      // The 0.01 floor caps the factor at 25; an RMS of 0.05 gives 0.25 / 0.05 = 5.
      const float rms =
          std::fmax(static_cast<float>(std::sqrt((sumLeft + sumRight) / (span * channels))), 0.01f);
      f.left = f.right = 0.25f / rms;
    } else {
      f.left = 0.25f / std::fmax(static_cast<float>(std::sqrt(sumLeft / span)), 0.01f);
      f.right = 0.25f / std::fmax(static_cast<float>(std::sqrt(sumRight / span)), 0.01f);
    }
  }
  return f;
}

void logNormalizationFactors(Plugin& plugin, int mode, NormalizationFactors f) {
  // Modes outside 1..4 apply no factors in normalizeSampleData, so they log nothing here either.
  if (mode < 1 || mode > 4) return;
  if (logLevel(plugin.log) >= 2)
    logFormat(plugin.log, "Normalizing sample... Left factor: %.5f, Right factor: %.5f\r\n",
              static_cast<double>(f.left), static_cast<double>(f.right));
}

NormalizationFactors normalizeSampleData(Plugin& plugin, float* left, float* right, int32_t frames,
                                         int mode) {
  if (mode < 1 || mode > 4) return NormalizationFactors{1.0f, 1.0f};
  const NormalizationFactors f = normalizationFactors(left, right, frames, mode);
  logNormalizationFactors(plugin, mode, f);
  for (int32_t i = 0; i < frames; ++i) left[i] *= f.left;
  if (right)
    for (int32_t i = 0; i < frames; ++i) right[i] *= f.right;
  return f;
}

bool holdRenderForSlot(Plugin& plugin, const SampleSlot& slot, bool& wasRaised) {
  // A slot that is not ready is read by no voice: nothing to wait for.
  if (sampleSlotReady(slot) < 1) return false;
  // holdRender's result is kept so that releaseRenderForSlot can hand it back unchanged to
  // releaseRender.
  wasRaised = holdRender(plugin);
  return true;
}

void releaseRenderForSlot(Plugin& plugin, bool held, bool wasRaised) {
  if (held) releaseRender(plugin, wasRaised);
}

void freeSlotArrays(Plugin& plugin, SampleSlot& slot, bool warnAlways) {
  // The slot is unpublished before its arrays are freed, so a reader that checks sampleReady stops
  // using the slot first.
  unpublishSampleSlot(slot);
  if (slot.left && (warnAlways || logLevel(plugin.log) >= 2))
    appendLog(plugin.log, "Warning: SAMPLE slot have samples. Deleting it\r\n");
  freeSampleData(slot);
}

void publishSlot(SampleSlot& slot, int8_t ready) { publishSampleSlot(slot, ready); }

void emptySampleSlot(Plugin& plugin, SampleSlot& slot, bool warnAlways) {
  bool wasRaised = false;
  // held is false for a slot that was not ready, and then no release follows.
  const bool held = holdRenderForSlot(plugin, slot, wasRaised);
  freeSlotArrays(plugin, slot, warnAlways);
  releaseRenderForSlot(plugin, held, wasRaised);
}

}  // namespace velostrin

// Interpolation kernel and oversampling settings of the sample player.
#pragma once

#include <cstdint>

namespace velostrin {

struct QualityState {
  int32_t kernelSize;
  int32_t zeroCrossings;
  float* sincTable;
  int32_t subSteps;
  float subStepsReciprocal;
  int32_t firTaps;
  float firTapsReciprocal;
  float firWeights[257];
  int32_t filterOversampling;
  float filterOversamplingReciprocal;
  float antiAliasResonance;
  float antiAliasCutoff;
};

// The state a new plug-in starts with: no table yet, no oversampling.
void setQualityDefaults(QualityState& q);
// Frees the kernel table.
void freeInterpolationKernel(QualityState& q);

}  // namespace velostrin

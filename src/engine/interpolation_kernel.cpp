#include "engine/interpolation_kernel.h"

namespace velostrin {

void setQualityDefaults(QualityState& q) {
  q.kernelSize = 4096;
  q.zeroCrossings = 7;
  q.sincTable = nullptr;
  q.subSteps = 1;
  q.subStepsReciprocal = 1.0f;
  q.firTaps = 1;
  q.firTapsReciprocal = 1.0f;
  q.firWeights[0] = 1.0f;
  q.filterOversampling = 1;
  q.filterOversamplingReciprocal = 1.0f;
  q.antiAliasResonance = 0.0f;
  q.antiAliasCutoff = 0.28f;
}

void freeInterpolationKernel(QualityState& q) {
  delete[] q.sincTable;
  q.sincTable = nullptr;
}

}  // namespace velostrin

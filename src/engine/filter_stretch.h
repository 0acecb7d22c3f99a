// FILT and FILT0 over a stretch of samples in one call: the state-variable
// filter's stages run side by side, each a sample behind the one before it,
// so that the cascade's chain of dependent steps is paid once per sample
// instead of once per stage and sample.
#pragma once

#include "engine/operation_context.h"
#include "language/operation.h"

namespace velostrin {

// The arguments of a filter that move within the stretch: argument
// position[j] takes left[j][s] and right[j][s] at sample s.
struct FilterStretchRows {
  int count;
  const int* position;
  const float* const* left;
  const float* const* right;
};

// The stretch's `count` results of FILT or FILT0 `op` into outLeft and
// outRight, the same as its kernel gives sample by sample: its first run
// has taken the mode; aL and aR hold the arguments that stay the same over
// the stretch, `moving` the others; FILT0's cutoff is cutoffRow[s] when
// given, else the DEFAULTFC built-in as it stands. Returns false, having
// done nothing, where it does not apply (filter oversampling, the one-pole
// and pass-through modes).
bool filterStretch(OperationContext& c, Operation& op, const float* aL, const float* aR,
                   const FilterStretchRows& moving, const float* cutoffRow, int count, float* outLeft,
                   float* outRight);

}  // namespace velostrin

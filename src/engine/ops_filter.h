// Filter and equaliser operations.
#pragma once

#include "engine/operation_dispatch.h"

namespace velostrin {

// The memories of FILT, FILT0, MOOGG and MOOGG0 in their record's scratch
// area: anti-alias left and right, filter left and right (used only when
// oversampling; otherwise the filters sit in the first two blocks), previous
// inputs, anti-alias cutoff; then MOOGG's and MOOGG0's drive factors (a
// SaturationDriveCache, 4 floats) per channel, the filters' cutoff
// coefficients (an SvfCutoffCache, 2 floats) per channel and the anti-alias
// filters' (oversampling only).
constexpr int kWrapAntiAlias = 0;
constexpr int kWrapFilter = 2 * 8;
constexpr int kWrapPrevious = 4 * 8;
constexpr int kWrapAntiAliasCutoff = kWrapPrevious + 2;
constexpr int kWrapDriveCache = kWrapAntiAliasCutoff + 1;
constexpr int kDriveCacheFloats = 4;
constexpr int kWrapCutoffCache = kWrapDriveCache + 2 * kDriveCacheFloats;
constexpr int kCutoffCacheFloats = 2;
constexpr int kWrapAntiAliasCutoffCache = kWrapCutoffCache + 2 * kCutoffCacheFloats;

// Puts this family's kernels into the dispatch table (indexed by opcode).
void registerFilterKernels(OperationKernel* table);

}  // namespace velostrin

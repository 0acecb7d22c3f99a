// User curves of the CURVE directive.
#pragma once

#include <cstdint>
#include "core/zeroed_array.h"

namespace velostrin {

constexpr int kMaxCurves = 256;
constexpr int kMaxCurvePoints = 2048;

struct Curve {
  int32_t pointCount;  // 0, or at least 2 when stored
  float x[kMaxCurvePoints];  // strictly ascending
  float y[kMaxCurvePoints];
};

struct CurveTable {
  ZeroedArray<Curve, kMaxCurves> curves;
  // A bit per curve a CURVE line stored since the loader's last reset: the
  // reset clears those only (reading every curve's count would map all 4 MB).
  uint64_t stored[kMaxCurves / 64] = {};
};

}  // namespace velostrin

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
};

}  // namespace velostrin

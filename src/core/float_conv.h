// Conversions with results defined for every input.
#pragma once

#include <cstdint>

namespace velostrin {

// Float to signed 32-bit integer by truncation toward zero. NaN and values
// outside the int32 range give INT32_MIN, the answer of the x86 conversion
// instructions, on every platform and build.
int32_t truncToInt(double v);

// Float to signed 64-bit integer, truncating; NaN and out-of-range give INT64_MIN.
int64_t truncToInt64(double v);

// Float to signed integer by truncation toward zero, saturating: values
// above the range give the largest integer, values below it and NaN the
// smallest. A limit or clamp applied afterwards then keeps a huge positive
// value at its upper end (the plain conversions above would put it at the
// lower one).
int32_t saturateToInt(double v);
int64_t saturateToInt64(double v);

// saturateToInt clamped to [lo, hi] (NaN gives lo): the one conversion for a
// float argument that names a bounded count, size or index.
int32_t truncClamp(double v, int32_t lo, int32_t hi);

}  // namespace velostrin

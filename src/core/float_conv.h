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

}  // namespace velostrin

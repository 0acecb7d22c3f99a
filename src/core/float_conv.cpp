#include "core/float_conv.h"

#include <cmath>

namespace velostrin {

// The range checks come first: converting a value that does not fit is
// undefined behaviour in C++, so such values never reach the cast.
int32_t truncToInt(double v) {
  // -2^31 - 1 < v < 2^31 is exactly the set of doubles whose truncation fits.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

int64_t truncToInt64(double v) {
  // -2^63 is representable and fits; the next double below it does not.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

int32_t saturateToInt(double v) {
  if (v >= 2147483648.0) return INT32_MAX;
  return truncToInt(v);
}

int64_t saturateToInt64(double v) {
  if (v >= 9223372036854775808.0) return INT64_MAX;
  return truncToInt64(v);
}

int32_t truncClamp(double v, int32_t lo, int32_t hi) {
  const int32_t n = saturateToInt(v);
  return n < lo ? lo : (n > hi ? hi : n);
}

}  // namespace velostrin

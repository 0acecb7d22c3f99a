// A value computed from one float and kept with that float's bits, for the
// per-sample operations whose inputs mostly stay the same from one sample to
// the next: the computation runs again only when the input's bits differ
// from the kept ones. Bits, not values, are compared: -0 and +0 differ, and a
// NaN differs from a NaN with other bits, so the kept value is always the one
// the computation gives for this very input, and the result is the same as
// computing it every time.
//
// The key and the value live in the caller's run-time state (any 4 bytes
// each, read and written through memcpy); they must start out as a pair the
// computation gives (keepValue), for instance +0 and the value for +0.
#pragma once

#include <cstring>

namespace velostrin {

inline void keepValue(void* key, void* value, float input, float result) {
  std::memcpy(key, &input, sizeof input);
  std::memcpy(value, &result, sizeof result);
}

template <class Compute>
inline float keptValue(void* key, void* value, float input, Compute compute) {
  float result;
  if (std::memcmp(&input, key, sizeof input) == 0) {
    std::memcpy(&result, value, sizeof result);
    return result;
  }
  result = compute(input);
  keepValue(key, value, input, result);
  return result;
}

// What keptValue returns for `input`, without keeping anything.
template <class Compute>
inline float peekKeptValue(const void* key, const void* value, float input, Compute compute) {
  if (std::memcmp(&input, key, sizeof input) == 0) {
    float result;
    std::memcpy(&result, value, sizeof result);
    return result;
  }
  return compute(input);
}

}  // namespace velostrin

// Distance in representable floats between two floats, for tests that hold a
// function of our own to a bound in ulps.
#pragma once

#include <cstdint>
#include <cstring>

namespace velostrin::test {

// Floats of either sign are mapped onto one ordered integer line, so +0 and
// -0 are 0 apart and a value and its neighbour across zero 2.
inline int64_t floatUlpDistance(float a, float b) {
  int32_t ia;
  int32_t ib;
  std::memcpy(&ia, &a, sizeof ia);
  std::memcpy(&ib, &b, sizeof ib);
  const int64_t la = ia < 0 ? -static_cast<int64_t>(ia & 0x7FFFFFFF) : ia;
  const int64_t lb = ib < 0 ? -static_cast<int64_t>(ib & 0x7FFFFFFF) : ib;
  return la > lb ? la - lb : lb - la;
}

}  // namespace velostrin::test

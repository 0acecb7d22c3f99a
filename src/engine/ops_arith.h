// The operators and the stateless (or nearly stateless) functions: maths,
// waveshapers and quantisers, pitch functions, noise, byte splitters for MIDI
// output and the stereo utilities. Single precision throughout; no operation
// checks its domain.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/fast_exp2.h"
#include "language/operation.h"

namespace velostrin {

struct Operation;
struct OperationContext;

// Opcodes of this family.
enum ArithmeticOpcode : int32_t {
  kOpAbs = 5,
  kOpSat = 6,
  kOpSigm = 7,
  kOpSigmdw = 8,
  kOpLog = 9,
  kOpExp = 10,
  kOpLin2db = 11,
  kOpDb2lin = 12,
  kOpShold = 14,
  kOpSemi = 15,
  kOpCents = 16,
  kOpQuantize = 18,
  kOpSat2 = 19,
  kOpQuantize2 = 20,
  kOpMono = 29,
  kOpLeft = 30,
  kOpRight = 31,
  kOpJoin = 32,
  kOpWide = 33,
  kOpGains = 34,
  kOpSin = 37,
  kOpCos = 38,
  kOpRnd = 39,
  kOpRndn = 40,
  kOpTanh = 41,
  kOpSign = 60,
  kOpCopysign = 61,
  kOpSinc = 62,
  kOpLowbyte = 63,
  kOpPowabs = 64,
  kOpHibyte = 65,
  kOpRound = 69,
  kOpFloor = 70,
  kOpCeil = 71,
  kOpRoundf = 72,
  kOpRoundf2 = 73,
  kOpFrac = 74,
  kOpTan = 75,
  kOpAsin = 76,
  kOpAcos = 77,
  kOpAtan = 78,
  kOpAtanh = 80,
  kOpSinh = 83,
  kOpAsinh = 89,
  kOpCosh = 90,
  kOpAcosh = 92,
  kOpCheby = 96,
  kOpPan = 106,
};

// The operators copy, +, -, x and / (opcodes kOpCopy .. kOpDiv) on both
// sides: the one definition the interpreter's every path computes them with.
inline void operatorPair(int32_t opcode, float l0, float r0, float l1, float r1, float* left, float* right) {
  switch (opcode) {
    case 0:  // kOpSum
      *left = l0 + l1;
      *right = r0 + r1;
      return;
    case 1:  // kOpSub
      *left = l0 - l1;
      *right = r0 - r1;
      return;
    case 2:  // kOpProd
      *left = l0 * l1;
      *right = r0 * r1;
      return;
    case 3:  // kOpDiv
      *left = l0 / l1;
      *right = r0 / r1;
      return;
    default:  // kOpCopy
      *left = l0;
      *right = r0;
      return;
  }
}

// Whether two floats have the same bits (NaN payloads and signed zeros too).
inline bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// SIN of both sides. The C library's sinf is a pure function of its
// argument's bits, so a right side equal in every bit to the left (a mono
// signal) takes the left result instead of a second call.
inline void sinPair(float l, float r, float* left, float* right) {
  const float x = std::sin(l);
  *left = x;
  *right = sameBits(l, r) ? x : std::sin(r);
}

// r = (left * 2^exponentLeft, right * 2^exponentRight); a mono pair's equal
// exponents are raised once.
inline void powerOfTwoPair(float exponentLeft, float exponentRight, float left, float right, float* r) {
  const float factorLeft = exp2Single(exponentLeft);
  const float factorRight = sameBits(exponentLeft, exponentRight) ? factorLeft : exp2Single(exponentRight);
  r[0] = left * factorLeft;
  r[1] = right * factorRight;
}

// CENTS(a0, a1) of both sides: a0 * 2^(a1 / 1200).
inline void centsPair(const float* aL, const float* aR, float* r) {
  powerOfTwoPair(aL[1] / 1200.0f, aR[1] / 1200.0f, aL[0], aR[0], r);
}

// CENTS of one side over a row: out[s] = a0[s] * 2^(a1[s] / 1200) for s <
// count, each in the bits centsPair gives; a null row stands for its value
// (value0, value1) at every sample. Eight or four samples at a time where
// the instruction set allows (two groups of four side by side keep more of
// the processor busy; a group whose exponent leaves the range of the vector
// form, or is NaN, goes one by one).
inline void centsRow(const float* a0, float value0, const float* a1, float value1, float* out, int count) {
  if (!a1) {
    const float factor = exp2Single(value1 / 1200.0f);
    for (int s = 0; s < count; ++s) out[s] = (a0 ? a0[s] : value0) * factor;
    return;
  }
  int s = 0;
#if defined(__SSE2__)
  const __m128 centsPerOctave = _mm_set1_ps(1200.0f);
  const __m128 steady0 = _mm_set1_ps(value0);
  for (; s + 8 <= count; s += 8) {
    const __m128 first = _mm_div_ps(_mm_loadu_ps(a1 + s), centsPerOctave);
    const __m128 second = _mm_div_ps(_mm_loadu_ps(a1 + s + 4), centsPerOctave);
    if (fast_exp2_detail::exp2LanesInRange(first) && fast_exp2_detail::exp2LanesInRange(second)) {
      // The factors are finite here: a NaN of the first operand is the
      // product's whichever way the multiplication is ordered.
      const __m128 firstFactor = fast_exp2_detail::exp2InRange4(first);
      const __m128 secondFactor = fast_exp2_detail::exp2InRange4(second);
      _mm_storeu_ps(out + s, _mm_mul_ps(a0 ? _mm_loadu_ps(a0 + s) : steady0, firstFactor));
      _mm_storeu_ps(out + s + 4, _mm_mul_ps(a0 ? _mm_loadu_ps(a0 + s + 4) : steady0, secondFactor));
      continue;
    }
    break;  // the groups of four below take them one by one
  }
  for (; s + 4 <= count; s += 4) {
    const __m128 exponent = _mm_div_ps(_mm_loadu_ps(a1 + s), centsPerOctave);
    if (fast_exp2_detail::exp2LanesInRange(exponent)) {
      // The factor is finite here: a NaN of the first operand is the
      // product's whichever way the multiplication is ordered.
      const __m128 factor = fast_exp2_detail::exp2InRange4(exponent);
      _mm_storeu_ps(out + s, _mm_mul_ps(a0 ? _mm_loadu_ps(a0 + s) : steady0, factor));
      continue;
    }
    for (int i = s; i < s + 4; ++i) {
      const float factor = exp2Single(a1[i] / 1200.0f);
      out[i] = (a0 ? a0[i] : value0) * factor;
    }
  }
#endif
  for (; s < count; ++s) {
    const float factor = exp2Single(a1[s] / 1200.0f);
    out[s] = (a0 ? a0[s] : value0) * factor;
  }
}

// Clamped to [0, 1]; NaN gives 0.
inline float saturate01(float x) { return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f; }
// Clamped to [-1, 1]; NaN gives -1.
inline float saturate11(float x) { return x > -1.0f ? (x < 1.0f ? x : 1.0f) : -1.0f; }

inline float sigmoid(float x, float k) { return 2.0f / (1.0f + std::exp(-(k * x))) - 1.0f; }
inline float sigmoidDryWet(float x, float k, float w) {
  return 2.0f * w / (1.0f + std::exp(-(k * x))) + (1.0f - w) * x - 1.0f;
}

// The largest integer not above x, and the smallest not below; a value whose
// integer part does not fit a 32-bit int (and NaN) is kept unchanged.
inline float floorKeep(float x) {
  if (!(x > -2147483648.0f && x < 2147483648.0f)) return x;
  const float f = static_cast<float>(static_cast<int32_t>(x));
  return f > x ? f - 1.0f : f;
}
inline float ceilKeep(float x) {
  if (!(x > -2147483648.0f && x < 2147483648.0f)) return x;
  const float f = static_cast<float>(static_cast<int32_t>(x));
  return f < x ? f + 1.0f : f;
}

// The fractional part as modff gives it (with the sign of x).
inline float fractionalPart(float x) {
  float whole;
  return std::modf(x, &whole);
}

inline float lowByte(float x) { return floorKeep(fractionalPart(x * 128.0f) * 128.0f); }
inline float highByte(float x) { return floorKeep(x * 128.0f); }

inline float powAbs(float x, float e) { return std::copysign(std::pow(std::fabs(x), e), x); }

// Orders up to this are computed by the three-term recurrence in single
// precision; higher orders by cos(n acos x), so the cost stays bounded.
constexpr int kChebyshevRecurrenceOrders = 1024;

// Chebyshev polynomial T_n of x clamped to [-1, 1]; even orders are shifted so
// that 0 maps to 0. n <= 0 gives 1.
float chebyshevShape(float x, int n);

// The functions with context or state, and the random ones. Each writes the
// result pair; aL and aR are the gathered argument values.
void sampleAndHold(const OperationContext& c, Operation& op, const float* aL, const float* aR, float* r);
void roundToTemperament(const OperationContext& c, const float* aL, const float* aR, float step0L,
                        float step0R, float* r);
void randomUniform(const float* aL, const float* aR, float* r);
void randomGaussian(const float* aL, const float* aR, float* r);
void sincOperation(const OperationContext& c, const float* aL, const float* aR, float* r);
void quantizeOperation(const float* aL, const float* aR, float* r);

// PAN(a0, position a1) of both sides. The gains depend on the position
// alone: kept in op, computed again only when the position's bits change.
inline void panOperation(Operation& op, const float* aL, const float* aR, float* r) {
  const float position = aL[1];
  if (!op.panMemo || !sameBits(op.panPosition, position)) {
    const float percent = position * 0.01f;
    const float g = percent > -1.0f ? (percent < 1.0f ? percent : 1.0f) : -1.0f;
    const float gl = saturate01(-percent);
    const float gr = g >= 0.0f ? g : 0.0f;
    op.panGains[0] = std::sqrt(gl);
    op.panGains[1] = std::sqrt(gr);
    op.panGains[2] = std::sqrt(1.0f - std::fabs(g));
    op.panPosition = position;
    op.panMemo = 1;
  }
  const float k = op.panGains[2];
  const float mid = aR[0] * 0.5f + aL[0] * 0.5f;
  r[0] = op.panGains[0] * mid + k * aL[0];
  r[1] = op.panGains[1] * mid + k * aR[0];
}

// Runs arithmetic opcode `opcode` (5..106 of this family) on the argument
// arrays; false for an opcode of another family (r untouched).
bool runArithmeticOperation(int opcode, const OperationContext& c, Operation& op, const float* aL,
                            const float* aR, float* r);

}  // namespace velostrin

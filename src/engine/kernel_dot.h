// The inner products of the sample player's interpolation kernel: taps of
// one or two channels times the kernel weights of one reading.
//
// Every build sums in tap order, one float addition after the other, so that
// all builds (baseline, AVX, AVX2, AVX10, 32-bit) render the same samples.
// Summing eight taps side by side in the AVX builds saved only about 2 % of
// an OSCG voice, and its different rounding, magnified by a driven resonant
// filter, moved whole renders by up to -119 dB.
//
// Four readings summed side by side (one reading per lane, each in tap
// order) give the same sums. The per-sample player gains nothing from them
// (its one-reading read-ahead already overlaps the addition chains); the
// player of a whole stretch, which knows its readings beforehand, uses them
// for the default kernel's 15 taps (kernelDotPairFour15).
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velostrin {

// Sum of d[t] * w[t] for t = 0 .. n-1, in tap order.
inline float kernelDotOrdered(const float* d, const float* w, int n) {
  float sum = 0.0f;
  for (int t = 0; t < n; ++t) sum += d[t] * w[t];
  return sum;
}

// The same for two channels sharing the weights.
#if defined(__SSE2__)
// Lane 0 carries the left sum and lane 1 the right one, each added in tap
// order: the same single-precision operations as one channel at a time.
__attribute__((always_inline)) inline void kernelDotPairOrderedSse(const float* l, const float* r,
                                                                   const float* w, int n, float* sums) {
  __m128 acc = _mm_setzero_ps();
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    const __m128 left = _mm_loadu_ps(l + t);
    const __m128 right = _mm_loadu_ps(r + t);
    const __m128 weights = _mm_loadu_ps(w + t);
    // (l0 r0 l1 r1) * (w0 w0 w1 w1) and (l2 r2 l3 r3) * (w2 w2 w3 w3).
    const __m128 low = _mm_mul_ps(_mm_unpacklo_ps(left, right), _mm_unpacklo_ps(weights, weights));
    const __m128 high = _mm_mul_ps(_mm_unpackhi_ps(left, right), _mm_unpackhi_ps(weights, weights));
    acc = _mm_add_ps(acc, low);
    acc = _mm_add_ps(acc, _mm_movehl_ps(low, low));
    acc = _mm_add_ps(acc, high);
    acc = _mm_add_ps(acc, _mm_movehl_ps(high, high));
  }
  for (; t < n; ++t) {
    const __m128 pair = _mm_unpacklo_ps(_mm_load_ss(l + t), _mm_load_ss(r + t));
    acc = _mm_add_ps(acc, _mm_mul_ps(pair, _mm_set1_ps(w[t])));
  }
  sums[0] = _mm_cvtss_f32(acc);
  sums[1] = _mm_cvtss_f32(_mm_shuffle_ps(acc, acc, 1));
}

// Taps kFirst .. kFirst + 3 of four readings of one channel's data (reading
// k's taps at data + at[k] with weights w[k]) added in tap order into the
// accumulator, one reading per lane; taps below kFirst + kFrom were added
// before. The products are made four taps at a time per reading and turned
// into each tap's vector across the readings.
template <int kFirst, int kFrom>
__attribute__((always_inline)) inline void kernelDotFourGroupOne(const float* data, const int64_t* at,
                                                                 const float* const* w, __m128& acc) {
  __m128 p0 = _mm_mul_ps(_mm_loadu_ps(data + at[0] + kFirst), _mm_loadu_ps(w[0] + kFirst));
  __m128 p1 = _mm_mul_ps(_mm_loadu_ps(data + at[1] + kFirst), _mm_loadu_ps(w[1] + kFirst));
  __m128 p2 = _mm_mul_ps(_mm_loadu_ps(data + at[2] + kFirst), _mm_loadu_ps(w[2] + kFirst));
  __m128 p3 = _mm_mul_ps(_mm_loadu_ps(data + at[3] + kFirst), _mm_loadu_ps(w[3] + kFirst));
  _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
  if constexpr (kFrom == 0) acc = _mm_add_ps(acc, p0);
  acc = _mm_add_ps(acc, p1);
  acc = _mm_add_ps(acc, p2);
  acc = _mm_add_ps(acc, p3);
}

// The same for both channels (the left reading k's taps at left + at[k]
// with weights w[k], the right one's at right + atRight[k] with weights
// wRight[k]: channels read apart), into the left and right accumulators.
template <int kFirst, int kFrom>
__attribute__((always_inline)) inline void kernelDotFourGroupApart(const float* left, const float* right,
                                                                   const int64_t* at, const float* const* w,
                                                                   const int64_t* atRight,
                                                                   const float* const* wRight,
                                                                   __m128& accLeft, __m128& accRight) {
  kernelDotFourGroupOne<kFirst, kFrom>(left, at, w, accLeft);
  kernelDotFourGroupOne<kFirst, kFrom>(right, atRight, wRight, accRight);
}

// The same with both channels read at one position (reading k's taps at
// left + at[k] and right + at[k], weights w[k]).
template <int kFirst, int kFrom>
__attribute__((always_inline)) inline void kernelDotFourGroup(const float* left, const float* right,
                                                              const int64_t* at, const float* const* w,
                                                              __m128& accLeft, __m128& accRight) {
  kernelDotFourGroupApart<kFirst, kFrom>(left, right, at, w, at, w, accLeft, accRight);
}

// Four readings of the default kernel's 15 taps of two channels side by
// side: each lane adds its products in tap order, the same single-precision
// operations as kernelDotPairOrderedSse, so the same sums (sums[2 k] left,
// sums[2 k + 1] right).
__attribute__((always_inline)) inline void kernelDotPairFour15(const float* left, const float* right,
                                                               const int64_t* at, const float* const* w,
                                                               float* sums) {
  __m128 accLeft = _mm_setzero_ps();
  __m128 accRight = _mm_setzero_ps();
  kernelDotFourGroup<0, 0>(left, right, at, w, accLeft, accRight);
  kernelDotFourGroup<4, 0>(left, right, at, w, accLeft, accRight);
  kernelDotFourGroup<8, 0>(left, right, at, w, accLeft, accRight);
  // Taps 12..14, read as 11..14 so that no tap beyond the 15th is loaded.
  kernelDotFourGroup<11, 1>(left, right, at, w, accLeft, accRight);
  // (L0 R0 L1 R1) and (L2 R2 L3 R3).
  _mm_storeu_ps(sums, _mm_unpacklo_ps(accLeft, accRight));
  _mm_storeu_ps(sums + 4, _mm_unpackhi_ps(accLeft, accRight));
}

// The default kernel's 15 taps get a copy of their own with the count known,
// which the compiler unrolls.
inline void kernelDotPairOrdered(const float* l, const float* r, const float* w, int n, float* sums) {
  if (n == 15)
    kernelDotPairOrderedSse(l, r, w, 15, sums);
  else
    kernelDotPairOrderedSse(l, r, w, n, sums);
}
#else
inline void kernelDotPairOrdered(const float* l, const float* r, const float* w, int n, float* sums) {
  float sumLeft = 0.0f;
  float sumRight = 0.0f;
  for (int t = 0; t < n; ++t) {
    sumLeft += l[t] * w[t];
    sumRight += r[t] * w[t];
  }
  sums[0] = sumLeft;
  sums[1] = sumRight;
}
#endif

inline float kernelDot(const float* d, const float* w, int n) { return kernelDotOrdered(d, w, n); }
inline void kernelDotPair(const float* l, const float* r, const float* w, int n, float* sums) {
  kernelDotPairOrdered(l, r, w, n, sums);
}

}  // namespace velostrin

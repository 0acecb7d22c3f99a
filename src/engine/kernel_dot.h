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
// order) give the same sums, but did not make the player faster: its
// one-reading read-ahead already overlaps the addition chains, and queueing
// predicted readings cost what the wider sums saved.
#pragma once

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

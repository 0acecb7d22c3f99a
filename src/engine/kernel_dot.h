// The inner products of the sample player's interpolation kernel: taps of
// one or two channels times the kernel weights of one reading.
//
// Every build sums in tap order, one float addition after the other, so that
// all builds (baseline, AVX, AVX2, AVX10, 32-bit) render the same samples.
// Summing eight taps side by side in the AVX builds saved only about 2 % of
// an OSCG voice, and its different rounding, magnified by a driven resonant
// filter, moved whole renders by up to -119 dB.
#pragma once

#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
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

// Four stereo readings at once: reading r sums left[r][t] * weights[r][t]
// into sumsLeft[r] and right[r][t] * weights[r][t] into sumsRight[r], t = 0
// .. n-1, each in tap order from 0.0f, exactly as kernelDotPairOrdered sums
// one reading. The readings are independent, so each lane of a register
// carries one reading (and channel): four (or eight) chains of additions in
// flight instead of one. Loads stay inside d[0 .. n-1] and w[0 .. n-1]: a
// group of taps past the last whole one is loaded ending at tap n-1, and
// only its taps not yet added are added (an extra product, even 0 times a
// tap, could change a sum: 0 x inf is NaN and -0 + +0 is +0). n >= 4.
//
// The slot players do not use these sums yet. Queued four samples ahead
// (the readings of a voice's coming samples, checked against the positions
// the player then takes) they gave the same samples but no faster OSCG
// voice than one reading computed one sample ahead: the four-readings sum
// is about a third cheaper per reading (bench/kernel_dot_bench.cpp), and
// the queue's bookkeeping took that back.
#if defined(__AVX__)
// The AVX builds: the left taps in the low half of a register, the right
// ones in the high half, so one in-lane transposition serves both channels.
// c0 .. c3 get taps at .. at+3 of the four readings (per half).
__attribute__((always_inline)) inline void kernelBatchColumnsAvx(const float* const* left,
                                                                 const float* const* right,
                                                                 const float* const* weights, int at,
                                                                 __m256& c0, __m256& c1, __m256& c2,
                                                                 __m256& c3) {
  auto row = [&](int r) {
    const __m256 taps = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(left[r] + at)),
                                             _mm_loadu_ps(right[r] + at), 1);
    return _mm256_mul_ps(taps, _mm256_broadcast_ps(reinterpret_cast<const __m128*>(weights[r] + at)));
  };
  const __m256 x0 = row(0);
  const __m256 x1 = row(1);
  const __m256 x2 = row(2);
  const __m256 x3 = row(3);
  const __m256 t0 = _mm256_unpacklo_ps(x0, x1);
  const __m256 t1 = _mm256_unpacklo_ps(x2, x3);
  const __m256 t2 = _mm256_unpackhi_ps(x0, x1);
  const __m256 t3 = _mm256_unpackhi_ps(x2, x3);
  c0 = _mm256_shuffle_ps(t0, t1, 0x44);
  c1 = _mm256_shuffle_ps(t0, t1, 0xEE);
  c2 = _mm256_shuffle_ps(t2, t3, 0x44);
  c3 = _mm256_shuffle_ps(t2, t3, 0xEE);
}

__attribute__((always_inline)) inline void kernelDotPairBatch4Avx(const float* const* left,
                                                                  const float* const* right,
                                                                  const float* const* weights, int n,
                                                                  float* sumsLeft, float* sumsRight) {
  __m256 acc = _mm256_setzero_ps();
  __m256 c0, c1, c2, c3;
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    kernelBatchColumnsAvx(left, right, weights, t, c0, c1, c2, c3);
    acc = _mm256_add_ps(acc, c0);
    acc = _mm256_add_ps(acc, c1);
    acc = _mm256_add_ps(acc, c2);
    acc = _mm256_add_ps(acc, c3);
  }
  const int rest = n - t;
  if (rest > 0) {
    kernelBatchColumnsAvx(left, right, weights, n - 4, c0, c1, c2, c3);
    if (rest >= 3) acc = _mm256_add_ps(acc, c1);
    if (rest >= 2) acc = _mm256_add_ps(acc, c2);
    acc = _mm256_add_ps(acc, c3);
  }
  _mm_storeu_ps(sumsLeft, _mm256_castps256_ps128(acc));
  _mm_storeu_ps(sumsRight, _mm256_extractf128_ps(acc, 1));
}
#endif

#if defined(__SSE2__)
// a0 .. a3 get the left products of taps at .. at+3 of the four readings,
// b0 .. b3 the right ones.
__attribute__((always_inline)) inline void kernelBatchColumnsSse(
    const float* const* left, const float* const* right, const float* const* weights, int at, __m128& a0,
    __m128& a1, __m128& a2, __m128& a3, __m128& b0, __m128& b1, __m128& b2, __m128& b3) {
  const __m128 w0 = _mm_loadu_ps(weights[0] + at);
  const __m128 w1 = _mm_loadu_ps(weights[1] + at);
  const __m128 w2 = _mm_loadu_ps(weights[2] + at);
  const __m128 w3 = _mm_loadu_ps(weights[3] + at);
  a0 = _mm_mul_ps(_mm_loadu_ps(left[0] + at), w0);
  a1 = _mm_mul_ps(_mm_loadu_ps(left[1] + at), w1);
  a2 = _mm_mul_ps(_mm_loadu_ps(left[2] + at), w2);
  a3 = _mm_mul_ps(_mm_loadu_ps(left[3] + at), w3);
  b0 = _mm_mul_ps(_mm_loadu_ps(right[0] + at), w0);
  b1 = _mm_mul_ps(_mm_loadu_ps(right[1] + at), w1);
  b2 = _mm_mul_ps(_mm_loadu_ps(right[2] + at), w2);
  b3 = _mm_mul_ps(_mm_loadu_ps(right[3] + at), w3);
  // Row r held taps at .. at+3 of reading r; now a_k holds tap at+k of
  // the four readings.
  _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
}

__attribute__((always_inline)) inline void kernelDotPairBatch4Sse(const float* const* left,
                                                                  const float* const* right,
                                                                  const float* const* weights, int n,
                                                                  float* sumsLeft, float* sumsRight) {
  __m128 accLeft = _mm_setzero_ps();
  __m128 accRight = _mm_setzero_ps();
  __m128 a0, a1, a2, a3, b0, b1, b2, b3;
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    kernelBatchColumnsSse(left, right, weights, t, a0, a1, a2, a3, b0, b1, b2, b3);
    accLeft = _mm_add_ps(accLeft, a0);
    accRight = _mm_add_ps(accRight, b0);
    accLeft = _mm_add_ps(accLeft, a1);
    accRight = _mm_add_ps(accRight, b1);
    accLeft = _mm_add_ps(accLeft, a2);
    accRight = _mm_add_ps(accRight, b2);
    accLeft = _mm_add_ps(accLeft, a3);
    accRight = _mm_add_ps(accRight, b3);
  }
  const int rest = n - t;
  if (rest > 0) {
    kernelBatchColumnsSse(left, right, weights, n - 4, a0, a1, a2, a3, b0, b1, b2, b3);
    if (rest >= 3) {
      accLeft = _mm_add_ps(accLeft, a1);
      accRight = _mm_add_ps(accRight, b1);
    }
    if (rest >= 2) {
      accLeft = _mm_add_ps(accLeft, a2);
      accRight = _mm_add_ps(accRight, b2);
    }
    accLeft = _mm_add_ps(accLeft, a3);
    accRight = _mm_add_ps(accRight, b3);
  }
  _mm_storeu_ps(sumsLeft, accLeft);
  _mm_storeu_ps(sumsRight, accRight);
}
#endif

// One channel, four readings: sums[r] = the kernelDotOrdered sum of
// data[r] and weights[r] (n >= 4), with the loads and additions of
// kernelDotPairBatch4.
#if defined(__SSE2__)
__attribute__((always_inline)) inline void kernelDotBatch4Sse(const float* const* data,
                                                              const float* const* weights, int n,
                                                              float* sums) {
  __m128 acc = _mm_setzero_ps();
  auto columns = [&](int at, __m128& a0, __m128& a1, __m128& a2, __m128& a3) {
    a0 = _mm_mul_ps(_mm_loadu_ps(data[0] + at), _mm_loadu_ps(weights[0] + at));
    a1 = _mm_mul_ps(_mm_loadu_ps(data[1] + at), _mm_loadu_ps(weights[1] + at));
    a2 = _mm_mul_ps(_mm_loadu_ps(data[2] + at), _mm_loadu_ps(weights[2] + at));
    a3 = _mm_mul_ps(_mm_loadu_ps(data[3] + at), _mm_loadu_ps(weights[3] + at));
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
  };
  __m128 a0, a1, a2, a3;
  int t = 0;
  for (; t + 4 <= n; t += 4) {
    columns(t, a0, a1, a2, a3);
    acc = _mm_add_ps(acc, a0);
    acc = _mm_add_ps(acc, a1);
    acc = _mm_add_ps(acc, a2);
    acc = _mm_add_ps(acc, a3);
  }
  const int rest = n - t;
  if (rest > 0) {
    columns(n - 4, a0, a1, a2, a3);
    if (rest >= 3) acc = _mm_add_ps(acc, a1);
    if (rest >= 2) acc = _mm_add_ps(acc, a2);
    acc = _mm_add_ps(acc, a3);
  }
  _mm_storeu_ps(sums, acc);
}
#endif

inline void kernelDotBatch4(const float* const* data, const float* const* weights, int n, float* sums) {
#if defined(__SSE2__)
  if (n == 15)
    kernelDotBatch4Sse(data, weights, 15, sums);
  else
    kernelDotBatch4Sse(data, weights, n, sums);
#else
  for (int r = 0; r < 4; ++r) sums[r] = kernelDotOrdered(data[r], weights[r], n);
#endif
}

inline void kernelDotPairBatch4(const float* const* left, const float* const* right,
                                const float* const* weights, int n, float* sumsLeft, float* sumsRight) {
#if defined(__AVX__)
  if (n == 15)
    kernelDotPairBatch4Avx(left, right, weights, 15, sumsLeft, sumsRight);
  else
    kernelDotPairBatch4Avx(left, right, weights, n, sumsLeft, sumsRight);
#elif defined(__SSE2__)
  if (n == 15)
    kernelDotPairBatch4Sse(left, right, weights, 15, sumsLeft, sumsRight);
  else
    kernelDotPairBatch4Sse(left, right, weights, n, sumsLeft, sumsRight);
#else
  for (int r = 0; r < 4; ++r) {
    float sums[2];
    kernelDotPairOrdered(left[r], right[r], weights[r], n, sums);
    sumsLeft[r] = sums[0];
    sumsRight[r] = sums[1];
  }
#endif
}

inline float kernelDot(const float* d, const float* w, int n) { return kernelDotOrdered(d, w, n); }
inline void kernelDotPair(const float* l, const float* r, const float* w, int n, float* sums) {
  kernelDotPairOrdered(l, r, w, n, sums);
}

}  // namespace velostrin

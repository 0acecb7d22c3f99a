// The inner products of the sample player's interpolation kernel: taps of
// one or two channels times the kernel weights of one reading.
//
// The baseline build sums in tap order, one float addition after the other,
// so that every baseline build renders the same samples. The AVX, AVX2 and
// AVX10 builds sum eight taps side by side and then add the eight lanes in a
// fixed tree: a different rounding order, the same in all of those builds,
// within about -140 dB of the tap-order sum (see kernel_dot_test.cpp, which
// holds them to -120 dB).
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELOSTRIN_KERNEL_DOT_WIDE_AVAILABLE 1
#else
#define VELOSTRIN_KERNEL_DOT_WIDE_AVAILABLE 0
#endif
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

#if VELOSTRIN_KERNEL_DOT_WIDE_AVAILABLE
// The eight-lane forms. They carry their own target so that a test built for
// the baseline can run them on a processor that has AVX; a build for AVX or
// later inlines them into the player.
#define VELOSTRIN_KERNEL_DOT_TARGET __attribute__((target("avx")))

// Lane t of the mask is set for t < n (0 < n <= 8): the last, partial group
// of taps is loaded with it, so no frame past the n-th is read.
VELOSTRIN_KERNEL_DOT_TARGET inline __m256i kernelDotTailMask(int n) {
  alignas(32) static const int kMaskBits[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kMaskBits + 8 - n));
}

// The lanes added pairwise in a fixed order: (0+4, 1+5, 2+6, 3+7), then
// (0+2, 1+3), then 0+1.
VELOSTRIN_KERNEL_DOT_TARGET inline float kernelDotLaneSum(__m256 v) {
  __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
  s = _mm_add_ps(s, _mm_movehl_ps(s, s));
  s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
  return _mm_cvtss_f32(s);
}

VELOSTRIN_KERNEL_DOT_TARGET inline float kernelDotWide(const float* d, const float* w, int n) {
  __m256 acc = _mm256_setzero_ps();
  int t = 0;
  for (; t + 8 <= n; t += 8)
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(d + t), _mm256_loadu_ps(w + t)));
  if (t < n) {
    const __m256i mask = kernelDotTailMask(n - t);
    acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_maskload_ps(d + t, mask), _mm256_maskload_ps(w + t, mask)));
  }
  return kernelDotLaneSum(acc);
}

VELOSTRIN_KERNEL_DOT_TARGET inline void kernelDotPairWide(const float* l, const float* r, const float* w,
                                                          int n, float* sums) {
  __m256 accLeft = _mm256_setzero_ps();
  __m256 accRight = _mm256_setzero_ps();
  int t = 0;
  for (; t + 8 <= n; t += 8) {
    const __m256 weights = _mm256_loadu_ps(w + t);
    accLeft = _mm256_add_ps(accLeft, _mm256_mul_ps(_mm256_loadu_ps(l + t), weights));
    accRight = _mm256_add_ps(accRight, _mm256_mul_ps(_mm256_loadu_ps(r + t), weights));
  }
  if (t < n) {
    const __m256i mask = kernelDotTailMask(n - t);
    const __m256 weights = _mm256_maskload_ps(w + t, mask);
    accLeft = _mm256_add_ps(accLeft, _mm256_mul_ps(_mm256_maskload_ps(l + t, mask), weights));
    accRight = _mm256_add_ps(accRight, _mm256_mul_ps(_mm256_maskload_ps(r + t, mask), weights));
  }
  sums[0] = kernelDotLaneSum(accLeft);
  sums[1] = kernelDotLaneSum(accRight);
}
#endif

// What the player uses: the eight-lane sums where the build targets AVX or
// later, the tap-order sums otherwise.
#if VELOSTRIN_KERNEL_DOT_WIDE_AVAILABLE && defined(__AVX__)
inline constexpr bool kKernelDotWide = true;
inline float kernelDot(const float* d, const float* w, int n) { return kernelDotWide(d, w, n); }
inline void kernelDotPair(const float* l, const float* r, const float* w, int n, float* sums) {
  kernelDotPairWide(l, r, w, n, sums);
}
#else
inline constexpr bool kKernelDotWide = false;
inline float kernelDot(const float* d, const float* w, int n) { return kernelDotOrdered(d, w, n); }
inline void kernelDotPair(const float* l, const float* r, const float* w, int n, float* sums) {
  kernelDotPairOrdered(l, r, w, n, sums);
}
#endif

}  // namespace velostrin

// exp2Float gives the GNU C library's exp2f bits (the renders' cents
// factors were made with them) and its four-wide form gives the scalar
// form's bits on every platform.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/exp2_float.h"
#include "engine/ops_sample_shared.h"

namespace velostrin {
namespace {

// Arguments over the whole float range, every `stride`-th float (every
// exponent, both signs, NaNs and infinities), every float with a denormal or
// smallest-normal power (-150 .. -125) at a finer step, and the edges of
// each case; each goes to `check` in turn.
template <class Check>
void forExp2Arguments(uint32_t stride, Check check) {
  for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += stride) check(std::bit_cast<float>(static_cast<uint32_t>(b)));
  for (uint32_t b = std::bit_cast<uint32_t>(-125.0f); b <= std::bit_cast<uint32_t>(-150.0f); b += 13)
    check(std::bit_cast<float>(b));
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {0.0f,
                  -0.0f,
                  inf,
                  -inf,
                  std::numeric_limits<float>::quiet_NaN(),
                  -std::numeric_limits<float>::quiet_NaN(),
                  std::numeric_limits<float>::signaling_NaN(),
                  std::numeric_limits<float>::denorm_min(),
                  -std::numeric_limits<float>::denorm_min(),
                  std::numeric_limits<float>::min(),
                  std::numeric_limits<float>::max(),
                  -std::numeric_limits<float>::max(),
                  128.0f,
                  std::nextafter(128.0f, 0.0f),
                  -128.0f,
                  std::nextafter(-128.0f, 0.0f),
                  std::nextafter(-128.0f, -inf),
                  -149.0f,
                  std::nextafter(-149.0f, -inf),
                  -150.0f,
                  std::nextafter(-150.0f, 0.0f),
                  std::nextafter(-150.0f, -inf),
                  0x1p-26f,
                  -0x1p-26f,
                  0.5f / 32,
                  -0.5f / 32})
    check(x);
}

TEST(Exp2Float, GivesTheCLibrarysBitsEverywhere) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the bits are those of the GNU C library's exp2f, which this platform does not have";
#endif
  // One assertion for the lot (an assertion per argument costs more than
  // the arguments do), naming the first argument that differs.
  int64_t wrong = 0;
  float first = 0.0f;
  // 4.2 million arguments.
  forExp2Arguments(1021, [&](float x) {
    if (std::bit_cast<uint32_t>(exp2Float(x)) != std::bit_cast<uint32_t>(std::exp2(x)) && wrong++ == 0)
      first = x;
  });
  EXPECT_EQ(wrong, 0) << "first at x = " << first << " (bits " << std::hex << std::bit_cast<uint32_t>(first)
                      << ")";
}

// Arguments whose exp2f is not the float nearest the exact power (the
// library's error reaches just past half an ulp), and a few plain ones, with
// that library's results: the same bits on every platform.
TEST(Exp2Float, GivesThePinnedBitsWhereTheLibraryRoundsAway) {
  const uint32_t cases[][2] = {
      {0x3c00682au, 0x3f80b27fu},  // 0x1.00d054p-7
      {0x3e010fc1u, 0x3f8baf72u},  // 0x1.021f82p-3
      {0x40011925u, 0x40818814u},  // 0x1.02324ap+1
      {0x42011935u, 0x4f9ad68bu},  // 0x1.02326ap+5
      {0xbc000050u, 0x3f7e9e11u},  // -0x1.0000ap-7
      {0xbe00df3cu, 0x3f6a9d51u},  // -0x1.01be78p-3
      {0xc000e062u, 0x3e7d94d3u},  // -0x1.01c0c4p+1
      {0xc200e767u, 0x2f5ae23fu},  // -0x1.01cecep+5
      {0xc3003205u, 0x001bf262u},  // -0x1.00640ap+7, a denormal power
      {0xc30822a5u, 0x00001d23u},  // -0x1.10454ap+7, a denormal power
      {0x42ffffffu, 0x7f7fffa7u},  // the largest argument below 128
      {0xc3150000u, 0x00000001u},  // -149: the smallest denormal
      {0xbc4ccccdu, 0x3f7dcaa0u},  // -15 cents in octaves
      {0x40207ae1u, 0x40b5f67cu},  // 3009 cents in octaves
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<uint32_t>(exp2Float(std::bit_cast<float>(c[0]))), c[1])
        << "x bits " << std::hex << c[0];
  }
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(std::bit_cast<uint32_t>(exp2Float(128.0f)), std::bit_cast<uint32_t>(inf));
  EXPECT_EQ(std::bit_cast<uint32_t>(exp2Float(inf)), std::bit_cast<uint32_t>(inf));
  EXPECT_EQ(std::bit_cast<uint32_t>(exp2Float(-inf)), 0u);
  EXPECT_EQ(std::bit_cast<uint32_t>(exp2Float(-150.0f)), 0u);
  EXPECT_TRUE(std::isnan(exp2Float(std::numeric_limits<float>::quiet_NaN())));
  for (int k = -149; k < 128; ++k) EXPECT_EQ(exp2Float(static_cast<float>(k)), std::ldexp(1.0f, k)) << k;
}

// The four-wide form and the cents row give the scalar bits, groups mixing
// the special cases with ordinary arguments included, and a row's tail.
TEST(Exp2Float, FourWideAndCentsRowGiveTheScalarBits) {
  int64_t wrong = 0;
  float first = 0.0f;
  auto compare = [&](float x, float y) {
    if (std::bit_cast<uint32_t>(y) != std::bit_cast<uint32_t>(exp2Float(x)) && wrong++ == 0) first = x;
  };
#if defined(__SSE2__)
  alignas(16) float group[4];
  int filled = 0;
  forExp2Arguments(4093, [&](float x) {
    group[filled++] = x;
    if (filled < 4) return;
    filled = 0;
    alignas(16) float out[4];
    _mm_store_ps(out, exp2Float4(_mm_load_ps(group)));
    for (int j = 0; j < 4; ++j) compare(group[j], out[j]);
  });
  EXPECT_EQ(wrong, 0) << "four-wide, first at x = " << first;
#endif
  // Cents over the pitches instruments use and past the float range both
  // ways, and the edges, in a row of odd length.
  std::vector<float> cents;
  for (int i = -200000; i <= 200000; i += 7) cents.push_back(static_cast<float>(i) + 0.37f);
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {0.0f, -0.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 153599.99f, -181199.99f})
    cents.push_back(x);
  std::vector<float> factors(cents.size());
  sample_osc::centFactorRow(cents.data(), factors.data(), static_cast<int>(cents.size()));
  wrong = 0;
  for (size_t i = 0; i < cents.size(); ++i)
    if (std::bit_cast<uint32_t>(factors[i]) != std::bit_cast<uint32_t>(sample_osc::centFactor(cents[i])) &&
        wrong++ == 0)
      first = cents[i];
  EXPECT_EQ(wrong, 0) << "cents row, first at x = " << first;
}

}  // namespace
}  // namespace velostrin

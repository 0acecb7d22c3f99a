// The cents factor of OSCG's frequency codes, 2^(x / 1200), gives the bits
// pow(2, x / 1200) gives over the pitches instruments use and at hostile
// arguments: the stored renders of pitches in cents were made with it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/ops_sample_shared.h"

namespace velostrin::sample_osc {
namespace {

TEST(CentFactor, GivesThePowerOfTwosBits) {
#if defined(_WIN32)
  GTEST_SKIP() << "the C library's powf and exp2f of this platform are not the same function";
#endif
  // A sweep of +-200,000 cents (past the float range of the factor both
  // ways), each step off the round values.
  for (int i = -2000000; i <= 2000000; i += 7) {
    const float x = static_cast<float>(i) * 0.1f + 0.0037f;
    ASSERT_EQ(std::bit_cast<uint32_t>(centFactor(x)), std::bit_cast<uint32_t>(std::pow(2.0f, x / 1200.0f)))
        << "x = " << x;
  }
  const float inf = std::numeric_limits<float>::infinity();
  for (float x : {0.0f, -0.0f, inf, -inf, 1e30f, -1e30f, std::numeric_limits<float>::denorm_min(),
                  std::numeric_limits<float>::max(), 153599.99f, -181199.99f}) {
    EXPECT_EQ(std::bit_cast<uint32_t>(centFactor(x)), std::bit_cast<uint32_t>(std::pow(2.0f, x / 1200.0f)))
        << "x = " << x;
  }
  EXPECT_TRUE(std::isnan(centFactor(std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace velostrin::sample_osc

// The values the OSCG filter stage keeps between samples: the paired
// state-variable filter with the cutoff's reach (1 / sine - sine) kept beside
// the cutoff cache must give, sample after sample, the bits of the pair that
// computes it afresh, whatever the cutoffs and resonances do: NaNs switching
// to NaNs with other bits, -0 switching to +0, infinities, 1e30, 0, and modes
// that leave the pair's vector path and come back. The same for the gain and
// frequency factors kept with their arguments. Cutoffs gliding at every
// sample (an envelope moving them), together and apart, renew the kept
// reach at every sample.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/filters.h"
#include "engine/kept_value.h"

namespace velostrin::test {
namespace {

bool oscgFrameCacheSameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

float oscgFrameCacheFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct OscgFrameCacheStep {
  int8_t mode;
  float cutoff[2];
  float resonance[2];
  int samples;
  float glide = 1.0f;  // each sample's cutoffs are the previous ones times this
};

TEST(OscgFrameCache, KeptReachPairRendersTheBitsOfTheComputingPair) {
  const float quietNan = oscgFrameCacheFloat(0x7fc00000u);
  const float negativeNan = oscgFrameCacheFloat(0xffc00000u);
  const float payloadNan = oscgFrameCacheFloat(0x7fc12345u);
  const float inf = std::numeric_limits<float>::infinity();
  // Each step runs on the memories the steps before left; the NaN steps come
  // after a reset of the memories (a NaN coefficient fills them with NaN).
  const std::vector<std::vector<OscgFrameCacheStep>> runs = {
      {
          {0, {3000.0f, 3000.0f}, {0.3f, 0.3f}, 40},
          {0, {0.0f, 0.0f}, {0.3f, 0.3f}, 20},  // +0: the reach is +inf
          {0, {3000.0f, 1000.0f}, {0.3f, 0.6f}, 20},
          {5, {0.0f, 0.0f}, {0.0f, 0.0f}, 20},   // +0 again, other mode
          {5, {-0.0f, -0.0f}, {0.0f, 0.0f}, 5},  // -0: the reach is -inf
      },
      {
          {1, {-0.0f, 0.0f}, {-0.0f, 0.0f}, 5},  // the zero a zeroed cache holds, signed
          {1, {0.0f, -0.0f}, {0.0f, -0.0f}, 5},
      },
      {
          {2, {inf, 1e30f}, {1e30f, -1e30f}, 20},  // above the highest cutoff
          {2, {2000.0f, 2000.0f}, {0.2f, 0.2f}, 20},
          {-1, {800.0f, 900.0f}, {0.0f, 0.0f}, 10},   // one-poles: the scalar path
          {3, {800.0f, 900.0f}, {0.5f, 0.5f}, 10},    // same cutoffs, back on the pair
          {20, {4000.0f, 100.0f}, {0.5f, 0.5f}, 10},  // passes the input
          {-128, {300.0f, 5000.0f}, {0.1f, 0.9f}, 10},
          {7, {300.0f, 5000.0f}, {0.1f, 0.9f}, 20},
          {19, {1e30f, 0.0f}, {inf, -inf}, 10},
      },
      {
          {0, {quietNan, 1000.0f}, {0.3f, quietNan}, 5},
          {0, {negativeNan, 1000.0f}, {0.3f, payloadNan}, 5},
          {0, {payloadNan, -inf}, {0.3f, 0.3f}, 5},
          {0, {3000.0f, 3000.0f}, {0.3f, 0.3f}, 5},
          {0, {quietNan, quietNan}, {0.3f, 0.3f}, 5},
      },
      {
          // Both channels' cutoffs gliding together, as an envelope moves
          // them, and apart.
          {0, {300.0f, 300.0f}, {0.75f, 0.75f}, 60, 1.01f},
          {0, {5000.0f, 5000.0f}, {0.57f, 0.58f}, 30, 0.97f},
          {0, {5000.0f, 5000.0f}, {0.58f, 0.57f}, 30, 1.02f},
          {4, {2000.0f, 2000.0f}, {0.75f, 0.0f}, 30, 1.001f},
          // The cutoffs still, then one channel's moving.
          {0, {2000.0f, 2000.0f}, {0.75f, 0.75f}, 10},
          {0, {2000.0f, 2000.0f}, {0.3f, 0.75f}, 10},
          {0, {2000.0f, 2000.0f}, {0.75f, 0.3f}, 10},
          {0, {2000.0f, 2100.0f}, {0.75f, 0.75f}, 10, 1.02f},
          {1, {2000.0f, 2000.0f}, {quietNan, 0.3f}, 5},
          {0, {2000.0f, 2000.0f}, {0.75f, 0.75f}, 10},
          // Cutoffs above the sine's limit, 0, -0, negative, huge.
          {0, {30000.0f, 30000.0f}, {0.6f, 0.6f}, 10, 1.5f},
          {0, {30000.0f, 30000.0f}, {0.75f, 0.75f}, 5},
          {0, {30000.0f, 30000.0f}, {0.4f, 0.75f}, 5},  // the reach is the left damping
          {0, {30000.0f, 20000.0f}, {0.4f, 0.4f}, 5, 1.01f},
          {0, {0.0f, 0.0f}, {0.75f, 0.75f}, 5},
          {0, {-0.0f, 0.0f}, {0.75f, 0.75f}, 5},
          {0, {-500.0f, -500.0f}, {0.75f, 0.75f}, 10, 1.2f},
          {0, {-500.0f, -500.0f}, {0.2f, 0.2f}, 10},
          {2, {1e30f, -1e30f}, {0.75f, 1e30f}, 5},
          {2, {inf, -inf}, {0.75f, -1e30f}, 5},
          {0, {3000.0f, 3000.0f}, {0.75f, 0.75f}, 20, 0.01f},  // down to subnormals and 0
          {-1, {800.0f, 800.0f}, {0.75f, 0.75f}, 5},  // off the vector path and back
          {3, {800.0f, 800.0f}, {0.75f, 0.75f}, 5, 1.01f},
      },
  };
  for (float rate : {48000.0f, 44100.0f}) {
    SCOPED_TRACE(rate);
    const FilterRates rates = filterRatesFor(rate);
    int n = 0;
    for (const std::vector<OscgFrameCacheStep>& run : runs) {
      float keptLeft[kSvfMemorySize] = {};
      float keptRight[kSvfMemorySize] = {};
      float keptCache[4] = {};
      // A zeroed cache holds sines of 0: the reach is that of 0.
      float reach[2] = {svfCutoffReach(0.0f), svfCutoffReach(0.0f)};
      float left[kSvfMemorySize] = {};
      float right[kSvfMemorySize] = {};
      float cache[4] = {};
      for (const OscgFrameCacheStep& s : run) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int{s.mode} << ", cutoffs " << s.cutoff[0] << " " << s.cutoff[1]
                     << ", resonances " << s.resonance[0] << " " << s.resonance[1]);
        float cutoff[2] = {s.cutoff[0], s.cutoff[1]};
        for (int i = 0; i < s.samples; ++i, ++n) {
          const float input[2] = {0.6f * std::sin(0.05f * static_cast<float>(n)),
                                  (n % 13 < 6 ? 0.4f : -0.4f)};
          float kept[2];
          float fresh[2];
          stateVariableFilterPair(rates, s.mode, input, cutoff, s.resonance, keptLeft, keptRight, keptCache,
                                  reach, kept);
          stateVariableFilterPair(rates, s.mode, input, cutoff, s.resonance, left, right, cache, fresh);
          for (int ch = 0; ch < 2; ++ch) cutoff[ch] *= s.glide;
          for (int ch = 0; ch < 2; ++ch) {
            ASSERT_TRUE(oscgFrameCacheSameBits(kept[ch], fresh[ch]))
                << "sample " << n << " channel " << ch << ": " << kept[ch] << " " << fresh[ch];
            ASSERT_TRUE(oscgFrameCacheSameBits(reach[ch], svfCutoffReach(keptCache[2 * ch + 1])))
                << "sample " << n << " channel " << ch;
          }
          for (int m = 0; m < 4; ++m) ASSERT_TRUE(oscgFrameCacheSameBits(keptCache[m], cache[m])) << m;
          for (int m = 0; m < kSvfMemorySize; ++m) {
            ASSERT_TRUE(oscgFrameCacheSameBits(keptLeft[m], left[m])) << "sample " << n << " memory " << m;
            ASSERT_TRUE(oscgFrameCacheSameBits(keptRight[m], right[m])) << "sample " << n << " memory " << m;
          }
        }
      }
    }
  }
}

// A kept factor gives, input after input, the bits the computation gives for
// that input, however the inputs switch: the kept pair lives in two 4-byte
// fields of other types, as it does in the operation's state.
TEST(OscgFrameCache, KeptValueFollowsEveryChangeOfInputBits) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> inputs = {0.0f,
                                     -0.0f,
                                     0.0f,
                                     -6.0f,
                                     -6.0f,
                                     oscgFrameCacheFloat(0x7fc00000u),
                                     oscgFrameCacheFloat(0xffc00000u),
                                     oscgFrameCacheFloat(0x7fc00001u),
                                     oscgFrameCacheFloat(0x7fc00000u),
                                     3.0f,
                                     inf,
                                     -inf,
                                     inf,
                                     1e30f,
                                     -1e30f,
                                     1e30f,
                                     0.0f,
                                     oscgFrameCacheFloat(0x00000001u),
                                     -0.0f,
                                     1200.0f,
                                     1200.0f};
  // The computations mark their results with the input's bits as well, so
  // that a result kept for -0 differs from the one for +0.
  auto decibels = [](float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return std::pow(10.0f, x / 20.0f) + static_cast<float>(bits >> 31) +
           static_cast<float>(bits & 0xffu) * 0.001f;
  };
  int64_t keyField = 12345;  // as a voice start leaves it: a pair is kept first
  int32_t valueField = -1;
  keepValue(&keyField, &valueField, 0.0f, decibels(0.0f));
  int computed = 0;
  auto counted = [&](float x) {
    ++computed;
    return decibels(x);
  };
  uint32_t previous = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const float x = inputs[i];
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int before = computed;
    const float kept = keptValue(&keyField, &valueField, x, counted);
    EXPECT_TRUE(oscgFrameCacheSameBits(kept, decibels(x))) << "input " << i << " (" << x << ")";
    // Computed again exactly when the bits changed.
    EXPECT_EQ(computed - before, bits != previous ? 1 : 0) << "input " << i;
    previous = bits;
  }
}

}  // namespace
}  // namespace velostrin::test

// The closed forms of an oscillator partial's decimated sub-samples against
// the sub-sample loop they replace: the same accumulator, bit for bit, and
// the same weighted sum within rounding; and the loop left to the cases that
// need it (a partial at LFO rate runs it at almost no sample).
#include "engine/decimated_partial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

#include "engine/ops_arith.h"
#include "engine/ops_sample_osc.h"

namespace velostrin {
namespace {

constexpr float kPi = 3.14159265358979323846f;

// A kernel built off to the side, freed with the test.
struct StagedKernel {
  InterpolationKernel k{};
  StagedKernel(int32_t window, double parameter, int32_t firTaps) {
    prepareInterpolationKernel(k, 4096, window, 7, parameter, 1, firTaps);
  }
  ~StagedKernel() { freeSincTable(k.sincTable); }
  StagedKernel(const StagedKernel&) = delete;
  StagedKernel& operator=(const StagedKernel&) = delete;
};

// The sub-sample loop as the oscillators ran it before the closed forms.
float subSampleLoop(const InterpolationKernel& k, float& accumulator, float step, float offset, float start,
                    float amplitude, const std::function<float(float)>& shape) {
  float sum = 0.0f;
  for (int t = 0; t < k.firTaps; ++t) {
    accumulator += step;
    float removed;
    const float phi = wrapPhasePi(offset + accumulator + start, removed);
    accumulator -= removed;
    if (!std::isfinite(accumulator)) accumulator = 0.0f;
    sum += amplitude * shape(phi) * k.decimationFir[t];
  }
  return sum;
}

struct Shape {
  const char* name;
  int partialShape;  // -1: an LFO shape
  int lfoShape;
  float parameter;
};

const Shape kShapes[] = {
    {"sine partial", 0, 0, 0.0f},     {"square partial", 1, 0, 0.0f},  {"saw partial", 2, 0, 0.0f},
    {"triangle partial", 3, 0, 0.0f}, {"power partial", 5, 0, 0.0f},   {"lfo sine", -1, 0, 1.0f},
    {"lfo pulse", -1, 1, 0.3f},       {"lfo rising saw", -1, 2, 1.0f}, {"lfo saw-triangle", -1, 2, 0.25f},
    {"lfo triangle", -1, 4, 1.0f},    {"lfo sine power", -1, 0, 2.0f},
};

// Runs `samples` samples of one partial both ways and compares them; returns
// how many samples ran the sub-sample loop.
int compareRun(const InterpolationKernel& k, const Shape& s, float frequencyRatio, float offset, float start,
               int samples) {
  const float increment = 2.0f * kPi * frequencyRatio;
  const float step = increment * k.firStepWeight;
  const LfoShape form = lfoShapeOf(s.lfoShape, s.parameter);
  auto value = [&](float phi) {
    return s.partialShape >= 0 ? partialShapeValue(s.partialShape, phi)
                               : lfoShapeValue(s.lfoShape, phi, s.parameter);
  };
  int loops = 0;
  auto counted = [&](float phi) {
    ++loops;
    return value(phi);
  };
  auto closed = [&](const SubSampleRun& run, float& v) {
    return s.partialShape >= 0 ? partialShapeOverRun(k, s.partialShape, run, v)
                               : lfoShapeOverRun(k, form, run, v);
  };
  float reference = -increment;
  float accumulator = -increment;
  RoundedSubStep rounded;
  for (int n = 0; n < samples; ++n) {
    const float expected = subSampleLoop(k, reference, step, offset, start, 0.5f, value);
    const float got =
        decimatedPartialSample(k, accumulator, step, offset, start, 0.5f, rounded, closed, counted);
    if (!sameBits(accumulator, reference)) {
      ADD_FAILURE() << "accumulator differs at sample " << n << ": " << accumulator << " against "
                    << reference;
      break;
    }
    if (!(std::fabs(got - expected) <= 4e-6f)) {
      ADD_FAILURE() << "value differs at sample " << n << ": " << got << " against " << expected;
      break;
    }
  }
  return loops / k.firTaps;
}

TEST(DecimatedPartial, EveryShapeGivesTheSubSampleLoopsAccumulatorAndSumAtEveryRate) {
  const struct {
    int window;
    double parameter;
    int taps;
  } kernels[] = {{0, 1.0, 10}, {6, 15.0, 7}, {5, 1.0, 2}, {1, 1.0, 33}};
  // From LFO rates to above half the rate, with a phase offset and start
  // that move the accumulator's range off centre.
  const float ratios[] = {0.00011f, 0.0031f, 0.0297f, 0.21f, 0.4999f, 0.73f};
  for (const auto& kernel : kernels) {
    StagedKernel staged(kernel.window, kernel.parameter, kernel.taps);
    for (const Shape& s : kShapes)
      for (float ratio : ratios)
        for (float offset : {0.0f, 0.7f}) {
          SCOPED_TRACE(testing::Message()
                       << s.name << ", taps " << kernel.taps << ", ratio " << ratio << ", offset " << offset);
          compareRun(staged.k, s, ratio, offset, offset * 3.0f, 600);
          if (testing::Test::HasFailure()) return;
        }
  }
}

TEST(DecimatedPartial, ALowPartialRunsTheSubSampleLoopAtAlmostNoSample) {
  // The default Settings.ini's kernel: ten taps.
  StagedKernel staged(0, 1.0, 10);
  const struct {
    const char* name;
    const Shape& shape;
    float ratio;
    int mostLoops;  // of 4000 samples
  } cases[] = {
      // A corner or a wrap: a few samples a cycle.
      {"vibrato triangle at 5 Hz", kShapes[9], 5.0f / 44100.0f, 4},
      {"saw-triangle at 5 Hz", kShapes[8], 5.0f / 44100.0f, 4},
      // A sine below half the rate never needs it.
      {"sine partial at 440 Hz", kShapes[0], 440.0f / 44100.0f, 0},
      {"sine partial at 17 kHz", kShapes[0], 17000.0f / 44100.0f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LE(compareRun(staged.k, c.shape, c.ratio, 0.0f, 0.0f, 4000), c.mostLoops);
  }
  // A power shape is curved: it keeps the loop.
  EXPECT_EQ(compareRun(staged.k, kShapes[4], 5.0f / 44100.0f, 0.0f, 0.0f, 100), 100);
}

}  // namespace
}  // namespace velostrin

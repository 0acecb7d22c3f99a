#include "engine/filters.h"

#include <algorithm>
#include <cstring>

namespace velostrin {

namespace {

// The plain filter: no gain before a stage, no saturation inside the loop.
struct LinearLoop {
  float stageInput(float u) const { return u; }
  float operator()(float v) const { return v; }
  // The loop's value of stage `stage`'s band memory b as the sample starts.
  float ofBand(int, float b) const { return b; }
};

// The saturated filter: each stage's input is scaled by the per-stage drive
// and the band and high-pass values pass through the saturation shape.
struct SaturatingLoop {
  float stageGain;
  float mix;
  SaturationShape shape;
  float stageInput(float u) const { return u * stageGain; }
  float operator()(float v) const { return saturate(v, mix, shape); }
  float ofBand(int, float b) const { return saturate(b, mix, shape); }
};

// The saturated filter with the tanh shape: the stages' band memories as the
// sample starts do not depend on one another, so their tanh values are
// computed beforehand, as independent calls the processor overlaps (the
// first stage's is ready after one).
struct TanhLoop {
  float stageGain;
  float bandTanh[4];
  TanhLoop(float gain, int stages, const float* memory) : stageGain(gain) {
    for (int stage = 0; stage < stages; ++stage) bandTanh[stage] = tanhSingle(memory[2 * stage]);
  }
  float stageInput(float u) const { return u * stageGain; }
  float operator()(float v) const { return tanhSingle(v); }
  float ofBand(int stage, float) const { return bandTanh[stage]; }
};

struct SvfCoefficients {
  float f;     // 2 sin((pi/2) min(cutoff / sr, 0.45))
  float sine;  // sin((pi/2) min(cutoff / sr, 0.45))
};

inline SvfCoefficients svfCoefficients(const FilterRates& rates, float cutoff,
                                       SvfCutoffCache* cache = nullptr) {
  const float ratio = cutoff * rates.inverseSampleRate;
  if (!cache) {
    const float s = svfCutoffSine(ratio);
    return SvfCoefficients{2.0f * s, s};
  }
  if (std::memcmp(&ratio, &cache->ratio, sizeof ratio) != 0) {
    cache->ratio = ratio;
    cache->sine = svfCutoffSine(ratio);
  }
  return SvfCoefficients{2.0f * cache->sine, cache->sine};
}

inline float svfDamping(float resonance, float sine) {
  return std::min(std::min(2.0f * (1.0f - resonance), 2.0f), 1.0f / sine - sine);
}

// Modes 0..19: `stages` cascaded state-variable stages, each advanced twice
// per sample with the same input; returns the last stage's output of `type`.
// The first stage is damped by q, the later ones by laterQ.
template <class Loop>
float runSvfStages(int stages, int type, float input, float f, float firstQ, float laterQ, const Loop& loop,
                   float* memory) {
  float u = input;
  for (int stage = 0; stage < stages; ++stage) {
    float* state = memory + 2 * stage;
    const float q = stage == 0 ? firstQ : laterQ;
    const float b = state[0];
    const float l = state[1];
    const float x = loop.stageInput(u);

    const float l1 = l + f * b;
    const float n1 = x - q * loop.ofBand(stage, b);
    const float h1 = n1 - l1;
    const float b1 = b + f * loop(h1);

    const float l2 = l1 + f * b1;
    const float n2 = x - q * loop(b1);
    const float h2 = n2 - l2;
    const float b2 = b1 + f * loop(h2);

    state[0] = b2;
    state[1] = l2;

    switch (type) {
      case 0:
        u = 0.5f * (l1 + l2);
        break;
      case 1:
        u = 0.5f * (h1 + h2);
        break;
      case 2:
        u = 0.5f * (b1 + b2);
        break;
      case 3:
        u = 0.5f * (n1 + n2);
        break;
      default:
        u = 0.5f * ((l1 - h1) + (l2 - h2));
        break;
    }
  }
  return u;
}

constexpr int kSvfModeCount = 20;

// The tanh-shaped low-pass (output type 0) of runSvfStages with TanhLoop,
// its saturations ordered by their dependences. Stage k's three saturations
// (of h1, b1 and h2) depend on one another, but stage k + 1's first needs
// only stage k's first: step j takes h1 of stage j, b1 of stage j - 1 and h2
// of stage j - 2, three independent calls the processor overlaps, with the
// chain from stage to stage through h1 alone. Every value goes through the
// same single-precision operations as in runSvfStages, so the results are
// the same bits.
float runTanhLowPassStages(int stages, float input, float f, float q, float stageGain, float* memory) {
  float b[4], l[4], x[4], l1[4], b1[4], l2[4], bandTanh[4], b1Tanh[4];
  for (int k = 0; k < 4; ++k) {
    b[k] = memory[2 * k];
    l[k] = memory[2 * k + 1];
  }
  for (int k = 0; k < stages; ++k) bandTanh[k] = tanhSingle(b[k]);
  float u = input;
  for (int j = 0; j <= stages + 1; ++j) {
    float h1 = 0.0f;
    float h2 = 0.0f;
    if (j < stages) {
      x[j] = u * stageGain;
      l1[j] = l[j] + f * b[j];
      const float n1 = x[j] - q * bandTanh[j];
      h1 = n1 - l1[j];
    }
    const bool second = j >= 1 && j <= stages;
    const bool third = j >= 2;
    if (third) {
      const int k = j - 2;
      const float n2 = x[k] - q * b1Tanh[k];
      h2 = n2 - l2[k];
    }
    // The three saturations one by one: h1's is on the chain from stage to
    // stage, and a lone one is reached sooner than the four-lane form's.
    float out[3];
    out[0] = j < stages ? tanhSingle(h1) : 0.0f;
    out[1] = second ? tanhSingle(b1[j - 1]) : 0.0f;
    out[2] = third ? tanhSingle(h2) : 0.0f;
    if (j < stages) {
      b1[j] = b[j] + f * out[0];
      l2[j] = l1[j] + f * b1[j];
      u = 0.5f * (l1[j] + l2[j]);
    }
    if (second) b1Tanh[j - 1] = out[1];
    if (third) {
      const int k = j - 2;
      memory[2 * k] = b1[k] + f * out[2];
      memory[2 * k + 1] = l2[k];
    }
  }
  return u;
}

}  // namespace

float moogStageLimit(float resonance, float drive) {
  // Linearised, each stage is a one-pole of coefficient e = g * drive, which
  // passes e / (2 - e) at half the sample rate, and the loop closes through
  // the four stages, the feedback 4 * resonance and one sample's delay. Its
  // gain at half the rate, 4 * resonance * (e / (2 - e))^4, must stay below 1
  // or the ladder holds a tone there (from about 0.28 x rate at resonance 1
  // with drive 1). The bound keeps it at kMoogHalfRateLoopGain.
  constexpr float kMoogHalfRateLoopGain = 0.9f;
  const float magnitude = std::fabs(drive);
  if (!(4.0f * resonance > kMoogHalfRateLoopGain) || !(magnitude > 0.0f)) return 1.0f;
  const float perStage = std::sqrt(std::sqrt(kMoogHalfRateLoopGain / (4.0f * resonance)));
  const float limit = 2.0f * perStage / (1.0f + perStage) / magnitude;
  return limit < 1.0f ? limit : 1.0f;
}

float moogLadder(const FilterRates& rates, float input, float cutoff, float resonance, float drive,
                 float* memory) {
  const float g = std::min(1.0f - onePoleFactor(rates, cutoff), moogStageLimit(resonance, drive));
  const float y0 = memory[0], y1 = memory[1], y2 = memory[2], y3 = memory[3];
  const float t0 = memory[4], t1 = memory[5], t2 = memory[6];

  const float y0n = y0 + g * (tanhFloat(drive * (input - 4.0f * resonance * y3)) - t0);
  const float t0n = tanhFloat(drive * y0n);
  const float y1n = y1 + g * (t0n - t1);
  const float t1n = tanhFloat(drive * y1n);
  const float y2n = y2 + g * (t1n - t2);
  const float t2n = tanhFloat(drive * y2n);
  const float y3n = y3 + g * (t2n - tanhFloat(drive * y3));

  memory[0] = y0n;
  memory[1] = y1n;
  memory[2] = y2n;
  memory[3] = y3n;
  memory[4] = t0n;
  memory[5] = t1n;
  memory[6] = t2n;
  return y3n;
}

float stateVariableFilter(const FilterRates& rates, int8_t mode, float input, float cutoff, float resonance,
                          float* memory) {
  return stateVariableFilter(rates, mode, input, cutoff, resonance, memory, nullptr);
}

float stateVariableFilter(const FilterRates& rates, int8_t mode, float input, float cutoff, float resonance,
                          float* memory, SvfCutoffCache* cache) {
  if (mode < 0) return onePoleFilter(rates, mode, input, cutoff, memory);
  if (mode >= kSvfModeCount) return input;
  const int stages = mode % 4 + 1;
  const SvfCoefficients c = svfCoefficients(rates, cutoff, cache);
  const float q = svfDamping(resonance, c.sine);
  return runSvfStages(stages, mode / 4, input, c.f, q, cascadedStageDamping(q), LinearLoop{}, memory);
}

void stateVariableFilterPairScalar(const FilterRates& rates, int8_t mode, const float* input,
                                   const float* cutoff, const float* resonance, float* memoryLeft,
                                   float* memoryRight, float* cache, float* out) {
  for (int ch = 0; ch < 2; ++ch) {
    SvfCutoffCache c{cache[2 * ch], cache[2 * ch + 1]};
    out[ch] = stateVariableFilter(rates, mode, input[ch], cutoff[ch], resonance[ch],
                                  ch == 0 ? memoryLeft : memoryRight, &c);
    cache[2 * ch] = c.ratio;
    cache[2 * ch + 1] = c.sine;
  }
}

float saturatedSvf(const FilterRates& rates, int32_t code, float input, float cutoff, float resonance,
                   float drive, float* memory) {
  return saturatedSvf(rates, code, input, cutoff, resonance, drive, memory, nullptr);
}

float saturatedSvf(const FilterRates& rates, int32_t code, float input, float cutoff, float resonance,
                   float drive, float* memory, SvfCutoffCache* cache) {
  return saturatedSvf(rates, code, input, cutoff, resonance, drive, memory, cache, nullptr);
}

namespace {

SaturationDriveCache saturationFactors(int32_t code, int stages, float drive) {
  SaturationDriveCache f;
  f.drive = drive;
  f.stageGain = std::pow(drive, 1.0f / static_cast<float>(stages));
  f.mix = (code >= 298 && code <= 519) ? tanhFloat(0.1f * drive) * 0.7f / static_cast<float>(stages) : 1.0f;
  f.valid = 1.0f;
  return f;
}

}  // namespace

float saturatedSvf(const FilterRates& rates, int32_t code, float input, float cutoff, float resonance,
                   float drive, float* memory, SvfCutoffCache* cache, SaturationDriveCache* driveCache) {
  const int32_t m = svfModeFromCode(code);
  const SaturationShape shape = saturationShapeFor(code);
  if (m < 0) {
    const float u = saturate(input * drive, 1.0f, shape);
    const float low = onePoleStep(u, onePoleFactor(rates, cutoff), memory);
    return m == -1 ? low : u - low;
  }
  if (m >= kSvfModeCount) return input;

  const int stages = m % 4 + 1;
  if (resonance < 0.0f) {
    static constexpr float kDefaultResonance[4] = {0.5f, 0.45f, 0.4f, 0.35f};
    resonance = kDefaultResonance[stages - 1];
  }
  const SvfCoefficients c = svfCoefficients(rates, cutoff, cache);
  const float q = svfDamping(resonance, c.sine);
  SaturationDriveCache factors;
  if (!driveCache) {
    factors = saturationFactors(code, stages, drive);
  } else {
    if (driveCache->valid != 1.0f || std::memcmp(&drive, &driveCache->drive, sizeof drive) != 0)
      *driveCache = saturationFactors(code, stages, drive);
    factors = *driveCache;
  }
  if (shape == SaturationShape::kTanh && m / 4 == 0)
    return runTanhLowPassStages(stages, input, c.f, q, factors.stageGain, memory);
  if (shape == SaturationShape::kTanh)
    return runSvfStages(stages, m / 4, input, c.f, q, q, TanhLoop(factors.stageGain, stages, memory), memory);
  return runSvfStages(stages, m / 4, input, c.f, q, q, SaturatingLoop{factors.stageGain, factors.mix, shape},
                      memory);
}

namespace {

// A band's frequency as a fraction of the sample rate, held at 0.45 like the
// state-variable filters' cutoff: above half the rate the sections' poles
// leave the unit circle.
float biquadRatio(const FilterRates& rates, float frequency) {
  return std::min(frequency * rates.inverseSampleRate, 0.45f);
}

}  // namespace

float biquadEqDb(const FilterRates& rates, float stageCount, float input, float f1, float f2, float gainDb,
                 float* memory) {
  float* cache = memory + 4 * kBiquadMaxStages;  // f1, f2, gain, stage count
  float* coef = cache + 4;                       // b0, b1, b2, a1, a2

  // A cached count below 1 means no coefficients have been computed yet
  // (the memory starts at zero).
  const bool cached =
      cache[3] >= 1.0f && f1 == cache[0] && f2 == cache[1] && gainDb == cache[2] && stageCount == cache[3];
  if (!cached) {
    float count = stageCount;
    if (!(count >= 1.0f)) count = 1.0f;
    if (count > static_cast<float>(kBiquadMaxStages)) count = static_cast<float>(kBiquadMaxStages);
    const float n = std::round(count);
    const float a = std::pow(10.0f, (gainDb / n) / 40.0f);

    float b0, b1, b2, a0, a1, a2;
    if (f1 < 10.0f || f2 > 24000.0f) {
      const bool lowShelf = f1 < 10.0f;
      const float w = kFilterTwoPi * biquadRatio(rates, lowShelf ? f2 : f1);
      const float cw = std::cos(w);
      const float sq = std::sqrt(2.0f * a) * std::sin(w);
      if (lowShelf) {
        b0 = a * ((a + 1.0f) - (a - 1.0f) * cw + sq);
        b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * cw);
        b2 = a * ((a + 1.0f) - (a - 1.0f) * cw - sq);
        a0 = (a + 1.0f) + (a - 1.0f) * cw + sq;
        a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * cw);
        a2 = (a + 1.0f) + (a - 1.0f) * cw - sq;
      } else {
        b0 = a * ((a + 1.0f) + (a - 1.0f) * cw + sq);
        b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * cw);
        b2 = a * ((a + 1.0f) + (a - 1.0f) * cw - sq);
        a0 = (a + 1.0f) - (a - 1.0f) * cw + sq;
        a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * cw);
        a2 = (a + 1.0f) - (a - 1.0f) * cw - sq;
      }
    } else {
      const float w = kFilterTwoPi * biquadRatio(rates, std::sqrt(f1 * f2));
      const float x = std::exp2(std::log2(f2 / f1));
      const float alpha = std::sin(w) * (x - 1.0f) / (2.0f * std::sqrt(x));
      const float cw = std::cos(w);
      b0 = 1.0f + alpha * a;
      b1 = -2.0f * cw;
      b2 = 1.0f - alpha * a;
      a0 = 1.0f + alpha / a;
      a1 = -2.0f * cw;
      a2 = 1.0f - alpha / a;
    }
    coef[0] = b0 / a0;
    coef[1] = b1 / a0;
    coef[2] = b2 / a0;
    coef[3] = a1 / a0;
    coef[4] = a2 / a0;
    cache[0] = f1;
    cache[1] = f2;
    cache[2] = gainDb;
    cache[3] = n;
  }

  const int n = static_cast<int>(cache[3]);
  const float b0 = coef[0], b1 = coef[1], b2 = coef[2], a1 = coef[3], a2 = coef[4];
  float x = input;
  for (int stage = 0; stage < n; ++stage) {
    float* s = memory + 4 * stage;  // x[n-1], x[n-2], y[n-1], y[n-2]
    const float y = b0 * x + b1 * s[0] + b2 * s[1] - a1 * s[2] - a2 * s[3];
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    x = y;
  }
  return x;
}

float threeBandEq(const FilterRates& rates, int8_t mode, float input, float f1, float f2, float lowGain,
                  float midGain, float highGain, float* memory, float resonance) {
  float low, mid, high;
  if (mode <= 1) {
    const float k1 = onePoleFactor(rates, f1);
    const float k2 = onePoleFactor(rates, f2);
    low = onePoleStep(input, k1, memory);
    const float lowAgain = onePoleStep(input, k1, memory + 1);
    mid = onePoleStep(input - lowAgain, k2, memory + 2);
    high = input - onePoleStep(input, k2, memory + 3);
  } else {
    const int8_t lowMode = static_cast<int8_t>(mode - 2);
    const int8_t highMode = static_cast<int8_t>(mode + 2);
    low = stateVariableFilter(rates, lowMode, input, f1, resonance, memory);
    const float aboveF1 = stateVariableFilter(rates, highMode, input, f1, resonance, memory + kEqBlockSize);
    mid = stateVariableFilter(rates, lowMode, aboveF1, f2, resonance, memory + 2 * kEqBlockSize);
    high = stateVariableFilter(rates, highMode, input, f2, resonance, memory + 3 * kEqBlockSize);
  }
  return low * lowGain + mid * midGain + high * highGain;
}

float oneBandEq(const FilterRates& rates, int8_t mode, float input, float f1, float f2, float bandGain,
                float resonance1, float resonance2, float* memory) {
  float band = input;
  float rest = 0.0f;
  const bool lowEdge = f1 >= 0.9999f;
  const bool highEdge = f2 <= 24999.9f;
  if (mode <= 1) {
    if (lowEdge) {
      const float k1 = onePoleFactor(rates, f1);
      rest = onePoleStep(input, k1, memory);
      band = input - onePoleStep(input, k1, memory + 1);
    }
    if (highEdge) {
      const float k2 = onePoleFactor(rates, f2);
      rest += input - onePoleStep(input, k2, memory + 2);
      band = onePoleStep(band, k2, memory + 3);
    }
  } else {
    const int8_t lowMode = static_cast<int8_t>(mode - 2);
    const int8_t highMode = static_cast<int8_t>(mode + 2);
    if (lowEdge) {
      rest = stateVariableFilter(rates, lowMode, input, f1, resonance1, memory);
      band = stateVariableFilter(rates, highMode, input, f1, resonance1, memory + kEqBlockSize);
    }
    if (highEdge) {
      rest += stateVariableFilter(rates, highMode, input, f2, resonance2, memory + 2 * kEqBlockSize);
      band = stateVariableFilter(rates, lowMode, band, f2, resonance2, memory + 3 * kEqBlockSize);
    }
  }
  return band * bandGain + rest;
}

}  // namespace velostrin

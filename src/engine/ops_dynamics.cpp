#include "engine/ops_dynamics.h"

#include <cmath>

#include "engine/effect_line.h"
#include "engine/operation_context.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// Layout of the scratch area: the envelopes (left, right), SNG2's phase
// flags (left, right), then two cached coefficients per channel (three
// floats each).
constexpr int kEnvelope = 0;
constexpr int kFlag = 2;
constexpr int kDynamicsCache = 4;
constexpr int kDynamicsCacheSize = 3;
static_assert(kDynamicsCache + 4 * kDynamicsCacheSize <= 100, "dynamics state fits the scratch area");

constexpr float kGainCap = 1000.0f;
constexpr float kSilentEnvelope = 1e-15f;

float* cacheAt(Operation& op, int side, int which) {
  return op.scratch + kDynamicsCache + (2 * side + which) * kDynamicsCacheSize;
}

// Envelope coefficient from a frequency in Hz.
float frequencyCoefficient(const OperationContext& c, Operation& op, int side, float hz) {
  return cachedOnePoleAlpha(cacheAt(op, side, 0), hz, -c.twoPiOverSampleRate);
}

// Envelope coefficient from a time in seconds: the one-pole with its corner
// at 1/t Hz. A time of 0 follows the level at once (coefficient 1); a
// negative time (or no number) counts as one sample, so the envelope never
// runs away.
float timeCoefficient(const OperationContext& c, Operation& op, int side, int which, float seconds) {
  if (seconds == 0.0f) return 1.0f;
  if (!(seconds > 0.0f)) seconds = c.inverseSampleRate;
  float* cache = cacheAt(op, side, which);
  const float k = -c.twoPiOverSampleRate;
  if (cache[0] != seconds || cache[1] != k) {
    cache[0] = seconds;
    cache[1] = k;
    cache[2] = 1.0f - std::exp(k / seconds);
  }
  return cache[2];
}

// The gates' envelope step and gain; the envelope is held at 2T once the
// gain is full.
float gateGain(float x, float threshold, float coefficient, float& e) {
  e = x >= 0.0f ? e + (x - e) * coefficient : e - (x + e) * coefficient;
  float gain = (e - threshold) / threshold;
  if (!(gain >= 0.0f)) {
    gain = 0.0f;
  } else if (gain > 1.0f) {
    gain = 1.0f;
    e = 2.0f * threshold;
  }
  return gain;
}

// The compressors' envelope: attack when the level rises above it, release
// otherwise.
float follow(const OperationContext& c, Operation& op, int side, float x, float attack, float release) {
  float& e = op.scratch[kEnvelope + side];
  const float v = std::fabs(x);
  const float coefficient =
      v > e ? timeCoefficient(c, op, side, 0, attack) : timeCoefficient(c, op, side, 1, release);
  e = e + (v - e) * coefficient;
  return e;
}

// Above the threshold the level maps to T + (e - T) / R. A ratio that is not
// above 0 compresses nothing.
float compressGain(float e, float threshold, float ratio) {
  if (!(e > threshold) || !(ratio > 0.0f)) return 1.0f;
  return ((e - threshold) / ratio + threshold) / e;
}

// Below the threshold the level maps to T + (e - T) X, never below 0.
float expandGain(float e, float threshold, float factor) {
  const float gain = ((e - threshold) * factor + threshold) / e;
  return gain >= 0.0f ? gain : 0.0f;
}

float capped(float gain) { return gain > kGainCap ? kGainCap : gain; }

void sngKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const float* a[2] = {aL, aR};
  for (int s = 0; s < 2; ++s) {
    const float* v = a[s];
    const float gain = gateGain(v[0], v[1], frequencyCoefficient(c, op, s, v[2]), op.scratch[kEnvelope + s]);
    r[s] = gain * v[0];
  }
}

void sng2Kernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const float* a[2] = {aL, aR};
  for (int s = 0; s < 2; ++s) {
    const float* v = a[s];
    const float x = v[0];
    const float threshold = v[1];
    float& flag = op.scratch[kFlag + s];
    const float coefficient =
        flag == 0.0f ? timeCoefficient(c, op, s, 0, v[2]) : timeCoefficient(c, op, s, 1, v[3]);
    const float gain = gateGain(x, threshold, coefficient, op.scratch[kEnvelope + s]);
    if (flag == 0.0f) {
      if (gain >= 1.0f) flag = 1.0f;
    } else if (!(gain > 0.0f) || x > threshold || x < -threshold) {
      flag = 0.0f;
    }
    r[s] = gain * x;
  }
}

void compKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const float* a[2] = {aL, aR};
  for (int s = 0; s < 2; ++s) {
    const float* v = a[s];
    const float e = follow(c, op, s, v[0], v[3], v[4]);
    r[s] = compressGain(e, v[1], v[2]) * v[0];
  }
}

void comp2Kernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const float* a[2] = {aL, aR};
  for (int s = 0; s < 2; ++s) {
    const float* v = a[s];
    const float e = follow(c, op, s, v[0], v[5], v[6]);
    float gain = 0.0f;
    if (!(e < kSilentEnvelope)) gain = e >= v[1] ? compressGain(e, v[3], v[4]) : expandGain(e, v[1], v[2]);
    r[s] = capped(gain) * v[0];
  }
}

void compngKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const float* a[2] = {aL, aR};
  for (int s = 0; s < 2; ++s) {
    const float* v = a[s];
    const float e = follow(c, op, s, v[0], v[3], v[4]);
    float gain = 0.0f;
    if (!(e < kSilentEnvelope)) gain = e >= v[1] ? 1.0f : expandGain(e, v[1], v[2]);
    r[s] = capped(gain) * v[0];
  }
}

}  // namespace

void registerDynamicsKernels(OperationKernel* table) {
  table[kOpSng] = sngKernel;
  table[kOpSng2] = sng2Kernel;
  table[kOpComp] = compKernel;
  table[kOpComp2] = comp2Kernel;
  table[kOpCompng] = compngKernel;
}

}  // namespace velostrin

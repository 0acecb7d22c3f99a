#include "engine/ops_chorus.h"

#include <cmath>
#include <cstdint>

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/random.h"
#include "engine/effect_line.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// Chorus lines: one per channel in the state buffer.
constexpr int64_t kLineLength = 16384;
constexpr int64_t kLineMask = kLineLength - 1;
constexpr int kMaxTaps = 8;

// Chorus state in the scratch area: per channel the tap phases and the
// feedback memory, then the output scale. The tap count is positions[0].
constexpr int kChannelState = kMaxTaps + 1;
constexpr int kFeedback = kMaxTaps;
constexpr int kOutputScale = 2 * kChannelState;

// Phaser state: per channel the section memories and the chain's last
// output, then the two LFO phases. The section count is positions[0].
constexpr int kMaxSections = 32;
constexpr int kChain = kMaxSections + 1;
constexpr int kPhaserPhase = 2 * kChain;
static_assert(kPhaserPhase + 2 <= 100, "phaser state fits the scratch area");

// r = r1 + 32768 r2 from two draws of the shared generator.
float randomWord() {
  const int r1 = nextRandom();
  const int r2 = nextRandom();
  return static_cast<float>(r1 + 32768 * r2);
}
float randomBipolar() { return randomWord() * 1.86264515e-9f - 1.0f; }  // 2^-29
float randomUnipolar() { return randomWord() * 9.31322575e-10f; }       // 2^-30

float signedPowerOrZero(float s, float e) {
  const float m = std::pow(std::fabs(s), e);
  return s < 0.0f ? -m : (s > 0.0f ? m : 0.0f);
}

float triangle(float phi) {
  if (phi > kPiF / 2.0f) return 2.0f * (kPiF - phi) / kPiF;
  if (phi < -kPiF / 2.0f) return 2.0f * (-kPiF - phi) / kPiF;
  return 2.0f * phi / kPiF;
}

// A tap phase brought into [-pi, pi): one turn off for the phases the LFOs
// keep; the bounded wrap for anything else.
float lfoPhase(float phi) {
  if (phi >= kPiF) phi -= kTwoPiF;
  if (!(phi >= -kPiF && phi <= kPiF)) phi = wrapPhasePi(phi);
  return phi;
}

// The phase after one step: one turn back when it reaches 2 pi, the bounded
// wrap when one turn is not enough (a huge or negative rate).
float advance(float phase, float step) {
  phase += step;
  if (phase >= kTwoPiF) phase -= kTwoPiF;
  if (!(phase >= -kTwoPiF && phase < kTwoPiF)) phase = wrapPosition(phase, kTwoPiF);
  return phase;
}

int waveType(float value) { return truncToInt(value); }

// A count truncated toward zero and clamped to low..high; a huge value is
// high, no number is low.
int clampedCount(float value, int low, int high) {
  if (!(value >= static_cast<float>(low))) return low;
  if (value >= static_cast<float>(high)) return high;
  return truncToInt(value);
}

struct ChorusLine {
  float* data;
  int64_t written;  // cells 0 .. written - 1 hold this user's data (all when full)
  bool full;
  float at(int64_t index) const {
    index &= kLineMask;
    return full || index < written ? data[index] : 0.0f;
  }
};

struct TapSettings {
  int taps;
  float base;   // samples
  float depth;  // samples
  float feedback;
  float mix;
  int type;
  float shape;
  bool shaped;
  float step;  // radians per sample
  float scale;
};

// One channel of the chorus kernel: writes the input with the fed-back wet
// signal, sums the taps swept by the LFOs and mixes.
float chorusFlangerTaps(float input, ChorusLine line, int64_t w, float* phases, float& memory,
                        const TapSettings& s) {
  line.data[w] = s.feedback * memory + input;
  float sum = 0.0f;
  for (int j = 0; j < s.taps; ++j) {
    const float phi = lfoPhase(phases[j]);
    const float v = s.shaped ? shapedLfoWave(s.type, phi, s.shape) : fixedLfoWave(s.type, phi);
    const float delay = s.base + s.depth * (v + 1.0f) / 2.0f;
    const float p = static_cast<float>(w) - delay;
    // The same cell and fraction as floor(p) masked to the line, for any p.
    const double pw = wrapPosition(static_cast<double>(p), static_cast<double>(kLineLength));
    const int64_t i = static_cast<int64_t>(pw);
    const float f = static_cast<float>(pw - static_cast<double>(i));
    const float a = line.at(i);
    sum += a + (line.at(i + 1) - a) * f;
    phases[j] = advance(phases[j], s.step);
  }
  const float wet = sum * s.scale;
  memory = wet;
  return input + s.mix * (wet - input);
}

enum class ChorusKind { kChorus, kFlanger, kChofla, kChofla2, kChofla3 };

template <ChorusKind kKind>
void chorusKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  float* buffer = op.stateBuffer;
  if (!buffer || op.stateBufferLazy != kStateBufferPooled || BufferPool::floatsOf(buffer) < 2 * kLineLength) {
    r[0] = r[1] = 0.0f;
    return;
  }
  constexpr bool kFirst = kKind != ChorusKind::kFlanger;  // the operations with a tap count
  if (kKind == ChorusKind::kFlanger) {
    op.positions[0] = 1;
    op.scratch[kOutputScale] = 1.0f;
  } else if (op.gatherFrom == 0) {
    const int taps = clampedCount(aL[0], 1, kMaxTaps);
    op.positions[0] = taps;
    op.gatherFrom = 1;
    op.scratch[kOutputScale] = 1.0f / static_cast<float>(taps);
    for (int j = 0; j < taps; ++j) {
      const float left = kTwoPiF * static_cast<float>(j) / static_cast<float>(taps);
      op.scratch[j] = left;
      op.scratch[kChannelState + j] = left + kPiF / 2.0f;
    }
  }
  int64_t& writes = BufferPool::marksOf(buffer)[0];
  const int64_t w = writes & kLineMask;
  const bool full = writes >= kLineMask;
  const float* a[2] = {aL, aR};
  for (int side = 0; side < 2; ++side) {
    const float* v = a[side];
    const int o = kFirst ? 1 : 0;  // the input's position
    TapSettings s{};
    s.taps = op.positions[0] < 1 ? 1 : (op.positions[0] > kMaxTaps ? kMaxTaps : op.positions[0]);
    s.base = v[o + 1] * c.sampleRate;
    s.depth = v[o + 2] * c.sampleRate;
    s.scale = op.scratch[kOutputScale];
    float rate = v[o + 3];
    switch (kKind) {
      case ChorusKind::kChorus:
        s.type = 0;
        s.mix = v[5];
        break;
      case ChorusKind::kFlanger:
        s.type = 3;
        s.feedback = v[4];
        s.mix = v[5];
        break;
      case ChorusKind::kChofla:
      case ChorusKind::kChofla2:
        s.feedback = v[5];
        s.mix = v[6];
        s.type = waveType(v[7]);
        s.shaped = kKind == ChorusKind::kChofla2;
        s.shape = v[8];
        break;
      case ChorusKind::kChofla3:
        rate = side == 0 ? aL[4] : aL[5];  // the right LFO runs at the left value of the right rate
        s.feedback = v[6];
        s.mix = v[7];
        s.type = waveType(v[8]);
        s.shaped = true;
        s.shape = v[9];
        break;
    }
    s.step = rate * c.twoPiOverSampleRate;
    const ChorusLine line{buffer + side * kLineLength, w + 1, full};
    float* state = op.scratch + side * kChannelState;
    r[side] = chorusFlangerTaps(v[o], line, w, state, state[kFeedback], s);
  }
  if (writes < (int64_t{1} << 62)) ++writes;
}

// The all-pass chain: e = input + g M, then each section y = c e + s,
// s = e - c y; M is the chain's last output.
float phaserAllpassChain(float input, float coefficient, float* memory, int sections, float feedback,
                         float mix) {
  float e = input + feedback * memory[kMaxSections];
  for (int i = 0; i < sections; ++i) {
    const float y = coefficient * e + memory[i];
    memory[i] = e - coefficient * y;
    e = y;
  }
  memory[kMaxSections] = e;
  return input + mix * e;
}

void phaserKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  if (op.gatherFrom == 0) {
    op.positions[0] = clampedCount(aL[0], 2, kMaxSections) & ~1;
    op.gatherFrom = 1;
  }
  const int sections = op.positions[0] >= 2 && op.positions[0] <= kMaxSections ? op.positions[0] : 2;
  // The corner stays below Nyquist at every rate: 18 kHz or 0.45 sr.
  const float highest = 0.45f * c.sampleRate < 18000.0f ? 0.45f * c.sampleRate : 18000.0f;
  const float* a[2] = {aL, aR};
  for (int side = 0; side < 2; ++side) {
    const float* v = a[side];
    float& phase = op.scratch[kPhaserPhase + side];
    phase += v[2] * c.twoPiOverSampleRate;
    float phi = phase + v[3] * kTwoPiF;
    if (phi > kPiF) {
      phi -= kTwoPiF;
      phase -= kTwoPiF;
    } else if (phi < -kPiF) {
      phi += kTwoPiF;
      phase += kTwoPiF;
    }
    if (!(phi >= -kPiF && phi <= kPiF)) {  // more than one turn: the bounded wrap
      phi = wrapPhasePi(phi);
      phase = wrapPhasePi(phase);
    }
    if (!std::isfinite(phase)) phase = 0.0f;
    const float wave = fixedLfoWave(waveType(v[8]), phi);
    float f = v[4] * std::exp2(v[5] * wave);
    if (!(f >= 20.0f)) f = 20.0f;
    if (f > highest) f = highest;
    const float t = std::tan(f * c.piOverSampleRate);
    const float coefficient = (t - 1.0f) / (t + 1.0f);
    r[side] = phaserAllpassChain(v[1], coefficient, op.scratch + side * kChain, sections, v[6], v[7]);
  }
}

}  // namespace

float fixedLfoWave(int type, float phi) {
  const float x = phi / kPiF;
  switch (type) {
    case 0:
      return std::sin(phi);
    case 1:
      return phi >= 0.0f ? 1.0f : -1.0f;
    case 2:
      return x;
    case 3:
      return triangle(phi);
    case 4:
      return randomBipolar();
    case 5:
      return signedPowerOrZero(std::sin(phi), 0.3f);
    case 6:
      return signedPowerOrZero(std::sin(phi), 0.1f);
    case 7:
      return signedPowerOrZero(std::sin(phi), 0.03f);
    case 8:
      return signedPowerOrZero(std::sin(phi), 0.01f);
    case 9:
      return x - std::pow(x, 9.0f);
    case 10:
      return x - std::pow(x, 19.0f);
    case 11:
      return x - std::pow(x, 39.0f);
    case 12:
      return x - std::pow(x, 59.0f);
    case 99:
      return randomUnipolar();
    default:
      return 0.0f;
  }
}

float shapedLfoWave(int type, float phi, float s) {
  const float x = phi / kPiF;
  switch (type) {
    case 0:
      return signedPowerOrZero(std::sin(phi), s);
    case 1:
      return phi > (s - 0.5f) * kTwoPiF ? -1.0f : 1.0f;
    case 2: {
      if (s <= 0.0f) return -x;
      if (s >= 1.0f) return x;
      if (!(s > 0.0f && s < 1.0f)) return 0.0f;  // NaN
      const float u = phi / kTwoPiF + 0.5f;
      return u >= s ? 1.0f - 2.0f * (u - s) / (1.0f - s) : (x + 1.0f) / s - 1.0f;
    }
    case 3:
      return x >= 0.0f ? x - std::pow(x, s) : x + std::pow(-x, s);
    case 4: {
      const float t = triangle(phi);
      if (s == 1.0f) return t;
      return t >= 0.0f ? std::pow(t, s) : -std::pow(-t, s);
    }
    case 5:
      return randomBipolar();
    default:
      return 0.0f;
  }
}

void registerChorusKernels(OperationKernel* table) {
  table[kOpChorus] = chorusKernel<ChorusKind::kChorus>;
  table[kOpFlanger] = chorusKernel<ChorusKind::kFlanger>;
  table[kOpChofla] = chorusKernel<ChorusKind::kChofla>;
  table[kOpChofla2] = chorusKernel<ChorusKind::kChofla2>;
  table[kOpChofla3] = chorusKernel<ChorusKind::kChofla3>;
  table[kOpPhaser] = phaserKernel;
}

}  // namespace velostrin

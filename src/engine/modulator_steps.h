// The steps of one layer modulator block per sample (its LFO, its level
// envelope, its envelope) and the voice's memo of powers, shared by the
// per-sample run of a layer's modulators and the run over a stretch of
// samples, which must give the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "compiler/layer_record.h"
#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "engine/controller_reads.h"
#include "engine/fast_exp2.h"
#include "engine/modulators.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "engine/segment_curves.h"
#include "midi/voice.h"

namespace velostrin::modulator_steps {

// A block parameter above this is read from MCC (value - 20000) at every sample.
constexpr float kPerSampleReference = 20000.0f;
constexpr float kNoEnvelope = 1e29f;
// 1 - e^-5, the inverse of the rise curve's scale.
constexpr double kRiseInverse = 0.99326205300091475;

// What one block needs of the voice and the sample: the turn's context, the
// voice and the render's per-voice flags.
struct BlockContext {
  const OperationContext& c;
  const Voice& v;
  RenderScratch& rs;

  float read(int mcc) const { return scaledControllerRead(*c.plugin, mcc, c.now, c.channel, false); }
  // The parameter itself, or its MCC's reading for a per-sample reference.
  float value(float parameter) const {
    return parameter > kPerSampleReference ? read(truncToInt(parameter - kPerSampleReference)) : parameter;
  }
  // Stage increment of a delay or hold time; negative times count as 1 ms.
  float timeStep(float t) const { return 1.0f / (std::fmax(t, 0.001f) * c.sampleRate); }
  // Stage increment and curve flag of a signed time (above 0 exponential).
  void signedStep(float t, float& step, int32_t& exponential) const {
    step = 1.0f / (std::fmax(std::fabs(t), 0.001f) * c.sampleRate);
    exponential = t > 0.0f ? 1 : 0;
  }
};

struct BlockTerms {
  float lfo;
  float env;
};

// The fade-in or attack position whose curve gives `level` (clamped to 0..1).
inline float risePosition(float level, bool exponential) {
  if (!exponential) return level;
  return static_cast<float>(-0.2 * std::log(1.0 - kRiseInverse * level));
}
inline float clampUnit(float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); }

// The LFO's level envelope for one sample.
inline void runLfoLevel(ModulatorBlock& b, const BlockContext& k) {
  bool held = k.c.now <= k.c.releaseLimit;
  if (k.v.forcedRelease > 0.0f) {
    b.lfoReleaseStep = 1.0f / (k.v.forcedRelease * k.c.sampleRate);
    b.lfoReleaseExponential = 1;
    held = false;
  }
  if (k.c.now == k.c.triggerTime) {
    b.lfoLevel = clampUnit(b.lfoLevel);
    const float y = risePosition(b.lfoLevel, b.lfoFadeInExponential != 0);
    b.lfoStage = y < 0.001f ? 0.0 : 1.0;
  } else if (k.c.now < k.c.triggerTime) {
    // A voice that keeps sounding until its new trigger: move from the release
    // level towards the current one.
    if (k.c.triggerTime > k.c.blockStart) {
      const float t =
          static_cast<float>(k.c.now - k.c.blockStart) / static_cast<float>(k.c.triggerTime - k.c.blockStart);
      b.lfoLevel = (1.0f - t) * b.lfoReleaseLevel + t * b.lfoLevel;
    }
    b.lfoStage += 0.00001;
    b.lfoLevel *= 0.999f;
    return;
  }
  if (held && b.lfoStage < 1.0) {
    b.lfoStage += b.lfoDelayStep;
    b.lfoLevel = 0.0f;
    if (b.lfoStage > 1.0) b.lfoStage = 1.0;
  } else if (held && b.lfoStage < 2.0) {
    b.lfoStage += b.lfoFadeInStep;
    const float y = static_cast<float>(b.lfoStage - 1.0);
    b.lfoLevel = b.lfoFadeInExponential ? riseCurve(y) : y;
  } else if (held) {
    b.lfoLevel = b.lfoLevel * 0.999f + 0.001f;
  } else if (b.lfoStage < 4.0) {
    if (b.lfoStage <= 3.0) {
      b.lfoReleaseLevel = b.lfoLevel;
      b.lfoStage = 3.0;
    }
    b.lfoStage += b.lfoReleaseStep;
    const float y = static_cast<float>(b.lfoStage - 3.0);
    b.lfoLevel = b.lfoReleaseExponential ? fallCurve(y) * b.lfoReleaseLevel
                                         : b.lfoReleaseLevel - y * b.lfoReleaseLevel;
  } else {
    b.lfoStage += 0.00001;
    b.lfoLevel *= 0.999f;
  }
}

// One sample of the LFO with phase step `step`: its phase, its shape's
// value there (shapeAt(phase)), its level envelope; the term it adds.
template <typename ShapeAt>
[[gnu::always_inline]] inline float lfoAdvance(ModulatorBlock& b, const BlockContext& k, float step,
                                               float depth, ShapeAt&& shapeAt) {
  // A freshly started voice's phase is 0 at the first sample of its fade-in.
  if (b.lfoStage == 1.0 && (k.v.freshStart != 0)) b.lfoPhase = -static_cast<double>(step);
  const double phase = wrapPhasePi(b.lfoPhase + static_cast<double>(step));
  b.lfoPhase = phase;
  const float w = shapeAt(phase);
  runLfoLevel(b, k);
  return w * b.lfoLevel * depth;
}

// kReferences: some parameter of the block is a per-sample controller
// reference; without, every parameter is its own value and nothing is read.
template <bool kReferences>
inline float runLfo(ModulatorBlock& b, const BlockContext& k, float depth) {
  float step = b.lfoPhaseStep;
  int shape = b.lfoShape;
  float parameter = b.lfoShapeParam;
  if constexpr (kReferences) {
    if (b.lfoRate > kPerSampleReference) {
      float r = k.value(b.lfoRate);
      if (r < 0.0f) r = k.c.barsPerSecond / -r;
      step = r * kTwoPiF / k.c.sampleRate;
    }
    if (shape > 20000) shape = truncToInt(k.read(shape - 20000));
    parameter = k.value(b.lfoShapeParam);
    if (b.lfoDelay > kPerSampleReference) b.lfoDelayStep = k.timeStep(k.value(b.lfoDelay));
    if (b.lfoFadeIn > kPerSampleReference)
      k.signedStep(k.value(b.lfoFadeIn), b.lfoFadeInStep, b.lfoFadeInExponential);
    if (b.lfoRelease > kPerSampleReference)
      k.signedStep(k.value(b.lfoRelease), b.lfoReleaseStep, b.lfoReleaseExponential);
  }

  return lfoAdvance(b, k, step, depth, [&](double phase) { return lfoShapeValue(shape, phase, parameter); });
}

template <bool kReferences>
inline float runEnvelope(ModulatorBlock& b, const BlockContext& k, float depth) {
  if (b.envRelease > kNoEnvelope) return depth;
  if (depth == 0.0f) return 0.0f;
  if constexpr (kReferences) {
    if (b.envDelay > kPerSampleReference) b.envDelayStep = k.timeStep(k.value(b.envDelay));
    if (b.envDecay > kPerSampleReference)
      k.signedStep(k.value(b.envDecay), b.envDecayStep, b.envDecayExponential);
    if (b.envAttack > kPerSampleReference)
      k.signedStep(k.value(b.envAttack), b.envAttackStep, b.envAttackExponential);
    if (b.envRelease > kPerSampleReference)
      k.signedStep(k.value(b.envRelease), b.envReleaseStep, b.envReleaseExponential);
    if (b.envHold > kPerSampleReference) b.envHoldStep = k.timeStep(k.value(b.envHold));
    if (b.envSustain > kPerSampleReference) b.envSustainLevel = k.value(b.envSustain);
  }

  bool held;
  if (k.v.forcedRelease > 0.0f) {
    b.envReleaseStep = b.envDecayStep = 1.0f / (k.v.forcedRelease * k.c.sampleRate);
    b.envReleaseExponential = 1;
    held = false;
  } else {
    held = k.c.now <= k.c.releaseLimit;
  }

  if (k.c.now == k.c.triggerTime) {
    // The attack resumes from the current level; a level of about 0 starts
    // with the delay.
    b.envLevel = clampUnit(b.envLevel);
    const float f = clampUnit(risePosition(b.envLevel, b.envAttackExponential != 0));
    b.envStage = f + (f > 0.0001f ? 1.0 : 0.0);
    return depth * b.envLevel;
  }
  if (k.c.now < k.c.triggerTime) {
    if (k.c.triggerTime > k.c.blockStart) {
      const float t =
          static_cast<float>(k.c.now - k.c.blockStart) / static_cast<float>(k.c.triggerTime - k.c.blockStart);
      b.envLevel = (1.0f - t) * b.envReleaseLevel + t * b.envLevel;
    } else {
      b.envStage += 0.00001;
      b.envLevel *= 0.999f;
    }
    return depth * b.envLevel;
  }

  const float sustain = b.envSustainLevel;
  if (held && b.envStage < 1.0) {
    k.rs.keepAlive = 1;
    b.envStage += b.envDelayStep;
    b.envLevel = 0.0f;
    if (b.envStage > 1.0) b.envStage = 1.0;
  } else if (held && b.envStage < 2.0) {
    k.rs.keepAlive = 1;
    b.envStage += b.envAttackStep;
    const float y = static_cast<float>(b.envStage - 1.0);
    b.envLevel = b.envAttackExponential ? riseCurve(y) : y;
  } else if (held && b.envStage < 3.0) {
    k.rs.keepAlive = 1;
    b.envStage += b.envHoldStep;
    b.envLevel = 1.0f;
    if (b.envStage > 3.0) b.envStage = 3.0;
  } else if (held && b.envStage < 4.0) {
    k.rs.keepAlive = 1;
    b.envStage += b.envDecayStep;
    const float y = static_cast<float>(b.envStage - 3.0);
    b.envLevel =
        b.envDecayExponential ? fallCurve(y) * (1.0f - sustain) + sustain : y * (sustain - 1.0f) + 1.0f;
  } else if (held) {
    b.envLevel = sustain * 0.001f + b.envLevel * 0.999f;
  } else if (b.envStage < 6.0) {
    if (b.envStage <= 5.0) {
      b.envReleaseLevel = b.envLevel;
      b.envStage = 5.0;
    }
    // While a pedal holds the voice a released envelope falls at its decay rate.
    b.envStage += (k.rs.voiceHeld != 0) ? b.envDecayStep : b.envReleaseStep;
    const float y = static_cast<float>(b.envStage - 5.0);
    b.envLevel = b.envReleaseExponential ? fallCurve(y) * b.envReleaseLevel
                                         : b.envReleaseLevel - y * b.envReleaseLevel;
  } else {
    b.envStage += 0.00001;
    b.envLevel *= 0.999f;
  }
  return depth * b.envLevel;
}

// One block's LFO and envelope terms; the caller skips blocks whose two
// stored depths are 0.
template <bool kReferences>
inline BlockTerms runModulatorBlock(ModulatorBlock& b, const BlockContext& k) {
  const float d = kReferences ? k.value(b.lfoDepth) : b.lfoDepth;
  const float e = kReferences ? k.value(b.envDepth) : b.envDepth;
  BlockTerms terms{0.0f, 0.0f};
  if (d != 0.0f) terms.lfo = runLfo<kReferences>(b, k, d);
  terms.env = runEnvelope<kReferences>(b, k, e);
  return terms;
}

// The voice's power memo: COMPLEXMOD entries 0..7 of kinds 0..2 each have an
// entry, then the three couples and the FREQ, GAIN and FC blocks.
constexpr int kMemoComplexMods = 8;
constexpr int kMemoFreqCouples = 8;
constexpr int kMemoGainCouples = 9;
constexpr int kMemoFcCouples = 10;
constexpr int kMemoFreqBlock = 11;
constexpr int kMemoGainBlock = 12;
constexpr int kMemoFcBlock = 13;
static_assert(kMemoFcBlock < kModulatorPowerMemos);

enum class PowerBase : uint64_t { kTwo = 1, kTen = 2 };

// 2^x or 10^x through one memo entry (key, power): the stored power when the
// entry holds this base and these exponent bits, else taken and stored.
inline float memoPowerEntry(uint64_t& key, float& power, PowerBase base, float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint64_t wanted = static_cast<uint64_t>(base) << 32 | bits;
  if (key == wanted) return power;
  const float taken = base == PowerBase::kTwo ? exp2Single(x) : pow10Single(x);
  key = wanted;
  power = taken;
  return taken;
}

// memoPowerEntry through entry `slot` of the voice's memo.
inline float memoPower(ModulatorPowerMemo& memo, int slot, PowerBase base, float x) {
  return memoPowerEntry(memo.key[slot], memo.power[slot], base, x);
}

// memoPower for a COMPLEXMOD entry; entries past the memo take the power.
inline float complexPower(ModulatorPowerMemo& memo, int32_t entry, PowerBase base, float x) {
  if (entry < kMemoComplexMods) return memoPower(memo, entry, base, x);
  return base == PowerBase::kTwo ? exp2Single(x) : pow10Single(x);
}

inline bool blockActive(const ModulatorBlock& b) { return b.lfoDepth != 0.0f || b.envDepth != 0.0f; }

}  // namespace velostrin::modulator_steps

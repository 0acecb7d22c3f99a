#include "engine/modulators.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compiler/layer_record.h"
#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/controller_reads.h"
#include "engine/fast_exp2.h"
#include "engine/modulator_steps.h"
#include "engine/operation_context.h"
#include "engine/phase_wrap.h"
#include "engine/pitch.h"
#include "engine/segment_curves.h"
#include "midi/voice.h"

namespace velostrin {

using namespace modulator_steps;

LfoShape lfoShapeOf(int shape, float parameter) {
  const float p = parameter;
  LfoShape s{LfoForm::kZero, p, 0.0f, 0.0f};
  switch (shape) {
    case 0:
      // pow(x, 1) is x: the common plain sine skips the power.
      s.form = p == 1.0f ? LfoForm::kSine : LfoForm::kSinePower;
      break;
    case 1:
      s.form = LfoForm::kPulse;
      s.edge = (p - 0.5f) * kTwoPiF;
      break;
    case 2:
      s.form = p <= 0.0f ? LfoForm::kFallingSaw : p >= 1.0f ? LfoForm::kRisingSaw : LfoForm::kSawTriangle;
      s.falling = 1.0f - p;
      break;
    case 3:
      s.form = LfoForm::kMirrorPower;
      break;
    case 4:
      s.form = p != 1.0f ? LfoForm::kTrianglePower : LfoForm::kTriangle;
      break;
    case 5:
      s.form = LfoForm::kNoise;
      break;
    default:
      break;
  }
  return s;
}

float lfoNoiseValue() {
  int r1 = nextRandom();
  int r2 = nextRandom();
  return static_cast<float>((r1 + 32768.0 * r2) * (1.0 / 536870912.0) - 1.0);
}

float lfoShapeValue(int shape, double phase, float parameter) {
  const float ph = static_cast<float>(phase);
  const LfoShape s = lfoShapeOf(shape, parameter);
  return withLfoForm(s.form, [&](auto form) { return lfoFormValue<decltype(form)::value>(s, ph); });
}

namespace {

// Whether one of the block's parameters is a per-sample controller reference.
bool blockReadsControllers(const ModulatorBlock& m) {
  if (m.lfoShape > 20000) return true;
  for (float parameter :
       {m.lfoShapeParam, m.lfoDepth, m.lfoRate, m.lfoDelay, m.lfoFadeIn, m.lfoRelease, m.envDepth, m.envDelay,
        m.envAttack, m.envHold, m.envDecay, m.envSustain, m.envRelease})
    if (parameter > kPerSampleReference) return true;
  return false;
}

// runModulatorBlock for block `index` of a running layer's plan.
inline BlockTerms runPlannedBlock(ModulatorBlock* blocks, int index, const LayerModulatorPlan& plan,
                                  const BlockContext& k) {
  if (plan.referenceBlocks & (1u << index)) return runModulatorBlock<true>(blocks[index], k);
  return runModulatorBlock<false>(blocks[index], k);
}

// 2^x; an exponent of exactly 0 (an idle term) gives exactly 1 without the call.
inline float exp2OrOne(float x) { return x == 0.0f ? 1.0f : exp2Single(x); }

// FREQMOD, GAINMOD or FCMOD: the exponent the couples add (octaves or a
// base-10 exponent); an MCC amount is read in cents or dB and converted by
// `unit`.
float coupleExponent(const BlockContext& k, const int32_t* mcc, const float* amount, int32_t count,
                     float unit) {
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) {
    const float s = k.read(mcc[i]);
    const float a = amount[i];
    sum += a < 1000.0f ? s * a : s * k.read(truncToInt(a - 1000.0f)) * unit;
  }
  return sum;
}

// A block whose terms need no per-sample work: no LFO and no envelope (the
// envelope term is then its depth), both depths plain numbers.
bool blockIdle(const ModulatorBlock& b) {
  return b.lfoDepth == 0.0f && b.envRelease > kNoEnvelope && !(b.envDepth > kPerSampleReference);
}

// A layer whose modulators need no per-sample work: no couples, no complex
// modulations, and every block that applies idle.
bool layerModulatorsConstant(const LayerRecord& layer, const ModulatorBlock* blocks) {
  if (layer.complexModCount > 0 || layer.freqModCount > 0 || layer.gainModCount > 0 || layer.fcModCount > 0)
    return false;
  for (int b : {kModFreq, kModGain, kModPhase, kModFc})
    if (blockActive(blocks[b]) && !blockIdle(blocks[b])) return false;
  return true;
}

// What the running modulators may read: built-in values, and the
// controllers whose smoothing states their reads step.
struct ModulatorReads {
  uint32_t& builtins;
  uint64_t* controllers;
};

void addRead(ModulatorReads& reads, int m) {
  reads.builtins |= builtinBitOfMcc(m);
  if (m >= 0 && m < kModulatorControllerSpan) reads.controllers[m / 64] |= uint64_t{1} << (m % 64);
}
void addParameterRead(ModulatorReads& reads, float parameter) {
  if (parameter > kPerSampleReference) addRead(reads, truncToInt(parameter - kPerSampleReference));
}

// A block whose terms stay as they are from sample to sample: no LFO, and a
// depth applied as a constant (read from its controller where it refers to
// one).
bool blockStatic(const ModulatorBlock& b) { return b.lfoDepth == 0.0f && b.envRelease > kNoEnvelope; }

// Whether the modulators' reading of MCC m may give another value at every
// sample of a stretch: the noise draws anew, and the render moves TIME,
// DURATION and OFFVEL with the sample and DEFAULTFC with the modulators' own
// result.
bool movesEverySample(int m) {
  return m == kMccNoise || m == kMccTime || m == kMccDuration || m == kMccOffVelocity || m == kMccDefaultFc;
}

// Fills the plan's settling fields from its controller reads.
void planSettling(LayerModulatorPlan& plan, const ModulatorBlock* blocks) {
  plan.settles = false;
  plan.settlingReadCount = 0;
  for (int b = 0; b < kModulatorBlockCount; ++b)
    if (blockActive(blocks[b]) && !blockStatic(blocks[b])) return;
  int n = 0;
  for (int w = 0; w < kModulatorControllerSpan / 64; ++w)
    for (uint64_t bits = plan.controllerReads[w]; bits != 0; bits &= bits - 1) {
      const int m = w * 64 + std::countr_zero(bits);
      if (movesEverySample(m) || n == kMaxSettlingReads) return;
      plan.settlingReads[n++] = static_cast<int16_t>(m);
    }
  plan.settlingReadCount = static_cast<int8_t>(n);
  plan.settles = true;
}

}  // namespace

LayerModulatorPlan planLayerModulators(const LayerRecord* layer, const ModulatorBlock* blocks) {
  LayerModulatorPlan plan{};
  if (!layer) return plan;
  if (layerModulatorsConstant(*layer, blocks)) {
    plan.work = ModulatorWork::kConstant;
    const float scale = 1.0f;
    plan.freqBlock = blockActive(blocks[kModFreq]);
    plan.gainBlock = blockActive(blocks[kModGain]);
    plan.fcBlock = blockActive(blocks[kModFc]);
    plan.freqFactor = exp2OrOne(0.0f * scale + blocks[kModFreq].envDepth * scale);
    plan.gainFactor = 1.0f * blocks[kModGain].envDepth * scale;
    plan.fcFactor = exp2OrOne(0.0f * scale + blocks[kModFc].envDepth * scale);
    plan.filterBase = layer->filterBase;
    return plan;
  }
  plan.work = ModulatorWork::kRunning;
  // Every controller the running modulators may read, as the reads below
  // compute the MCC numbers.
  uint32_t builtins = 0;
  ModulatorReads reads{builtins, plan.controllerReads};
  const int32_t complexCount = std::min<int32_t>(layer->complexModCount, kMaxComplexMods);
  for (int32_t i = 0; i < complexCount; ++i) {
    const ComplexMod& m = layer->complexMods[i];
    if (m.amount > 10000.0f) addRead(reads, truncToInt(m.amount - 10000.0f));
    addRead(reads, m.firstSource);
    addRead(reads, m.secondSource);
  }
  auto couples = [&](const int32_t* mcc, const float* amount, int32_t count) {
    count = std::min<int32_t>(count, kMaxModCouples);
    for (int32_t i = 0; i < count; ++i) {
      addRead(reads, mcc[i]);
      if (!(amount[i] < 1000.0f)) addRead(reads, truncToInt(amount[i] - 1000.0f));
    }
  };
  couples(layer->freqModMcc, layer->freqModAmount, layer->freqModCount);
  couples(layer->gainModMcc, layer->gainModAmount, layer->gainModCount);
  couples(layer->fcModMcc, layer->fcModAmount, layer->fcModCount);
  for (int b = 0; b < kModulatorBlockCount; ++b) {
    const ModulatorBlock& m = blocks[b];
    if (!blockActive(m)) continue;
    if (m.lfoShape > 20000) addRead(reads, m.lfoShape - 20000);
    for (float parameter :
         {m.lfoShapeParam, m.lfoDepth, m.lfoRate, m.lfoDelay, m.lfoFadeIn, m.lfoRelease, m.envDepth,
          m.envDelay, m.envAttack, m.envHold, m.envDecay, m.envSustain, m.envRelease})
      addParameterRead(reads, parameter);
  }
  plan.builtinReads = builtins;
  for (int b = 0; b < kModulatorBlockCount; ++b)
    if (blockReadsControllers(blocks[b])) plan.referenceBlocks |= static_cast<uint8_t>(1u << b);
  planSettling(plan, blocks);
  return plan;
}

int modulatorReadsSettledFrom(const Plugin& p, const LayerModulatorPlan& plan, int channel, int64_t firstNow,
                              int count) {
  if (!plan.settles) return count;
  const int64_t lastNow = firstNow + count - 1;
  int settled = 0;
  for (int i = 0; i < plan.settlingReadCount; ++i) {
    const int64_t change = scaledReadLatestChange(p, plan.settlingReads[i], channel, firstNow, lastNow);
    if (change != kNoChangeAfter) {
      const int from = static_cast<int>(change - firstNow);
      settled = from > settled ? from : settled;
    }
  }
  return settled;
}

int modulatorSmoothingStates(Plugin& p, const LayerModulatorPlan& plan, int channel, float** states) {
  if (!plan.settles) return 0;
  const int ch = static_cast<unsigned>(channel) < kMidiChannels ? channel : 0;
  int n = 0;
  for (int i = 0; i < plan.settlingReadCount; ++i) {
    const int m = plan.settlingReads[i];
    if (m < kSmoothedMccs) states[n++] = &p.mcc.renderSmoothingState[ch][controllerSmoothingIndex(p, m)];
  }
  return n;
}

ModulatedValues runningModulatedValues(OperationContext& c, const LayerModulatorPlan& plan, float f0,
                                       float gain0) {
  Voice& v = *c.voice;
  v.phaseOffset = 0.0f;
  const LayerRecord& layer = *c.layer;
  Plugin& p = *c.plugin;
  float freq = f0;
  float gain = gain0;
  const BlockContext k{c, v, p.render};
  ModulatorPowerMemo& powers = v.modulatorPowers;

  float freqLfoScale = 1.0f, freqEnvScale = 1.0f, gainLfoScale = 1.0f, gainEnvScale = 1.0f;
  float fcLfoScale = 1.0f, fcEnvScale = 1.0f, phaseScale = 1.0f, fcFactor = 1.0f;
  const int32_t complexCount = std::min<int32_t>(layer.complexModCount, kMaxComplexMods);
  for (int32_t i = 0; i < complexCount; ++i) {
    const ComplexMod& m = layer.complexMods[i];
    float a = m.amount;
    if (a > 10000.0f) {
      a = k.read(truncToInt(a - 10000.0f));
      if (m.kind == 0 || m.kind == 2) a /= 1200.0f;
      if (m.kind == 1) a *= 0.05f;
    }
    const float first = k.read(m.firstSource);
    const float second = k.read(m.secondSource);
    const float x = a * first * second;
    switch (m.kind) {
      case 0:
        freq *= complexPower(powers, i, PowerBase::kTwo, x);
        break;
      case 1:
        gain *= complexPower(powers, i, PowerBase::kTen, x);
        break;
      case 2:
        fcFactor *= complexPower(powers, i, PowerBase::kTwo, x);
        break;
      case 3:
        freqEnvScale = x;
        break;
      case 4:
        freqLfoScale = x;
        break;
      case 5:
        freqLfoScale = freqEnvScale = x;
        break;
      case 6:
        gainEnvScale = x;
        break;
      case 7:
        gainLfoScale = x;
        break;
      case 8:
        gainLfoScale = gainEnvScale = x;
        break;
      case 9:
        fcEnvScale = x;
        break;
      case 10:
        fcLfoScale = x;
        break;
      case 11:
        fcLfoScale = fcEnvScale = x;
        break;
      case 12:
        phaseScale = x;
        break;
      default:
        break;
    }
  }

  // Without couples the exponent is 0 and the factor exactly 1: skipped.
  if (layer.freqModCount > 0)
    freq *= memoPower(powers, kMemoFreqCouples, PowerBase::kTwo,
                      coupleExponent(k, layer.freqModMcc, layer.freqModAmount,
                                     std::min<int32_t>(layer.freqModCount, kMaxModCouples), 1.0f / 1200.0f));
  if (layer.gainModCount > 0)
    gain *= memoPower(powers, kMemoGainCouples, PowerBase::kTen,
                      coupleExponent(k, layer.gainModMcc, layer.gainModAmount,
                                     std::min<int32_t>(layer.gainModCount, kMaxModCouples), 0.05f));

  ModulatorBlock* const blocks = v.modulators;
  if (blockActive(blocks[kModFreq])) {
    const BlockTerms t = runPlannedBlock(blocks, kModFreq, plan, k);
    const float exponent = t.lfo * freqLfoScale + t.env * freqEnvScale;
    freq *= exponent == 0.0f ? 1.0f : memoPower(powers, kMemoFreqBlock, PowerBase::kTwo, exponent);
  }
  if (blockActive(blocks[kModGain])) {
    const BlockTerms t = runPlannedBlock(blocks, kModGain, plan, k);
    const float exponent = t.lfo * gainLfoScale;
    gain *= (exponent == 0.0f ? 1.0f : memoPower(powers, kMemoGainBlock, PowerBase::kTen, exponent)) * t.env *
            gainEnvScale;
  }
  if (blockActive(blocks[kModPhase])) {
    const BlockTerms t = runPlannedBlock(blocks, kModPhase, plan, k);
    v.phaseOffset = t.lfo * phaseScale;
  }

  // The filter reference: the modulated frequency, a multiple of it or of the
  // unmodulated one, or a fixed cutoff in Hz.
  float fc = filterReference(layer.filterBase, freq, f0, fcFactor);
  if (layer.fcModCount > 0)
    fc *= memoPower(powers, kMemoFcCouples, PowerBase::kTwo,
                    coupleExponent(k, layer.fcModMcc, layer.fcModAmount,
                                   std::min<int32_t>(layer.fcModCount, kMaxModCouples), 1.0f / 1200.0f));
  if (blockActive(blocks[kModFc])) {
    const BlockTerms t = runPlannedBlock(blocks, kModFc, plan, k);
    const float exponent = t.lfo * fcLfoScale + t.env * fcEnvScale;
    fc *= exponent == 0.0f ? 1.0f : memoPower(powers, kMemoFcBlock, PowerBase::kTwo, exponent);
  }

  return {freq, gain, fc};
}

void runLayerModulators(OperationContext& c) {
  runLayerModulators(c, planLayerModulators(c.layer, c.voice->modulators));
}

void runLayerModulators(OperationContext& c, const LayerModulatorPlan& plan) {
  Voice& v = *c.voice;
  v.phaseOffset = 0.0f;
  if (plan.work == ModulatorWork::kNone) return;
  float* const builtins = c.plugin->mcc.currentValue[0];
  const float f0 = builtins[kMccFreq0];
  const float gain0 = builtins[kMccGain0];
  // The phase block of a constant layer gives 0 * scale: phaseOffset stays 0.
  const ModulatedValues m = plan.work == ModulatorWork::kConstant
                                ? constantModulatedValues(plan, f0, gain0)
                                : runningModulatedValues(c, plan, f0, gain0);
  builtins[kMccFreq] = m.freq;
  builtins[kMccGain] = m.gain;
  builtins[kMccDefaultFc] = m.fc;
}

}  // namespace velostrin

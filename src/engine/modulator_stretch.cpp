#include "engine/modulator_stretch.h"

#include "compiler/layer_record.h"
#include "core/plugin.h"
#include "engine/fast_exp2.h"
#include "engine/list_stretch.h"
#include "engine/modulator_steps.h"
#include "engine/operation_context.h"
#include "midi/voice.h"

namespace velostrin {

using namespace modulator_steps;

namespace {

// One block of the stretch: its state kept in a local copy for the whole
// stretch, its LFO shape decided once (no parameter of the block is read
// from a controller, so neither the shape nor its parameter moves), its
// memo entry.
struct StretchBlock {
  bool active = false;
  ModulatorBlock state;
  LfoShape shape;
  uint64_t memoKey = 0;
  float memoPower = 0.0f;

  void load(const ModulatorBlock& b, const ModulatorPowerMemo* memo, int slot) {
    active = blockActive(b);
    if (!active) return;
    state = b;
    shape = lfoShapeOf(state.lfoShape, state.lfoShapeParam);
    if (memo) {
      memoKey = memo->key[slot];
      memoPower = memo->power[slot];
    }
  }
  void store(ModulatorBlock& b, ModulatorPowerMemo* memo, int slot) const {
    if (!active) return;
    b = state;
    if (memo) {
      memo->key[slot] = memoKey;
      memo->power[slot] = memoPower;
    }
  }

  // runModulatorBlock<false> with the shape decided: lfoShapeValue(shape,
  // phase, parameter) is lfoFormValue of lfoShapeOf(shape, parameter) at the
  // phase as a float.
  BlockTerms run(const BlockContext& k) {
    const float d = state.lfoDepth;
    const float e = state.envDepth;
    BlockTerms terms{0.0f, 0.0f};
    if (d != 0.0f)
      terms.lfo = lfoAdvance(state, k, state.lfoPhaseStep, d, [&](double phase) {
        return withLfoForm(shape.form, [&](auto form) {
          return lfoFormValue<decltype(form)::value>(shape, static_cast<float>(phase));
        });
      });
    terms.env = runEnvelope<false>(state, k, e);
    return terms;
  }
  float power(PowerBase base, float x) { return memoPowerEntry(memoKey, memoPower, base, x); }
  // The memo as the per-sample run leaves it, having taken the power of
  // every exponent but 0 in turn: holding the last such one.
  void leaveMemo(PowerBase base, const float* exponents, int count) {
    for (int j = count - 1; j >= 0; --j)
      if (exponents[j] != 0.0f) {
        power(base, exponents[j]);
        return;
      }
  }
};

}  // namespace

bool modulatorStretchApplies(const OperationContext& c, const LayerModulatorPlan& plan) {
  if (plan.work != ModulatorWork::kRunning || plan.referenceBlocks != 0 || plan.settles || !c.layer)
    return false;
  const LayerRecord& layer = *c.layer;
  return layer.complexModCount <= 0 && layer.freqModCount <= 0 && layer.gainModCount <= 0 &&
         layer.fcModCount <= 0;
}

ModulatedValues runModulatorStretch(OperationContext& c, float f0, float gain0, int64_t firstNow, int count,
                                    StretchModulation& rows) {
  Voice& v = *c.voice;
  const float filterBase = c.layer->filterBase;
  ModulatorBlock* const blocks = v.modulators;
  ModulatorPowerMemo& memo = v.modulatorPowers;
  StretchBlock freqBlock, gainBlock, phaseBlock, fcBlock;
  freqBlock.load(blocks[kModFreq], &memo, kMemoFreqBlock);
  gainBlock.load(blocks[kModGain], &memo, kMemoGainBlock);
  phaseBlock.load(blocks[kModPhase], nullptr, 0);
  fcBlock.load(blocks[kModFc], &memo, kMemoFcBlock);
  const BlockContext k{c, v, c.plugin->render};
  // The scales the absent COMPLEXMOD entries leave.
  constexpr float kScale = 1.0f;
  // The blocks' states step sample after sample; the octave exponents of
  // the FREQ and FC blocks are kept, and their powers taken for the whole
  // stretch afterwards (nothing the states do depends on them).
  float freqExponents[kStretchSamples] = {};
  float fcExponents[kStretchSamples] = {};
  float phaseOffset = 0.0f;
  for (int j = 0; j < count; ++j) {
    c.now = firstNow + j;
    float gain = gain0;
    phaseOffset = 0.0f;
    if (freqBlock.active) {
      const BlockTerms t = freqBlock.run(k);
      freqExponents[j] = t.lfo * kScale + t.env * kScale;
    }
    if (gainBlock.active) {
      const BlockTerms t = gainBlock.run(k);
      const float exponent = t.lfo * kScale;
      gain *= (exponent == 0.0f ? 1.0f : gainBlock.power(PowerBase::kTen, exponent)) * t.env * kScale;
    }
    if (phaseBlock.active) phaseOffset = phaseBlock.run(k).lfo * kScale;
    if (fcBlock.active) {
      const BlockTerms t = fcBlock.run(k);
      fcExponents[j] = t.lfo * kScale + t.env * kScale;
    }
    rows.gain[j] = gain;
    rows.phaseOffset[j] = phaseOffset;
  }
  float powers[kStretchSamples];
  if (freqBlock.active) {
    exp2SingleRow(freqExponents, powers, count);
    for (int j = 0; j < count; ++j) rows.freq[j] = f0 * (freqExponents[j] == 0.0f ? 1.0f : powers[j]);
    freqBlock.leaveMemo(PowerBase::kTwo, freqExponents, count);
  } else {
    for (int j = 0; j < count; ++j) rows.freq[j] = f0;
  }
  for (int j = 0; j < count; ++j) rows.fc[j] = filterReference(filterBase, rows.freq[j], f0, 1.0f);
  if (fcBlock.active) {
    exp2SingleRow(fcExponents, powers, count);
    for (int j = 0; j < count; ++j) rows.fc[j] *= fcExponents[j] == 0.0f ? 1.0f : powers[j];
    fcBlock.leaveMemo(PowerBase::kTwo, fcExponents, count);
  }
  const ModulatedValues values{rows.freq[count - 1], rows.gain[count - 1], rows.fc[count - 1]};
  freqBlock.store(blocks[kModFreq], &memo, kMemoFreqBlock);
  gainBlock.store(blocks[kModGain], &memo, kMemoGainBlock);
  phaseBlock.store(blocks[kModPhase], nullptr, 0);
  fcBlock.store(blocks[kModFc], &memo, kMemoFcBlock);
  v.phaseOffset = phaseOffset;
  return values;
}

}  // namespace velostrin

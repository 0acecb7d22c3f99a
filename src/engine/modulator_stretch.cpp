#include "engine/modulator_stretch.h"

#include "compiler/layer_record.h"
#include "core/plugin.h"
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
  ModulatedValues values{f0, gain0, 0.0f};
  float phaseOffset = 0.0f;
  for (int j = 0; j < count; ++j) {
    c.now = firstNow + j;
    float freq = f0;
    float gain = gain0;
    phaseOffset = 0.0f;
    if (freqBlock.active) {
      const BlockTerms t = freqBlock.run(k);
      const float exponent = t.lfo * kScale + t.env * kScale;
      freq *= exponent == 0.0f ? 1.0f : freqBlock.power(PowerBase::kTwo, exponent);
    }
    if (gainBlock.active) {
      const BlockTerms t = gainBlock.run(k);
      const float exponent = t.lfo * kScale;
      gain *= (exponent == 0.0f ? 1.0f : gainBlock.power(PowerBase::kTen, exponent)) * t.env * kScale;
    }
    if (phaseBlock.active) phaseOffset = phaseBlock.run(k).lfo * kScale;
    float fc = filterReference(filterBase, freq, f0, 1.0f);
    if (fcBlock.active) {
      const BlockTerms t = fcBlock.run(k);
      const float exponent = t.lfo * kScale + t.env * kScale;
      fc *= exponent == 0.0f ? 1.0f : fcBlock.power(PowerBase::kTwo, exponent);
    }
    rows.freq[j] = freq;
    rows.gain[j] = gain;
    rows.fc[j] = fc;
    rows.phaseOffset[j] = phaseOffset;
    values = {freq, gain, fc};
  }
  freqBlock.store(blocks[kModFreq], &memo, kMemoFreqBlock);
  gainBlock.store(blocks[kModGain], &memo, kMemoGainBlock);
  phaseBlock.store(blocks[kModPhase], nullptr, 0);
  fcBlock.store(blocks[kModFc], &memo, kMemoFcBlock);
  v.phaseOffset = phaseOffset;
  return values;
}

}  // namespace velostrin

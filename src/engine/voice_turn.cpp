#include "engine/voice_turn.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "core/plugin.h"
#include "engine/builtin_reads.h"
#include "engine/controller_reads.h"
#include "engine/interpreter.h"
#include "engine/list_stretch.h"
#include "engine/list_stretch_rows.h"
#include "engine/modulator_stretch.h"
#include "engine/modulators.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/pitch.h"
#include "engine/post_exit.h"
#include "engine/voice_constants.h"
#include "engine/voice_mix.h"
#include "engine/voice_end_rule.h"
#include "midi/note_off.h"
#include "midi/pedal_timeline.h"
#include "midi/voice_start.h"
#include "midi/voice_takeover.h"

namespace velostrin {

namespace {

// Whether a pedal holds the voice over samples [first, last] of the block
// (pedals act from the sample they move at: the caller splits the turn
// there). A voice released before a sample at which no pedal holds it is
// damped for good: lifting the pedal between two chords ends the notes whose
// keys are up, as on a piano, even when the pedal is pressed again before
// they have faded.
bool heldByPedal(const Plugin& p, Voice& v, int index, int channel, int64_t block, int64_t first,
                 int64_t last) {
  if (v.pedalDamped) return false;
  const bool held = pedalHoldsAt(p, v, index, channel, block, first);
  if (!held && v.releaseTime != kNoTime && v.releaseTime < last) v.pedalDamped = 1;
  return held;
}

const LayerRecord* layerOf(const Plugin& p, const Voice& v, bool isPost) {
  const LayerTable& t = p.layers;
  if (!t.records) return nullptr;
  const int index = isPost ? 0 : v.layerIndex;
  return index >= 0 && index < t.count ? &t.records[index] : nullptr;
}

// Whether the voice renders the sample at `now`: from its trigger on; a mono
// or legato voice also before it, a new one from the sample its note came at.
inline bool soundsAt(const Voice& v, int64_t now) {
  return now >= v.triggerTime || (v.polyMode > 0 && (v.leadIn < 0 || now >= v.triggerTime - v.leadIn));
}

// What a voice's turn computes at every sample besides its operations,
// decided at the start of the turn from its operations, its layer's
// modulators and its tuning (none of which changes during the turn: a note
// that takes the voice ends the turn).
struct TurnPlan {
  // Every built-in value at every sample, as the voice's first sample needs:
  // a voice whose operations may read anything or reach outside the voice,
  // and a voice with a tuning blend.
  bool full;
  // Otherwise the values published at every sample; the others are written
  // once, with the last rendered sample's values, when the turn ends, so the
  // controller store leaves the turn as it did with every value published.
  uint32_t reads;
  LayerModulatorPlan modulators;
  bool automatedGlide;  // glide mode 1: the glide time follows its controller
};

TurnPlan planTurn(const Plugin& p, Voice& v, const LayerRecord* layer, bool isPost, bool extendedPath,
                  int64_t blockStart) {
  TurnPlan t{};
  t.automatedGlide = p.voices.allocation.polyGlideAutomated == 1;
  if (!isPost) t.modulators = planLayerModulators(layer, v.modulators);
  // The operations that run once per voice do not run in this turn when
  // they have run and the HOLD sample (which runs them again) lies before
  // it: what they read need not be published. A start during the turn ends
  // it.
  const bool onceOperationsIdle = !isPost && !v.onceOperationsPending && v.triggerTime < blockStart;
  // A voice's list keeps what it reads from turn to turn while it stays the
  // same; the POST section's, whose records a load replaces in place, is
  // looked at again each time.
  const uint32_t operationReads =
      isPost ? builtinReadsOfOperations(v.operations, v.operationCount, extendedPath, onceOperationsIdle,
                                        v.slotValuesLeft, v.slotCount)
             : keptBuiltinReads(v.builtinReads, v.operations, v.operationCount, v.startCount, extendedPath,
                                onceOperationsIdle, v.slotValuesLeft, v.slotCount);
  t.reads = operationReads | t.modulators.builtinReads;
  t.full = t.reads == kEveryBuiltin || v.blendMode > 0;
  return t;
}

inline void writeModulatedValues(MccSpace& m, const ModulatedValues& values, uint32_t mask) {
  if (mask & kBuiltinFreq) m.currentValue[0][kMccFreq] = values.freq;
  if (mask & kBuiltinGain) m.currentValue[0][kMccGain] = values.gain;
  if (mask & kBuiltinDefaultFc) m.currentValue[0][kMccDefaultFc] = values.fc;
}

constexpr uint32_t kModulatedBuiltins = kBuiltinFreq | kBuiltinGain | kBuiltinDefaultFc;

// Whether every state read at `now` stands at rest to `until`: the reads
// give the same values at every sample up to there.
inline bool statesRest(Plugin& p, float* const* states, int count, int64_t now, int64_t until) {
  bool rest = true;
  for (int i = 0; rest && i < count; ++i) rest = renderSmoothingRests(p, states[i], now, until);
  return rest;
}

// Sample j's modulated values at samples j + 1 .. count - 1 of the stretch
// (row by row, four samples at a time).
void repeatModulation(StretchModulation& modulation, int j, int count) {
  stretchFill(modulation.freq, j + 1, count, modulation.freq[j]);
  stretchFill(modulation.gain, j + 1, count, modulation.gain[j]);
  stretchFill(modulation.fc, j + 1, count, modulation.fc[j]);
  stretchFill(modulation.phaseOffset, j + 1, count, modulation.phaseOffset[j]);
  modulation.repeatedFrom = j;
}

// The last rendered sample of a turn that published only what it reads.
struct LastSample {
  bool rendered;
  bool glided;
  int64_t now;
  float frequency;
};

// The values a partial turn did not publish, as its last rendered sample
// would have left them.
void publishRest(OperationContext& c, const TurnPlan& plan, const LastSample& last) {
  if (plan.full || !last.rendered) return;
  uint32_t rest = kEveryBuiltin & ~plan.reads;
  // Running modulators wrote their values at every sample.
  if (!c.isPost && plan.modulators.work == ModulatorWork::kRunning) rest &= ~kModulatedBuiltins;
  if (!rest) return;
  writeBuiltinValues(c, last.now, last.frequency, last.glided, rest);
  if (!c.isPost && plan.modulators.work == ModulatorWork::kConstant && (rest & kModulatedBuiltins))
    writeModulatedValues(
        c.plugin->mcc, constantModulatedValues(plan.modulators, last.frequency, c.voice->velocityGain), rest);
}

// The accumulators and send values as the POST pass's preparation leaves
// them at sample s (the voices' turns of the next block start from them).
void leavePostAccumulators(const OperationContext& c, RenderScratch& rs, int s) {
  rs.outAccumulators[0][0] = 0.0f;
  rs.outAccumulators[0][1] = 0.0f;
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  for (int k = 0; k < pairs; ++k) {
    const float* left = c.outputs[2 * k];
    const float* right = c.outputs[2 * k + 1];
    rs.outAccumulators[k][0] = left ? left[s] : 0.0f;
    rs.outAccumulators[k][1] = right ? right[s] : 0.0f;
  }
  if (c.sendsUsed)
    for (int j = 0; j < kSendValues; ++j)
      rs.sendValues[j] = c.sendBusesActive ? c.plugin->sendBuses[j][s] : 0.0f;
}

// The POST pass of a POST record without operations (no POST section, or an
// empty one) that publishes no value per sample. Its per-sample pass would
// copy each output sample into the accumulators and back, which leaves the
// mix as it is; what remains is the POST record's own pitch, glide and
// first-sample steps, the watchdog's peak of the outputs, the suspend test,
// and the built-in values written at the end as the last sample leaves them.
TurnResult idlePostTurn(Plugin& p, const BlockState& b, OperationContext& c, Voice& v, const TurnPlan& plan,
                        float* peakOut) {
  const int n = b.base.blockLength;
  RenderScratch& rs = p.render;
  const bool watchdogOn = b.overflowThreshold >= 1.0f;
  float* const* outputs = c.outputs;
  const int watchdogPairs = b.watchdogPairs;
  float peak = 0.0f;
  LastSample last{};
  int lastRun = -1;
  bool abandoned = false;
  rs.renderingVoice = &v;
  // Without a glide, once the POST record has started, every sample runs
  // and its steps leave the same values: only the suspend test and the peak
  // remain per sample.
  if (!plan.automatedGlide && !(v.glideRatio > 0.0f && v.glideRatio < 100000.0f) && v.started != 0 &&
      v.triggerTime <= c.blockStart) {
    // The suspend request is looked at before every run of samples (a
    // request seen at a run's first sample abandons the block there).
    IdlePeakLanes lanes;
    int s = 0;
    while (s < n) {
      if (p.flags.suspendRequest.load(std::memory_order_relaxed)) break;
      const int count = n - s < kIdlePostRun ? n - s : kIdlePostRun;
      if (watchdogOn) addPeakRun(lanes, outputs, watchdogPairs, s, count);
      s += count;
    }
    abandoned = s < n;
    if (!abandoned && watchdogOn) peak = idlePeakOf(lanes, outputs, watchdogPairs, n);
    if (s > 0) {
      c.now = c.blockStart + s - 1;
      c.sampleIndex = s - 1;
      bool glided;
      const float frequency = voiceFrequencyStep(c, v, false, glided);
      startVoiceSample(c, v);
      last = {true, glided, c.now, frequency};
      lastRun = s - 1;
    }
  } else {
    for (int s = 0; s < n; ++s) {
      if (p.flags.suspendRequest.load(std::memory_order_relaxed)) {
        abandoned = true;
        break;
      }
      c.now = c.blockStart + s;
      c.sampleIndex = s;
      bool glided;
      const float frequency = voiceFrequencyStep(c, v, plan.automatedGlide, glided);
      if (!(c.now >= v.triggerTime || v.polyMode > 0)) continue;
      startVoiceSample(c, v);
      last = {true, glided, c.now, frequency};
      lastRun = s;
      if (watchdogOn) postPeak(outputs, watchdogPairs, s, peak);
      if (plan.automatedGlide) followGlideTime(c);
    }
  }
  rs.renderingVoice = nullptr;
  if (lastRun >= 0) {
    rs.jumpLimitReached = 0;
    leavePostAccumulators(c, rs, lastRun);
  }
  publishRest(c, plan, last);
  freeDeferredVoiceMemory(p);
  if (abandoned) return TurnResult::kAbandoned;
  v.blockPeak = peak;
  *peakOut = peak;
  return TurnResult::kDone;
}

// The context of a voice's turn: the block's, with the voice's own values.
OperationContext turnContext(const Plugin& p, const BlockState& b, int index, Voice& v) {
  const bool isPost = index == kPostSectionIndex;
  const int n = b.base.blockLength;
  OperationContext c = b.base;
  c.voice = &v;
  c.voiceIndex = index;
  c.isPost = isPost;
  c.channel = static_cast<unsigned>(v.channel) < kMidiChannels ? v.channel : 0;
  c.key = v.key;
  c.layer = layerOf(p, v, isPost);
  c.triggerTime = v.triggerTime;
  c.releaseLimit = v.releaseTime != kNoTime ? v.releaseTime : c.blockStart + n + 10000;
  c.autophaseTime = v.autophaseTime;
  c.firstSample = false;
  return c;
}

// Operations decoded for another render path are decoded again for the
// block's.
void decodeForBlock(Plugin& p, const BlockState& b, int index, Voice& v, bool isPost) {
  if (v.operations && v.operationCount > 0 && v.operations[0].decodeKey != b.pathKey) {
    decodeOperations(v.operations, v.operationCount, v.slotCount, b.path);
    if (!isPost && static_cast<unsigned>(index) < static_cast<unsigned>(kVoiceCount))
      p.stretchPlanTakes[index].operations = nullptr;
    if (!isPost && markVoiceConstantOperations(v.operations, v.operationCount, v.slotValuesLeft, v.slotCount,
                                               p.voiceConstants))
      v.onceOperationsPending = 1;
  }
}

// The values a partial turn publishes at a sample of frequency `frequency`.
[[gnu::always_inline]] inline void publishPartial(OperationContext& c, const TurnPlan& plan, MccSpace& m,
                                                  Voice& v, bool isPost, float frequency, bool glided) {
  if (isPost || plan.modulators.work == ModulatorWork::kRunning) {
    // The POST section's GAIN, FREQ, DEFAULTFC, GAIN0 and FREQ0 are 1, as
    // writeBuiltinValues writes them; running modulators may read the
    // unmodulated FREQ and GAIN through their controller references.
    if (plan.reads) writeBuiltinValues(c, c.now, frequency, glided, plan.reads);
    if (!isPost)
      writeModulatedValues(m, runningModulatedValues(c, plan.modulators, frequency, v.velocityGain),
                           kModulatedBuiltins);
  } else {
    v.phaseOffset = 0.0f;
    if (plan.reads & ~kFrequencyBuiltins)
      writeBuiltinValues(c, c.now, frequency, glided, plan.reads & ~kFrequencyBuiltins);
    if (plan.reads & kFrequencyBuiltins) {
      float* const values = m.currentValue[0];
      const float gain0 = v.velocityGain;
      if (plan.reads & kBuiltinFreq0) values[kMccFreq0] = frequency;
      if (plan.reads & kBuiltinGain0) values[kMccGain0] = gain0;
      if (plan.modulators.work == ModulatorWork::kConstant) {
        writeModulatedValues(m, constantModulatedValues(plan.modulators, frequency, gain0), plan.reads);
      } else {  // no layer: FREQ and GAIN unmodulated, DEFAULTFC as it stands
        if (plan.reads & kBuiltinFreq) values[kMccFreq] = frequency;
        if (plan.reads & kBuiltinGain) values[kMccGain] = gain0;
      }
    }
  }
}

// Whether and how a voice's turn runs over stretches of samples.
struct TurnStretch {
  const StretchPlan* plan = nullptr;
  bool usable = false;
  bool modulatorsRun = false;
  // The smoothing states that running modulators of the settled kind step:
  // once their controllers hold still, a stretch's sample at which they all
  // stand at rest is what every later sample of the stretch repeats.
  float* settlingStates[kMaxSettlingReads];
  int settlingStateCount = 0;
};

// A list of plain operations, envelopes, stateless functions and OSCG
// operations whose voice publishes the same values at every sample but
// those its running layer modulators move (no glide, no TIME, DURATION or
// OFFVEL) runs over stretches of samples after its HOLD sample (its OSCGs
// once they have run a sample), up to the block's last sample: a stretch
// leaves the slots, the shared argument arrays, the accumulators, the
// OSCGs' states and the published values as the per-sample loop leaves
// them at its last sample, so that the turn ends as that loop ends it.
// The plan is kept from turn to turn, shared by the voices whose lists
// plan alike (Plugin::stretchPlans; planned again when none fits).
void chooseTurnStretch(Plugin& p, const OperationContext& c, const TurnPlan& plan, const CompactList& compact,
                       const MixTargets& mix, Voice& v, int index, bool packedFromTake, TurnStretch& st) {
  const RenderScratch& rs = p.render;
  constexpr uint32_t kMovingBuiltins = kBuiltinTime | kBuiltinDuration | kBuiltinOffVelocity;
  if (!c.isPost && !rs.sampleBySample && !plan.full && !plan.automatedGlide &&
      !(plan.reads & kMovingBuiltins) && !(v.glideRatio > 0.0f && v.glideRatio < 100000.0f) &&
      !v.returnPending && mix.pairs <= kStretchMixedPairs && compact.skipsHold &&
      static_cast<unsigned>(index) < static_cast<unsigned>(kVoiceCount)) {
    st.plan = &keptStretchPlan(compact, mix.pairs, p.stretchPlans, p.stretchPlanTakes[index], packedFromTake);
  }
  st.usable = st.plan && st.plan->usable;
  st.modulatorsRun = plan.modulators.work == ModulatorWork::kRunning;
  st.settlingStateCount =
      st.modulatorsRun ? modulatorSmoothingStates(p, plan.modulators, c.channel, st.settlingStates) : 0;
  // A stretch steps the modulators and the tuning blend for all its samples
  // before the list's controller reads: it runs only where no read of the
  // list steps a smoothing state that they step too.
  if (st.usable && st.plan->controllerReadCount > 0) {
    if (v.blendMode == 2) st.usable = false;
    int numbers[kStretchEntries];
    const int reads = st.modulatorsRun ? stretchControllerNumbers(*st.plan, v.slotValuesLeft, numbers) : 0;
    for (int i = 0; i < reads; ++i)
      if (modulatorsMayRead(plan.modulators, numbers[i])) st.usable = false;
  }
}

// The voice's per-sample steps over a stretch of `count` samples from s,
// the same at every sample of the stretch, taken at its last sample;
// running modulators step at every sample, their values kept for the
// operations. Leaves the last sample's frequency and glide.
void stepStretchSamples(Plugin& p, OperationContext& c, Voice& v, const TurnPlan& plan, const TurnStretch& st,
                        bool isPost, int s, int count, StretchModulation& modulation, float& frequency,
                        bool& glided) {
  MccSpace& m = p.mcc;
  RenderScratch& rs = p.render;
  const bool modulatorsRun = st.modulatorsRun;
  // Modulators that read no controller run over the whole stretch at once:
  // past the trigger sample, with no glide and no pending return, the
  // voice's steps give every sample the same frequency and published values.
  if (modulatorsRun && !v.returnPending && !(v.glideRatio > 0.0f && v.glideRatio < 100000.0f) &&
      v.started != 0 && c.blockStart + s > v.triggerTime && modulatorStretchApplies(c, plan.modulators)) {
    c.now = c.blockStart + s + count - 1;
    c.sampleIndex = s + count - 1;
    frequency = voiceFrequencyStep(c, v, false, glided);
    startVoiceSample(c, v);
    if (plan.reads) writeBuiltinValues(c, c.now, frequency, glided, plan.reads);
    const ModulatedValues last =
        runModulatorStretch(c, frequency, v.velocityGain, c.blockStart + s, count, modulation);
    writeModulatedValues(m, last, kModulatedBuiltins);
    return;
  }
  // From this sample on the controllers the modulators read hold still
  // (count: the modulators may move at any sample).
  const int settledFrom =
      modulatorsRun ? modulatorReadsSettledFrom(p, plan.modulators, c.channel, c.blockStart + s, count)
                    : count;
  for (int j = modulatorsRun ? 0 : count - 1; j < count; ++j) {
    c.now = c.blockStart + s + j;
    c.sampleIndex = s + j;
    frequency = voiceFrequencyStep(c, v, false, glided);
    startVoiceSample(c, v);
    const bool probe = j >= settledFrom && j < count - 1;
    publishPartial(c, plan, m, v, isPost, frequency, glided);
    if (!modulatorsRun) continue;
    const float* const values = m.currentValue[0];
    modulation.freq[j] = values[kMccFreq];
    modulation.gain[j] = values[kMccGain];
    modulation.fc[j] = values[kMccDefaultFc];
    modulation.phaseOffset[j] = v.phaseOffset;
    if (!probe ||
        !statesRest(p, st.settlingStates, st.settlingStateCount, c.now, c.blockStart + s + count - 1))
      continue;
    // The next sample enters the modulators as this one did, with the
    // same controller values, and so does every later one: they repeat
    // this sample's results. The last sample's steps leave the voice
    // and the published values as the per-sample run leaves them.
    const ModulatedValues repeated{modulation.freq[j], modulation.gain[j], modulation.fc[j]};
    repeatModulation(modulation, j, count);
    c.now = c.blockStart + s + count - 1;
    c.sampleIndex = s + count - 1;
    frequency = voiceFrequencyStep(c, v, false, glided);
    startVoiceSample(c, v);
    if (plan.reads) writeBuiltinValues(c, c.now, frequency, glided, plan.reads);
    writeModulatedValues(m, repeated, kModulatedBuiltins);
    ++rs.settledModulatorStretches;
    break;
  }
}

// The end of a turn that ran to the block's end: a voice caught in an
// endless jump ends, and so does one its quiet run ended (`ended`).
TurnResult endVoiceTurn(Plugin& p, Voice& v, bool ended, float peak, float* peakOut) {
  if (ended) {
    v.frequencyAndState = -1.0f;
    releaseVoiceMemory(p, v);
  }
  v.blockPeak = peak;
  *peakOut = peak;
  return TurnResult::kDone;
}

// How a stretch of a voice's turn ended.
enum class SpanEnd {
  kReached,    // at its last sample
  kAbandoned,  // a suspend request: the block stops here
  kRestarted,  // a note took the voice during it: it renders from the next block on
  kJumpLimit,  // caught in an endless jump
  kQuiet,      // its quiet run ended the voice: it adds nothing after that sample
  kTurnEnded,  // the POST record's idle pass, which ends its turn itself
  kSilenced,   // all sound off: the record fell silent at its sound-off sample
};

// Samples [from, to) of the block for the voice's record as it stands, a
// pedal holding it throughout or nowhere (`held`). Leaves the turn's context
// in `c` and adds the samples' peak to `peak`.
SpanEnd renderHeldSpan(Plugin& p, BlockState& b, int index, Voice& v, int from, int to, bool held,
                       OperationContext& c, float& peak, float* peakOut) {
  const bool isPost = index == kPostSectionIndex;
  c = turnContext(p, b, index, v);
  const int64_t spanStart = c.blockStart + from;

  RenderScratch& rs = p.render;
  rs.currentKey = static_cast<uint8_t>(v.key);
  rs.voiceHeld = held ? 1 : 0;
  rs.keepAlive = 0;

  decodeForBlock(p, b, index, v, isPost);

  const TurnPlan plan = planTurn(p, v, c.layer, isPost, c.extendedPath, spanStart);
  if (isPost && (!v.operations || v.operationCount <= 0) && !plan.full && !plan.reads)
    return idlePostTurn(p, b, c, v, plan, peakOut) == TurnResult::kAbandoned ? SpanEnd::kAbandoned
                                                                             : SpanEnd::kTurnEnded;
  // A POST list that leaves at its first operation throughout the block
  // passes the mix through as an empty one does.
  PostExitArguments exitArguments;
  if (isPost && !plan.full && !plan.reads && postExitsAtFirstOperation(p, c, v, exitArguments)) {
    const TurnResult result = idlePostTurn(p, b, c, v, plan, peakOut);
    ++rs.exitedPostTurns;
    if (!rs.postStopped)
      for (int k = 0; k < 2; ++k) {
        rs.argumentsLeft[k] = exitArguments.left[k];
        rs.argumentsRight[k] = exitArguments.right[k];
      }
    return result == TurnResult::kAbandoned ? SpanEnd::kAbandoned : SpanEnd::kTurnEnded;
  }
  // The list packed for the per-sample loop (a start during the turn ends it).
  // A voice that took a stretch plan packs its list as that plan was planned
  // from while the plan holds for it.
  CompactList compact;
  const bool packedFromTake = !isPost && static_cast<unsigned>(index) < static_cast<unsigned>(kVoiceCount) &&
                              takenStretchList(p.stretchPlans, p.stretchPlanTakes[index], v, &compact);
  if (!packedFromTake) compactOperationList(v, &compact);
  const MixTargets mix = mixTargets(c, b.sendsActive);
  const float gain = v.crossfadeGain;
  // A record sounding out fades sample by sample from its fade's start.
  const bool fades = v.soundingOut && v.fadeStart < c.blockStart + to;
  MccSpace& m = p.mcc;
  LastSample last{};

  const bool watchdogOn = b.overflowThreshold >= 1.0f;
  const uint32_t starts = v.startCount;
  SpanEnd end = SpanEnd::kReached;
  const QuietRule quiet(v, held, c.sampleRate, b.silenceThreshold);

  TurnStretch stretch;
  chooseTurnStretch(p, c, plan, compact, mix, v, index, packedFromTake, stretch);
  const StretchPlan* const stretchPlan = stretch.plan;
  const bool stretchUsable = stretch.usable;
  StretchPeakLanes peakLanes;

  rs.renderingVoice = &v;
  bool stretched = false;
  // What stretchReady reads is settled by the OSCGs' first runs and the
  // sample slots, which no later sample of the turn changes: once ready, the
  // list stays ready to the turn's end.
  bool stretchReadyInTurn = false;
  for (int s = from; s < to; ++s) {
    if (p.flags.suspendRequest.load(std::memory_order_relaxed)) {
      rs.renderingVoice = nullptr;
      publishRest(c, plan, last);
      freeDeferredVoiceMemory(p);
      return SpanEnd::kAbandoned;
    }
    if (stretchUsable && !fades && v.started != 0 && !v.onceOperationsPending &&
        c.blockStart + s > v.triggerTime && compact.operations == v.operations &&
        compact.count == v.operationCount && compact.starts == v.startCount &&
        (isPost || !quiet.mayEndWithin(v, c.blockStart + s, kStretchSamples)) &&
        (stretchReadyInTurn || (stretchReadyInTurn = stretchReady(*stretchPlan, compact, p)))) {
      // Whole stretches, then the rest of the span in one.
      const int left = to - s;
      const int count = left >= kStretchSamples ? kStretchSamples : left;
      StretchModulation modulation;
      modulation.active = stretch.modulatorsRun;
      bool glided = false;
      float frequency = 0.0f;
      stepStretchSamples(p, c, v, plan, stretch, isPost, s, count, modulation, frequency, glided);
      last = {true, glided, c.now, frequency};
      rs.jumpLimitReached = 0;
      if (c.sendsUsed)
        for (float& x : rs.sendValues) x = 0.0f;
      if (!stretched) ++rs.stretchedTurns;
      stretched = true;
      StretchOutputs& values = p.stretchOutputs;
      // The accumulators prepared at each sample are the mixed pairs.
      runStretch(c, compact, *stretchPlan, m, c.blockStart + s, count, v.slotValuesLeft, v.slotValuesRight,
                 rs, mix.pairs, mix.pairs, &values, &modulation);
      // The mix of each sample, as mixVoice adds it, up to the sample the
      // voice's quiet run ends it at.
      const int ended =
          isPost ? -1 : quiet.endInStretch(v, values, mix.pairs, gain, c.blockStart + s, count, rs.keepAlive);
      mixStretch(mix, values, rs.sendValues, s, ended < 0 ? count : ended + 1, gain, peak, peakLanes);
      if (ended >= 0) {
        end = SpanEnd::kQuiet;
        break;
      }
      s += count - 1;
      continue;
    }
    c.now = c.blockStart + s;
    c.sampleIndex = s;
    if (plan.full) {
      const VoicePitch vp = voicePitchStep(c);
      if (!soundsAt(v, c.now)) continue;
      publishVoiceValues(c, vp);
      if (isPost) {
        m.currentValue[0][kMccGain] = m.currentValue[0][kMccFreq] = m.currentValue[0][kMccDefaultFc] = 1.0f;
        m.currentValue[0][kMccGain0] = m.currentValue[0][kMccFreq0] = 1.0f;
      } else {
        runLayerModulators(c, plan.modulators);
      }
    } else {
      bool glided;
      const float frequency = voiceFrequencyStep(c, v, plan.automatedGlide, glided);
      if (!soundsAt(v, c.now)) continue;
      startVoiceSample(c, v);
      publishPartial(c, plan, m, v, isPost, frequency, glided);
      last = {true, glided, c.now, frequency};
    }
    rs.jumpLimitReached = 0;
    runOperationList(c, compact);
    if (v.startCount != starts) {
      end = SpanEnd::kRestarted;
      break;
    }
    // A voice caught in an endless jump ends here; the POST section has
    // stopped its operations and goes on passing the mix through.
    if (rs.jumpLimitReached && !isPost) {
      end = SpanEnd::kJumpLimit;
      break;
    }
    if (isPost) {
      mixPost(c, &peak, watchdogOn, b.watchdogPairs);
    } else {
      mixVoice(mix, rs, s, fades ? gain * soundOutGain(v, c.now) : gain, peak);
      if (quiet.ends(v, c.now, rs.lastLoudSample == s, rs.keepAlive)) {
        end = SpanEnd::kQuiet;
        break;
      }
    }
    if (plan.automatedGlide) followGlideTime(c);
  }
  rs.renderingVoice = nullptr;
  peakLanes.joinInto(peak);
  // A note that took this voice during its turn made it a new voice: it
  // renders from the next block on (and its start wrote its own values).
  if (end != SpanEnd::kRestarted) publishRest(c, plan, last);
  freeDeferredVoiceMemory(p);
  return end;
}

// Samples [from, to) of the block for the voice's record as it stands, in
// spans split where a pedal moved inside the block holds the voice or lets
// it go: the release follows the pedal's sample as it follows a note off's.
SpanEnd renderVoiceSpan(Plugin& p, BlockState& b, int index, Voice& v, int from, int to, OperationContext& c,
                        float& peak, float* peakOut) {
  const int64_t blockStart = b.base.blockStart;
  const int64_t block = b.base.runningSamplesAtBlockStart;
  const int channel = static_cast<unsigned>(v.channel) < kMidiChannels ? v.channel : 0;
  // All sound off: the record renders up to its sound-off sample, no further.
  const bool silenced =
      index != kPostSectionIndex && v.soundOffPending != 0 && v.soundOffTime < blockStart + to;
  if (silenced) {
    if (v.soundOffTime <= blockStart + from) return SpanEnd::kSilenced;
    to = static_cast<int>(v.soundOffTime - blockStart);
  }
  for (;;) {
    int end = to;
    if (index != kPostSectionIndex && from < to) {
      end = static_cast<int>(
          nextPedalChange(p, v, index, channel, block, blockStart + from, blockStart + to) - blockStart);
      // A forced release booked for a sample of the block starts there.
      takeDueForcedRelease(v, blockStart + from);
      if (v.pendingForcedRelease > 0.0f && v.pendingReleaseTime < blockStart + end)
        end = static_cast<int>(v.pendingReleaseTime - blockStart);
    }
    const bool held = heldByPedal(p, v, index, channel, block, blockStart + from, blockStart + end - 1);
    const SpanEnd result = renderHeldSpan(p, b, index, v, from, end, held, c, peak, peakOut);
    if (result != SpanEnd::kReached) return result;
    if (end >= to) return silenced ? SpanEnd::kSilenced : SpanEnd::kReached;
    from = end;
  }
}

// A voice fallen silent by all sound off ends: its memory goes back, and
// the notes booked on it (if any) start it afresh.
void endSilencedVoice(Plugin& p, Voice& v, float peak, float* peakOut) {
  v.frequencyAndState = -1.0f;
  v.soundOffPending = 0;
  releaseVoiceMemory(p, v);
  v.blockPeak = peak;
  *peakOut = peak;
}

// A turn over the whole block for the voice's record.
TurnResult renderWholeTurn(Plugin& p, BlockState& b, int index, Voice& v, float* peakOut) {
  OperationContext c;
  float peak = 0.0f;
  const SpanEnd end = renderVoiceSpan(p, b, index, v, 0, b.base.blockLength, c, peak, peakOut);
  switch (end) {
    case SpanEnd::kAbandoned:
      return TurnResult::kAbandoned;
    case SpanEnd::kRestarted:
    case SpanEnd::kTurnEnded:
      return TurnResult::kDone;
    case SpanEnd::kSilenced:
      endSilencedVoice(p, v, peak, peakOut);
      return TurnResult::kDone;
    default:
      return endVoiceTurn(p, v, end == SpanEnd::kJumpLimit || end == SpanEnd::kQuiet, peak, peakOut);
  }
}

// The turn of a voice with booked takeovers: its old note up to the first
// trigger sample, each booked note from its own on. A booking beyond the
// block keeps the record the voice has sounded for the next block.
TurnResult renderTakeoverTurn(Plugin& p, BlockState& b, int index, Voice& v, float* peakOut) {
  VoiceTakeover* chain[kVoiceTakeovers];
  const int count = takeoverChain(p, index, chain);
  if (count == 0) return renderWholeTurn(p, b, index, v, peakOut);
  const int n = b.base.blockLength;
  const int64_t blockStart = b.base.blockStart;
  // The newest record stays aside while the older notes sound.
  Voice latest = v;
  v = chain[0]->before;
  v.takeoversPending = 0;
  OperationContext c;
  float peak = 0.0f;
  int from = 0;
  for (int k = 0;; ++k) {
    int to = n;
    if (k < count) {
      const int64_t d = chain[k]->at - blockStart;
      to = d < 0 ? 0 : (d > n ? n : static_cast<int>(d));
    }
    SpanEnd end = SpanEnd::kReached;
    if (to > from || k == count) end = renderVoiceSpan(p, b, index, v, from, to, c, peak, peakOut);
    if (end == SpanEnd::kAbandoned || end == SpanEnd::kRestarted) {
      // A start on the voice while its old note sounded (or a suspend):
      // the bookings give way to it.
      if (end == SpanEnd::kAbandoned) v = latest;
      dropTakeovers(p, index);
      return end == SpanEnd::kAbandoned ? TurnResult::kAbandoned : TurnResult::kDone;
    }
    const bool silenced = end == SpanEnd::kSilenced;
    if (silenced && k == count) {
      endSilencedVoice(p, v, peak, peakOut);
      return TurnResult::kDone;
    }
    const bool ended = end == SpanEnd::kQuiet;
    if (k == count || end == SpanEnd::kJumpLimit)
      return endVoiceTurn(p, v, end == SpanEnd::kJumpLimit || ended, peak, peakOut);
    if (!ended && chain[k]->at >= blockStart + n) {
      // The next trigger lies beyond the block: the old note's record is
      // kept for it, the voice's record is the newest again.
      chain[k]->before = v;
      v = latest;
      v.blockPeak = peak;
      *peakOut = peak;
      return TurnResult::kDone;
    }
    Voice& next = k + 1 < count ? chain[k + 1]->before : latest;
    // An old note its quiet run ended before the trigger (or all sound off
    // silenced) has left the voice free: the note starts it afresh, sounding
    // from its own trigger on.
    const bool kept = ended || silenced ? startBookedAfresh(p, next, v, *chain[k]) : takeOver(p, next, v, *chain[k]);
    v = next;
    v.takeoversPending = 0;
    releaseTakeover(*chain[k]);
    if (!kept) {
      dropTakeovers(p, index);
      return TurnResult::kDone;
    }
    from = to;
  }
}

}  // namespace

TurnResult renderVoiceTurn(Plugin& p, BlockState& b, int index, Voice& v, float* peakOut) {
  const bool isPost = index == kPostSectionIndex;
  p.render.lastLoudSample = -1;
  if (isPost) return renderWholeTurn(p, b, index, v, peakOut);
  const int64_t blockStart = b.base.blockStart;
  if (!v.soundingOut || v.endTime >= blockStart + b.base.blockLength)
    return v.takeoversPending ? renderTakeoverTurn(p, b, index, v, peakOut)
                              : renderWholeTurn(p, b, index, v, peakOut);
  // A record sounding out ends in this block: its samples up to its end,
  // then it is freed.
  const int64_t d = v.endTime - blockStart;
  *peakOut = 0.0f;
  if (d > 0) {
    BlockState upToEnd = b;
    upToEnd.base.blockLength = static_cast<int>(d);
    const TurnResult result = v.takeoversPending ? renderTakeoverTurn(p, upToEnd, index, v, peakOut)
                                                 : renderWholeTurn(p, upToEnd, index, v, peakOut);
    if (result == TurnResult::kAbandoned) return result;
  }
  dropTakeovers(p, index);
  v.soundingOut = 0;
  if (v.frequencyAndState > 0.0f) {
    v.frequencyAndState = -1.0f;
    releaseVoiceMemory(p, v);
  }
  return TurnResult::kDone;
}

}  // namespace velostrin

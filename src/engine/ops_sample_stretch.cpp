// OSCG over a stretch of samples in one call: a stereo recorded slot (its
// channels read at one position, apart, or with one of them parked by a
// silent gain) or a sine or shaped wave, its gains, reading positions,
// kernel readings and filter stage computed stretch-wide with the same
// operations in the same order as the per-sample kernel.
// This file holds the entry tests and the stretch's course; the gains, the
// walks, the filter stage and the wave live in oscg_stretch_gains.cpp,
// oscg_stretch_walk.cpp, oscg_stretch_filter.cpp and oscg_wave_stretch.cpp.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "engine/kept_value.h"
#include "engine/modulators.h"
#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "engine/oscg_stretch_filter.h"
#include "engine/oscg_stretch_gains.h"
#include "engine/oscg_stretch_walk.h"
#include "engine/oscg_wave_stretch.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace sample_osc {

namespace {

// Where the stretch finds its arguments.
struct StretchArguments {
  int gainCode;
  bool gainArgument;
  int gainAt;
  bool twoGains;  // the gain argument differs between the channels
  int frequencyCode;
  bool frequencyArgument;
  int frequencyAt;
  int modulationCode;
  int modulationAt;
  int next;  // the envelope's first argument
};

// Where the arguments of the codes lie after the source's leading ones,
// and whether the stretch covers them: the same frequency and modulation in
// both channels (the gains may differ), modulation codes 0 and 1 only.
// Nothing is written before it passes.
bool stretchArgumentsCover(const Operation& op, const float* aL, const float* aR, int count,
                           StretchArguments& args) {
  if (count < 1 || count > kOscgStretchLongest) return false;
  const int source = op.oscMode[kModeSource];
  if (source < 0 || source > 7) return false;
  if ((op.initMarker < 0 && op.gatherFrom == 0) || op.position < 0) return false;
  if (!(op.positions[3] > 0 && op.decodedArgumentCount >= op.positions[3] - 1)) return false;
  int& next = args.next;
  next = kLeadingArguments[source];
  const int gainCode = args.gainCode = op.oscMode[kModeGain];
  const bool gainArgument = args.gainArgument = readsArgument(gainCode);
  args.gainAt = next;
  args.twoGains = gainArgument && !sameBits(aL[next], aR[next]);
  if (gainArgument) ++next;
  const int frequencyCode = args.frequencyCode = op.oscMode[kModeFrequency];
  const bool frequencyArgument = args.frequencyArgument = readsArgument(frequencyCode);
  const int frequencyAt = args.frequencyAt = next;
  if (frequencyArgument && !sameBits(aL[next++], aR[frequencyAt])) return false;
  const int modulationCode = args.modulationCode = op.oscMode[kModeModulation];
  if (modulationCode != 0 && modulationCode != 1) return false;
  args.modulationAt = next;
  if (modulationCode == 1 && !sameBits(aL[next], aR[next])) return false;
  next += kModulationArguments[modulationCode];
  return true;
}

// The entry test of a stereo recorded slot: both channels read at one
// position over the whole stretch (their gains may differ as long as they
// restart together, which the gains tell), or one of them is parked (below).
bool slotStretchCovers(const OperationContext& c, const Operation& op, int64_t firstNow, int count) {
  if (op.oscMode[kModeSource] != kSourceSlot) return false;
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  if ((q.subSteps > 0 ? q.subSteps : 1) != 1) return false;
  const SampleSlot& slot = p.samples.slots[op.position];
  const int ready = sampleSlotReady(slot);
  if (ready < 1 || slot.synthetic) return false;
  const int64_t lastNow = firstNow + count - 1;
  const int64_t releaseTime = c.releaseLimit;
  // A layout with a release section released within the stretch reads the
  // channels apart (the crossfade); the other layouts never become one.
  if ((op.sampleLayout == kLayoutOneShotRelease || op.sampleLayout == kLayoutLoopedRelease) &&
      lastNow >= releaseTime)
    return false;
  return true;
}

// The entry test of a sine or shaped wave (sources 0, 1, 5 and 6) without
// modulation, filter or phase sync: one partial read the same way in both
// channels of a stereo source (the same arguments and the same phase state),
// so that one channel's run serves both. The noise shape (its draws go to
// the channels in turn) is left to the per-sample kernel.
bool waveStretchCovers(const OperationContext& c, const Operation& op, const float* aL, const float* aR,
                       const StretchArguments& args) {
  const int source = op.oscMode[kModeSource];
  if (source != kSourceSine && source != kSourceShape && source != kSourceMonoSine &&
      source != kSourceMonoShape)
    return false;
  if (args.modulationCode != 0) return false;
  const int filterCode = op.oscMode[kModeFilter];
  if (filterCode >= 1 && filterCode <= 4) return false;
  if (op.oscMode[kModePhaseSync] != 0 && c.voice->polyMode == 0) return false;
  const bool shaped = source == kSourceShape || source == kSourceMonoShape;
  if (shaped && op.position == kNoiseShape) return false;
  if (source == kSourceSine || source == kSourceShape) {
    if (args.twoGains) return false;
    if (shaped && !sameBits(aL[1], aR[1])) return false;
    if (!sameBits(op.history[0][0], op.history[1][0]) ||
        !sameBits(op.scratch[kStartPhases], op.scratch[kStartPhases + 32]))
      return false;
  }
  return true;
}

// A channel parked over the stretch: its gain below the silence threshold
// at every sample (a zone panned hard to the other side) while the other
// channel sounds at every sample. Its reading restarts at each sample, so
// it reads one frame at one position throughout. With the loop-entered flag
// clear, where that frame lies before the loop (which then runs for ever)
// and before the release point, nothing else of it moves (the flag needs
// both channels in the loop). With the flag set (the loop entered before
// the channel fell silent), each sample's restart lands outside the loop
// and wraps into it by one loop length, the same wrap at every sample:
// only its release anchor moves on by that length per sample. Either way
// the stretch walks the sounding channel alone.
struct ParkedChannel {
  int channel = -1;        // the parked channel, or -1
  double position = 0.0;   // its read position after each sample's restart, step and wrap
  double read = 0.0;       // its reading position (after the wrap)
  double unwrapped = 0.0;  // ... and before it (what keeps the voice alive)
  int64_t frame = 0;
  int64_t anchorStep = 0;  // what each sample's wrap adds to its release anchor
};

// Whether channel x can be parked over the stretch, as far as its state and
// the slot tell (the gains tell the rest).
bool parkable(const OperationContext& c, const Operation& op, const SampleSlot& slot, float increment,
              double modulation, int64_t firstNow, int count, int x, ParkedChannel& k) {
  const int64_t lastNow = firstNow + count - 1;
  if (!std::isfinite(increment)) return false;
  if (c.releaseLimit >= firstNow && c.releaseLimit <= lastNow) return false;
  if (op.fresh && c.triggerTime >= firstNow && c.triggerTime <= lastNow) return false;
  // The restart and the step, as the per-sample player makes them.
  double position = -increment;
  position += increment;
  double read = position + modulation;
  const double unwrapped = read;
  int64_t frame = frameIndex(read);
  int64_t anchorStep = 0;
  if (op.sampleLayout >= kLayoutLooped && slot.loopLength > 0) {
    if (slot.loopCount > 0) return false;
    if (op.runFlag == 0) {
      if (frame >= slot.loopStart || frame >= slot.loopEnd) return false;
    } else if (frame >= slot.loopEnd) {
      read -= slot.loopLength;
      frame -= slot.loopLength;
      position -= slot.loopLength;
      anchorStep = -slot.loopLength;
    } else if (frame < slot.loopStart) {
      // Backward through the loop.
      read += slot.loopLength;
      frame += slot.loopLength;
      position += slot.loopLength;
      anchorStep = slot.loopLength;
    }
  }
  if (op.sampleLayout == kLayoutOneShotRelease && frame > slot.releaseIndex) return false;
  k.channel = x;
  k.position = position;
  k.read = read;
  k.unwrapped = unwrapped;
  k.frame = frame;
  k.anchorStep = anchorStep;
  return true;
}

// The rows of the arguments that move over the stretch, as far as it covers
// them: a pitch argument that moves (a vibrato the modulation wheel opens),
// the same in both channels, its row left in frequencyRow; besides it, only
// the filter's arguments after its type, their rows gathered in filterRows
// (`moving` is left pointing at them, or null where none moves). Returns
// false where the stretch does not cover them.
bool stretchMovingRows(const Operation& op, const StretchArguments& args, bool wave, int count,
                       const OscgMovingArguments*& moving, OscgMovingArguments& filterRows,
                       const float*& frequencyRow) {
  if (moving && moving->count > 0) {
    if (wave) return false;
    // Besides the pitch, only the filter's arguments after its type may
    // move.
    const int envelopeCode = op.oscMode[kModeEnvelope];
    const int filterCode = op.oscMode[kModeFilter];
    const int type =
        args.next + (envelopeCode >= 0 && envelopeCode <= 3 ? kEnvelopeArguments[envelopeCode] : 0);
    filterRows.count = 0;
    for (int j = 0; j < moving->count; ++j) {
      const int at = moving->position[j];
      if (args.frequencyArgument && at == args.frequencyAt) {
        if (moving->left[j] != moving->right[j] &&
            std::memcmp(moving->left[j], moving->right[j], sizeof(float) * count) != 0)
          return false;
        frequencyRow = moving->left[j];
        continue;
      }
      if (at <= type || at >= op.decodedArgumentCount || filterCode < 1 || filterCode > 4) return false;
      filterRows.position[filterRows.count] = at;
      filterRows.left[filterRows.count] = moving->left[j];
      filterRows.right[filterRows.count++] = moving->right[j];
    }
    moving = filterRows.count > 0 ? &filterRows : nullptr;
  } else {
    moving = nullptr;
  }
  return true;
}

// The walk of a recorded slot's stretch from the record's reading state, of
// the sounding channel y: both channels at one position (y 0), or the one
// beside a parked channel. `increments`: each sample's step where the pitch
// moves (null: `increment` throughout).
void startWalk(StretchWalk& w, const OperationContext& c, const Operation& op, float increment,
               const float* increments, float modulationValue, double modulation, int64_t firstNow, int count,
               const StretchGains& g, bool parked, int y) {
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const SampleSlot* const slot = &w.slot;
  w.K = q.zeroCrossings;
  w.quality = &q;
  w.phaseRows = q.phaseRows;
  w.kernelScale = q.kernelScale;
  w.rowCount = static_cast<float>(q.phaseRowCount);
  w.rowMargin = q.phaseRowMargin;
  w.rowLimit = q.phaseRowLimit;
  w.rowStride = q.phaseRowStride;
  const int64_t limit = slot->mainLength;
  const bool rowsUsable = w.phaseRows != nullptr && limit - 2 * w.K > 0;
  w.tapSpan = rowsUsable ? static_cast<uint64_t>(limit - 2 * w.K) : 0;
  w.increment = increment;
  w.increments = increments;
  w.modulationValue = modulationValue;
  w.sr = c.sampleRate;
  w.modulation = modulation;
  w.count = count;
  w.firstNow = firstNow;
  w.triggerTime = c.triggerTime;
  w.releaseTime = c.releaseLimit;
  w.restartFlag = op.fresh != 0;
  w.silence = p.engine.silenceThreshold;
  w.gains = y == 0 ? g.gains : g.right();
  w.looping = slot->loopLength > 0;
  w.loopStart = slot->loopStart;
  w.loopEnd = slot->loopEnd;
  w.loopLength = slot->loopLength;
  w.loopCount = slot->loopCount;
  w.parked = parked;
  w.position = op.readPositions[y];
  w.anchor = op.positions[y];
  w.runFlag = op.runFlag;
  w.layout = op.sampleLayout;
  w.loopCounter = op.loopCounters[y];
}

// The stretch of two channels read apart, w set up as the left one's walk:
// each channel in a walk of its own, the record's reading state left as the
// per-sample player of channels apart leaves it (it keeps no reading
// ahead), then the filter stage. Returns false, having changed nothing of
// the record but what the gains and the step wrote, where the channels
// would read at one position at some sample.
bool apartStretch(Plugin& p, Operation& op, const float* aL, const float* aR, int next, StretchWalk& w,
                  const float* right, const StretchGains& g, float* outLeft, float* outRight,
                  const OscgMovingArguments* moving) {
  // Each channel in a walk of its own, the left one's settings copied.
  StretchWalk wr(static_cast<const WalkSettings&>(w));
  wr.gains = g.right();
  wr.position = op.readPositions[1];
  wr.anchor = op.positions[1];
  wr.loopCounter = op.loopCounters[1];
  int runFlag = op.runFlag;
  int layout = op.sampleLayout;
  if (!freeWalkApart(w, wr, g) && !steadyWalkApart(w, wr, g) && !walkApart(w, wr, w.slot, runFlag, layout))
    return false;
  if (w.keepAlive || wr.keepAlive) p.render.keepAlive = 1;
  op.runFlag = static_cast<uint8_t>(runFlag);
  op.sampleLayout = static_cast<uint8_t>(layout);
  op.readPositions[0] = w.position;
  op.readPositions[1] = wr.position;
  op.positions[0] = w.anchor;
  op.positions[1] = wr.anchor;
  op.loopCounters[0] = w.loopCounter;
  op.loopCounters[1] = wr.loopCounter;
  float sums[kOscgStretchLongest + 1][2];
  stretchFilterStage(p, op, aL, aR, next, w, right, g, ParkedReading{}, sums, outLeft, outRight, moving, &wr);
  return true;
}

// The stretch of both channels read at one position, or of the sounding one
// (y) beside a parked channel, w set up as its walk: walked, the record's
// reading state left as the per-sample player leaves it (with the reading
// ahead, the sample after lastNow's, where no channel is parked), then the
// filter stage.
void sharedStretch(const OperationContext& c, Operation& op, const float* aL, const float* aR, int next,
                   StretchWalk& w, const float* right, const StretchGains& g, const ParkedChannel& parked,
                   int y, int64_t lastNow, float* outLeft, float* outRight,
                   const OscgMovingArguments* moving) {
  Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const SampleSlot* const slot = &w.slot;
  const int64_t limit = slot->mainLength;
  const int count = w.count;
  w.run(g.silent[y] > 0 || (!w.parked && g.anySilent()));
  if (w.keepAlive || (w.parked && parked.unwrapped < 1000.0)) p.render.keepAlive = 1;
  op.runFlag = static_cast<uint8_t>(w.runFlag);
  op.sampleLayout = static_cast<uint8_t>(w.layout);
  ParkedReading parkedReading;
  if (w.parked) {
    // The sounding channel's state, and the parked one's position; the
    // parked channel reads its one frame at each sample, the reading the
    // per-sample player adds to 0.
    const int x = parked.channel;
    op.readPositions[y] = w.position;
    op.positions[y] = w.anchor;
    op.loopCounters[y] = w.loopCounter;
    op.readPositions[x] = parked.position;
    if (parked.anchorStep != 0) {
      int32_t anchor = op.positions[x];
      for (int s = 0; s < count; ++s) anchor = anchorFrame(int64_t{anchor} + parked.anchorStep);
      op.positions[x] = anchor;
    }
    parkedReading.channel = x;
    parkedReading.value = 0.0f;
    parkedReading.value += readKernel(q, x == 0 ? slot->left : right, parked.frame, parked.read, limit);
  } else {
    op.readPositions[0] = op.readPositions[1] = w.position;
    op.positions[0] = op.positions[1] = w.anchor;
    op.loopCounters[0] = op.loopCounters[1] = w.loopCounter;
  }

  float sums[kOscgStretchLongest + 1][2];
  stretchFilterStage(p, op, aL, aR, next, w, right, g, parkedReading, sums, outLeft, outRight, moving);
  // The per-sample player of channels apart keeps no reading ahead.
  if (w.parked) return;
  op.aheadNow = lastNow + 1;
  op.aheadBlock = c.blockStart;
  op.aheadRead = w.aheadRead;
  op.aheadFrame = w.aheadFrame;
  op.aheadData = slot->left;
  op.aheadTable = q.sincTable;
  op.aheadSums[0] = 0.0f;
  op.aheadSums[1] = 0.0f;
  op.aheadSums[0] += sums[count][0];
  op.aheadSums[1] += sums[count][1];
}

// Whether no step of the row is NaN (false at the first one); finite tells
// whether every step is.
bool stepsValid(const float* steps, int count, bool& finite) {
  int s = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
  __m128 nan = _mm_setzero_ps();
  __m128 bounded = _mm_castsi128_ps(_mm_set1_epi32(-1));
  for (; s + 4 <= count; s += 4) {
    const __m128 v = _mm_loadu_ps(steps + s);
    nan = _mm_or_ps(nan, _mm_cmpunord_ps(v, v));
    bounded = _mm_and_ps(bounded, _mm_cmplt_ps(_mm_and_ps(v, magnitude), inf));
  }
  if (_mm_movemask_ps(nan) != 0) return false;
  finite = finite && _mm_movemask_ps(bounded) == 0xF;
#endif
  for (; s < count; ++s) {
    if (std::isnan(steps[s])) return false;
    finite = finite && std::isfinite(steps[s]);
  }
  return true;
}

// The steps of the cents codes from their factors: the step oscgStep gives
// for frequency `base` times each factor, four at a time where the
// instruction set allows (the same operations per element).
void centSteps(const float* factors, float base, float barsPerSecond, float phaseStep, int count,
               float* steps) {
  int s = 0;
#if defined(__SSE2__)
  const __m128 b = _mm_set1_ps(base);
  const __m128 bars = _mm_set1_ps(barsPerSecond);
  const __m128 step = _mm_set1_ps(phaseStep);
  const __m128 sign = _mm_set1_ps(-0.0f);
  for (; s + 4 <= count; s += 4) {
    __m128 hz = _mm_mul_ps(b, _mm_loadu_ps(factors + s));
    // A negative frequency (a period in bars) is rare: the division only
    // where one is.
    const __m128 negative = _mm_cmplt_ps(hz, _mm_setzero_ps());
    if (_mm_movemask_ps(negative) != 0) {
      const __m128 turned = _mm_div_ps(bars, _mm_xor_ps(hz, sign));
      hz = _mm_or_ps(_mm_and_ps(negative, turned), _mm_andnot_ps(negative, hz));
    }
    _mm_storeu_ps(steps + s, _mm_mul_ps(hz, step));
  }
#endif
  for (; s < count; ++s) {
    float hz = base * factors[s];
    if (hz < 0.0f) hz = barsPerSecond / -hz;
    steps[s] = hz * phaseStep;
  }
}

// A moving pitch's step at each of `count` samples into `steps`, its cents
// factor kept sample by sample as the per-sample run keeps it (the last
// one's stays); finite tells whether every step is. False at a NaN step.
bool movingPitchSteps(OperationContext& c, Operation& op, int frequencyCode, const float* frequencyRow,
                      int count, float* steps, bool& finite) {
  MccSpace& mcc = c.plugin->mcc;
  finite = true;
  if (frequencyCode == 4 || frequencyCode == 7) {
    // The cents factors first, then the steps from them. The per-sample run
    // computes a factor at each change of the argument's bits and keeps it
    // with them: the samples up to the first change take the kept factor,
    // every later one the factor of its own argument (the same float a run
    // of equal bits would reuse), and the last sample's pair is kept.
    float factors[kOscgStretchLongest];
    float key;
    float factor;
    std::memcpy(&key, frequencyKey(op), sizeof key);
    std::memcpy(&factor, frequencyFactor(op), sizeof factor);
    int s = 0;
    while (s < count && sameBits(frequencyRow[s], key)) factors[s++] = factor;
    if (s < count) {
      centFactorRow(frequencyRow + s, factors + s, count - s);
      key = frequencyRow[count - 1];
      factor = factors[count - 1];
    }
    keepValue(frequencyKey(op), frequencyFactor(op), key, factor);
    const float base = mcc.currentValue[0][frequencyCode == 4 ? kMccFreq : kMccFreq0];
    centSteps(factors, base, c.barsPerSecond, op.phaseStep, count, steps);
  } else {
    for (int s = 0; s < count; ++s) {
      steps[s] =
          oscgStep(frequencyCode, frequencyRow[s], mcc.currentValue[0], c.barsPerSecond, op.phaseStep,
                   [&](float y) { return keptValue(frequencyKey(op), frequencyFactor(op), y, centFactor); });
      if (std::isnan(steps[s])) return false;
    }
  }
  return stepsValid(steps, count, finite);
}

}  // namespace

bool runOscgStretch(OperationContext& c, Operation& op, const float* aL, const float* aR, int64_t firstNow,
                    int firstIndex, int count, float* outLeft, float* outRight, const float* gainBuiltins,
                    const OscgMovingArguments* moving) {
  StretchArguments args;
  if (!stretchArgumentsCover(op, aL, aR, count, args)) return false;
  const bool wave = op.oscMode[kModeSource] != kSourceSlot;
  if (wave ? !waveStretchCovers(c, op, aL, aR, args) : !slotStretchCovers(c, op, firstNow, count))
    return false;
  // A pitch argument that moves, the same in both channels: its row, taken
  // out of the moving ones.
  const float* frequencyRow = nullptr;
  OscgMovingArguments filterRows;
  if (!stretchMovingRows(op, args, wave, count, moving, filterRows, frequencyRow)) return false;
  Plugin& p = *c.plugin;
  const int64_t lastNow = firstNow + count - 1;
  const int gainCode = args.gainCode;
  const bool gainArgument = args.gainArgument;
  const int gainAt = args.gainAt;
  const int frequencyCode = args.frequencyCode;
  const bool frequencyArgument = args.frequencyArgument;
  const int frequencyAt = args.frequencyAt;
  const int modulationCode = args.modulationCode;
  const int modulationAt = args.modulationAt;
  int next = args.next;

  // ---- the frame: the same values at every sample ----
  const int64_t savedNow = c.now;
  const int savedIndex = c.sampleIndex;
  MccSpace& mcc = p.mcc;
  // The step per sample for the pitch argument x; `keep` keeps the cents
  // factor as the per-sample run does, else it is only looked at.
  auto stepOf = [&](float x, bool keep) {
    return oscgStep(frequencyCode, x, mcc.currentValue[0], c.barsPerSecond, op.phaseStep, [&](float y) {
      return keep ? keptValue(frequencyKey(op), frequencyFactor(op), y, centFactor)
                  : peekKeptValue(frequencyKey(op), frequencyFactor(op), y, centFactor);
    });
  };
  auto incrementOf = [&](bool keep) { return stepOf(frequencyArgument ? aL[frequencyAt] : 0.0f, keep); };
  float modulationValue = op.oscMode[kModeLayerPhase] ? layerPhaseOffset(c) : 0.0f;
  if (modulationCode == 1) modulationValue += aL[modulationAt];
  // A NaN step or modulation meets the NaN a restart or a runaway position
  // leaves: which of two NaNs a sum keeps is the compiler's choice, so such
  // a voice runs per sample, as it always has.
  if (std::isnan(incrementOf(false)) || std::isnan(modulationValue)) return false;
  // Each channel's gain, the right one's computed only when its argument
  // differs (in that order, as the per-sample run computes them). A stretch
  // whose channels would restart their readings apart puts back what the
  // gains and the step wrote and declines.
  const GainState before(op, p.render);
  const bool twoGains = args.twoGains;
  auto gainOf = [&](const float* a) {
    return oscgGain(gainCode, gainArgument ? a[gainAt] : 0.0f, mcc.currentValue[0],
                    [&](float y) { return keptValue(gainKey(op), gainFactor(op), y, decibelFactor); });
  };
  float gain[2];
  gain[0] = gainOf(aL);
  gain[1] = twoGains ? gainOf(aR) : gain[0];
  // The gains of each sample with the voice's GAIN of that sample (the store
  // left as the last sample leaves it).
  float gainRows[2][kOscgStretchLongest];
  const float* const gainRow[2] = {gainRows[0], twoGains ? gainRows[1] : gainRows[0]};
  if (gainBuiltins) {
    float& builtin = mcc.currentValue[0][kMccGain];
    const float kept = builtin;
    for (int s = 0; s < count; ++s) {
      builtin = gainBuiltins[s];
      gainRows[0][s] = gainOf(aL);
      if (twoGains) gainRows[1][s] = gainOf(aR);
    }
    builtin = kept;
  }
  const float increment = incrementOf(true);
  auto decline = [&]() {
    before.restore(op, p.render);
    c.now = savedNow;
    c.sampleIndex = savedIndex;
    return false;
  };
  // A moving pitch's step at each sample. A NaN step runs per sample, as
  // above.
  float incrementRow[kOscgStretchLongest];
  bool finiteSteps = true;
  if (frequencyRow && !movingPitchSteps(c, op, frequencyCode, frequencyRow, count, incrementRow, finiteSteps))
    return decline();
  // A channel whose gain is 0 (a zone panned hard to the other side) is
  // silent where the other one sounds: it is parked if it can be, else the
  // stretch declines before the envelope runs. A channel whose gain is only
  // smaller than the other's (a pan angle that misses the side by a
  // rounding, a pan short of the side) may be silent throughout too, which
  // the envelope tells: it is parked then if it can be, else read apart.
  const SampleSlot* const slot = wave ? nullptr : &p.samples.slots[op.position];
  const double modulation = static_cast<double>(modulationValue) * c.sampleRate;
  ParkedChannel parked;
  if (twoGains && !wave) {
    const float first[2] = {gainBuiltins ? gainRows[0][0] : gain[0], gainBuiltins ? gainRows[1][0] : gain[1]};
    if ((first[0] == 0.0f) != (first[1] == 0.0f)) {
      if (!parkable(c, op, *slot, increment, modulation, firstNow, count, first[0] == 0.0f ? 0 : 1, parked))
        return decline();
    } else if (std::fabs(first[0]) != std::fabs(first[1])) {
      parkable(c, op, *slot, increment, modulation, firstNow, count,
               std::fabs(first[0]) < std::fabs(first[1]) ? 0 : 1, parked);
    }
  }
  // Else both channels read at one position, or apart.
  const bool shared =
      wave || (std::memcmp(&op.readPositions[0], &op.readPositions[1], sizeof(double)) == 0 &&
               op.positions[0] == op.positions[1] && op.loopCounters[0] == op.loopCounters[1]);

  StretchGains g;
  g.twoGains = twoGains;
  stretchGains(c, op, aL, gain, gainBuiltins ? gainRow : nullptr, firstNow, firstIndex, count, next, g);
  if (parked.channel >= 0) {
    const int x = parked.channel;
    // Not parked after all: both channels at one position, or apart.
    if (g.silent[x] != count || g.silent[1 - x] != 0) parked.channel = -1;
  }
  const bool apart = !wave && parked.channel < 0 && (!shared || g.silenceApart);
  if (apart && !std::isfinite(increment)) return decline();
  // A moving pitch walks both channels at one position, or the sounding one
  // beside a parked one (whose restart at each sample lands on the same
  // frame whatever the finite step).
  if (frequencyRow && (apart || (parked.channel >= 0 && !finiteSteps))) return decline();
  if (wave) {
    waveStretch(c, op, aL, increment, modulationValue, g, firstNow, count, outLeft, outRight);
  } else {
    // The sounding channel: both, or the one not parked.
    const int y = parked.channel < 0 ? 0 : 1 - parked.channel;
    const float* right = sampleSlotReady(*slot) >= 2 ? slot->right : slot->left;
    StretchWalk w(*slot);
    startWalk(w, c, op, increment, frequencyRow ? incrementRow : nullptr, modulationValue, modulation,
              firstNow, count, g, parked.channel >= 0, y);
    if (apart) {
      if (!apartStretch(p, op, aL, aR, next, w, right, g, outLeft, outRight, moving)) return decline();
    } else {
      sharedStretch(c, op, aL, aR, next, w, right, g, parked, y, lastNow, outLeft, outRight, moving);
    }
  }
  c.now = savedNow;
  c.sampleIndex = savedIndex;
  return true;
}

}  // namespace sample_osc

bool oscgStretch(OperationContext& c, Operation& op, const float* aL, const float* aR, int64_t firstNow,
                 int firstIndex, int count, float* outLeft, float* outRight, const float* gainBuiltins,
                 const OscgMovingArguments* moving) {
  return sample_osc::runOscgStretch(c, op, aL, aR, firstNow, firstIndex, count, outLeft, outRight,
                                    gainBuiltins, moving);
}

}  // namespace velostrin

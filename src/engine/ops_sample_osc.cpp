/*
 * Implements the OSCG kernel and the table of partial wave shapes. On its first run the kernel
 * fixes the operation record: the filter reach, the kept gain and frequency values, the phase
 * step, the chosen slot or shape number, and the count of arguments the mode codes read. On later
 * runs it does only the checks and hands each sample to runOscgSample. The init block is skipped
 * once initMarker is set, so that state carries over between samples.
 */
#include "engine/ops_sample_osc.h"

#include <cmath>
#include <cstdint>

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/filters.h"
#include "engine/kept_value.h"
#include "engine/operation_context.h"
#include "engine/ops_sample_shared.h"
#include "language/operation.h"
#include "midi/voice.h"
#include "samples/sample_slot.h"

namespace velostrin {

namespace sample_osc {

namespace {

// The noise of the shapes: a 30-bit draw, the first 15-bit draw the low bits.
inline double noiseBits() {
  // The first draw fills the low 15 bits and the second is scaled by 32768 above it.
  const int low = nextRandom();
  const int high = nextRandom();
  return static_cast<double>(low) + 32768.0 * static_cast<double>(high);
}

// Keeps the sign of sin but raises its magnitude to e, so a smaller e flattens the wave toward a
// square. For example, sin = 0.5 with e = 0.3 gives about 0.81.
float powerSine(float phase, float e) {
  const float s = std::sin(phase);
  const float m = std::pow(std::fabs(s), e);
  return s < 0.0f ? -m : m;
}

// The loop does n-1 multiplications, so p = x^n. With n = 9, x = 0.5 gives about 0.498 and x = 1
// gives 0.
float oddPower(float x, int n) {
  float p = x;
  for (int i = 1; i < n; ++i) p *= x;
  return x - p;
}

// How many arguments the operation's codes read, leading ones included.
int argumentsRead(const Operation& op) {
  const int source = op.oscMode[kModeSource];
  int n = kLeadingArguments[source];
  const int gainCode = op.oscMode[kModeGain];
  if (readsArgument(gainCode)) ++n;
  const int frequencyCode = op.oscMode[kModeFrequency];
  if (readsArgument(frequencyCode)) ++n;
  const int modulationCode = op.oscMode[kModeModulation];
  // Codes outside the table ranges add no arguments. For the filter, codes 2 and 4 read four
  // arguments and codes 1 and 3 read three.
  if (modulationCode >= 0 && modulationCode <= 7) n += kModulationArguments[modulationCode];
  const int envelopeCode = op.oscMode[kModeEnvelope];
  if (envelopeCode >= 0 && envelopeCode <= 3) n += kEnvelopeArguments[envelopeCode];
  const int filterCode = op.oscMode[kModeFilter];
  if (filterCode >= 1 && filterCode <= 4) n += (filterCode == 2 || filterCode == 4) ? 4 : 3;
  return n;
}

// OSCG's kernel: at the first run it fixes the source, the step factor and
// the argument layout; then each sample runs.
void oscgKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  Plugin& p = *c.plugin;
  const int source = op.oscMode[kModeSource];
  // An unknown source outputs silence and leaves the record uninitialised.
  if (source < 0 || source > 7) {
    r[0] = r[1] = 0.0f;
    return;
  }
  const float sr = c.sampleRate;

  // First run: fix the source, the step factor and the argument layout.
  if (op.initMarker < 0 && op.gatherFrom == 0) {
    // Setting the marker here keeps this block from running again on later samples.
    op.initMarker = 1;
    const QualityState& q = p.quality;
    const int n = q.filterOversampling > 0 ? q.filterOversampling : 1;
    // With oversampling n = 2, cutoff 0.45 and sr = 48000, this gives (0.02 + 0.45) * 48000 / 2 =
    // 11280.
    op.runValues[0] = (0.01f * static_cast<float>(n) + q.antiAliasCutoff) * sr / static_cast<float>(n);
    if (source != kSourceSine && source != kSourceMonoSine) op.gatherFrom = 1;
    keepValue(gainKey(op), gainFactor(op), 0.0f, decibelFactor(0.0f));
    keepValue(frequencyKey(op), frequencyFactor(op), 0.0f, centFactor(0.0f));
    // The default step is 2π/sr radians per sample for each hertz, which is used by sine and shape
    // sources.
    op.phaseStep = static_cast<float>(kTwoPi / sr);
    // Only a fresh record is zeroed. Otherwise the positions and envelope state carry over.
    if (op.fresh) {
      op.readPositions[0] = op.readPositions[1] = 0.0;
      op.positions[0] = op.positions[1] = 0;
      op.runFlag = 0;
      op.envStage = 0.0;
      op.envLevel = op.envReleaseLevel = 0.0f;
      op.envNextRetrigger = 0;
      op.bufferValues[0] = op.bufferValues[1] = 0.0f;
      op.held[0] = op.held[1] = 0.0f;
    }
    int32_t number = 0;
    if (source == kSourceSlot || source == kSourceLoop || source == kSourceRegionLoop ||
        source == kSourceMonoSlot) {
      number = truncToInt(aL[0]);
      // Numbers of 200 or more are offset by the voice's sampleOffset.
      if (number >= 200) number += c.voice->sampleOffset;
      // A bad or unready slot yields -1, and the check below then outputs silence.
      if (number < 0 || number >= p.samples.count || p.samples.slots == nullptr) {
        number = -1;
      } else {
        const SampleSlot& slot = p.samples.slots[number];
        if (sampleSlotReady(slot) < 1) {
          number = -1;
        } else if (!slot.synthetic) {
          // With centreNote 69, rate equal to sr and a weight of 1, the step is 1/440. Playing 440
          // Hz then reads one source sample per output sample.
          op.phaseStep = static_cast<float>(std::pow(2.0, (69.0 - slot.centreNote) / 12.0) * q.subStepWeight *
                                            slot.rate / (440.0 * sr));
          op.sampleLayout = slot.layout;
          op.loopCounters[0] = op.loopCounters[1] = 1;
        }
      }
    } else if (source == kSourceShape || source == kSourceMonoShape) {
      number = truncToInt(aL[0]);
      // Shape numbers above 5, and negative ones, end with silence through the check below.
      if (number > 5) number = -1;
    }
    op.position = number;
    // The reach of the cutoff coefficients kept (a legato continuation
    // keeps them; a new voice has them zeroed).
    for (int ch = 0; ch < 2; ++ch)
      op.bufferValues[2 + ch] = svfCutoffReach(op.scratch[kFilterCutoffCache + 2 * ch + 1]);
    // 1 + the number of arguments the codes read (0: not known yet).
    op.positions[3] = 1 + argumentsRead(op);
  }
  if (op.position < 0) {
    r[0] = r[1] = 0.0f;
    return;
  }
  runOscgSample(c, op, aL, aR, r);
}

}  // namespace

}  // namespace sample_osc

float partialShapeValue(int shape, float phase) {
  const float x = phase / kPiF;
  switch (shape) {
    case 0:
      return std::sin(phase);
    case 1:
      return phase >= 0.0f ? 1.0f : -1.0f;
    case 2:
      return x;
    case 3:
      if (phase > kPiF / 2.0f) return 2.0f * (kPiF - phase) / kPiF;
      if (phase < -kPiF / 2.0f) return 2.0f * (-kPiF - phase) / kPiF;
      return 2.0f * phase / kPiF;
    case 4:
      return static_cast<float>(sample_osc::noiseBits() * (1.0 / 536870912.0) - 1.0);
    case 5:
      return sample_osc::powerSine(phase, 0.3f);
    case 6:
      return sample_osc::powerSine(phase, 0.1f);
    case 7:
      return sample_osc::powerSine(phase, 0.03f);
    case 8:
      return sample_osc::powerSine(phase, 0.01f);
    case 9:
      return sample_osc::oddPower(x, 9);
    case 10:
      return sample_osc::oddPower(x, 19);
    case 11:
      return sample_osc::oddPower(x, 39);
    case 12:
      return sample_osc::oddPower(x, 59);
    case 99:
      return static_cast<float>(sample_osc::noiseBits() * (1.0 / 1073741824.0));
    default:
      return 0.0f;
  }
}

// Only the OSCG opcode entry is written.
void registerSampleOscillatorKernels(OperationKernel* table) { table[kOpOscg] = sample_osc::oscgKernel; }

}  // namespace velostrin

// Layer modulators: the LFOs, envelopes and controller couples of a voice's
// layer, run once per sample before its operations.
#pragma once

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace velostrin {

class Plugin;
struct OperationContext;
struct LayerRecord;
struct ModulatorBlock;

// The value of LFO shape `shape` at `phase` with shape parameter `parameter`.
// `phase` is in radians within [-pi, pi] (the cycle starts at -pi); the result
// lies in [-1, 1] (shape 3 peaks at 0.25 for parameter 2; it is not scaled).
// Shapes: 0 sine raised to the power `parameter` (sign kept), 1 pulse (+1 for
// the fraction `parameter` of the cycle counted from -pi, then -1), 2 saw or
// triangle (0 or less falling saw, 1 or more rising saw, in between rising
// for the fraction `parameter`, then falling), 3 x - x^p (odd mirror) with
// x = phase / pi, 4 triangle raised to the power `parameter` (sign kept),
// 5 noise (a fresh draw of the calling thread's generator at every call,
// [-1, 1)). Any other shape gives 0.
float lfoShapeValue(int shape, double phase, float parameter);

// An LFO shape with what its parameter decides made once (which branch of the
// shape runs, whether a power is taken, the pulse's edge), for loops that
// evaluate one shape at many phases: lfoFormValue<form> gives what
// lfoShapeValue gives, with the same operations in the same order.
enum class LfoForm : uint8_t {
  kSine,           // shape 0, parameter 1: no power taken
  kSinePower,      // shape 0, any other parameter
  kPulse,          // shape 1
  kFallingSaw,     // shape 2, parameter 0 or less
  kRisingSaw,      // shape 2, parameter 1 or more
  kSawTriangle,    // shape 2 in between (also a NaN parameter)
  kMirrorPower,    // shape 3
  kTriangle,       // shape 4, parameter 1: no power taken
  kTrianglePower,  // shape 4, any other parameter
  kNoise,          // shape 5
  kZero,           // any other shape
};

struct LfoShape {
  LfoForm form;
  float parameter;
  float edge;     // the pulse's edge, (parameter - 0.5) * 2 pi
  float falling;  // the triangle's falling fraction, 1 - parameter
};

LfoShape lfoShapeOf(int shape, float parameter);
// A noise draw as shape 5 makes it.
float lfoNoiseValue();

template <LfoForm kForm>
inline float lfoFormValue(const LfoShape& s, float ph) {
  constexpr float kPi = 3.14159265358979323846f;
  constexpr float kTwoPi = 6.28318530717958647692f;
  const float p = s.parameter;
  if constexpr (kForm == LfoForm::kSine || kForm == LfoForm::kSinePower) {
    const float w = std::sin(ph);
    const float base = std::fabs(w);
    const float magnitude = kForm == LfoForm::kSine ? base : std::pow(base, p);
    return w < 0.0f ? -magnitude : magnitude;
  } else if constexpr (kForm == LfoForm::kPulse) {
    return ph > s.edge ? -1.0f : 1.0f;
  } else if constexpr (kForm == LfoForm::kFallingSaw) {
    return -(ph / kPi);
  } else if constexpr (kForm == LfoForm::kRisingSaw) {
    return ph / kPi;
  } else if constexpr (kForm == LfoForm::kSawTriangle) {
    const float u = ph / kTwoPi + 0.5f;
    if (u < p) return 2.0f * u / p - 1.0f;
    return 1.0f - 2.0f * (u - p) / s.falling;
  } else if constexpr (kForm == LfoForm::kMirrorPower) {
    const float x = ph / kPi;
    if (x >= 0.0f) return x - std::pow(x, p);
    return std::pow(-x, p) + x;
  } else if constexpr (kForm == LfoForm::kTriangle || kForm == LfoForm::kTrianglePower) {
    float folded = ph;
    if (folded < -kPi / 2.0f) folded = -kPi - folded;
    if (folded > kPi / 2.0f) folded = kPi - folded;
    const float w = folded * (2.0f / kPi);
    if constexpr (kForm == LfoForm::kTriangle) return w;
    const float magnitude = std::pow(std::fabs(w), p);
    return w < 0.0f ? -magnitude : magnitude;
  } else if constexpr (kForm == LfoForm::kNoise) {
    return lfoNoiseValue();
  } else {
    return 0.0f;
  }
}

// Calls f(std::integral_constant<LfoForm, form>{}) for the form at hand.
template <typename F>
inline decltype(auto) withLfoForm(LfoForm form, F&& f) {
  switch (form) {
    case LfoForm::kSine:
      return f(std::integral_constant<LfoForm, LfoForm::kSine>{});
    case LfoForm::kSinePower:
      return f(std::integral_constant<LfoForm, LfoForm::kSinePower>{});
    case LfoForm::kPulse:
      return f(std::integral_constant<LfoForm, LfoForm::kPulse>{});
    case LfoForm::kFallingSaw:
      return f(std::integral_constant<LfoForm, LfoForm::kFallingSaw>{});
    case LfoForm::kRisingSaw:
      return f(std::integral_constant<LfoForm, LfoForm::kRisingSaw>{});
    case LfoForm::kSawTriangle:
      return f(std::integral_constant<LfoForm, LfoForm::kSawTriangle>{});
    case LfoForm::kMirrorPower:
      return f(std::integral_constant<LfoForm, LfoForm::kMirrorPower>{});
    case LfoForm::kTriangle:
      return f(std::integral_constant<LfoForm, LfoForm::kTriangle>{});
    case LfoForm::kTrianglePower:
      return f(std::integral_constant<LfoForm, LfoForm::kTrianglePower>{});
    case LfoForm::kNoise:
      return f(std::integral_constant<LfoForm, LfoForm::kNoise>{});
    default:
      return f(std::integral_constant<LfoForm, LfoForm::kZero>{});
  }
}
// The shape that draws noise.
constexpr int kLfoNoiseShape = 5;

// One sample of c.voice's modulators (voices only, not the POST section):
// changes the built-in values FREQ, FREQ0, GAIN, GAIN0 and DEFAULTFC that the
// pitch step published, advances the voice's ModulatorBlocks and raises
// RenderScratch::keepAlive while an envelope stage must not end the note.
void runLayerModulators(OperationContext& c);

// What the modulators of a voice's layer do at every sample, decided from the
// layer record and the voice's blocks (constant while the voice sounds).
enum class ModulatorWork : uint8_t {
  kNone,      // no layer: FREQ and GAIN stay as published, DEFAULTFC untouched
  kConstant,  // no couples, no complex modulation, every block idle: fixed factors
  kRunning,   // LFOs, envelopes, couples or controller references run every sample
};

constexpr int kModulatorControllerSpan = 1024;
// The most controllers a running layer's modulators may read and still take
// the settled form (LayerModulatorPlan::settles).
constexpr int kMaxSettlingReads = 16;

struct LayerModulatorPlan {
  ModulatorWork work;
  // kRunning: the built-in values the modulators read through their
  // controller references (a superset).
  uint32_t builtinReads;
  // kRunning: the controllers 0 .. kModulatorControllerSpan - 1 they may
  // read (a superset, one bit each), whose smoothing states each read steps.
  // No number outside that span has a smoothing state.
  uint64_t controllerReads[kModulatorControllerSpan / 64];
  // kRunning: the blocks (bit 1 << kModFreq ...) with a parameter read from a
  // controller at every sample.
  uint8_t referenceBlocks;
  // kRunning: whether a sample's results follow from the values the
  // modulators read and the smoothing states their reads step alone: no
  // block runs an LFO or an envelope, nothing they read moves at every
  // sample (the noise, TIME, DURATION, OFFVEL, their own DEFAULTFC), and they
  // read at most kMaxSettlingReads controllers of 0 .. kModulatorControllerSpan
  // - 1, listed in settlingReads. While those values hold, a sample that
  // leaves every such smoothing state as it found it is repeated, bit for
  // bit, by the samples after it.
  bool settles;
  int8_t settlingReadCount;
  int16_t settlingReads[kMaxSettlingReads];
  // kConstant: the blocks that apply and their factors.
  bool freqBlock;
  bool gainBlock;
  bool fcBlock;
  float freqFactor;
  float gainFactor;
  float fcFactor;
  float filterBase;
};

LayerModulatorPlan planLayerModulators(const LayerRecord* layer, const ModulatorBlock* blocks);

// Whether a kRunning plan's modulators may read controller m (and so step
// the smoothing state that a scaled read of m steps).
inline bool modulatorsMayRead(const LayerModulatorPlan& plan, int m) {
  return m >= 0 && m < kModulatorControllerSpan && ((plan.controllerReads[m / 64] >> (m % 64)) & 1u) != 0;
}

// For a plan that settles: the first sample of the stretch of `count` samples
// from `firstNow` from which every controller its modulators read on
// `channel` keeps its value to the stretch's end (0 when none changes inside
// it). For a plan that does not settle: count.
int modulatorReadsSettledFrom(const Plugin& p, const LayerModulatorPlan& plan, int channel, int64_t firstNow,
                              int count);

// The smoothing states that a settling plan's reads may step on `channel`
// (one per controller read below 1000), written to states[0 .. the count
// returned - 1].
int modulatorSmoothingStates(Plugin& p, const LayerModulatorPlan& plan, int channel, float** states);

// runLayerModulators with the plan of the voice's layer and blocks.
void runLayerModulators(OperationContext& c, const LayerModulatorPlan& plan);

// FREQ, GAIN and DEFAULTFC after the modulators, from FREQ0 and GAIN0.
struct ModulatedValues {
  float freq;
  float gain;
  float fc;
};

// The filter reference: the modulated frequency, a multiple of it or of the
// unmodulated one, or a fixed cutoff in Hz.
inline float filterReference(float base, float freq, float f0, float fcFactor) {
  if (base >= 10.0f) return base * fcFactor;
  if (base > 0.0f) return base * freq * fcFactor;
  if (base < 0.0f && base > -10.0f) return -base * f0 * fcFactor;
  return freq * fcFactor;
}

// A kConstant plan's values.
inline ModulatedValues constantModulatedValues(const LayerModulatorPlan& plan, float f0, float gain0) {
  float freq = f0;
  float gain = gain0;
  if (plan.freqBlock) freq *= plan.freqFactor;
  if (plan.gainBlock) gain *= plan.gainFactor;
  float fc = filterReference(plan.filterBase, freq, f0, 1.0f);
  if (plan.fcBlock) fc *= plan.fcFactor;
  return {freq, gain, fc};
}

// A kRunning layer's sample: advances c.voice's blocks, sets its phaseOffset
// and raises RenderScratch::keepAlive as runLayerModulators does, reading
// FREQ0 and GAIN0 from the arguments instead of the controller store. `plan`
// is the plan of c.layer and c.voice's blocks.
ModulatedValues runningModulatedValues(OperationContext& c, const LayerModulatorPlan& plan, float f0,
                                       float gain0);

}  // namespace velostrin

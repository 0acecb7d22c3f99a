/*
 * Runs the arithmetic family's opcodes on a stereo pair, writing one result for the left side and
 * one for the right. runArithmeticOperation dispatches on the opcode and returns false, leaving
 * the result untouched, for any other family. Most cases call the header's inline helpers one side
 * at a time. The cases that need the context's clock, tempo or tuning, the operation's stored
 * state, or the thread's random generator have their own functions here.
 */
#include "engine/ops_arith.h"

#include <cmath>

#include "compiler/layer_record.h"
#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/fast_exp2.h"
#include "engine/fast_tanh.h"
#include "engine/operation_context.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// A 30-bit draw of the thread's generator, the first call giving the low bits.
float draw30() {
  // The two draws sit in separate statements so that the first call is always the low part; within
  // one expression their order would be unspecified.
  const int low = nextRandom();
  const int high = nextRandom();
  return static_cast<float>(low + 32768 * high);
}

// C++ % keeps the dividend's sign, so adding 12 and taking % again folds negatives into 0..11: -13
// % 12 is -1, and (-1 + 12) % 12 is 11.
int positiveModulo12(int n) { return ((n % 12) + 12) % 12; }

}  // namespace

// The argument is clamped first, and NaN fails x > -1 and so becomes -1.
float chebyshevShape(float x, int n) {
  if (n <= 0) return 1.0f;
  x = x > -1.0f ? (x < 1.0f ? x : 1.0f) : -1.0f;
  if (n == 1) return x;
  float current;
  // The recurrence is T(k+1) = 2x T(k) - T(k-1). For n = 2 and x = 0 it gives -1, and the
  // even-order shift below turns that into 0.
  if (n <= kChebyshevRecurrenceOrders) {
    float previous = 1.0f;
    current = x;
    for (int k = 1; k < n; ++k) {
      const float next = 2.0f * x * current - previous;
      previous = current;
      current = next;
    }
  } else {
    // Orders no per-sample recurrence could afford: the closed form, whose
    // cost does not grow with the order.
    current = static_cast<float>(std::cos(static_cast<double>(n) * std::acos(static_cast<double>(x))));
  }
  // At 0, T(n) is -1 when n % 4 is 2 and +1 when n % 4 is 0, so these shifts make 0 map to 0 for
  // every even order.
  if (n % 4 == 2) return current + 1.0f;
  if (n % 4 == 0) return current - 1.0f;
  return current;
}

void sampleAndHold(const OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  // The period is a1 in bars times samplesPerBar: a1 = 0.25 with 96000 samples per bar takes a new
  // value every 24000 samples.
  const int64_t sinceTrigger = c.now - c.triggerTime;
  const float periods[2] = {aL[1], aR[1]};
  const float inputs[2] = {aL[0], aR[0]};
  for (int side = 0; side < 2; ++side) {
    // Saturating: a period past the integer range (a huge argument, a bar
    // made near-infinite by a tempo near 0) holds as a long period does
    // instead of wrapping to a negative one that follows the input.
    const int32_t period = saturateToInt(static_cast<double>(periods[side] * c.samplesPerBar));
    // The operation samples at the trigger, on each multiple of a period above 1, or on every
    // sample up to releaseLimit when the period is negative. A period of 0 or 1 samples only at
    // the trigger. Otherwise it outputs the value held in op.runValues.
    const bool sample = c.now == c.triggerTime || (period > 1 && sinceTrigger % period == 0) ||
                        (period < 0 && c.now <= c.releaseLimit);
    if (sample) op.runValues[side] = inputs[side];
    r[side] = op.runValues[side];
  }
}

void roundToTemperament(const OperationContext& c, const float* aL, const float* aR, float stepL, float stepR,
                        float* r) {
  const Plugin& p = *c.plugin;
  float base;
  float track;
  float center;
  // Without a layer, the tuning comes from the plugin's layer defaults.
  if (c.layer) {
    base = c.layer->baseFrequency;
    track = c.layer->keyTrack;
    center = c.layer->keyCenter;
  } else {
    base = p.layers.defaultBaseFrequency;
    track = p.layers.defaultKeyTrack;
    center = p.layers.defaultKeyCenter;
  }
  // The index is clamped to 0..count-1, with count capped at kMaxTemperaments. A count of 0 gives
  // -1, which the second test raises to 0.
  int t = p.temperaments.current;
  const int count = p.temperaments.count < kMaxTemperaments ? p.temperaments.count : kMaxTemperaments;
  if (t >= count) t = count - 1;
  if (t < 0) t = 0;
  const float* cents = p.temperaments.records[t].cents;
  const float in[2] = {aL[0], aR[0]};
  const float step[2] = {stepL, stepR};
  for (int side = 0; side < 2; ++side) {
    // This is the input's note number, rounded to a multiple of step. With base 440, track 1 and
    // center 69, an input of 466.16 gives 12 * log2(1.0595) + 69 = 70.
    const float n =
        std::round((12.0f * std::log2(in[side] / base) / track + center) / step[side]) * step[side];
    // The temperament's deviation is looked up by pitch class and given in cents. The next line
    // multiplies it by 0.01 to turn it into semitones.
    const float deviation = cents[positiveModulo12(truncToInt(n))];
    // Converts back to frequency. Note 70 with no deviation gives 440 * 2^(1/12), which is 466.16.
    r[side] = base * exp2Single((deviation * 0.01f + n - center) * track / 12.0f);
  }
}

// draw30 is below 2^30, so times 2^-29 it lies in [0, 2), and minus 1 in [-1, 1). That is then
// scaled by a0, with each side taking its own draw.
void randomUniform(const float* aL, const float* aR, float* r) {
  const float left = draw30();
  r[0] = aL[0] * (left * 0x1p-29f - 1.0f);
  const float right = draw30();
  r[1] = aR[0] * (right * 0x1p-29f - 1.0f);
}

// The Box-Muller method: one pair of uniform draws gives two independent normal values, the cosine
// for the left side and the sine for the right.
void randomGaussian(const float* aL, const float* aR, float* r) {
  const float u1 = draw30();
  const float u2 = draw30();
  const float magnitude = std::sqrt(-2.0f * std::log(u1 * 0x1p-30f));
  const float phase = u2 * 0x1p-30f * kTwoPiF;
  r[0] = std::cos(phase) * (aL[0] * magnitude);
  r[1] = std::sin(phase) * (aR[0] * magnitude);
}

void sincOperation(const OperationContext& c, const float* aL, const float* aR, float* r) {
  // Counts samples since the trigger plus one, so the first sample's argument is not 0 and avoids
  // 0/0.
  const float tau = static_cast<float>(c.now - c.triggerTime + 1) * c.twoPiOverSampleRate;
  const float xl = tau * aL[0];
  const float xr = tau * aR[0];
  r[0] = std::sin(xl) / xl;
  r[1] = std::sin(xr) / xr;
}

void quantizeOperation(const float* aL, const float* aR, float* r) {
  // Beyond +-300 bits every float rounds to itself or to 0 and the steps are
  // 0 and infinity either way; the bound keeps -n defined for any argument
  // (NaN and out-of-range bits truncate to INT32_MIN).
  int n = truncToInt(static_cast<double>(aL[1] + 0.5f));
  n = n < -300 ? -300 : (n > 300 ? 300 : n);
  const float up = std::ldexp(1.0f, n);
  const float down = std::ldexp(1.0f, -n);
  // With n = 3 the step is 1/8, so 0.3 becomes round(2.4) / 8 = 0.25.
  r[0] = std::round(aL[0] * up) * down;
  r[1] = std::round(aR[0] * up) * down;
}

bool runArithmeticOperation(int opcode, const OperationContext& c, Operation& op, const float* aL,
                            const float* aR, float* r) {
  switch (opcode) {
    case kOpAbs:
      r[0] = std::fabs(aL[0]);
      r[1] = std::fabs(aR[0]);
      return true;
    case kOpSat:
      r[0] = saturate01(aL[0]);
      r[1] = saturate01(aR[0]);
      return true;
    case kOpSigm:
      r[0] = sigmoid(aL[0], aL[1]);
      r[1] = sigmoid(aR[0], aR[1]);
      return true;
    case kOpSigmdw:
      r[0] = sigmoidDryWet(aL[0], aL[1], aL[2]);
      r[1] = sigmoidDryWet(aR[0], aR[1], aR[2]);
      return true;
    case kOpLog:
      r[0] = std::log(aL[0]);
      r[1] = std::log(aR[0]);
      return true;
    case kOpExp:
      r[0] = expSingle(aL[0]);
      r[1] = expSingle(aR[0]);
      return true;
    case kOpLin2db:
      r[0] = 20.0f * std::log10(aL[0]);
      r[1] = 20.0f * std::log10(aR[0]);
      return true;
    case kOpDb2lin:
      r[0] = pow10Single(aL[0] * 0.05f);
      // When the right input matches the left bit for bit, the left result is reused instead of
      // raising a second power.
      r[1] = sameBits(aR[0], aL[0]) ? r[0] : pow10Single(aR[0] * 0.05f);
      return true;
    case kOpShold:
      sampleAndHold(c, op, aL, aR, r);
      return true;
    case kOpSemi:
      // SEMI's a1 is in semitones, and dividing by 12 gives the exponent in octaves.
      powerOfTwoPair(aL[1] / 12.0f, aR[1] / 12.0f, aL[0], aR[0], r);
      return true;
    case kOpCents:
      centsPair(aL, aR, r);
      return true;
    case kOpQuantize:
      quantizeOperation(aL, aR, r);
      return true;
    case kOpSat2:
      r[0] = saturate11(aL[0]);
      r[1] = saturate11(aR[0]);
      return true;
    case kOpQuantize2: {
      // Unlike QUANTIZE, the exponent is not rounded to a whole number of bits, and the result is
      // divided by ql rather than multiplied by its inverse.
      const float ql = exp2Single(aL[1]);
      const float qr = exp2Single(aR[1]);
      r[0] = std::round(aL[0] * ql) / ql;
      r[1] = std::round(aR[0] * qr) / qr;
      return true;
    }
    case kOpMono:
      r[0] = r[1] = 0.5f * aL[0] + 0.5f * aR[0];
      return true;
    case kOpLeft:
      r[0] = r[1] = aL[0];
      return true;
    case kOpRight:
      r[0] = r[1] = aR[0];
      return true;
    // The left result is the mid of argument 0 and the right result is the mid of argument 1.
    case kOpJoin:
      r[0] = (aL[0] + aR[0]) * 0.5f;
      r[1] = (aL[1] + aR[1]) * 0.5f;
      return true;
    case kOpWide: {
      // The width is taken from the left side. w = 1 returns L and R unchanged, w = 0 gives the
      // mid on both sides, and values above 1 widen the stereo image.
      const float w = aL[1];
      const float side = aL[0] - aR[0];
      r[0] = w * side * 0.5f + (aR[0] + aL[0]) * 0.5f;
      r[1] = (aR[0] + aL[0] - w * side) * 0.5f;
      return true;
    }
    case kOpGains:
      // Both gains come from the left side's arguments 1 and 2.
      r[0] = aL[1] * aL[0];
      r[1] = aL[2] * aR[0];
      return true;
    case kOpSin:
      sinPair(aL[0], aR[0], &r[0], &r[1]);
      return true;
    case kOpCos:
      r[0] = std::cos(aL[0]);
      r[1] = std::cos(aR[0]);
      return true;
    case kOpRnd:
      randomUniform(aL, aR, r);
      return true;
    case kOpRndn:
      randomGaussian(aL, aR, r);
      return true;
    case kOpTanh:
      r[0] = tanhFloat(aL[0]);
      r[1] = tanhFloat(aR[0]);
      return true;
    case kOpSign:
      r[0] = std::copysign(1.0f, aL[0]);
      r[1] = std::copysign(1.0f, aR[0]);
      return true;
    case kOpCopysign:
      r[0] = std::copysign(aL[0], aL[1]);
      r[1] = std::copysign(aR[0], aR[1]);
      return true;
    case kOpSinc:
      sincOperation(c, aL, aR, r);
      return true;
    case kOpLowbyte:
      // The byte helpers read only the left side and write the same value to both results.
      r[0] = r[1] = lowByte(aL[0]);
      return true;
    case kOpPowabs:
      r[0] = powAbs(aL[0], aL[1]);
      r[1] = powAbs(aR[0], aR[1]);
      return true;
    case kOpHibyte:
      r[0] = r[1] = highByte(aL[0]);
      return true;
    case kOpRound:
      r[0] = std::round(aL[0]);
      r[1] = std::round(aR[0]);
      return true;
    case kOpFloor:
      r[0] = floorKeep(aL[0]);
      r[1] = floorKeep(aR[0]);
      return true;
    case kOpCeil:
      r[0] = ceilKeep(aL[0]);
      r[1] = ceilKeep(aR[0]);
      return true;
    case kOpRoundf:
      roundToTemperament(c, aL, aR, 1.0f, 1.0f, r);
      return true;
    case kOpRoundf2:
      roundToTemperament(c, aL, aR, aL[1], aR[1], r);
      return true;
    case kOpFrac:
      r[0] = fractionalPart(aL[0]);
      r[1] = fractionalPart(aR[0]);
      return true;
    case kOpTan:
      r[0] = std::tan(aL[0]);
      r[1] = std::tan(aR[0]);
      return true;
    case kOpAsin:
      r[0] = std::asin(aL[0]);
      r[1] = std::asin(aR[0]);
      return true;
    case kOpAcos:
      r[0] = std::acos(aL[0]);
      r[1] = std::acos(aR[0]);
      return true;
    case kOpAtan:
      r[0] = std::atan(aL[0]);
      r[1] = std::atan(aR[0]);
      return true;
    case kOpAtanh:
      r[0] = std::atanh(aL[0]);
      r[1] = std::atanh(aR[0]);
      return true;
    case kOpSinh:
      r[0] = std::sinh(aL[0]);
      r[1] = std::sinh(aR[0]);
      return true;
    case kOpAsinh:
      r[0] = std::asinh(aL[0]);
      r[1] = std::asinh(aR[0]);
      return true;
    case kOpCosh:
      r[0] = std::cosh(aL[0]);
      r[1] = std::cosh(aR[0]);
      return true;
    case kOpAcosh:
      r[0] = std::acosh(aL[0]);
      r[1] = std::acosh(aR[0]);
      return true;
    case kOpCheby: {
      const float ml = aL[2];
      const float mr = aR[2];
      // The order is a1 truncated. The mix a2 blends the shaped value with the dry input: 1 is
      // fully shaped and 0 is dry.
      r[0] = chebyshevShape(aL[0], truncToInt(static_cast<double>(aL[1]))) * ml + (1.0f - ml) * aL[0];
      r[1] = chebyshevShape(aR[0], truncToInt(static_cast<double>(aR[1]))) * mr + (1.0f - mr) * aR[0];
      return true;
    }
    case kOpPan:
      panOperation(op, aL, aR, r);
      return true;
    default:
      return false;
  }
}

}  // namespace velostrin

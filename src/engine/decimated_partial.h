// One output sample of an oscillator partial that runs d sub-samples per
// output sample and weighs them with the decimation FIR, in closed form
// wherever the weighted sum has one.
//
// The sub-sample loop adds the sub-step to the partial's phase accumulator
// d times, wraps each sub-sample's phase (offset + accumulator) + start into
// [-pi, pi] and sums w_t f(phase_t). Two facts let one evaluation replace
// the d of them without moving the result beyond rounding:
//  - While the accumulator and every sum of the d additions stay in one
//    binade (one sign and float exponent, so one spacing s between floats),
//    each addition adds the sub-step rounded to a multiple of s, the same
//    multiple q every time (unless the sub-step lies exactly half-way, when
//    the rounding alternates). The d additions then come to one addition of
//    d q, bit for bit, and the phases form the progression phase_0 + t q
//    (t = 0 .. d-1; no sub-sample wraps when the first and the last phase lie
//    in range, the phases being monotonic in the accumulator).
//  - Over such a progression, sum_t w_t sin(phase_0 + t q) is
//    A(q) sin(phase_0 + C q), with C the weights' centre and
//    A(q) = sum_t w_t cos(q (t - C)) (the weights are symmetric about C), and
//    a shape that is linear between the first and the last phase gives
//    (sum_t w_t) f(phase_0 + C q).
// Where the additions cross from one binade to the next, they run one by one
// (the accumulator keeps every bit), and the closed form still applies:
// the phases are then the progression within rounding, and a sine's sum
// does not mind a wrap. A partial at LFO rate, or a sine partial below half
// the rate, thus costs one shape evaluation per sample whatever the number
// of taps (and d additions where it crosses a binade); a corner of a shape or a wrap inside the sample, a
// partial above half the rate or a noise or power shape takes the sub-sample loop.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/interpolation_kernel.h"
#include "engine/modulators.h"
#include "engine/phase_wrap.h"

namespace velostrin {

// The d sub-samples of one output sample, found to need no wrap and to add
// one rounded sub-step each.
struct SubSampleRun {
  float first;        // phase of the first sub-sample
  float last;         // phase of the last one
  float centre;       // phase at the weights' centre
  float span;         // d q: the phase the sample moves on by
  float accumulator;  // the accumulator after the d additions
  bool wrapped;       // whether a sub-sample's phase wrapped
};

// The step rounded to a multiple of the spacing of the binade with biased
// exponent `exponent` (24 .. 254), as an addition to a value of that binade
// rounds it when the sum stays in the binade; false where the rounding
// alternates (half-way), the step is too wide or not finite.
inline bool roundToSpacing(uint32_t exponent, float step, float& q) {
  const float spacing = std::bit_cast<float>((exponent - 23u) << 23);
  // The step in spacings (exact: a power of two), rounded to the nearest
  // whole number by the float addition at a magnitude where the spacing is 1.
  const float units = step * std::bit_cast<float>((277u - exponent) << 23);
  if (!(std::fabs(units) < 4194304.0f)) return false;  // 2^22
  constexpr float kRoundingShift = 12582912.0f;        // 1.5 * 2^23
  const float whole = (units + kRoundingShift) - kRoundingShift;
  if (!(std::fabs(units - whole) < 0.5f)) return false;
  q = whole * spacing;
  return true;
}

// The sub-step rounded to the spacing of one binade, kept while the
// accumulator stays in it (a loop over samples at one step computes it
// once per binade).
struct RoundedSubStep {
  uint32_t binade = 0xffffffffu;  // sign and exponent bits; none matches at first
  bool usable = false;            // false: half-way, non-finite, or no spacing
  float q = 0.0f;                 // the sub-step each addition adds
  float span = 0.0f;              // d q
};

// Finds the run of the d (2 or more) additions of `step` to `accumulator`,
// the sub-sample phases being (offset + accumulator) + start. False when the
// additions cannot be made at once or a phase would wrap: the sub-sample
// loop then runs. `rounded` is the caller's, for one step.
inline bool findSubSampleRun(const InterpolationKernel& k, float accumulator, float step, float offset,
                             float start, RoundedSubStep& rounded, SubSampleRun& run) {
  constexpr float kPi = 3.14159265358979323846f;
  constexpr uint32_t kSignAndExponent = 0xff800000u;
  const uint32_t bits = std::bit_cast<uint32_t>(accumulator);
  const uint32_t binade = bits & kSignAndExponent;
  if (binade != rounded.binade) {
    rounded.binade = binade;
    const uint32_t exponent = binade >> 23 & 0xffu;
    // Zero, subnormal, tiny (spacing below the normal range), infinite or NaN.
    rounded.usable = exponent > 23u && exponent < 0xffu && roundToSpacing(exponent, step, rounded.q);
    rounded.span = rounded.q * static_cast<float>(k.firTaps);
  }
  // d q, exact while the sum stays in it (then d q is a
  // multiple of the spacing below 2^24 of them). Ending on the binade's
  // lowest magnitude, the last exact sum may have lain just below it, where
  // the spacing is finer.
  const float end = accumulator + rounded.span;
  const uint32_t endBits = std::bit_cast<uint32_t>(end);
  if (!rounded.usable || (endBits & kSignAndExponent) != binade ||
      ((endBits & 0x007fffffu) == 0u && rounded.q != 0.0f))
    return false;
  const float q = rounded.q;
  const float first = (offset + (accumulator + step)) + start;
  const float last = (offset + end) + start;
  if (!(first >= -kPi && first <= kPi && last >= -kPi && last <= kPi)) return false;
  run.first = first;
  run.last = last;
  run.centre = first + k.decimationCentre * q;
  run.span = q * static_cast<float>(k.firTaps);
  run.accumulator = end;
  run.wrapped = false;
  return true;
}

// The d sub-sample phases one by one, as the sub-sample loop makes them:
// each addition rounded, each phase wrapped with the accumulator moved
// along; the phases go to phases[0 .. d-1] and the run's fields (the
// progression's step taken as `step`) to `run`.
inline void stepSubSamples(const InterpolationKernel& k, float& accumulator, float step, float offset,
                           float start, float* phases, SubSampleRun& run) {
  constexpr float kPi = 3.14159265358979323846f;
  const int d = k.firTaps;
  bool wrapped = false;
  float first = 0.0f;
  float last = 0.0f;
  for (int t = 0; t < d; ++t) {
    accumulator += step;
    float phi = (offset + accumulator) + start;
    // An in-range phase leaves the accumulator as it is (and finite).
    if (!(phi >= -kPi && phi <= kPi)) {
      float removed;
      phi = wrapPhasePi(phi, removed);
      accumulator -= removed;
      if (!std::isfinite(accumulator)) accumulator = 0.0f;
      wrapped = true;
    }
    phases[t] = phi;
    if (t == 0) first = phi;
    last = phi;
  }
  run.first = first;
  run.last = last;
  run.centre = first + k.decimationCentre * step;
  run.span = step * static_cast<float>(d);
  run.accumulator = accumulator;
  run.wrapped = wrapped;
}

// The weighted sum of a sine over the run; false above half the rate, where
// the weights' cosine series is not used.
inline bool sineOverRun(const InterpolationKernel& k, const SubSampleRun& run, float& value) {
  constexpr float kPi = 3.14159265358979323846f;
  if (!(std::fabs(run.span) <= kPi)) return false;
  const float y = run.span * run.span;
  const float* c = k.decimationCosine;
  // Up to a span of 1 the terms from the sixth on stay below 1e-10.
  const float a =
      y <= 1.0f
          ? c[0] + y * (c[1] + y * (c[2] + y * (c[3] + y * c[4])))
          : c[0] + y * (c[1] + y * (c[2] + y * (c[3] + y * (c[4] + y * (c[5] + y * (c[6] + y * c[7]))))));
  value = a * std::sin(run.centre);
  return true;
}

// Whether the run stays on one side of a corner at `at`.
inline bool oneSide(const SubSampleRun& run, float at) { return (run.first > at) == (run.last > at); }

// The weighted sum of an LFO shape over the run (see lfoFormValue); false
// where the run holds a corner of the shape or the shape has no closed form.
template <LfoForm kForm>
inline bool lfoFormOverRun(const InterpolationKernel& k, const LfoShape& s, const SubSampleRun& run,
                           float& value) {
  constexpr float kPi = 3.14159265358979323846f;
  constexpr float kTwoPi = 6.28318530717958647692f;
  if constexpr (kForm == LfoForm::kSine) {
    return sineOverRun(k, run, value);
  } else if constexpr (kForm == LfoForm::kZero) {
    value = k.decimationSum * lfoFormValue<kForm>(s, run.centre);
    return true;
  } else if (run.wrapped) {
    return false;
  } else if constexpr (kForm == LfoForm::kFallingSaw || kForm == LfoForm::kRisingSaw) {
    value = k.decimationSum * lfoFormValue<kForm>(s, run.centre);
    return true;
  } else if constexpr (kForm == LfoForm::kPulse) {
    if (!oneSide(run, s.edge)) return false;
    value = k.decimationSum * lfoFormValue<kForm>(s, run.centre);
    return true;
  } else if constexpr (kForm == LfoForm::kSawTriangle) {
    const float p = s.parameter;
    if ((run.first / kTwoPi + 0.5f < p) != (run.last / kTwoPi + 0.5f < p)) return false;
    value = k.decimationSum * lfoFormValue<kForm>(s, run.centre);
    return true;
  } else if constexpr (kForm == LfoForm::kTriangle) {
    if (!oneSide(run, kPi / 2.0f) || !oneSide(run, -kPi / 2.0f)) return false;
    value = k.decimationSum * lfoFormValue<kForm>(s, run.centre);
    return true;
  } else {
    // Powers (curved everywhere) and noise (a draw per sub-sample).
    return false;
  }
}

inline bool lfoShapeOverRun(const InterpolationKernel& k, const LfoShape& s, const SubSampleRun& run,
                            float& value) {
  return withLfoForm(s.form,
                     [&](auto form) { return lfoFormOverRun<decltype(form)::value>(k, s, run, value); });
}

// The weighted sum of a partial shape over the run (see partialShapeValue);
// false where the run holds a corner or the shape has no closed form.
inline bool partialShapeOverRun(const InterpolationKernel& k, int shape, const SubSampleRun& run,
                                float& value) {
  constexpr float kPi = 3.14159265358979323846f;
  if (shape == 0) return sineOverRun(k, run, value);
  if (run.wrapped && shape >= 1 && shape <= 3) return false;
  switch (shape) {
    case 1:
      // +1 from 0 on: the corner lies between -0 and 0.
      if ((run.first >= 0.0f) != (run.last >= 0.0f)) return false;
      value = k.decimationSum * (run.centre >= 0.0f ? 1.0f : -1.0f);
      return true;
    case 2:
      value = k.decimationSum * (run.centre / kPi);
      return true;
    case 3: {
      if (!oneSide(run, kPi / 2.0f) || (run.first < -kPi / 2.0f) != (run.last < -kPi / 2.0f)) return false;
      const float phase = run.centre;
      float w;
      if (phase > kPi / 2.0f)
        w = 2.0f * (kPi - phase) / kPi;
      else if (phase < -kPi / 2.0f)
        w = 2.0f * (-kPi - phase) / kPi;
      else
        w = 2.0f * phase / kPi;
      value = k.decimationSum * w;
      return true;
    }
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 99:
      return false;
    default:
      value = 0.0f;
      return true;
  }
}

// One output sample of a partial of amplitude `amplitude` over the d (2 or
// more) sub-samples: `closed(run, value)` gives the weighted sum over a run
// where it has a closed form, `shapeValue(phase)` a sub-sample's value
// otherwise (called in sub-sample order: noise draws stay in order). Moves
// the accumulator as the sub-sample loop does. `rounded` is the caller's,
// for one step.
template <typename Closed, typename ShapeValue>
inline float decimatedPartialSample(const InterpolationKernel& k, float& accumulator, float step,
                                    float offset, float start, float amplitude, RoundedSubStep& rounded,
                                    Closed&& closed, ShapeValue&& shapeValue) {
  SubSampleRun run;
  float value = 0.0f;
  if (findSubSampleRun(k, accumulator, step, offset, start, rounded, run) && closed(run, value)) {
    accumulator = run.accumulator;
    return amplitude * value;
  }
  float phases[kMaxFirTaps];
  stepSubSamples(k, accumulator, step, offset, start, phases, run);
  if (closed(run, value)) return amplitude * value;
  float sum = 0.0f;
  for (int t = 0; t < k.firTaps; ++t) sum += amplitude * shapeValue(phases[t]) * k.decimationFir[t];
  return sum;
}

}  // namespace velostrin

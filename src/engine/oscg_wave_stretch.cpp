#include "engine/oscg_wave_stretch.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/decimated_partial.h"
#include "engine/modulators.h"
#include "engine/ops_sample_osc.h"

namespace velostrin::sample_osc {

void waveStretch(const OperationContext& c, Operation& op, const float* aL, float increment, float modulation,
                 const StretchGains& g, int64_t firstNow, int count, float* outLeft, float* outRight) {
  const Plugin& p = *c.plugin;
  const QualityState& q = p.quality;
  const int source = op.oscMode[kModeSource];
  const bool shaped = source == kSourceShape || source == kSourceMonoShape;
  const int shape = op.position;
  const float parameter = shaped ? aL[1] : 0.0f;
  const int taps = q.firTaps > 0 ? q.firTaps : 1;
  const float tapStep = q.firStepWeight;
  const float silence = p.engine.silenceThreshold;
  const bool restartFlag = op.fresh != 0;
  // One partial of ratio 1 and amplitude 1.
  const float ratio = 1.0f;
  const float amplitude = 1.0f;
  const float partialIncrement = increment * ratio;
  float accumulator = op.history[0][0];
  float start = op.scratch[kStartPhases];
  // The shape's branch and power decided once for the stretch; a sine
  // source is the plain sine.
  const LfoShape form = lfoShapeOf(shape, parameter);
  // The loop works on local copies (kept in registers: the output rows
  // cannot alias them) and puts the phase state back at its end.
  auto run = [&](auto kind, auto shapedTag) {
    constexpr LfoForm kForm = decltype(kind)::value;
    constexpr bool kShaped = decltype(shapedTag)::value;
    const LfoShape shapeForm = form;
    const float* const gains = g.gains;
    const float* const fir = q.decimationFir;
    const int64_t triggerTime = c.triggerTime;
    const float step = partialIncrement * tapStep;
    const float offset = modulation;
    float phase = accumulator;
    float startPhase = start;
    if (taps == 1) {
      // One sub-sample: the phases first (a chain of additions), then the
      // shape of each, independent of one another.
      float phis[kOscgStretchLongest];
      // Without a restart or a silent gain in the stretch, the chain is the
      // step and the wrap alone. A phase that lands in range leaves the
      // accumulator as it is (wrapPhase takes off 0) and finite (a phase
      // made from an infinite or NaN accumulator is never in range), so
      // only one out of range goes through the wrap.
      const bool quiet = g.silent[0] == 0 && (triggerTime < firstNow || triggerTime > firstNow + count - 1);
      for (int s = 0; s < count && quiet; ++s) {
        phase += step;
        const float phi = offset + phase + startPhase;
        phis[s] = phi >= -kWrapPi && phi <= kWrapPi ? phi : wrapPhase(phi, phase);
      }
      for (int s = 0; s < count && !quiet; ++s) {
        const int64_t now = firstNow + s;
        const bool silent = std::fabs(gains[s]) < silence;
        if (now == triggerTime || silent) {
          startPhase = 0.0f;
          if ((now == triggerTime && restartFlag) || silent) phase = -partialIncrement;
        }
        phase += step;
        phis[s] = wrapPhase(offset + phase + startPhase, phase);
      }
      const float weight = fir[0];
      int s = 0;
#if defined(__SSE2__)
      if constexpr (kShaped && kForm == LfoForm::kSawTriangle) {
        // The imported layers' vibrato, four samples side by side: both
        // branches computed lane by lane, each lane keeping its own.
        const __m128 twoPi = _mm_set1_ps(6.28318530717958647692f);
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 one = _mm_set1_ps(1.0f);
        const __m128 two = _mm_set1_ps(2.0f);
        const __m128 p = _mm_set1_ps(shapeForm.parameter);
        const __m128 falling = _mm_set1_ps(shapeForm.falling);
        const __m128 scale = _mm_set1_ps(amplitude);
        const __m128 w = _mm_set1_ps(weight);
        const __m128 zero = _mm_setzero_ps();
        for (; s + 4 <= count; s += 4) {
          const __m128 u = _mm_add_ps(_mm_div_ps(_mm_loadu_ps(phis + s), twoPi), half);
          const __m128 rising = _mm_sub_ps(_mm_div_ps(_mm_mul_ps(two, u), p), one);
          const __m128 fallingValue = _mm_sub_ps(one, _mm_div_ps(_mm_mul_ps(two, _mm_sub_ps(u, p)), falling));
          const __m128 below = _mm_cmplt_ps(u, p);
          const __m128 value = _mm_or_ps(_mm_and_ps(below, rising), _mm_andnot_ps(below, fallingValue));
          const __m128 sum = _mm_add_ps(zero, _mm_mul_ps(_mm_mul_ps(scale, value), w));
          const __m128 total = _mm_add_ps(zero, sum);
          const __m128 out = _mm_mul_ps(total, _mm_loadu_ps(gains + s));
          _mm_storeu_ps(outLeft + s, out);
          _mm_storeu_ps(outRight + s, out);
        }
      }
#endif
      for (; s < count; ++s) {
        float value;
        if constexpr (kShaped)
          value = lfoFormValue<kForm>(shapeForm, phis[s]);
        else
          value = std::sin(phis[s]);
        float sum = 0.0f;
        sum += amplitude * value * weight;
        float total = 0.0f;
        total += sum;
        const float out = total * gains[s];
        outLeft[s] = out;
        outRight[s] = out;
      }
      accumulator = phase;
      start = startPhase;
      return;
    }
    RoundedSubStep rounded;
    for (int s = 0; s < count; ++s) {
      const int64_t now = firstNow + s;
      const bool silent = std::fabs(gains[s]) < silence;
      if (now == triggerTime || silent) {
        startPhase = 0.0f;
        if ((now == triggerTime && restartFlag) || silent) phase = -partialIncrement;
      }
      float sum = 0.0f;
      // The sub-samples, in closed form where they have one, as the
      // per-sample kernel computes them.
      if constexpr (kShaped)
        sum = decimatedPartialSample(
            q, phase, step, offset, startPhase, amplitude, rounded,
            [&](const SubSampleRun& r, float& v) { return lfoFormOverRun<kForm>(q, shapeForm, r, v); },
            [&](float phi) { return lfoFormValue<kForm>(shapeForm, phi); });
      else
        sum = decimatedPartialSample(
            q, phase, step, offset, startPhase, amplitude, rounded,
            [&](const SubSampleRun& r, float& v) { return sineOverRun(q, r, v); },
            [](float phi) { return std::sin(phi); });
      float total = 0.0f;
      total += sum;
      const float out = total * gains[s];
      outLeft[s] = out;
      outRight[s] = out;
    }
    accumulator = phase;
    start = startPhase;
  };
  if (shaped)
    withLfoForm(form.form, [&](auto kind) { run(kind, std::true_type{}); });
  else
    run(std::integral_constant<LfoForm, LfoForm::kZero>{}, std::false_type{});
  op.history[0][0] = accumulator;
  op.scratch[kStartPhases] = start;
  if (source == kSourceSine || source == kSourceShape) {
    op.history[1][0] = accumulator;
    op.scratch[kStartPhases + 32] = start;
  }
}

}  // namespace velostrin::sample_osc

#include "engine/oscg_wave_stretch.h"

#include <bit>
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

namespace {

#if defined(__SSE2__)
// lfoFormValue<kForm> at four phases side by side, with its operations in
// its order lane by lane: each branch computed, each lane keeping its own
// (a NaN lane takes the branch the scalar comparisons give it).
template <LfoForm kForm>
inline __m128 lfoFormValues(const LfoShape& shape, __m128 ph) {
  constexpr float kPi = 3.14159265358979323846f;
  constexpr float kTwoPi = 6.28318530717958647692f;
  if constexpr (kForm == LfoForm::kSawTriangle) {
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 p = _mm_set1_ps(shape.parameter);
    const __m128 u = _mm_add_ps(_mm_div_ps(ph, _mm_set1_ps(kTwoPi)), _mm_set1_ps(0.5f));
    const __m128 rising = _mm_sub_ps(_mm_div_ps(_mm_mul_ps(two, u), p), one);
    const __m128 falling =
        _mm_sub_ps(one, _mm_div_ps(_mm_mul_ps(two, _mm_sub_ps(u, p)), _mm_set1_ps(shape.falling)));
    const __m128 below = _mm_cmplt_ps(u, p);
    return _mm_or_ps(_mm_and_ps(below, rising), _mm_andnot_ps(below, falling));
  } else {
    static_assert(kForm == LfoForm::kTriangle);
    // The fold below -pi/2, then the one above pi/2 of what it left.
    const __m128 pi = _mm_set1_ps(kPi);
    const __m128 low = _mm_cmplt_ps(ph, _mm_set1_ps(-kPi / 2.0f));
    __m128 folded = _mm_or_ps(_mm_and_ps(low, _mm_sub_ps(_mm_set1_ps(-kPi), ph)), _mm_andnot_ps(low, ph));
    const __m128 high = _mm_cmpgt_ps(folded, _mm_set1_ps(kPi / 2.0f));
    folded = _mm_or_ps(_mm_and_ps(high, _mm_sub_ps(pi, folded)), _mm_andnot_ps(high, folded));
    return _mm_mul_ps(folded, _mm_set1_ps(2.0f / kPi));
  }
}

template <LfoForm kForm>
constexpr bool kFourWideForm = kForm == LfoForm::kSawTriangle || kForm == LfoForm::kTriangle;

// The one-sub-sample rows of a shape with a four-wide form from their
// phases: the samples from 0 in fours, as the per-sample kernel weighs and
// scales them. Returns the samples written.
template <LfoForm kForm>
int oneTapShapeRows(const LfoShape& shape, const float* phis, const float* gains, float weight,
                    float amplitude, int count, float* outLeft, float* outRight) {
  const __m128 scale = _mm_set1_ps(amplitude);
  const __m128 w = _mm_set1_ps(weight);
  const __m128 zero = _mm_setzero_ps();
  int s = 0;
  for (; s + 4 <= count; s += 4) {
    const __m128 value = lfoFormValues<kForm>(shape, _mm_loadu_ps(phis + s));
    const __m128 sum = _mm_add_ps(zero, _mm_mul_ps(_mm_mul_ps(scale, value), w));
    const __m128 total = _mm_add_ps(zero, sum);
    const __m128 out = _mm_mul_ps(total, _mm_loadu_ps(gains + s));
    _mm_storeu_ps(outLeft + s, out);
    _mm_storeu_ps(outRight + s, out);
  }
  return s;
}

// Decimated samples of a triangle four at a time in closed form, without
// restart or silence among them: each sample one run of d rounded
// sub-steps (findSubSampleRun) on one side of both corners (lfoFormOverRun),
// as decimatedPartialSample takes them. The stretch's values are made once
// (the output rows might otherwise be the kernel's or the shape's fields).
//
// With the accumulator a in a binade whose rounded sub-step is usable, each
// sample's sum a + S (S = d q, a multiple of the binade's spacing) that
// findSubSampleRun accepts (in the binade, not on its lowest magnitude) is
// exact: the exact sum, a multiple of the spacing, lies in the binade,
// since one below it rounds to a lower binade or onto its lowest magnitude
// and one above it to a higher binade. So where the sample before was
// accepted, the sums a + S + S and a + 2 S, and a + S + 2 S and
// a + 2 S + S, are the same float; the lanes take a + S, a + 2 S,
// (a + S) + 2 S, (a + 2 S) + 2 S, each accepted lane standing for the sum
// the sample-by-sample additions make, and the next accumulator is
// a + 4 S (2 S and 4 S are exact, or infinite and refused).
class DecimatedTriangleFours {
 public:
  DecimatedTriangleFours(const InterpolationKernel& k, const LfoShape& shape, float step, float offset,
                         float start, float amplitude)
      : shape_(shape),
        step_(_mm_set1_ps(step)),
        offset_(_mm_set1_ps(offset)),
        start_(_mm_set1_ps(start)),
        centre_(_mm_set1_ps(k.decimationCentre)),
        sum_(_mm_set1_ps(k.decimationSum)),
        amplitude_(_mm_set1_ps(amplitude)) {}

  // Whether fours may start from `accumulator`: the rounding is made for
  // its binade and usable (else the one-by-one sample makes it).
  bool ready(float accumulator, const RoundedSubStep& rounded) {
    const uint32_t binade = std::bit_cast<uint32_t>(accumulator) & kSignAndExponent;
    if (binade != rounded.binade || !rounded.usable) return false;
    if (binade != binade_ || !sameBits(rounded.q, q_)) renew(rounded);
    return true;
  }

  // From an accumulator in the binade ready() accepted: writes the samples
  // from `gains`' first on when all four are such runs, moving the
  // accumulator (to one in the same binade), and returns 0; else writes
  // nothing and returns how many samples are to go one by one (up to and
  // including the first that is no such run).
  int four(float& accumulator, const float* gains, float* outLeft, float* outRight) const {
    const __m128 a = _mm_set1_ps(accumulator);
    // a + S, a + 2 S, then each plus 2 S.
    const __m128 near = _mm_add_ps(a, spans_);
    const __m128 far = _mm_add_ps(near, twoSpans_);
    const __m128 ends = _mm_shuffle_ps(near, far, _MM_SHUFFLE(1, 0, 1, 0));
    // Each sample's accumulator before its additions: a, then the ends.
    const __m128 before = _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(ends), 4)), a);
    // The ends in the binade, none on its lowest magnitude (when q is not 0).
    const __m128i endBits = _mm_castps_si128(ends);
    const __m128i inBinade = _mm_cmpeq_epi32(
        _mm_and_si128(endBits, _mm_set1_epi32(static_cast<int32_t>(kSignAndExponent))), binadeBits_);
    const __m128i lowest =
        _mm_cmpeq_epi32(_mm_and_si128(endBits, _mm_set1_epi32(0x007fffff)), _mm_setzero_si128());
    __m128 accepted = _mm_castsi128_ps(_mm_andnot_si128(_mm_and_si128(lowest, refuseLowest_), inBinade));
    // The first and the last sub-sample phase in range, no wrap: both
    // magnitudes at most pi (a NaN's is not).
    const __m128 first = _mm_add_ps(_mm_add_ps(offset_, _mm_add_ps(before, step_)), start_);
    const __m128 last = _mm_add_ps(_mm_add_ps(offset_, ends), start_);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 pi = _mm_set1_ps(kPi);
    accepted = _mm_and_ps(accepted, _mm_and_ps(_mm_cmple_ps(_mm_and_ps(first, magnitude), pi),
                                               _mm_cmple_ps(_mm_and_ps(last, magnitude), pi)));
    // Both on one side of each corner.
    const __m128 upper = _mm_set1_ps(kPi / 2.0f);
    const __m128 lower = _mm_set1_ps(-kPi / 2.0f);
    const __m128 crossing = _mm_or_ps(_mm_xor_ps(_mm_cmpgt_ps(first, upper), _mm_cmpgt_ps(last, upper)),
                                      _mm_xor_ps(_mm_cmpgt_ps(first, lower), _mm_cmpgt_ps(last, lower)));
    accepted = _mm_andnot_ps(crossing, accepted);
    const int mask = _mm_movemask_ps(accepted);
    if (mask != 0xF) {
      int lane = 0;
      while (mask >> lane & 1) ++lane;
      return lane + 1;
    }
    const __m128 centre = _mm_add_ps(first, _mm_mul_ps(centre_, q4_));
    const __m128 value = _mm_mul_ps(sum_, lfoFormValues<LfoForm::kTriangle>(shape_, centre));
    const __m128 sample = _mm_mul_ps(amplitude_, value);
    const __m128 out = _mm_mul_ps(_mm_add_ps(_mm_setzero_ps(), sample), _mm_loadu_ps(gains));
    _mm_storeu_ps(outLeft, out);
    _mm_storeu_ps(outRight, out);
    accumulator = accumulator + fourSpans_;
    return 0;
  }

 private:
  static constexpr float kPi = 3.14159265358979323846f;
  static constexpr uint32_t kSignAndExponent = 0xff800000u;

  // The lanes' sums for the rounding of another binade.
  void renew(const RoundedSubStep& rounded) {
    binade_ = rounded.binade;
    q_ = rounded.q;
    const float span = rounded.span;
    const float twoSpans = 2.0f * span;
    spans_ = _mm_setr_ps(span, twoSpans, span, twoSpans);
    twoSpans_ = _mm_set1_ps(twoSpans);
    fourSpans_ = 2.0f * twoSpans;
    q4_ = _mm_set1_ps(rounded.q);
    binadeBits_ = _mm_set1_epi32(static_cast<int32_t>(binade_));
    refuseLowest_ = rounded.q != 0.0f ? _mm_set1_epi32(-1) : _mm_setzero_si128();
  }

  const LfoShape shape_;
  const __m128 step_;
  const __m128 offset_;
  const __m128 start_;
  const __m128 centre_;
  const __m128 sum_;
  const __m128 amplitude_;
  uint32_t binade_ = 0xffffffffu;  // no binade's bits: renewed at first
  float q_ = 0.0f;
  __m128 spans_{};
  __m128 twoSpans_{};
  float fourSpans_ = 0.0f;
  __m128 q4_{};
  __m128i binadeBits_{};
  __m128i refuseLowest_{};
};
#endif

}  // namespace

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
    // No restart and no silent gain in the stretch.
    const bool quiet = g.silent[0] == 0 && (triggerTime < firstNow || triggerTime > firstNow + count - 1);
    if (taps == 1) {
      // One sub-sample: the phases first (a chain of additions), then the
      // shape of each, independent of one another.
      float phis[kOscgStretchLongest];
      // Without a restart or a silent gain in the stretch, the chain is the
      // step and the wrap alone. A phase that lands in range leaves the
      // accumulator as it is (wrapPhase takes off 0) and finite (a phase
      // made from an infinite or NaN accumulator is never in range), so
      // only one out of range goes through the wrap.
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
      // The imported layers' vibrato, four samples side by side.
      if constexpr (kShaped && kFourWideForm<kForm>)
        s = oneTapShapeRows<kForm>(shapeForm, phis, gains, weight, amplitude, count, outLeft, outRight);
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
    auto decimatedSample = [&](int s) {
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
    };
    int s = 0;
#if defined(__SSE2__)
    // The imported layers' vibrato: without a restart or a silent gain in
    // the stretch, four samples at a time where each is one closed-form run.
    if constexpr (kShaped && kForm == LfoForm::kTriangle) {
      DecimatedTriangleFours fours(q, shapeForm, step, offset, startPhase, amplitude);
      while (quiet && s + 4 <= count) {
        if (!fours.ready(phase, rounded)) {
          decimatedSample(s++);
          continue;
        }
        // A local accumulator (the one-by-one sample takes the other's address).
        float accumulated = phase;
        int single = 0;
        while (s + 4 <= count &&
               (single = fours.four(accumulated, gains + s, outLeft + s, outRight + s)) == 0)
          s += 4;
        phase = accumulated;
        for (const int end = s + single; s < end; ++s) decimatedSample(s);
      }
    }
#endif
    for (; s < count; ++s) decimatedSample(s);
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

// OSCG's built-in envelope: the walk through its stages (delay, attack,
// hold, decay, sustain, release; code 3 with two decays), its retriggers
// and its release under a pedal or a forced release.
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/float_conv.h"
#include "core/sample_time.h"
#include "engine/even_steps.h"
#include "engine/exp_double.h"
#include "engine/ops_sample_shared.h"

namespace velostrin::sample_osc {

namespace {

constexpr double kExpK = 1.0067836;  // 1 / (1 - e^-5)

struct SegmentTime {
  double step;  // stage position per sample
  bool exponential;
};

inline SegmentTime segment(float t, float sampleRate) {
  const double magnitude = std::fabs(t) < 0.001f ? 0.001 : std::fabs(static_cast<double>(t));
  return SegmentTime{1.0 / (magnitude * sampleRate), t > 0.0f};
}

inline double attackPosition(float level, bool exponential) {
  double v = level < 0.0f ? 0.0 : (level > 1.0f ? 1.0 : level);
  double p = exponential ? -0.2 * std::log(1.0 - v * (1.0 - std::exp(-5.0))) : v;
  if (p < 0.0) p = 0.0;
  if (p > 1.0) p = 1.0;
  return p;
}

inline double falling(double x, bool exponential, double from, double to) {
  if (exponential) return (expDouble(-5.0 * x) * kExpK - (kExpK - 1.0)) * (from - to) + to;
  return from + x * (to - from);
}

inline double rising(double x, bool exponential) {
  return exponential ? (1.0 - std::exp(-5.0 * x)) * kExpK : x;
}

// A segment's time as given; its step (a division) is computed only for the
// stage that runs.
struct LazySegment {
  float time;
  bool exponential() const { return time > 0.0f; }
  double step(float sampleRate) const { return segment(time, sampleRate).step; }
};

// The envelope's stages, levels and rules from its code and arguments, with
// what the voice's pedal and forced release make of its release: the same
// for every sample of a call.
struct EnvelopeRules {
  LazySegment delay{0.0f};
  LazySegment attack{0.0f};
  LazySegment hold{0.0f};
  LazySegment decay{0.0f};
  LazySegment decay2{0.0f};
  LazySegment release{0.0f};
  float sustain = 1.0f;
  float level1 = 1.0f;
  int retrigger = 0;
  // Code 3 has no delay and no hold: its stages sit one lower than those of
  // codes 0..2.
  bool delayed = true;
  // In the pedal-holding mode a pedal that holds the voice keeps the
  // note-on stages and the sustain running after the key is up; the release
  // starts when the pedal lets the voice go and runs over its own time.
  bool pedalHolds = false;
  // The release segment: its own time, or while a pedal holds the voice the
  // decay's duration (code 3: both decays), a forced release time, or 0.1 s
  // for the free-running retrigger mode, the later rule winning.
  bool pedalRelease = false;
  bool forcedRelease = false;
  float forcedTime = 0.0f;
  bool freeRunning = false;
  bool releaseExponential = false;

  double releaseStep(int code, float sr) const {
    if (freeRunning) return segment(0.1f, sr).step;
    if (forcedRelease) return segment(forcedTime, sr).step;
    if (pedalRelease) {
      if (code == kEnvelopeTwoDecays) {
        const double t1 = 1.0 / (decay.step(sr) * sr);
        const double t2 = 1.0 / (decay2.step(sr) * sr);
        return 1.0 / ((t1 + t2) * sr);
      }
      return decay.step(sr);
    }
    return release.step(sr);
  }
};

inline EnvelopeRules envelopeRules(int code, const float* a, float sr, const Voice& v,
                                   const RenderScratch& rs) {
  EnvelopeRules e;
  switch (code) {
    case kEnvelopeLinear:
      e.delay = {0.0001f};
      e.attack = {a[0]};
      e.hold = {0.0001f};
      e.decay = {0.0001f};
      e.release = {a[1]};
      break;
    case 1:
      e.delay = {0.0001f};
      e.attack = {a[0]};
      e.hold = {0.0001f};
      e.decay = {a[1]};
      e.sustain = a[2];
      e.release = {a[3]};
      break;
    case kEnvelopeFull:
      e.retrigger = truncToInt(a[0]);
      e.delay = {std::fmax(a[1], 0.001f)};
      e.attack = {a[2]};
      e.hold = {std::fmax(a[3], 0.001f)};
      e.decay = {a[4]};
      e.sustain = a[5];
      e.release = {a[6]};
      break;
    default:
      e.attack = {a[0]};
      e.decay = {a[1]};
      e.level1 = a[2];
      e.decay2 = {a[3]};
      e.sustain = a[4];
      e.release = {a[5]};
      break;
  }
  e.delayed = code != kEnvelopeTwoDecays;
  e.pedalHolds = code == kEnvelopeFull && e.retrigger == kRetriggerPedalHolds && rs.voiceHeld;
  e.pedalRelease = rs.voiceHeld && code != kEnvelopeLinear;
  e.forcedRelease = v.forcedRelease > 0.0f;
  e.forcedTime = v.forcedRelease;
  e.freeRunning = code == kEnvelopeFull && e.retrigger == kRetriggerFreeRunning;
  if (e.freeRunning) e.sustain = 0.0f;
  e.releaseExponential =
      e.freeRunning ? segment(0.1f, sr).exponential
                    : (e.forcedRelease ? segment(e.forcedTime, sr).exponential : e.release.exponential());
  return e;
}

// Whether the envelope retriggers in time with the tempo, and the period in
// samples (below 1, as without a tempo, it never retriggers). The retrigger
// points are held at the top of the 64-bit range, where they are never due.
inline bool tempoRetrigger(int code, int retrigger) { return code == kEnvelopeFull && retrigger > 1000; }

inline int64_t retriggerPeriod(int retrigger, float samplesPerBar) {
  const double bar = static_cast<double>(samplesPerBar) / 128.0;
  return truncToInt64((retrigger <= 2000 ? retrigger - 1000 : retrigger - 2000) * bar);
}

// The number of samples from `now` before time `at` (0 when `at` is not
// later), at most `most`; any two times.
inline int samplesBefore(int64_t now, int64_t at, int most) {
  if (at <= now) return 0;
  const uint64_t gap = static_cast<uint64_t>(at) - static_cast<uint64_t>(now);
  return gap < static_cast<uint64_t>(most) ? static_cast<int>(gap) : most;
}

}  // namespace

float runEnvelopeStages(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs) {
  const float sr = c.sampleRate;
  const EnvelopeRules e = envelopeRules(code, a, sr, *c.voice, rs);
  const int64_t now = c.now;
  const int64_t releaseTime = c.releaseLimit;
  bool held = now <= releaseTime || e.pedalHolds;
  if (e.forcedRelease) held = false;

  bool restart = now == c.triggerTime;
  if (tempoRetrigger(code, e.retrigger)) {
    if (now < releaseTime) rs.keepAlive = 1;
    const int64_t period = retriggerPeriod(e.retrigger, c.samplesPerBar);
    if (now == c.triggerTime) {
      if (e.retrigger <= 2000)
        op.envNextRetrigger = saturatingAdd(c.triggerTime, period);
      else if (period >= 1)
        op.envNextRetrigger = gridPointAfter(0, c.triggerTime, period);  // through the timeline origin
    }
    if (period >= 1 && now < releaseTime && now >= op.envNextRetrigger && now != c.triggerTime) {
      op.envNextRetrigger = saturatingAdd(op.envNextRetrigger, period);
      restart = true;
    }
  }

  const bool delayed = e.delayed;
  if (restart) {
    double p = attackPosition(op.envLevel, e.attack.exponential());
    op.envLevel = op.envLevel < 0.0f ? 0.0f : (op.envLevel > 1.0f ? 1.0f : op.envLevel);
    if (delayed && p > 0.0001) p += 1.0;
    op.envStage = p;
  }

  if (now < c.triggerTime) {
    if (c.triggerTime > c.blockStart) {
      const float t =
          static_cast<float>(now - c.blockStart) / static_cast<float>(c.triggerTime - c.blockStart);
      return (1.0f - t) * op.envReleaseLevel + t * op.envLevel;
    }
    op.envStage += 0.00001;
    op.envLevel *= 0.999f;
    return op.envLevel;
  }

  const double shift = delayed ? 0.0 : -1.0;
  const double sustainAt = 4.0 + shift;
  const double releaseAt = 5.0 + shift;
  const float sustain = e.sustain;
  const float level1 = e.level1;
  double p = op.envStage;
  const bool sustaining = e.freeRunning ? p < sustainAt : held;
  if (sustaining && p < sustainAt) rs.keepAlive = 1;
  if (!sustaining && p < releaseAt) {
    op.envReleaseLevel = op.envLevel;
    p = releaseAt;
  }

  double value = op.envLevel;
  double step = 0.0;
  if (p < releaseAt) {
    if (delayed && p < 1.0) {
      value = 0.0;
      step = e.delay.step(sr);
    } else if (p < 2.0 + shift) {
      value = rising(p - (1.0 + shift), e.attack.exponential());
      step = e.attack.step(sr);
    } else if (delayed && p < 3.0) {
      value = 1.0;
      step = e.hold.step(sr);
    } else if (delayed && p < 4.0) {
      value = falling(p - 3.0, e.decay.exponential(), 1.0, sustain);
      step = e.decay.step(sr);
    } else if (!delayed && p < 2.0) {
      value = falling(p - 1.0, e.decay.exponential(), 1.0, level1);
      step = e.decay.step(sr);
    } else if (!delayed && p < 3.0) {
      value = falling(p - 2.0, e.decay2.exponential(), level1, sustain);
      step = e.decay2.step(sr);
    } else {
      value = 0.999 * op.envLevel + 0.001 * sustain;
      p = sustainAt;
    }
  } else if (p < releaseAt + 1.0) {
    value = falling(p - releaseAt, e.releaseExponential, op.envReleaseLevel, 0.0);
    step = e.releaseStep(code, sr);
  } else {
    value = 0.999 * op.envLevel;
    step = 0.00001;
  }
  op.envStage = p + step;
  op.envLevel = static_cast<float>(value);
  return op.envLevel;
}

namespace {

// What stays the same over a stretch: where the stages lie, their steps and
// curves, the levels they move between and the held sustain's glide.
struct SpanShape {
  bool delayed;
  bool freeRunning;
  bool pedalHolds;
  bool forcedRelease;
  bool glides;
  float glideTo;
  double sustainAt, releaseAt, attackFrom, attackEnd;
  float sustain, level1;
  bool attackExponential, decayExponential, decay2Exponential, releaseExponential;
  double delayStep, attackStep, holdStep, decayStep, decay2Step, releaseStep;
};

SpanShape spanShapeOf(const EnvelopeRules& e, int code, const float* a, float sr) {
  SpanShape h{};
  h.delayed = e.delayed;
  h.freeRunning = e.freeRunning;
  h.pedalHolds = e.pedalHolds;
  h.forcedRelease = e.forcedRelease;
  h.glides = heldSustainLevel(code, a, &h.glideTo);
  const double shift = h.delayed ? 0.0 : -1.0;
  h.sustainAt = 4.0 + shift;
  h.releaseAt = 5.0 + shift;
  h.attackFrom = 1.0 + shift;
  h.attackEnd = 2.0 + shift;
  h.sustain = e.sustain;
  h.level1 = e.level1;
  h.attackExponential = e.attack.exponential();
  h.decayExponential = e.decay.exponential();
  h.decay2Exponential = e.decay2.exponential();
  h.releaseExponential = e.releaseExponential;
  h.delayStep = e.delay.step(sr);
  h.attackStep = e.attack.step(sr);
  h.holdStep = e.hold.step(sr);
  h.decayStep = e.decay.step(sr);
  h.decay2Step = e.decay2.step(sr);
  h.releaseStep = e.releaseStep(code, sr);
  return h;
}

// Samples s .. s + n - 1 of a falling stage at the positions p + k d
// (k < n, d >= 0), as falling gives them; two at a time where the
// instruction set allows.
void fallingLevels(double p, double d, double at, bool exponential, double from, double to, float* levels,
                   int n) {
  int k = 0;
#if defined(__SSE2__)
  const __m128d base = _mm_set1_pd(p);
  const __m128d advance = _mm_set1_pd(d);
  const __m128d start = _mm_set1_pd(at);
  const __m128d two = _mm_set1_pd(2.0);
  __m128d k01 = _mm_set_pd(1.0, 0.0);
  // The powers -5 (p + k d - at) do not rise with k: they lie between the
  // first and the last sample's.
  const bool twoWide = !exponential || (n > 0 && std::fabs(-5.0 * (p - at)) <= 700.0 &&
                                        std::fabs(-5.0 * ((p + (n - 1) * d) - at)) <= 700.0);
  if (exponential && twoWide) {
    const __m128d minusFive = _mm_set1_pd(-5.0);
    const __m128d scale = _mm_set1_pd(kExpK);
    const __m128d offset = _mm_set1_pd(kExpK - 1.0);
    const __m128d spans = _mm_set1_pd(from - to);
    const __m128d end = _mm_set1_pd(to);
    // Groups of up to kGroup samples; where the powers' multiples of ln 2 /
    // 32 agree at a group's ends, they agree inside it (the powers do not
    // rise), and the group takes e^x without finding them again.
    constexpr int kGroup = 32;
    while (k + 2 <= n) {
      const int group = (n - k < kGroup ? n - k : kGroup) & ~1;
      const int groupEnd = k + group;
      const ExpDoubleMultiple first = expDoubleMultiple(-5.0 * ((p + k * d) - at));
      const ExpDoubleMultiple last = expDoubleMultiple(-5.0 * ((p + (groupEnd - 1) * d) - at));
      // The group's samples with e^x from `exp`, a function of the powers.
      auto groupLevels = [&](auto exp) {
        for (; k < groupEnd; k += 2) {
          const __m128d x = _mm_sub_pd(_mm_add_pd(base, _mm_mul_pd(k01, advance)), start);
          const __m128d e = exp(_mm_mul_pd(minusFive, x));
          const __m128d level = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(e, scale), offset), spans), end);
          _mm_storel_pi(reinterpret_cast<__m64*>(levels + k), _mm_cvtpd_ps(level));
          k01 = _mm_add_pd(k01, two);
        }
      };
      if (first.n == last.n)
        groupLevels([&first](__m128d v) { return expDoubleTwoAt(v, first); });
      else
        groupLevels([](__m128d v) { return expDoubleTwo(v); });
    }
  } else if (!exponential) {
    const __m128d spans = _mm_set1_pd(to - from);
    const __m128d begin = _mm_set1_pd(from);
    for (; k + 2 <= n; k += 2) {
      const __m128d x = _mm_sub_pd(_mm_add_pd(base, _mm_mul_pd(k01, advance)), start);
      _mm_storel_pi(reinterpret_cast<__m64*>(levels + k),
                    _mm_cvtpd_ps(_mm_add_pd(begin, _mm_mul_pd(x, spans))));
      k01 = _mm_add_pd(k01, two);
    }
  }
#endif
  for (; k < n; ++k) levels[k] = static_cast<float>(falling((p + k * d) - at, exponential, from, to));
}

// A falling stage's samples from position p, the stage lying at [at, at + 1):
// the first sample whatever p is, the next ones while p stays in the stage
// and s below end. Where the positions have a closed form (evenSteps) they
// are made side by side; otherwise they go first (a chain of additions),
// then the levels from them, independent of one another. Leaves p, s and
// the last level.
void fallingStage(double& p, double at, double step, bool exponential, double from, double to, float* levels,
                  int& s, int end, float& level) {
  constexpr int kChunk = 64;
  // Fewer samples than this in closed form go the chain's way.
  constexpr int kFewestEven = 8;
  const double stageEnd = at + 1.0;
  double offsets[kChunk];
  bool more = true;
  while (more) {
    double d = 0.0;
    const int even = p >= at && p < stageEnd ? evenSteps(p, step, end - s, d) : 0;
    if (even >= kFewestEven) {
      // The samples up to the first position past the stage (p + k d does
      // not fall), at most `even`.
      const int n = firstReaching(p, d, stageEnd, even);
      fallingLevels(p, d, at, exponential, from, to, levels + s, n);
      p += n * d;
      s += n;
      level = levels[s - 1];
      more = s < end && p >= at && p < stageEnd;
      continue;
    }
    int n = 0;
    do {
      offsets[n++] = p - at;
      p += step;
      more = s + n < end && p >= at && p < stageEnd;
    } while (more && n < kChunk);
    if (exponential) {
      // falling's exponential form, its powers a row at a time.
      double powers[kChunk];
      for (int i = 0; i < n; ++i) powers[i] = -5.0 * offsets[i];
      expDoubleRow(powers, powers, n);
      for (int i = 0; i < n; ++i)
        levels[s + i] = static_cast<float>((powers[i] * kExpK - (kExpK - 1.0)) * (from - to) + to);
    } else {
      for (int i = 0; i < n; ++i) levels[s + i] = static_cast<float>(falling(offsets[i], false, from, to));
    }
    s += n;
    level = levels[s - 1];
  }
}

// The samples s..end-1 of a run under the same rules (held or not, with the
// held sustain's glide or not): each stage runs on while the position stays
// inside it. Leaves the stage and level in op; *alive when a sample sustains.
void runSpanStages(const SpanShape& h, Operation& op, bool held, bool glideHere, float* levels, int s,
                   int end, bool* alive) {
  const bool delayed = h.delayed;
  const double sustainAt = h.sustainAt;
  const double releaseAt = h.releaseAt;
  double p = op.envStage;
  float level = op.envLevel;
  while (s < end) {
    if (glideHere && p >= 4.0 && p < 5.0) {
      // The held sustain: the level glides toward the sustain level until
      // the glide leaves it as it was.
      op.envStage = 4.0 + 0.0;
      op.envLevel = level;
      for (; s < end; ++s) {
        if (!sustainGlideStep(op, h.glideTo)) break;
        levels[s] = op.envLevel;
      }
      for (; s < end; ++s) levels[s] = op.envLevel;
      p = op.envStage;
      level = op.envLevel;
      break;
    }
    const bool sustaining = h.freeRunning ? p < sustainAt : held;
    if (sustaining && p < sustainAt) *alive = true;
    if (!sustaining && p < releaseAt) {
      op.envReleaseLevel = level;
      p = releaseAt;
    }
    if (p < releaseAt) {
      if (delayed && p < 1.0) {
        do {
          level = static_cast<float>(0.0);
          levels[s++] = level;
          p += h.delayStep;
        } while (s < end && p < 1.0);
      } else if (p < h.attackEnd) {
        do {
          level = static_cast<float>(rising(p - h.attackFrom, h.attackExponential));
          levels[s++] = level;
          p += h.attackStep;
        } while (s < end && p < h.attackEnd && !(delayed && p < 1.0));
      } else if (delayed && p < 3.0) {
        do {
          level = static_cast<float>(1.0);
          levels[s++] = level;
          p += h.holdStep;
        } while (s < end && p >= 2.0 && p < 3.0);
      } else if (delayed && p < 4.0) {
        fallingStage(p, 3.0, h.decayStep, h.decayExponential, 1.0, h.sustain, levels, s, end, level);
      } else if (!delayed && p < 2.0) {
        fallingStage(p, 1.0, h.decayStep, h.decayExponential, 1.0, h.level1, levels, s, end, level);
      } else if (!delayed && p < 3.0) {
        fallingStage(p, 2.0, h.decay2Step, h.decay2Exponential, h.level1, h.sustain, levels, s, end, level);
      } else {
        // The sustain (the stage set back to its start each sample); a
        // level the step leaves as it was stays so.
        p = sustainAt + 0.0;
        while (s < end) {
          const float was = level;
          level = static_cast<float>(0.999 * level + 0.001 * h.sustain);
          levels[s++] = level;
          if (sameBits(level, was)) {
            for (; s < end; ++s) levels[s] = level;
          }
        }
      }
    } else if (p < releaseAt + 1.0) {
      fallingStage(p, releaseAt, h.releaseStep, h.releaseExponential, op.envReleaseLevel, 0.0, levels, s, end,
                   level);
    } else {
      // After the release.
      do {
        level = static_cast<float>(0.999 * level);
        levels[s++] = level;
        p += 0.00001;
      } while (s < end && !(p < releaseAt + 1.0));
    }
  }
  op.envStage = p;
  op.envLevel = level;
}

}  // namespace

void runEnvelopeSpan(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs,
                     int64_t firstNow, int firstIndex, int count, float* levels) {
  // What stays the same over the stretch: the rules, the steps, where the
  // stages lie, the held sustain's glide and the retrigger period.
  const EnvelopeRules e = envelopeRules(code, a, c.sampleRate, *c.voice, rs);
  const SpanShape h = spanShapeOf(e, code, a, c.sampleRate);
  const bool retriggers = tempoRetrigger(code, e.retrigger);
  const int64_t period = retriggers ? retriggerPeriod(e.retrigger, c.samplesPerBar) : 0;
  const int64_t triggerTime = c.triggerTime;
  const int64_t releaseTime = c.releaseLimit;

  int s = 0;
  while (s < count) {
    const int64_t now = firstNow + s;
    // The trigger sample, the samples before it and a retrigger take the
    // per-sample walk.
    const bool retriggerDue = retriggers && period >= 1 && now < releaseTime && now >= op.envNextRetrigger;
    if (now <= triggerTime || retriggerDue) {
      c.now = now;
      c.sampleIndex = firstIndex + s;
      levels[s] = runEnvelope(c, op, code, a, rs);
      ++s;
      continue;
    }
    // A run of samples under the same rules: up to the note's release
    // (held through releaseTime), and with retriggers (the voice kept alive
    // before the release time) up to the next one.
    const bool inHeldTime = now <= releaseTime;
    int end = count;
    if (inHeldTime) end = s + 1 + samplesBefore(now, releaseTime, count - s - 1);
    if (retriggers && now < releaseTime) {
      rs.keepAlive = 1;
      if (period >= 1) end = s + samplesBefore(now, op.envNextRetrigger, end - s);
    }
    const bool held = (inHeldTime || h.pedalHolds) && !h.forcedRelease;
    const bool glideHere = h.glides && inHeldTime && !h.forcedRelease;
    bool alive = false;
    runSpanStages(h, op, held, glideHere, levels, s, end, &alive);
    s = end;
    if (alive) rs.keepAlive = 1;
  }
}

}  // namespace velostrin::sample_osc

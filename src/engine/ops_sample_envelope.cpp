// OSCG's built-in envelope: the walk through its stages (delay, attack,
// hold, decay, sustain, release; code 3 with two decays), its retriggers
// and its release under a pedal or a forced release.
#include <cmath>
#include <cstdint>

#include "core/float_conv.h"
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
  if (exponential) return (std::exp(-5.0 * x) * kExpK - (kExpK - 1.0)) * (from - to) + to;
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

}  // namespace

float runEnvelopeStages(OperationContext& c, Operation& op, int code, const float* a, RenderScratch& rs) {
  const float sr = c.sampleRate;
  const Voice& v = *c.voice;
  LazySegment delay{0.0f};
  LazySegment attack{0.0f};
  LazySegment hold{0.0f};
  LazySegment decay{0.0f};
  LazySegment decay2{0.0f};
  LazySegment release{0.0f};
  float sustain = 1.0f;
  float level1 = 1.0f;
  int retrigger = 0;
  switch (code) {
    case kEnvelopeLinear:
      delay = {0.0001f};
      attack = {a[0]};
      hold = {0.0001f};
      decay = {0.0001f};
      release = {a[1]};
      break;
    case 1:
      delay = {0.0001f};
      attack = {a[0]};
      hold = {0.0001f};
      decay = {a[1]};
      sustain = a[2];
      release = {a[3]};
      break;
    case kEnvelopeFull:
      retrigger = truncToInt(a[0]);
      delay = {std::fmax(a[1], 0.001f)};
      attack = {a[2]};
      hold = {std::fmax(a[3], 0.001f)};
      decay = {a[4]};
      sustain = a[5];
      release = {a[6]};
      break;
    default:
      attack = {a[0]};
      decay = {a[1]};
      level1 = a[2];
      decay2 = {a[3]};
      sustain = a[4];
      release = {a[5]};
      break;
  }
  const int64_t now = c.now;
  const int64_t releaseTime = c.releaseLimit;
  // In the pedal-holding mode a pedal that holds the voice keeps the note-on
  // stages and the sustain running after the key is up; the release starts
  // when the pedal lets the voice go and runs over its own time.
  const bool pedalHolds = code == kEnvelopeFull && retrigger == kRetriggerPedalHolds && rs.voiceHeld;
  bool held = now <= releaseTime || pedalHolds;
  // The release segment: its own time, or while a pedal holds the voice the
  // decay's duration (code 3: both decays), a forced release time, or 0.1 s
  // for the free-running retrigger mode, the later rule winning.
  const bool pedalRelease = rs.voiceHeld && code != kEnvelopeLinear;
  const bool forcedRelease = v.forcedRelease > 0.0f;
  if (forcedRelease) held = false;
  const bool freeRunning = code == kEnvelopeFull && retrigger == kRetriggerFreeRunning;
  if (freeRunning) sustain = 0.0f;
  const bool releaseExponential =
      freeRunning ? segment(0.1f, sr).exponential
                  : (forcedRelease ? segment(v.forcedRelease, sr).exponential : release.exponential());
  auto releaseStep = [&]() -> double {
    if (freeRunning) return segment(0.1f, sr).step;
    if (forcedRelease) return segment(v.forcedRelease, sr).step;
    if (pedalRelease) {
      if (code == kEnvelopeTwoDecays) {
        const double t1 = 1.0 / (decay.step(sr) * sr);
        const double t2 = 1.0 / (decay2.step(sr) * sr);
        return 1.0 / ((t1 + t2) * sr);
      }
      return decay.step(sr);
    }
    return release.step(sr);
  };

  bool restart = now == c.triggerTime;
  if (code == kEnvelopeFull && retrigger > 1000) {
    if (now < releaseTime) rs.keepAlive = 1;
    const double bar = static_cast<double>(c.samplesPerBar) / 128.0;
    int64_t period = 0;
    if (retrigger <= 2000) {
      period = truncToInt64((retrigger - 1000) * bar);
      if (now == c.triggerTime) op.envNextRetrigger = c.triggerTime + period;
    } else {
      period = truncToInt64((retrigger - 2000) * bar);
      if (now == c.triggerTime && period >= 1)
        op.envNextRetrigger = c.blockStart + period * ((period + c.triggerTime - c.blockStart) / period);
    }
    // A period below one sample (no tempo) means no retrigger.
    if (period >= 1 && now < releaseTime && now >= op.envNextRetrigger && now != c.triggerTime) {
      op.envNextRetrigger += period;
      restart = true;
    }
  }

  const bool delayed = code != kEnvelopeTwoDecays;
  if (restart) {
    double p = attackPosition(op.envLevel, attack.exponential());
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

  // Stage positions: code 3 has no delay and no hold, so its stages sit one
  // lower than those of codes 0..2.
  const double shift = delayed ? 0.0 : -1.0;
  const double sustainAt = 4.0 + shift;
  const double releaseAt = 5.0 + shift;
  double p = op.envStage;
  const bool sustaining = freeRunning ? p < sustainAt : held;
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
      step = delay.step(sr);
    } else if (p < 2.0 + shift) {
      value = rising(p - (1.0 + shift), attack.exponential());
      step = attack.step(sr);
    } else if (delayed && p < 3.0) {
      value = 1.0;
      step = hold.step(sr);
    } else if (delayed && p < 4.0) {
      value = falling(p - 3.0, decay.exponential(), 1.0, sustain);
      step = decay.step(sr);
    } else if (!delayed && p < 2.0) {
      value = falling(p - 1.0, decay.exponential(), 1.0, level1);
      step = decay.step(sr);
    } else if (!delayed && p < 3.0) {
      value = falling(p - 2.0, decay2.exponential(), level1, sustain);
      step = decay2.step(sr);
    } else {
      value = 0.999 * op.envLevel + 0.001 * sustain;
      p = sustainAt;
    }
  } else if (p < releaseAt + 1.0) {
    value = falling(p - releaseAt, releaseExponential, op.envReleaseLevel, 0.0);
    step = releaseStep();
  } else {
    value = 0.999 * op.envLevel;
    step = 0.00001;
  }
  op.envStage = p + step;
  op.envLevel = static_cast<float>(value);
  return op.envLevel;
}

}  // namespace velostrin::sample_osc

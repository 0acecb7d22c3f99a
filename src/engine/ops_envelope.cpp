#include "engine/ops_envelope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compiler/curve_table.h"
#include "core/float_conv.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "engine/even_steps.h"
#include "engine/filters.h"
#include "engine/operation_context.h"
#include "engine/ops_arith.h"
#include "engine/segment_curves.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

namespace {

constexpr float kUnsetLevel = -1e30f;  // ENV and ENVCURVE levels below this are unset

// Levels of an envelope operation: the level and the level the release
// started from (also the crossfade start before a new trigger). They are the
// operation's two held values, which voice start sets (0, or unset for ENV
// and ENVCURVE) and a continuing voice carries over (release level = level).
inline float& levelOf(Operation& op) { return op.held[1]; }
inline float& releaseLevelOf(Operation& op) { return op.held[0]; }

// Stage increment per sample of a time in seconds (times under 1 ms count as 1 ms).
inline double stepOf(float seconds, float sampleRate) {
  const float t = seconds > 0.001f ? seconds : 0.001f;
  return 1.0 / (static_cast<double>(t) * static_cast<double>(sampleRate));
}
// stepOf, kept in the operation for the samples after: a stage's time and the
// sample rate seldom change, the division is then made once per stage.
inline double memoStep(Operation& op, float seconds, float sampleRate) {
  if (op.stepMemo && sameBits(op.stepSeconds, seconds) && sameBits(op.stepRate, sampleRate))
    return op.stepValue;
  const double step = stepOf(seconds, sampleRate);
  op.stepSeconds = seconds;
  op.stepRate = sampleRate;
  op.stepValue = step;
  op.stepMemo = 1;
  return step;
}
inline double memoSignedStep(Operation& op, float seconds, float sampleRate) {
  return memoStep(op, std::fabs(seconds), sampleRate);
}
inline float atLeastMs(float seconds) { return std::fabs(seconds) > 0.001f ? std::fabs(seconds) : 0.001f; }

// What every envelope reads per sample.
struct EnvelopeClock {
  int64_t now;
  int64_t trigger;
  int64_t blockStart;
  int64_t releaseTime;
  float sampleRate;
  bool held;       // the note is held (released at releaseTime; a forced release ends it)
  bool pedalHeld;  // a pedal holds the released voice: the release runs at the decay rate
  float forced;    // forced release time, or 0
  bool beforeRelease;
};

EnvelopeClock clockOf(const OperationContext& c) {
  EnvelopeClock k{};
  k.now = c.now;
  k.trigger = c.triggerTime;
  k.blockStart = c.blockStart;
  k.releaseTime = c.releaseLimit;
  k.sampleRate = c.sampleRate;
  k.forced = c.voice != nullptr ? c.voice->forcedRelease : 0.0f;
  k.held = c.now <= c.releaseLimit && !(k.forced > 0.0f);
  k.pedalHeld = c.plugin->render.voiceHeld != 0;
  k.beforeRelease = c.now < c.releaseLimit;
  return k;
}

// The crossfade weight before the trigger, from the block start to it.
inline float crossfadeWeight(const EnvelopeClock& k) {
  return static_cast<float>(k.now - k.blockStart) / static_cast<float>(k.trigger - k.blockStart);
}

// ---- ENV0, ENV1, ENV2 ----

enum class SegmentKind : uint8_t { kDelay, kAttack, kHold, kDecay };

struct Segment {
  SegmentKind kind;
  float time;  // seconds; signed for attack and decay (> 0 curved)
  float from;  // decay levels
  float to;
  bool convex;  // an attack that rises as convexRise, whatever its time's sign
};

// The level of an attack segment at the fraction y of it.
inline float attackLevel(const Segment& s, float y) {
  return s.convex ? convexRise(y) : (s.time > 0.0f ? riseCurve(y) : y);
}

// A fixed-level envelope: note-on segments occupying stages [i, i + 1), the
// sustain from stage `count` on, the release in [count + 1, count + 2).
struct FixedEnvelope {
  Segment segments[4];
  int count;
  bool hasDelay;  // the first segment is a delay: a resumed attack starts at stage f + 1
  float sustain;
  float release;     // signed release time
  float pedalDecay;  // release time while a pedal holds the voice
  bool pedalHolds;   // a pedal holds the envelope as the key does (no release at its decay time)
};

// The pedal mode of ENV0 and ENV1, their optional last argument: with this
// value a pedal that holds a released voice holds the envelope as the key
// does, so that it goes on through its stages and sustains until the pedal
// lets the voice go; absent or any other value, the envelope releases over
// its decay time under the pedal. The value is that of the oscillator
// envelope's retrigger mode with the same meaning.
constexpr int kPedalHoldsEnvelope = 3;

bool pedalHoldsArgument(const Operation& op, int position, const float* a) {
  return op.decodedArgumentCount > position &&
         truncToInt(static_cast<double>(a[position])) == kPedalHoldsEnvelope;
}

// The attack shape of ENV0 and ENV1, their optional argument after the pedal
// mode: with this value the attack is convex (convexRise); absent or any
// other value, its time's sign chooses its curve.
constexpr int kConvexAttack = 1;

bool convexAttackArgument(const Operation& op, int position, const float* a) {
  return op.decodedArgumentCount > position && truncToInt(static_cast<double>(a[position])) == kConvexAttack;
}

float runFixedEnvelope(OperationContext& c, Operation& op, const FixedEnvelope& e) {
  if (c.isPost) return 1.0f;
  EnvelopeClock k = clockOf(c);
  if (e.pedalHolds && k.pedalHeld && !(k.forced > 0.0f)) k.held = true;
  float& level = levelOf(op);
  float& releaseLevel = releaseLevelOf(op);

  if (k.now == k.trigger) {
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    // The attack resumes from the current level.
    const Segment& attack = e.segments[e.hasDelay ? 1 : 0];
    const float f = std::clamp(attack.convex        ? convexRiseFraction(clamped)
                               : attack.time > 0.0f ? riseFraction(clamped)
                                                    : clamped,
                               0.0f, 1.0f);
    op.envStage = f + (e.hasDelay && f > 0.0001f ? 1.0 : 0.0);
    level = clamped;
    return clamped;
  }
  if (k.now < k.trigger) {
    if (k.trigger > k.blockStart) {
      const float t = crossfadeWeight(k);
      return (1.0f - t) * releaseLevel + t * level;
    }
    const float L = 0.999f * level;
    op.envStage += 0.00001;
    level = L;
    return L;
  }

  float L = 0.999f * level;
  double& stage = op.envStage;
  RenderScratch& rs = c.plugin->render;
  const double sustainStage = e.count;
  if (k.held && stage < sustainStage) {
    // 0 <= stage < count here, or any value below 0 (also -inf) for segment 0.
    const int i = stage < 0.0 ? 0 : static_cast<int>(stage);
    const Segment& s = e.segments[i];
    rs.keepAlive = 1;
    switch (s.kind) {
      case SegmentKind::kDelay:
        stage += memoStep(op, s.time, k.sampleRate);
        L = 0.0f;
        if (stage > i + 1) stage = i + 1;
        break;
      case SegmentKind::kAttack: {
        stage += memoSignedStep(op, s.time, k.sampleRate);
        L = attackLevel(s, static_cast<float>(stage - i));
        break;
      }
      case SegmentKind::kHold:
        stage += memoStep(op, s.time, k.sampleRate);
        L = 1.0f;
        if (stage > i + 1) stage = i + 1;
        break;
      case SegmentKind::kDecay: {
        stage += memoSignedStep(op, s.time, k.sampleRate);
        const float y = static_cast<float>(stage - i);
        L = s.time > 0.0f ? fallCurve(y) * (s.from - s.to) + s.to : y * (s.to - s.from) + s.from;
        break;
      }
    }
  } else if (k.held) {
    L = L + 0.001f * e.sustain;
  } else if (stage < sustainStage + 2.0) {
    const double releaseStart = sustainStage + 1.0;
    if (stage <= releaseStart) {
      releaseLevel = level;
      stage = releaseStart;
    }
    const float rt = k.forced > 0.0f ? k.forced : (k.pedalHeld ? e.pedalDecay : e.release);
    stage += memoSignedStep(op, rt, k.sampleRate);
    const float y = static_cast<float>(stage - releaseStart);
    L = e.release > 0.0f ? fallCurve(y) * releaseLevel : releaseLevel - y * releaseLevel;
  } else {
    stage += 0.00001;
  }
  level = L;
  return L;
}

// Whether a stage lies in note-on segment i of a fixed-level envelope (i = 0
// also takes every stage below 0), as runFixedEnvelope picks its segment.
inline bool inSegment(double stage, int i) { return stage < i + 1 && (i == 0 || stage >= i); }

// Fewer samples than this in closed form (evenSteps) go one by one.
constexpr int kFewestEven = 8;

// out[k - 1] = scale * y + offset at the positions p + k d (k = 1..n), y
// being the position less `origin` as a float, in the operations' order of
// the segments' straight lines (`negated`: offset - y * scale); four at a
// time where the instruction set allows.
template <bool negated>
void straightLevels(double p, double d, double origin, float scale, float offset, float* out, int n) {
  int k = 0;
#if defined(__SSE2__)
  const __m128d base = _mm_set1_pd(p);
  const __m128d advance = _mm_set1_pd(d);
  const __m128d start = _mm_set1_pd(origin);
  const __m128d four = _mm_set1_pd(4.0);
  const __m128 scales = _mm_set1_ps(scale);
  const __m128 offsets = _mm_set1_ps(offset);
  __m128d k01 = _mm_set_pd(2.0, 1.0);
  __m128d k23 = _mm_set_pd(4.0, 3.0);
  for (; k + 4 <= n; k += 4) {
    const __m128d y01 = _mm_sub_pd(_mm_add_pd(base, _mm_mul_pd(k01, advance)), start);
    const __m128d y23 = _mm_sub_pd(_mm_add_pd(base, _mm_mul_pd(k23, advance)), start);
    const __m128 y = _mm_movelh_ps(_mm_cvtpd_ps(y01), _mm_cvtpd_ps(y23));
    _mm_storeu_ps(out + k, negated ? _mm_sub_ps(offsets, _mm_mul_ps(y, scales))
                                   : _mm_add_ps(_mm_mul_ps(y, scales), offsets));
    k01 = _mm_add_pd(k01, four);
    k23 = _mm_add_pd(k23, four);
  }
#endif
  for (; k < n; ++k) {
    const float y = static_cast<float>((p + (k + 1) * d) - origin);
    out[k] = negated ? offset - y * scale : y * scale + offset;
  }
}

// out[k - 1] = level(y) at the positions p + k d (k = 1..n), y being the
// position less `origin` as a float.
template <class Level>
void curvedLevels(double p, double d, double origin, float* out, int n, Level level) {
  for (int k = 0; k < n; ++k) out[k] = level(static_cast<float>((p + (k + 1) * d) - origin));
}

// runFixedEnvelope over `count` samples from the sample at `firstNow`, with
// the same shape at every sample: out[s] is the level at sample s, and the
// record and the keep-alive flag are left as `count` calls leave them. The
// samples up to the trigger run one by one; from there the pedal, the
// forced release and so which samples are held are known before the
// stretch, and each stage runs in a loop of its own until it ends, the
// note is released or the stretch ends. The arithmetic of each sample is
// that of runFixedEnvelope, in the same order.
void runFixedEnvelopeStretch(OperationContext& c, Operation& op, const FixedEnvelope& e, int64_t firstNow,
                             int count, float* out) {
  const int64_t savedNow = c.now;
  int s = 0;
  for (; s < count && firstNow + s <= c.triggerTime; ++s) {
    c.now = firstNow + s;
    out[s] = runFixedEnvelope(c, op, e);
  }
  c.now = savedNow;
  if (s == count) return;

  RenderScratch& rs = c.plugin->render;
  const float forced = c.voice != nullptr ? c.voice->forcedRelease : 0.0f;
  const bool forcedRelease = forced > 0.0f;
  const bool pedalHeld = rs.voiceHeld != 0;
  // The samples before heldEnd are held: up to the release time, all of
  // them under a pedal that holds the envelope, none after a forced release.
  const int64_t lastNow = firstNow + count - 1;
  int heldEnd = count;
  if (forcedRelease)
    heldEnd = 0;
  else if (!(e.pedalHolds && pedalHeld) && c.releaseLimit < lastNow)
    heldEnd = c.releaseLimit < firstNow ? 0 : static_cast<int>(c.releaseLimit - firstNow) + 1;
  const float sampleRate = c.sampleRate;
  const float rt = forcedRelease ? forced : (pedalHeld ? e.pedalDecay : e.release);
  const double sustainStage = e.count;
  const double releaseStart = sustainStage + 1.0;
  const double releaseEnd = sustainStage + 2.0;

  double stage = op.envStage;
  float level = levelOf(op);
  float releaseLevel = releaseLevelOf(op);
  while (s < count) {
    const bool held = s < heldEnd;
    const int end = held ? heldEnd : count;
    if (held && stage < sustainStage) {
      const int i = stage < 0.0 ? 0 : static_cast<int>(stage);
      const Segment& seg = e.segments[i];
      rs.keepAlive = 1;
      switch (seg.kind) {
        case SegmentKind::kDelay:
        case SegmentKind::kHold: {
          const double step = memoStep(op, seg.time, sampleRate);
          const float value = seg.kind == SegmentKind::kDelay ? 0.0f : 1.0f;
          do {
            stage += step;
            if (stage > i + 1) stage = i + 1;
            out[s++] = value;
          } while (s < end && inSegment(stage, i));
          level = value;
          break;
        }
        case SegmentKind::kAttack: {
          const double step = memoSignedStep(op, seg.time, sampleRate);
          do {
            stage += step;
            level = attackLevel(seg, static_cast<float>(stage - i));
            out[s++] = level;
          } while (s < end && inSegment(stage, i));
          break;
        }
        case SegmentKind::kDecay: {
          const double step = memoSignedStep(op, seg.time, sampleRate);
          const bool curved = seg.time > 0.0f;
          const float from = seg.from;
          const float to = seg.to;
          do {
            // The positions in closed form where they have one (a segment
            // past the first lies inside one power of two).
            double d = 0.0;
            const int even = i >= 1 ? evenSteps(stage, step, end - s, d) : 0;
            if (even >= kFewestEven) {
              const int n = firstReaching(stage, d, i + 1, even);
              if (curved)
                curvedLevels(stage, d, i, out + s, n,
                             [&](float y) { return fallCurve(y) * (from - to) + to; });
              else
                straightLevels<false>(stage, d, i, to - from, from, out + s, n);
              stage += n * d;
              s += n;
              level = out[s - 1];
              continue;
            }
            stage += step;
            const float y = static_cast<float>(stage - i);
            level = curved ? fallCurve(y) * (from - to) + to : y * (to - from) + from;
            out[s++] = level;
          } while (s < end && inSegment(stage, i));
          break;
        }
      }
    } else if (held) {
      // The sustain: the level moves a thousandth of the way per sample; a
      // level that no longer moves stays to the end of the held samples.
      const float toward = 0.001f * e.sustain;
      while (s < end) {
        const float next = 0.999f * level + toward;
        const bool settled = sameBits(next, level);
        level = next;
        out[s++] = level;
        if (settled) {
          for (; s < end; ++s) out[s] = level;
        }
      }
    } else if (stage < releaseEnd) {
      const double step = memoSignedStep(op, rt, sampleRate);
      const bool curved = e.release > 0.0f;
      do {
        // Past the release's start, the positions in closed form where they
        // have one.
        double d = 0.0;
        const int even = stage > releaseStart ? evenSteps(stage, step, end - s, d) : 0;
        if (even >= kFewestEven) {
          const int n = firstReaching(stage, d, releaseEnd, even);
          const float from = releaseLevel;
          if (curved)
            curvedLevels(stage, d, releaseStart, out + s, n, [&](float y) { return fallCurve(y) * from; });
          else
            straightLevels<true>(stage, d, releaseStart, from, from, out + s, n);
          stage += n * d;
          s += n;
          level = out[s - 1];
          continue;
        }
        if (stage <= releaseStart) {
          releaseLevel = level;
          stage = releaseStart;
        }
        stage += step;
        const float y = static_cast<float>(stage - releaseStart);
        level = curved ? fallCurve(y) * releaseLevel : releaseLevel - y * releaseLevel;
        out[s++] = level;
      } while (s < end && stage < releaseEnd);
    } else {
      // Finished: the stage creeps on, the level falls by the factor 0.999.
      do {
        stage += 0.00001;
        level = 0.999f * level;
        out[s++] = level;
      } while (s < end && !(stage < releaseEnd));
    }
  }
  op.envStage = stage;
  levelOf(op) = level;
  releaseLevelOf(op) = releaseLevel;
}

// The shapes of ENV0, ENV1 and ENV2 from their arguments.
FixedEnvelope env0Shape(const Operation& op, const float* a) {
  FixedEnvelope e{};
  e.segments[0] = {SegmentKind::kAttack, a[0], 0.0f, 1.0f, convexAttackArgument(op, 5, a)};
  e.segments[1] = {SegmentKind::kDecay, a[1], 1.0f, a[2], false};
  e.count = 2;
  e.hasDelay = false;
  e.sustain = a[2];
  e.release = a[3];
  e.pedalDecay = a[1];
  e.pedalHolds = pedalHoldsArgument(op, 4, a);
  return e;
}

FixedEnvelope env1Shape(const Operation& op, const float* a) {
  FixedEnvelope e{};
  e.segments[0] = {SegmentKind::kDelay, a[4], 0.0f, 0.0f, false};
  e.segments[1] = {SegmentKind::kAttack, a[0], 0.0f, 1.0f, convexAttackArgument(op, 7, a)};
  e.segments[2] = {SegmentKind::kHold, a[5], 1.0f, 1.0f, false};
  e.segments[3] = {SegmentKind::kDecay, a[1], 1.0f, a[2], false};
  e.count = 4;
  e.hasDelay = true;
  e.sustain = a[2];
  e.release = a[3];
  e.pedalDecay = a[1];
  e.pedalHolds = pedalHoldsArgument(op, 6, a);
  return e;
}

FixedEnvelope env2Shape(const float* a) {
  FixedEnvelope e{};
  e.segments[0] = {SegmentKind::kAttack, a[0], 0.0f, 1.0f, false};
  e.segments[1] = {SegmentKind::kDecay, a[1], 1.0f, a[2], false};
  e.segments[2] = {SegmentKind::kDecay, a[3], a[2], a[4], false};
  e.count = 3;
  e.hasDelay = false;
  e.sustain = a[4];
  e.release = a[5];
  e.pedalDecay = atLeastMs(a[1]) + atLeastMs(a[3]);
  return e;
}

void env0Kernel(OperationContext& c, Operation& op, const float* a, const float*, float* r) {
  r[0] = r[1] = runFixedEnvelope(c, op, env0Shape(op, a));
}

void env1Kernel(OperationContext& c, Operation& op, const float* a, const float*, float* r) {
  r[0] = r[1] = runFixedEnvelope(c, op, env1Shape(op, a));
}

void env2Kernel(OperationContext& c, Operation& op, const float* a, const float*, float* r) {
  r[0] = r[1] = runFixedEnvelope(c, op, env2Shape(a));
}

// ---- ENV and ENVCURVE ----

enum class EnvMode { kPlain, kLoop, kOneShot, kRetrigger, kGrid };

struct ModeInfo {
  EnvMode mode;
  int64_t period;  // retrigger period in samples; below 1 no retrigger
};

ModeInfo modeOf(float value, float samplesPerBar) {
  const int32_t m = truncToInt(static_cast<double>(value));
  if (m == 1) return {EnvMode::kLoop, 0};
  if (m == 2) return {EnvMode::kOneShot, 0};
  if (m >= 1001 && m <= 2000)
    return {EnvMode::kRetrigger, truncToInt64(static_cast<double>(m - 1000) * samplesPerBar / 128.0)};
  if (m >= 2001) return {EnvMode::kGrid, truncToInt64(static_cast<double>(m - 2000) * samplesPerBar / 128.0)};
  return {EnvMode::kPlain, 0};
}

// The retrigger rules: the first retrigger point at the trigger sample, then
// a re-initialisation each time a point passes before the release. A period
// below one sample (no tempo from the host) retriggers nothing; a point past
// the 64-bit range (a period of nearly 2^63 samples) is held at its top and
// never passes.
void runRetrigger(OperationContext& c, Operation& op, const ModeInfo& mode, const EnvelopeClock& k) {
  if (mode.mode != EnvMode::kRetrigger && mode.mode != EnvMode::kGrid) return;
  if (k.beforeRelease) c.plugin->render.keepAlive = 1;
  if (mode.period < 1) return;
  const int64_t period = mode.period;
  if (k.now == k.trigger) {
    if (mode.mode == EnvMode::kRetrigger)
      op.envNextRetrigger = saturatingAdd(k.trigger, period);
    else
      op.envNextRetrigger = gridPointAfter(0, k.trigger, period);  // the grid through the timeline origin
    op.envStage = -1000.0;
  } else if (k.beforeRelease && k.now >= op.envNextRetrigger && k.now > k.trigger) {
    op.envNextRetrigger = saturatingAdd(op.envNextRetrigger, period);
    op.envStage = -1000.0;
  }
}

// The free-level envelope's shape: how its levels are found and its times.
struct FreeEnvelope {
  ModeInfo mode;
  float delay, attack, hold, decay, releaseDelay, release;  // attack, decay, release signed for ENV
  bool attackCurved, decayCurved, releaseCurved;
};

// The stage rules of ENV and ENVCURVE, with the levels from `levels`:
// start(), peak(), sustain(), end(), attackAt(y), decayAt(y), releaseAt(y, from).
template <typename Levels>
float runFreeEnvelope(OperationContext& c, Operation& op, const FreeEnvelope& e, const Levels& levels) {
  const EnvelopeClock k = clockOf(c);
  runRetrigger(c, op, e.mode, k);
  float& level = levelOf(op);
  float& releaseLevel = releaseLevelOf(op);
  const float start = levels.start();
  float q = level < kUnsetLevel ? start : level;
  if (releaseLevel < kUnsetLevel) releaseLevel = start;
  double& stage = op.envStage;
  const bool oneShot = e.mode.mode == EnvMode::kOneShot;

  float L;
  if (k.now < k.trigger) {
    if (k.trigger > k.blockStart) {
      const float t = crossfadeWeight(k);
      q = (1.0f - t) * releaseLevel + t * q;
    }
    stage += 0.00001;
    L = 0.999f * q + 0.001f * levels.end();
    level = L;
    return L;
  }
  if (k.now == k.trigger || stage < -999.0) stage = levels.initialStage(q);

  RenderScratch& rs = c.plugin->render;
  const bool noteOn = k.held || oneShot;
  if (noteOn && stage < 1.0) {
    rs.keepAlive = 1;
    stage += memoStep(op, e.delay, k.sampleRate);
    L = start;
    if (stage > 1.0) stage = 1.0;
  } else if (noteOn && stage < 2.0) {
    rs.keepAlive = 1;
    stage += memoSignedStep(op, e.attack, k.sampleRate);
    L = levels.attackAt(static_cast<float>(stage - 1.0));
  } else if (noteOn && stage < 3.0) {
    rs.keepAlive = 1;
    stage += memoStep(op, e.hold, k.sampleRate);
    L = levels.peak();
    if (stage > 3.0) stage = 3.0;
  } else if (noteOn && stage < 4.0) {
    rs.keepAlive = 1;
    stage += memoSignedStep(op, e.decay, k.sampleRate);
    L = levels.decayAt(static_cast<float>(stage - 3.0));
    if (e.mode.mode == EnvMode::kLoop && stage >= 3.99999) stage = -1000.0;
  } else if (k.held && !oneShot) {
    L = 0.999f * q + 0.001f * levels.sustain();
    stage = 5.0;
  } else if (stage < 6.0) {
    if (stage <= 5.0) {
      releaseLevel = q;
      stage = 5.0;
    }
    stage += memoStep(op, e.releaseDelay, k.sampleRate);
    L = releaseLevel;
    if (stage > 6.0) stage = 6.0;
  } else if (stage < 7.0) {
    float rt = k.forced > 0.0f ? k.forced : (k.pedalHeld ? e.decay : e.release);
    if (oneShot) rt = 0.1f;
    stage += memoSignedStep(op, rt, k.sampleRate);
    L = levels.releaseAt(static_cast<float>(stage - 6.0), releaseLevel);
  } else {
    stage += 0.00001;
    L = 0.999f * q + 0.001f * levels.end();
  }
  level = L;
  return L;
}

struct EnvLevels {
  float A, P, S, E;
  bool attackCurved, decayCurved, releaseCurved;
  float start() const { return A; }
  float peak() const { return P; }
  float sustain() const { return S; }
  float end() const { return E; }
  float attackAt(float y) const { return A + (attackCurved ? riseCurve(y) : y) * (P - A); }
  float decayAt(float y) const { return decayCurved ? fallCurve(y) * (P - S) + S : y * (S - P) + P; }
  float releaseAt(float y, float from) const {
    return releaseCurved ? fallCurve(y) * (from - E) + E : (E - from) * y + from;
  }
  // A level at rest starts at the delay; any other restarts the attack from A.
  double initialStage(float& q) const {
    q = std::min(std::max(q, A), P);
    const float f = (q - A) / (P - A);
    const float y = attackCurved ? riseFraction(f) : f;
    return y < 0.001f ? 0.0 : 1.0;
  }
};

// The shape of ENV from its arguments.
void envShape(const OperationContext& c, const float* a, FreeEnvelope& e, EnvLevels& levels) {
  e = FreeEnvelope{};
  e.mode = modeOf(a[0], c.samplesPerBar);
  const bool oneShot = e.mode.mode == EnvMode::kOneShot;
  e.delay = a[5];
  e.hold = a[6];
  e.releaseDelay = oneShot ? 0.001f : a[7];
  e.attack = a[8];
  e.decay = a[9];
  e.release = oneShot ? 0.1f : a[10];
  levels = EnvLevels{a[1],        a[2],        oneShot ? 0.0f : a[3], oneShot ? 0.0f : a[4],
                     a[8] > 0.0f, a[9] > 0.0f, a[10] > 0.0f};
}

void envKernel(OperationContext& c, Operation& op, const float* a, const float*, float* r) {
  if (c.isPost) {
    r[0] = r[1] = 1.0f;
    return;
  }
  FreeEnvelope e;
  EnvLevels levels;
  envShape(c, a, e, levels);
  r[0] = r[1] = runFreeEnvelope(c, op, e, levels);
}

struct CurveLevels {
  const CurveTable& curves;
  int32_t curve;
  float at(float x) const { return applyCurve(curves, curve, x); }
  float start() const { return at(0.0f); }
  float peak() const { return at(1.0f); }
  float sustain() const { return at(2.0f); }
  float end() const { return at(3.0f); }
  float attackAt(float y) const { return at(y); }
  float decayAt(float y) const { return at(1.0f + y); }
  float releaseAt(float y, float) const { return at(2.0f + y); }
  // The attack resumes where the curve (between x 0 and 1) has the level q.
  double initialStage(float& q) const {
    const Curve* cv = curve >= 0 && curve < kMaxCurves ? &curves.curves[curve] : nullptr;
    const int count = cv != nullptr ? cv->pointCount : 0;
    double x = 0.0;
    if (count >= 2) {
      const auto distance = [&](int i) {
        return i < 0 || i >= count ? std::numeric_limits<float>::infinity() : std::fabs(cv->y[i] - q);
      };
      int nearest = -1;
      for (int i = 0; i < count; ++i) {
        if (cv->x[i] < 0.0f) continue;
        if (cv->x[i] > 1.0f) break;
        if (nearest < 0 || distance(i) < distance(nearest)) nearest = i;
      }
      if (nearest < 0 || (nearest == 0 && distance(0) < distance(1))) {
        x = 0.0;
      } else if (nearest == count - 1 && distance(nearest - 1) > distance(nearest)) {
        x = 1.0;
      } else {
        const int neighbour = distance(nearest - 1) >= distance(nearest + 1) ? nearest + 1 : nearest - 1;
        x = static_cast<double>((cv->x[nearest] - cv->x[neighbour]) * (q - cv->y[neighbour]) /
                                    (cv->y[nearest] - cv->y[neighbour]) +
                                cv->x[neighbour]);
      }
    }
    const double stage = x + 1.0;
    return stage >= 1.001 ? stage : 0.0;
  }
};

// The shape of ENVCURVE from its arguments (its levels are its curve's).
FreeEnvelope envCurveShape(const OperationContext& c, const float* a) {
  FreeEnvelope e{};
  e.mode = modeOf(a[0], c.samplesPerBar);
  const bool oneShot = e.mode.mode == EnvMode::kOneShot;
  e.delay = a[2];
  e.attack = std::fabs(a[3]);
  e.hold = a[4];
  e.decay = std::fabs(a[5]);
  e.releaseDelay = oneShot ? 0.001f : a[6];
  e.release = oneShot ? 0.1f : std::fabs(a[7]);
  return e;
}

void envCurveKernel(OperationContext& c, Operation& op, const float* a, const float*, float* r) {
  if (c.isPost) {
    r[0] = r[1] = 1.0f;
    return;
  }
  const CurveLevels levels{c.plugin->curves, truncateToInt32(a[1])};
  r[0] = r[1] = runFreeEnvelope(c, op, envCurveShape(c, a), levels);
}

// runFreeEnvelope over `count` samples from the sample at `firstNow`, with
// the shape and levels made once: out[s] is the level at sample s.
template <typename Levels>
void runFreeEnvelopeStretch(OperationContext& c, Operation& op, const FreeEnvelope& e, const Levels& levels,
                            int64_t firstNow, int count, float* out) {
  const int64_t savedNow = c.now;
  for (int s = 0; s < count; ++s) {
    c.now = firstNow + s;
    out[s] = runFreeEnvelope(c, op, e, levels);
  }
  c.now = savedNow;
}

// ---- CURVE and MOD2 ----

void curveKernel(OperationContext& c, Operation&, const float* aL, const float* aR, float* r) {
  const CurveTable& curves = c.plugin->curves;
  r[0] = applyCurve(curves, truncateToInt32(aL[0]), aL[1]);
  r[1] = applyCurve(curves, truncateToInt32(aR[0]), aR[1]);
}

void mod2Kernel(OperationContext& c, Operation&, const float* aL, const float* aR, float* r) {
  const CurveTable& curves = c.plugin->curves;
  const float* a[2] = {aL, aR};
  for (int ch = 0; ch < 2; ++ch) {
    const float* v = a[ch];
    const float product = applyCurve(curves, truncateToInt32(v[3]), v[1]) *
                          applyCurve(curves, truncateToInt32(v[2]), v[0]) * v[4];
    r[ch] = applyCurve(curves, truncateToInt32(v[5]), product);
  }
}

}  // namespace

float applyCurve(const CurveTable& curves, int32_t curve, float x) {
  if (curve < -17 || curve > 255) return x;
  if (curve == -1) return std::fabs(x);
  if (curve < 0) {
    const int k = -2 - curve;
    if ((k & 3) == 3) x = x >= 0.5f ? 1.0f : 0.0f;
    if (k & 4) x = 1.0f - x;
    if (k & 8) x = 2.0f * x - 1.0f;
    if ((k & 3) == 1) x = x * std::fabs(x);
    if ((k & 3) == 2) x = std::copysign(std::sqrt(std::fabs(x)), x);
    return x;
  }
  const Curve& cv = curves.curves[curve];
  const int count = cv.pointCount;
  if (count < 2) return x;
  if (!(x > cv.x[0])) return cv.y[0];
  if (x >= cv.x[count - 1]) return cv.y[count - 1];
  // The first point at or above x (x lies inside the curve's range here).
  const int i = static_cast<int>(std::lower_bound(cv.x + 1, cv.x + count, x) - cv.x);
  return cv.y[i - 1] + (cv.y[i] - cv.y[i - 1]) * (x - cv.x[i - 1]) / (cv.x[i] - cv.x[i - 1]);
}

namespace {

// The right side's levels, the left's (an envelope is mono).
void copySide(const float* left, float* right, int count) {
  if (count > 0) std::memcpy(right, left, sizeof(float) * static_cast<size_t>(count));
}

}  // namespace

bool envelopeStretch(OperationContext& c, Operation& op, const float* a, int64_t firstNow, int count,
                     float* outLeft, float* outRight) {
  if (c.isPost || op.onChange) return false;
  FixedEnvelope e;
  switch (op.decodedOpcode) {
    case kOpEnv0:
      e = env0Shape(op, a);
      break;
    case kOpEnv1:
      e = env1Shape(op, a);
      break;
    case kOpEnv2:
      e = env2Shape(a);
      break;
    case kOpEnv: {
      FreeEnvelope free;
      EnvLevels levels;
      envShape(c, a, free, levels);
      runFreeEnvelopeStretch(c, op, free, levels, firstNow, count, outLeft);
      copySide(outLeft, outRight, count);
      return true;
    }
    case kOpEnvCurve: {
      const CurveLevels levels{c.plugin->curves, truncateToInt32(a[1])};
      runFreeEnvelopeStretch(c, op, envCurveShape(c, a), levels, firstNow, count, outLeft);
      copySide(outLeft, outRight, count);
      return true;
    }
    default:
      return false;
  }
  runFixedEnvelopeStretch(c, op, e, firstNow, count, outLeft);
  copySide(outLeft, outRight, count);
  return true;
}

void registerEnvelopeKernels(OperationKernel* table) {
  table[kOpEnv] = envKernel;
  table[kOpCurve] = curveKernel;
  table[kOpEnvCurve] = envCurveKernel;
  table[kOpMod2] = mod2Kernel;
  table[kOpEnv0] = env0Kernel;
  table[kOpEnv1] = env1Kernel;
  table[kOpEnv2] = env2Kernel;
}

}  // namespace velostrin

#include "engine/ops_delay.h"

#include <cmath>
#include <cstdint>

#include "engine/effect_line.h"
#include "engine/fast_tanh.h"
#include "engine/operation_context.h"
#include "language/operation.h"

namespace velostrin {

namespace {

enum class Member {
  kDelay,           // DELAY: stores x, returns the tap
  kFeedback,        // DELAYF: stores and returns x + g tap
  kDamped,          // DELAYFF: stores and returns x + g damp(tap)
  kTwoCoeff,        // DELAY2C: stores x + g tap, returns a3 w + tap
  kDamped2,         // DELAYFF2: stores x + g damp(tap), returns the tap
  kCross3,          // DELAYFF3: stores and returns x + gLow low + gHigh high
  kCross4,          // DELAYFF4: as DELAYFF3, returns the tap
  kCrossX4,         // DELAYFFX4: as DELAYFF4 with the channels' taps crossed
  kFive,            // DELAYFF5: three bands, returns the tap
  kFiveDrive,       // DELAYFF5D: three bands through a saturation
  kPingPong,        // PPDELAY
  kPingPong2,       // PPDELAY2
  kPingPong2Drive,  // PPDELAY2D
};

// Layout of the scratch area: the one-pole memories in their documented
// order, then the cached step factors (three floats each).
constexpr int kMemory = 0;
constexpr int kDelayCache = 8;
constexpr int kDelayCacheSize = 3;
static_assert(kDelayCache + 4 * kDelayCacheSize <= 100, "delay state fits the scratch area");

// A delay time of one channel in samples: seconds when t >= 0, bars of the
// host's tempo when negative, clamped to the line's longest delay. A time
// that gives no number (NaN, or a negative product) is 0.
double delaySamples(const OperationContext& c, float t, double longest) {
  const float d = t >= 0.0f ? t * c.sampleRate : -t * c.samplesPerBar;
  double v = d;
  if (!(v >= 0.0)) v = 0.0;
  if (v > longest) v = longest;
  return v;
}

// The longest delay in samples a line holds. A line sized from a constant
// time holds that time's delay (delayLineFloats), and a time beyond the
// MAXDLY line's longest delay gets that whole line: the clamp is the same.
double longestDelay(const EffectRing& line) { return static_cast<double>((line.mask + 1) / 2 - 1); }

bool isPingPongOpcode(int opcode) {
  return opcode == 51 || opcode == 59 || (opcode >= 125 && opcode <= 126) || (opcode >= 129 && opcode <= 130);
}

float* cacheAt(Operation& op, int k) { return op.scratch + kDelayCache + k * kDelayCacheSize; }

float negTwoPiOverSr(const OperationContext& c) { return -c.twoPiOverSampleRate; }

// The damping of DELAYFF and DELAYFF2: a positive value low-passes at that
// many Hz, a negative one high-passes at its magnitude (0 high-passes with a
// memory that never moves, which leaves the tap as it is).
float damp(const OperationContext& c, Operation& op, int side, float tap, float d) {
  float* memory = op.scratch + kMemory + side;
  if (d > 0.0f) return onePoleLow(tap, cachedOnePoleAlpha(cacheAt(op, side), d, negTwoPiOverSr(c)), memory);
  return tap - onePoleLow(tap, cachedOnePoleAlpha(cacheAt(op, side), -d, negTwoPiOverSr(c)), memory);
}

// The three bands of a tap with crossovers fcLow and fcHigh. The high band's
// low-pass and the mid band's low-pass see the same input with the same
// factor, so one step serves both memories.
struct Bands {
  float low, mid, high;
};
Bands threeBands(const OperationContext& c, Operation& op, float tap, float fcLow, float fcHigh,
                 int lowMemory, int highMemory, int midLowMemory, int midHighMemory, int cacheBase) {
  float* m = op.scratch + kMemory;
  const float aLow = cachedOnePoleAlpha(cacheAt(op, cacheBase), fcLow, negTwoPiOverSr(c));
  const float aHigh = cachedOnePoleAlpha(cacheAt(op, cacheBase + 1), fcHigh, negTwoPiOverSr(c));
  Bands b;
  b.low = onePoleLow(tap, aLow, m + lowMemory);
  const float highLow = onePoleLow(tap, aHigh, m + highMemory);
  m[midLowMemory] = highLow;
  b.high = tap - highLow;
  b.mid = highLow - onePoleLow(highLow, aLow, m + midHighMemory);
  return b;
}

// The feedback of the drive variants: tanh(drive s) / drive, or s itself
// for a drive of 0 (the limit of the formula).
float saturate(float s, float drive) { return drive == 0.0f ? s : tanhFloat(drive * s) / drive; }

template <bool kInterpolate>
float stereoTap(const EffectRing& line, int64_t w, double d, int side) {
  const int64_t i = static_cast<int64_t>(d);
  const float a = line.at(w - 2 * i + side);
  if (!kInterpolate) return a;
  const float f = static_cast<float>(d - static_cast<double>(i));
  const float b = line.at(w - 2 * i - 2 + side);
  return a + (b - a) * f;
}

template <Member kMember, bool kInterpolate>
void stereoKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const EffectRing line = effectRingOf(op, 2, 2, 4);
  if (!line.data) {
    r[0] = r[1] = 0.0f;
    return;
  }
  const double longest = longestDelay(line);
  const int64_t w = (2 * line.writes) & line.mask;
  const float* a[2] = {aL, aR};
  float tap[2];
  for (int s = 0; s < 2; ++s) tap[s] = stereoTap<kInterpolate>(line, w, delaySamples(c, a[s][1], longest), s);

  float store[2];
  for (int s = 0; s < 2; ++s) {
    const float* v = a[s];
    const float x = v[0];
    float result = tap[s];
    switch (kMember) {
      case Member::kDelay:
        store[s] = x;
        break;
      case Member::kFeedback:
        store[s] = result = x + v[2] * tap[s];
        break;
      case Member::kDamped:
        store[s] = result = x + v[2] * damp(c, op, s, tap[s], v[3]);
        break;
      case Member::kTwoCoeff:
        store[s] = x + v[2] * tap[s];
        result = v[3] * store[s] + tap[s];
        break;
      case Member::kDamped2:
        store[s] = x + v[2] * damp(c, op, s, tap[s], v[3]);
        break;
      case Member::kCross3:
      case Member::kCross4: {
        const float low = onePoleLow(tap[s], cachedOnePoleAlpha(cacheAt(op, s), v[4], negTwoPiOverSr(c)),
                                     op.scratch + kMemory + s);
        store[s] = x + v[2] * low + v[3] * (tap[s] - low);
        if (kMember == Member::kCross3) result = store[s];
        break;
      }
      case Member::kCrossX4: {
        // Each line is fed from the other channel's tap, filtered with that
        // channel's crossover and memory.
        const int o = 1 - s;
        const float low = onePoleLow(tap[o], cachedOnePoleAlpha(cacheAt(op, o), a[o][4], negTwoPiOverSr(c)),
                                     op.scratch + kMemory + o);
        store[s] = x + v[2] * low + v[3] * (tap[o] - low);
        break;
      }
      case Member::kFive:
      case Member::kFiveDrive: {
        const Bands b = threeBands(c, op, tap[s], v[5], v[6], s, 2 + s, 4 + 2 * s, 5 + 2 * s, 2 * s);
        const float sum = v[2] * b.low + v[3] * b.mid + v[4] * b.high;
        store[s] = x + (kMember == Member::kFiveDrive ? saturate(sum, v[7]) : sum);
        break;
      }
      default:
        break;
    }
    r[s] = result;
  }
  const int64_t next = (w + 2) & line.mask;
  line.data[next] = store[0];
  line.data[next + 1] = store[1];
  countRingWrite(op);
}

template <bool kInterpolate>
float monoTap(const EffectRing& line, int64_t w, double e) {
  const int64_t j = static_cast<int64_t>(e);
  const float a = line.at(w - j);
  if (!kInterpolate) return a;
  const float b = line.at(w - j - 1);
  return a + (b - a) * static_cast<float>(e - static_cast<double>(j));
}

template <Member kMember, bool kInterpolate>
void pingPongKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  const EffectRing line = effectRingOf(op, 1, 1, 4);
  if (!line.data) {
    r[0] = r[1] = 0.0f;
    return;
  }
  const double longest = longestDelay(line);
  const int64_t w = line.writes & line.mask;
  const double dL = delaySamples(c, aL[1], longest);
  const double dR = delaySamples(c, aR[1], longest);
  // The NI twins truncate the sum, not its parts.
  const float tapL = monoTap<kInterpolate>(line, w, dL);
  const float tapR = monoTap<kInterpolate>(line, w, dL + dR);
  const float x = (aL[0] + aR[0]) / 2.0f;
  float store;
  if (kMember == Member::kPingPong) {
    const float low =
        onePoleLow(tapR, cachedOnePoleAlpha(cacheAt(op, 0), aL[4], negTwoPiOverSr(c)), op.scratch + kMemory);
    store = x + aL[2] * low + aL[3] * (tapR - low);
  } else {
    const Bands b = threeBands(c, op, tapR, aL[5], aL[6], 0, 1, 2, 3, 0);
    const float sum = aL[2] * b.low + aL[3] * b.mid + aL[4] * b.high;
    store = x + (kMember == Member::kPingPong2Drive ? saturate(sum, aL[7]) : sum);
  }
  line.data[(w + 1) & line.mask] = store;
  countRingWrite(op);
  r[0] = tapL;
  r[1] = tapR;
}

template <Member kMember>
void put(OperationKernel* table, int opcode, int niOpcode) {
  table[opcode] = stereoKernel<kMember, true>;
  table[niOpcode] = stereoKernel<kMember, false>;
}

template <Member kMember>
void putPingPong(OperationKernel* table, int opcode, int niOpcode) {
  table[opcode] = pingPongKernel<kMember, true>;
  table[niOpcode] = pingPongKernel<kMember, false>;
}

}  // namespace

int64_t delayLineFloats(int opcode, float timeLeft, float timeRight, float sampleRate, int64_t ringSize) {
  if (ringSize < 4 || (ringSize & (ringSize - 1)) != 0) return ringSize;
  // A negative time counts bars of the host's tempo, which may change at
  // any block.
  if (timeLeft < 0.0f || timeRight < 0.0f) return ringSize;
  OperationContext c{};
  c.sampleRate = sampleRate;
  const double longest = static_cast<double>(ringSize / 2 - 1);
  const double dL = delaySamples(c, timeLeft, longest);
  const double dR = delaySamples(c, timeRight, longest);
  // The interpolated reads go one sample past the truncated delay, and the
  // newest cell must stay apart from the oldest one read.
  int64_t needed;
  int64_t floats = 4;
  if (isPingPongOpcode(opcode)) {
    // Mono samples: the right tap's, and twice each delay, as the kernel
    // clamps each delay to half its line (the whole line's longest delay).
    needed = static_cast<int64_t>(dL + dR) + 2;
    const int64_t each = 2 * (static_cast<int64_t>(dL > dR ? dL : dR) + 2);
    if (each > needed) needed = each;
    while (floats < needed && floats < ringSize) floats *= 2;
  } else {
    needed = 2 * (static_cast<int64_t>(dL > dR ? dL : dR) + 2);  // two floats a frame
    while (floats < needed && floats < ringSize) floats *= 2;
  }
  return floats < ringSize ? floats : ringSize;
}

void registerDelayKernels(OperationKernel* table) {
  put<Member::kDelay>(table, 42, 52);
  put<Member::kFeedback>(table, 43, 53);
  put<Member::kDamped>(table, 44, 54);
  put<Member::kTwoCoeff>(table, 45, 55);
  put<Member::kDamped2>(table, 46, 56);
  put<Member::kCross3>(table, 47, 57);
  put<Member::kCross4>(table, 48, 58);
  put<Member::kCrossX4>(table, 110, 111);
  put<Member::kFive>(table, 123, 124);
  put<Member::kFiveDrive>(table, 127, 128);
  putPingPong<Member::kPingPong>(table, 51, 59);
  putPingPong<Member::kPingPong2>(table, 125, 126);
  putPingPong<Member::kPingPong2Drive>(table, 129, 130);
}

}  // namespace velostrin

#include "engine/ops_reverb.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/float_conv.h"
#include "engine/effect_line.h"
#include "engine/operation_context.h"
#include "language/opcodes.h"
#include "language/operation.h"

namespace velostrin {

namespace {

// The longest ring: 8192 frames hold the longest delay, 8191 frames.
constexpr int64_t kRingFloats = 16384;
constexpr int kMaxStages = 8;
constexpr int kMaxCombs = 32;

// Scratch layout: the combs' damping states (left, then right), then the cached damping coefficient; then,
// for the variants with four stages and eight combs, their delays in frames as computed for the delay
// arguments kept beside them (recomputed when those change).
constexpr int kDampLeft = 0;
constexpr int kDampRight = kMaxCombs;
constexpr int kDampCache = 2 * kMaxCombs;
constexpr int kReverbFixedStages = 4;
constexpr int kReverbFixedCombs = 8;
constexpr int kReverbFixedRings = kReverbFixedStages + kReverbFixedCombs;
static_assert(kReverbFixedRings * kRingFloats == kReverbFixedBufferFloats, "one ring per stage and comb");
static_assert((kMaxStages + kMaxCombs) * kRingFloats == kReverbVariableBufferFloats, "up to 40 rings");
constexpr int kReverbDelaysKept = kDampCache + 3;        // 1 once filled
constexpr int kReverbDelaysKey = kReverbDelaysKept + 1;  // the right offset and comb shift they were made for
constexpr int kReverbDelaysLeft = kReverbDelaysKey + 2;
constexpr int kReverbDelaysRight = kReverbDelaysLeft + kReverbFixedRings;
static_assert(kReverbDelaysRight + kReverbFixedRings <= 100, "reverb state fits the scratch area");

// Marks of the state buffer: [0] samples written; [1] rings written at every
// sample since the first (their unwritten cells lie outside one window);
// [2] rings whose every cell is this operation's own or zero.
constexpr int kWindowRings = 1;
constexpr int kCleanRings = 2;

constexpr float kGolden = std::bit_cast<float>(uint32_t{0x3F1E353Fu});  // 0.618 in single precision

constexpr std::array<uint16_t, kReverbPrimeCount> makePrimes() {
  std::array<uint16_t, kReverbPrimeCount> primes{};
  int count = 0;
  for (int n = 2; count < kReverbPrimeCount; ++n) {
    bool prime = true;
    for (int d = 2; d * d <= n; ++d)
      if (n % d == 0) {
        prime = false;
        break;
      }
    if (prime) primes[static_cast<size_t>(count++)] = static_cast<uint16_t>(n);
  }
  return primes;
}
constexpr std::array<uint16_t, kReverbPrimeCount> kPrimes = makePrimes();
static_assert(kPrimes[kReverbPrimeCount - 1] == 8191, "the table ends at 8191");

// One ring of the operation's state buffer as this sample sees it.
struct ReverbRing {
  float* data;
  bool window;  // unwritten cells are those outside 2 .. writtenEnd - 1
  int64_t writtenEnd;
  int64_t mask;
  float at(int64_t index) const {
    index &= mask;
    if (window && (index < 2 || index >= writtenEnd)) return 0.0f;
    return data[index];
  }
};

// Every ring of one operation has the same power-of-two size, at most
// kRingFloats and at least the longest delay its layout can ask for plus one
// frame. The ring position runs modulo 16384 floats for every size: a ring
// of fewer floats divides that, so a delay d still reads what was written d
// + 1 samples before, and its output equals that of a full ring.
struct ReverbState {
  float* buffer;
  int64_t* marks;
  int64_t ringFloats;
  int64_t mask;
  int64_t P;
  int64_t writtenEnd;
  bool full;
  uint64_t used;  // rings used in this sample
};

// Makes the rings in `rings` (a bit per ring) readable on their first use:
// a ring first used after the operation's first sample is cleared then (64
// KB, once); one used from the first sample is read through a window.
void prepareRings(ReverbState& s, uint64_t rings) {
  s.used = rings;
  uint64_t& window = reinterpret_cast<uint64_t&>(s.marks[kWindowRings]);
  uint64_t& clean = reinterpret_cast<uint64_t&>(s.marks[kCleanRings]);
  uint64_t fresh = rings & ~window & ~clean;
  if (!fresh) return;
  if (s.marks[0] == 0) {
    window |= fresh;
    return;
  }
  while (fresh) {
    const int index = __builtin_ctzll(fresh);
    fresh &= fresh - 1;
    std::memset(s.buffer + index * s.ringFloats, 0, sizeof(float) * static_cast<size_t>(s.ringFloats));
    clean |= uint64_t{1} << index;
  }
}

// Ring `index` of those prepareRings made ready for this sample.
inline ReverbRing ringAt(const ReverbState& s, int index) {
  const uint64_t window = static_cast<uint64_t>(s.marks[kWindowRings]);
  return ReverbRing{s.buffer + index * s.ringFloats, !s.full && ((window >> index) & 1u) != 0, s.writtenEnd,
                    s.mask};
}

// A ring that was written since the first sample and is left out now (a
// smaller stage or comb count) keeps what it holds: its unwritten cells are
// cleared so that it can be read without a window later.
void settleUnusedRings(ReverbState& s) {
  uint64_t& window = reinterpret_cast<uint64_t&>(s.marks[kWindowRings]);
  uint64_t& clean = reinterpret_cast<uint64_t&>(s.marks[kCleanRings]);
  uint64_t dropped = window & ~s.used;
  while (dropped) {
    int index = 0;
    while (!((dropped >> index) & 1u)) ++index;
    dropped &= ~(uint64_t{1} << index);
    float* data = s.buffer + index * s.ringFloats;
    if (!s.full) {
      data[0] = data[1] = 0.0f;
      const int64_t end = s.writtenEnd < s.ringFloats ? s.writtenEnd : s.ringFloats;
      std::memset(data + end, 0, sizeof(float) * static_cast<size_t>(s.ringFloats - end));
    }
    window &= ~(uint64_t{1} << index);
    clean |= uint64_t{1} << index;
  }
}

struct Pair {
  float l, r;
};

// The rings are read and written a few frames apart in each of up to 40
// rings per voice, too many streams for the processor to foresee, and a
// chord of voices with their own reverb misses the cache at every new line.
// Once per cache line of frames (16 floats), the line 32 frames ahead of each
// read and write position is fetched; the samples are not affected.
constexpr int64_t kReverbPrefetchAhead = 64;
constexpr int64_t kReverbPrefetchEvery = 16;

inline void prefetchRing(const ReverbRing& ring, int64_t P, int dL) {
  __builtin_prefetch(ring.data + ((P - 2 * dL + kReverbPrefetchAhead) & ring.mask));
  __builtin_prefetch(ring.data + ((P + 2 + kReverbPrefetchAhead) & ring.mask), 1);
}

__attribute__((always_inline)) inline Pair reverbAllpass(const ReverbRing& ring, int64_t P, int dL, int dR,
                                                         Pair x, float g) {
  const float yl = ring.at(P - 2 * dL);
  const float yr = ring.at(P - 2 * dR + 1);
  const int64_t next = (P + 2) & ring.mask;
  const float wL = x.l - g * yl;
  const float wR = x.r - g * yr;
  ring.data[next] = wL;
  ring.data[next + 1] = wR;
  return {g * wL + yl, g * wR + yr};
}

__attribute__((always_inline)) inline Pair reverbComb(const ReverbRing& ring, int64_t P, int dL, int dR,
                                                      Pair x, float e, float f, float c, float& lpL,
                                                      float& lpR) {
  const float yl = ring.at(P - 2 * dL);
  const float yr = ring.at(P - 2 * dR + 1);
  const int64_t next = (P + 2) & ring.mask;
  lpL = lpL + (yl - lpL) * c;
  lpR = lpR + (yr - lpR) * c;
  ring.data[next] = (yr - lpR) * f + (lpR * e + x.l);
  ring.data[next + 1] = (yl - lpL) * f + (lpL * e + x.r);
  return {yl, yr};
}

// The settings of one run, from the operation's arguments.
struct Layout {
  int stages;
  float stageLeft[kMaxStages];
  float stageRight[kMaxStages];
  float gain;
  int combs;
  float combLeft[kMaxCombs];
  float combRight[kMaxCombs];
  float e, f, damping, dry, wet;
};

// A count truncated toward zero and limited; below 1 means none.
int countOf(float value, int most) {
  if (!(value >= 1.0f)) return 0;
  if (value >= static_cast<float>(most)) return most;
  return truncToInt(value);
}

// Only the first `stages` and `combs` entries of the delay tables are set
// (the tables are not zero-filled: this runs at every sample).
Layout layoutOf(int opcode, const float* a) {
  Layout L;
  const float offset = a[4];
  switch (opcode) {
    case kOpReverb0:
      L.stages = 4;
      for (int k = 0; k < 4; ++k) {
        L.stageLeft[k] = 40.0f + 2.0f * k;
        L.stageRight[k] = 41.0f + 2.0f * k;
      }
      L.gain = kGolden;
      L.combs = 8;
      for (int k = 0; k < 8; ++k) {
        L.combLeft[k] = 120.0f + 2.0f * k;
        L.combRight[k] = 121.0f + 2.0f * k;
      }
      L.e = a[1];
      L.f = 0.8f;
      L.damping = 5000.0f;
      L.dry = 1.0f;
      L.wet = 0.0875f;
      return L;
    case kOpReverb:
    case kOpReverb1:
    case kOpReverb2:
      L.stages = 4;
      for (int k = 0; k < 4; ++k) {
        L.stageLeft[k] = 40.0f + 2.0f * k;
        L.stageRight[k] = 40.5f + 2.0f * k + offset;
      }
      L.gain = opcode == kOpReverb2 ? a[6] : kGolden;
      L.combs = 8;
      for (int k = 0; k < 8; ++k) {
        if (opcode == kOpReverb) {
          L.combLeft[k] = 120.0f + 2.0f * k;
          L.combRight[k] = 120.5f + 2.0f * k + offset;
        } else {
          L.combLeft[k] = 120.5f + a[5] + 2.0f * k;
          L.combRight[k] = 120.5f + a[5] + 2.0f * k + offset;
        }
      }
      L.e = a[1];
      L.f = a[2];
      L.damping = a[3];
      L.dry = 1.0f;
      L.wet = 0.0875f;
      return L;
    case kOpReverb3:
      L.stages = countOf(a[8], kMaxStages);
      for (int k = 0; k < L.stages; ++k) {
        L.stageLeft[k] = a[7] + 0.5f + 2.0f * k;
        L.stageRight[k] = a[7] + 0.5f + 2.0f * k + offset;
      }
      L.gain = a[9];
      L.combs = countOf(a[6], kMaxCombs);
      for (int k = 0; k < L.combs; ++k) {
        L.combLeft[k] = a[5] + 0.5f + 2.0f * k;
        L.combRight[k] = a[5] + 0.5f + 2.0f * k + offset;
      }
      L.e = a[1];
      L.f = a[2];
      L.damping = a[3];
      L.dry = 1.0f;
      L.wet = L.combs > 0 ? 0.7f / static_cast<float>(L.combs) : 0.0f;
      return L;
    default:  // REVERB4
      L.stages = countOf(a[11], kMaxStages);
      for (int k = 0; k < L.stages; ++k) {
        L.stageLeft[k] = a[9] + 0.5f + k * a[10];
        L.stageRight[k] = a[9] + 0.5f + k * a[10] + offset;
      }
      L.gain = a[12];
      L.combs = countOf(a[7], kMaxCombs);
      for (int k = 0; k < L.combs; ++k) {
        L.combLeft[k] = a[5] + 0.5f + k * a[6];
        L.combRight[k] = a[5] + 0.5f + k * a[6] + offset;
      }
      L.e = a[1];
      L.f = a[2];
      L.damping = a[3];
      L.dry = a[13];
      L.wet = L.combs > 0 ? a[8] / static_cast<float>(L.combs) : 0.0f;
      return L;
  }
}

// The layout of the variants with four stages and eight combs (REVERB,
// REVERB0, REVERB1, REVERB2) without their delay tables, which are written
// as frames into delayLeft and delayRight (stages, then combs): the same
// numbers layoutOf and reverbPrimeAt give, kept in the scratch area with the
// arguments they depend on and made again only when those change.
Layout fixedLayoutOf(int opcode, const float* a, float* scratch, int32_t* delayLeft, int32_t* delayRight) {
  Layout L;
  L.stages = kReverbFixedStages;
  L.combs = kReverbFixedCombs;
  L.gain = opcode == kOpReverb2 ? a[6] : kGolden;
  L.e = a[1];
  L.f = opcode == kOpReverb0 ? 0.8f : a[2];
  L.damping = opcode == kOpReverb0 ? 5000.0f : a[3];
  L.dry = 1.0f;
  L.wet = 0.0875f;
  // REVERB0's delays are fixed, REVERB's follow the right offset, REVERB1's
  // and REVERB2's also the comb shift.
  const float key[2] = {opcode == kOpReverb0 ? 0.0f : a[4],
                        opcode == kOpReverb1 || opcode == kOpReverb2 ? a[5] : 0.0f};
  if (scratch[kReverbDelaysKept] != 1.0f || std::memcmp(key, scratch + kReverbDelaysKey, sizeof key) != 0) {
    const Layout full = layoutOf(opcode, a);
    int32_t left[kReverbFixedRings];
    int32_t right[kReverbFixedRings];
    for (int k = 0; k < kReverbFixedStages; ++k) {
      left[k] = reverbPrimeAt(full.stageLeft[k]);
      right[k] = reverbPrimeAt(full.stageRight[k]);
    }
    for (int k = 0; k < kReverbFixedCombs; ++k) {
      left[kReverbFixedStages + k] = reverbPrimeAt(full.combLeft[k]);
      right[kReverbFixedStages + k] = reverbPrimeAt(full.combRight[k]);
    }
    // Kept as the integers' bits (the scratch area is floats).
    std::memcpy(scratch + kReverbDelaysLeft, left, sizeof left);
    std::memcpy(scratch + kReverbDelaysRight, right, sizeof right);
    std::memcpy(scratch + kReverbDelaysKey, key, sizeof key);
    scratch[kReverbDelaysKept] = 1.0f;
  }
  static_assert(sizeof(int32_t) == sizeof(float), "a delay fills one scratch float");
  std::memcpy(delayLeft, scratch + kReverbDelaysLeft, kReverbFixedRings * sizeof(int32_t));
  std::memcpy(delayRight, scratch + kReverbDelaysRight, kReverbFixedRings * sizeof(int32_t));
  return L;
}

template <int kOpcode>
void reverbKernel(OperationContext& c, Operation& op, const float* aL, const float* aR, float* r) {
  float* buffer = op.stateBuffer;
  constexpr int kRings =
      kOpcode == kOpReverb3 || kOpcode == kOpReverb4 ? kMaxStages + kMaxCombs : kReverbFixedRings;
  const int64_t ringFloats = buffer && op.stateBufferLazy == kStateBufferPooled
                                 ? reverbRingFloatsOf(BufferPool::floatsOf(buffer), kRings)
                                 : 0;
  if (ringFloats == 0) {
    r[0] = r[1] = 0.0f;
    return;
  }
  Layout L;
  int32_t delayLeft[kMaxStages + kMaxCombs];
  int32_t delayRight[kMaxStages + kMaxCombs];
  if constexpr (kRings == kReverbFixedRings) {
    L = fixedLayoutOf(kOpcode, aL, op.scratch, delayLeft, delayRight);
  } else {
    L = layoutOf(kOpcode, aL);
    for (int k = 0; k < L.stages; ++k) {
      delayLeft[k] = reverbPrimeAt(L.stageLeft[k]);
      delayRight[k] = reverbPrimeAt(L.stageRight[k]);
    }
    for (int k = 0; k < L.combs; ++k) {
      delayLeft[L.stages + k] = reverbPrimeAt(L.combLeft[k]);
      delayRight[L.stages + k] = reverbPrimeAt(L.combRight[k]);
    }
  }
  ReverbState s{};
  s.buffer = buffer;
  s.marks = BufferPool::marksOf(buffer);
  s.ringFloats = ringFloats;
  s.mask = ringFloats - 1;
  const int64_t n = s.marks[0];
  s.P = (2 * n) & s.mask;
  s.full = n >= ringFloats / 2;
  s.writtenEnd = s.full ? ringFloats : 2 + 2 * n;

  // 1 - e^(-2 pi damping / sr), recomputed when the damping changes.
  const float damping = cachedOnePoleAlpha(op.scratch + kDampCache, L.damping, -c.twoPiOverSampleRate);

  const int rings = L.stages + L.combs;
  prepareRings(s, rings >= 64 ? ~uint64_t{0} : (uint64_t{1} << rings) - 1);
  const bool prefetch = (s.P & (kReverbPrefetchEvery - 1)) == 0;
  Pair A{aL[0], aR[0]};
  for (int k = 0; k < L.stages; ++k) {
    const ReverbRing ring = ringAt(s, k);
    if (prefetch) prefetchRing(ring, s.P, delayLeft[k]);
    A = reverbAllpass(ring, s.P, delayLeft[k], delayRight[k], A, L.gain);
  }
  Pair S{0.0f, 0.0f};
  for (int k = 0; k < L.combs; ++k) {
    const ReverbRing ring = ringAt(s, L.stages + k);
    const int ringIndex = L.stages + k;
    if (prefetch) prefetchRing(ring, s.P, delayLeft[ringIndex]);
    const Pair y = reverbComb(ring, s.P, delayLeft[ringIndex], delayRight[ringIndex], A, L.e, L.f, damping,
                              op.scratch[kDampLeft + k], op.scratch[kDampRight + k]);
    S.l += y.l;
    S.r += y.r;
  }
  if (s.marks[kWindowRings] & ~s.used) settleUnusedRings(s);
  if (s.marks[0] < (int64_t{1} << 62)) ++s.marks[0];
  r[0] = A.l * L.dry + S.l * L.wet;
  r[1] = A.r * L.dry + S.r * L.wet;
}

}  // namespace

int64_t reverbRingFloatsOf(int64_t bufferFloats, int rings) {
  if (rings <= 0 || bufferFloats <= 0 || bufferFloats % rings != 0) return 0;
  const int64_t ringFloats = bufferFloats / rings;
  if (ringFloats < 4 || ringFloats > kRingFloats || (ringFloats & (ringFloats - 1)) != 0) return 0;
  return ringFloats;
}

int64_t reverbStateFloats(int opcode, const float* arguments, uint32_t known) {
  const bool variable = opcode == kOpReverb3 || opcode == kOpReverb4;
  const int64_t rings = variable ? kMaxStages + kMaxCombs : kReverbFixedRings;
  // The arguments that choose the delays (the right offset, bases, spacings
  // and counts); the others only scale what the rings hold.
  uint32_t layout = 0;
  switch (opcode) {
    case kOpReverb0:
      break;
    case kOpReverb:
      layout = 1u << 4;
      break;
    case kOpReverb1:
    case kOpReverb2:
      layout = 1u << 4 | 1u << 5;
      break;
    case kOpReverb3:
      layout = 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 8;
      break;
    case kOpReverb4:
      layout = 1u << 4 | 1u << 5 | 1u << 6 | 1u << 7 | 1u << 9 | 1u << 10 | 1u << 11;
      break;
    default:
      return 0;
  }
  if (!arguments || (known & layout) != layout) return rings * kRingFloats;
  float a[kReverbArgumentCount];
  for (int i = 0; i < kReverbArgumentCount; ++i) a[i] = (layout >> i) & 1u ? arguments[i] : 0.0f;
  const Layout L = layoutOf(opcode, a);
  int longest = 0;
  for (int k = 0; k < L.stages; ++k)
    longest = std::max({longest, int{reverbPrimeAt(L.stageLeft[k])}, int{reverbPrimeAt(L.stageRight[k])}});
  for (int k = 0; k < L.combs; ++k)
    longest = std::max({longest, int{reverbPrimeAt(L.combLeft[k])}, int{reverbPrimeAt(L.combRight[k])}});
  // A delay of d frames reads the frame written d + 1 samples before.
  int64_t frames = 2;
  while (frames < longest + 1) frames *= 2;
  return rings * 2 * frames;
}

uint16_t reverbPrime(int index) {
  return kPrimes[static_cast<size_t>(
      index < 0 ? 0 : (index >= kReverbPrimeCount ? kReverbPrimeCount - 1 : index))];
}

uint16_t reverbPrimeAt(float index) {
  if (!(index >= 0.0f)) index = 0.0f;
  if (index > static_cast<float>(kReverbPrimeCount - 1)) index = static_cast<float>(kReverbPrimeCount - 1);
  return kPrimes[static_cast<size_t>(static_cast<int>(index))];
}

void registerReverbKernels(OperationKernel* table) {
  table[kOpReverb] = reverbKernel<kOpReverb>;
  table[kOpReverb1] = reverbKernel<kOpReverb1>;
  table[kOpReverb2] = reverbKernel<kOpReverb2>;
  table[kOpReverb3] = reverbKernel<kOpReverb3>;
  table[kOpReverb0] = reverbKernel<kOpReverb0>;
  table[kOpReverb4] = reverbKernel<kOpReverb4>;
}

}  // namespace velostrin

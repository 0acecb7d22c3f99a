/*
 * Reads the controller store and resets it for a load. getMccRaw, getMcc and getMccSmoothed all
 * start from commonValue, which maps keyswitch groups, sample-accurate MCCs, poly aftertouch, key
 * states and VARs to their tables. getMcc then scales many 0..127 numbers by 1/127, and
 * getMccSmoothed passes most of the rest through the smoothing timeline. The file also derives the
 * smoothing decay and the delay-ring size from the sample rate, and it zeros non-finite stored
 * values.
 */
#include "core/mcc_space.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random.h"
#include "core/smoothing_track.h"

namespace velostrin {

namespace {

// A stored 127 reads as 1.0.
constexpr float kScale127 = 0.007874016f;  // 1/127

// These numbers are stored and read on channel 0 only.
bool isChannelZeroMcc(int mcc) { return (mcc >= 128 && mcc <= 131) || (mcc >= 136 && mcc <= 154); }

// A fresh uniform value in [0, 1) from two 15-bit draws of this thread's
// generator; MCC 157 keeps it as its current and previous value.
float drawNoise(MccSpace& s, int channel, float scale) {
  const int r1 = nextRandom();
  const int r2 = nextRandom();
  // The value lies in [0, scale): getMcc uses 1 and isMccOn uses 128, so isMccOn compares against
  // 64.
  const float v = static_cast<float>((r1 + r2 * 32768) * (1.0 / 1073741824.0)) * scale;
  s.currentValue[channel][kMccNoise] = v;
  s.previousValue[channel][kMccNoise] = v;
  return v;
}

enum class ValueKind { kSampleAccurate, kPlain, kNoise };

// The value every reader starts from (the rules they share), and which of
// the rules gave it. `mcc` and `channel` come back as the entry actually read
// (MCC 132 becomes 200 + the current key, some numbers read channel 0).
float commonValue(Plugin& p, int& mcc, int64_t time, int& channel, ValueKind* kind) {
  MccSpace& s = p.mcc;
  *kind = ValueKind::kPlain;
  // An out-of-range channel reads channel 0.
  if (static_cast<unsigned>(channel) >= kMidiChannels) channel = 0;
  // Keyswitch groups are tested before the range check because they lie at kMccKeyswitchGroup and
  // above.
  if (mcc >= kMccKeyswitchGroup && mcc < kMccKeyswitchGroup + kKeyswitchGroups)
    return static_cast<float>(keyswitchSelection(s, mcc - kMccKeyswitchGroup));
  // Negative numbers and numbers at kMccKeyswitchGroup and above, other than the groups, read 0.
  if (mcc < 0 || mcc >= kMccKeyswitchGroup) return 0.0f;
  if (isChannelZeroMcc(mcc)) channel = 0;
  // The current key is masked to 0..127 and picks that key's poly aftertouch entry.
  if (mcc == kMccPolyAftertouchOfKey) mcc = kMccPolyAftertouch + (p.render.currentKey & 127);
  if (mcc == kMccNoise) {
    *kind = ValueKind::kNoise;
    return drawNoise(s, channel, 1.0f);
  }
  if (mcc < kSampleAccurateMccs) {
    *kind = ValueKind::kSampleAccurate;
    // Sample-accurate values are read at time from the timed change record, not just the latest
    // store.
    return timedValueAt(s, channel, mcc, time);
  }
  if (mcc < kMccPolyAftertouch + kMidiKeys) {
    const int key = mcc - kMccPolyAftertouch;
    *kind = ValueKind::kSampleAccurate;
    return polyAftertouchAt(s, channel, key, time);
  }
  if (mcc >= kMccKeyState && mcc < kMccKeyState + kMidiKeys)
    return static_cast<float>(s.keyStates[mcc - kMccKeyState]);
  if (mcc >= kMccVstVar && mcc < kMccVstVar + kMaxVstVars) return loadVarValue(p.vstVars, mcc - kMccVstVar);
  return 0.0f;
}

// The test uses the number asked for, so 132 is scaled even though commonValue reads a poly
// aftertouch entry. 0, 32, 132..135 and 157..199 are returned unscaled.
bool isScaledByGetMcc(int mcc) {
  return (mcc >= 1 && mcc <= 31) || (mcc >= 33 && mcc <= 133) || (mcc >= 136 && mcc <= 143) ||
         (mcc >= 145 && mcc <= 154) || mcc == 156 || (mcc >= 200 && mcc <= 327);
}

}  // namespace

int keyswitchSelection(const MccSpace& s, int group) {
  const int first = std::clamp(s.keyswitchFirstKey[group], 0, 127);
  // In the other modes, keyStates[first] holds the value itself, offset by base.
  if (s.keyswitchMode[group] != 0) return s.keyStates[first] - s.keyswitchBase[group];
  const int last = std::clamp(s.keyswitchLastKey[group], 0, 127);
  for (int k = first; k <= last; ++k)
    if (s.keyStates[k] == 1) return k - first;
  return -1;
}

float getMccRaw(Plugin& p, int mcc, int64_t time, int channel) {
  ValueKind kind;
  return commonValue(p, mcc, time, channel, &kind);
}

float getMcc(Plugin& p, int mcc, int64_t time, int channel) {
  // commonValue may rewrite mcc, so the number asked for is kept for the scaling test.
  const int asked = mcc;
  ValueKind kind;
  const float v = commonValue(p, mcc, time, channel, &kind);
  // Noise is already in [0, 1) and is not scaled.
  if (kind == ValueKind::kNoise) return v;
  return isScaledByGetMcc(asked) ? v * kScale127 : v;
}

float getMccSmoothed(Plugin& p, int mcc, int64_t time, int channel) {
  if (mcc >= kMccKeyswitchGroup || mcc < 0 || (mcc >= kMccKeyState && mcc < kMccKeyState + kMidiKeys))
    return getMccRaw(p, mcc, time, channel);
  // VARs with integer or stepped scales are never smoothed.
  if (mcc >= kMccVstVar && mcc < kMccVstVar + kMaxVstVars &&
      p.vstVars.scale[mcc - kMccVstVar] >= kScaleInteger)
    return getMccRaw(p, mcc, time, channel);
  ValueKind kind;
  const int asked = mcc;
  const float x = commonValue(p, mcc, time, channel, &kind);
  if (kind == ValueKind::kNoise) return x;
  // These numbers read unsmoothed: bank, program and the other raw numbers would otherwise pass
  // through fractional values.
  if (asked == 0 || asked == 32 || (asked >= 128 && asked <= 131) || asked == 134 ||
      (asked >= 136 && asked <= 199))
    return x;
  MccSpace& s = p.mcc;
  // The smoothing state is indexed by the entry actually read, after commonValue's rewrites.
  return smoothedValueAt(s.smoothing, s.smoothing.operand, s.smoothingState[channel][mcc], channel, mcc, time,
                         p.samplepos.load(std::memory_order_relaxed), smoothingRawSteps(s, mcc, channel, x),
                         p.rates.smoothingDecay);
}

RawSteps smoothingRawSteps(const MccSpace& s, int mcc, int channel, float x) {
  if (mcc >= 0 && mcc < kMccPolyAftertouch + kMidiKeys) return timedRawSteps(s, channel, mcc);
  // Only timed entries have real steps; any other value is one constant step with time INT64_MIN.
  return {x, x, INT64_MIN};
}

bool isMccOn(Plugin& p, int mcc, int channel) {
  MccSpace& s = p.mcc;
  if (static_cast<unsigned>(channel) >= kMidiChannels) channel = 0;
  if (mcc >= 0 && mcc < kSampleAccurateMccs) {
    if (isChannelZeroMcc(mcc)) channel = 0;
    // The fresh draw is scaled to 0..128 so that it can share the above-64 test.
    if (mcc == kMccNoise) drawNoise(s, channel, 128.0f);
    return s.currentValue[channel][mcc] > 64.0f;
  }
  if (mcc >= kMccKeyState && mcc < kMccKeyState + kMidiKeys) return s.keyStates[mcc - kMccKeyState] > 0;
  if (mcc >= kMccVstVar && mcc < kMccVstVar + kMaxVstVars)
    return loadVarValue(p.vstVars, mcc - kMccVstVar) >= 0.5f;
  return mcc >= kSampleAccurateMccs && mcc < kMccKeyswitchGroup;
}

float resolveMccReference(Plugin& p, float* value, int64_t time, int channel) {
  const float v = *value;
  // Values strictly between 10000 and 11009 are references: 10064.0 is replaced by getMcc of MCC
  // 64. Any other value is kept unchanged.
  if (v > 10000.0f && v < 11009.0f) *value = getMcc(p, truncToInt(v - 10000.0f), time, channel);
  return *value;
}

float updateSampleRateCoefficients(Plugin& p) {
  RateSettings& r = p.rates;
  const float sampleRate = p.getSampleRate();
  float f = r.smoothingFrequency;
  if (f < 0.0f) f = getMcc(p, truncToInt(-f), p.samplepos, 0);
  // decay = exp(-2πf / rate). For example, 10 Hz at 48000 Hz gives about 0.998692, so alphaMCC is
  // about 0.001308. f is floored at 0.001 Hz.
  r.smoothingDecay = std::exp(std::fmax(f, 0.001f) * (-kTwoPiF / sampleRate));
  r.alphaMCC = 1.0f - r.smoothingDecay;

  // For example, 48000 Hz times 40 s gives 1,920,000 samples.
  int64_t n = truncToInt64(static_cast<double>(sampleRate * r.maxDelayTime));
  if (n < 250000) n = 250000;  // also catches the minimum a NaN product gives
  if (n > 1000000000) n = 1000000000;
  // The smallest 2^k - 1 at or above n - 1.
  uint64_t h = static_cast<uint64_t>(n - 1);
  // Smearing the high bit downward turns 1,919,999 into 2^21 - 1 = 2,097,151, so the ring is
  // 4,194,304 floats.
  for (int shift = 1; shift < 64; shift <<= 1) h |= h >> shift;
  const int64_t ring = 2 * static_cast<int64_t>(h) + 2;
  if (ring > kMaxDelayRingFloats) {
    // Every delay operation allocates a ring of this size: keep it allocatable.
    if (r.lastCappedRing != ring) {
      r.lastCappedRing = ring;
      logFormat(p.log,
                "WARNING: MAXDLY %.0f s at %.0f Hz needs delay lines of %I64d floats; they are limited to "
                "%I64d floats (%.1f s).\r\n",
                static_cast<double>(r.maxDelayTime), static_cast<double>(sampleRate),
                static_cast<long long>(ring), static_cast<long long>(kMaxDelayRingFloats),
                static_cast<double>(kMaxDelayRingFloats / 2) / sampleRate);
    }
    h = static_cast<uint64_t>(kMaxDelayRingFloats / 2 - 1);
  }
  // The ring size is a power of two, so the mask is the size minus 1.
  r.delayRingSize = static_cast<int32_t>(2 * h + 2);
  r.delayRingMask = static_cast<int32_t>(2 * h + 1);
  r.maxDelaySamples = static_cast<float>(h);
  r.maxDelaySeconds = r.maxDelaySamples / sampleRate;
  r.inverseSampleRate = 1.0f / sampleRate;
  r.negTwoPiOverSampleRate = -kTwoPiF / sampleRate;
  return r.maxDelaySeconds;
}

namespace {

template <size_t Rows, size_t Columns>
void zeroNonFinite(float (&values)[Rows][Columns]) {
  for (auto& row : values)
    for (float& v : row)
      if (!std::isfinite(v)) v = 0.0f;
}

}  // namespace

// NaN or infinite values, including smoothing states, become 0 so that later reads and filters
// start finite.
void keepOnlyFiniteControllerValues(MccSpace& s) {
  zeroNonFinite(s.currentValue);
  zeroNonFinite(s.previousValue);
  zeroNonFinite(s.smoothingState);
  zeroNonFinite(s.renderSmoothingState);
  zeroNonFinite(s.polyAftertouch);
  zeroNonFinite(s.polyAftertouchPrevious);
  keepOnlyFiniteKeptValues(s.changes);
}

void resetMccSpace(MccSpace& s) {
  std::memset(s.currentValue, 0, sizeof s.currentValue);
  std::memset(s.previousValue, 0, sizeof s.previousValue);
  std::memset(s.changeTime, 0, sizeof s.changeTime);
  // MCCs that publish values get kTimeBeforeAll as their change time instead of 0.
  for (auto& row : s.changeTime)
    for (int mcc = 0; mcc < kSampleAccurateMccs; ++mcc)
      if (isPublishedValueMcc(mcc)) row[mcc] = kTimeBeforeAll;
  std::memset(s.smoothingState, 0, sizeof s.smoothingState);
  std::memset(s.renderSmoothingState, 0, sizeof s.renderSmoothingState);
  resetSmoothingTimeline(s.smoothing);
  std::memset(s.polyAftertouch, 0, sizeof s.polyAftertouch);
  std::memset(s.polyAftertouchPrevious, 0, sizeof s.polyAftertouchPrevious);
  std::memset(s.polyAftertouchChangeTime, 0, sizeof s.polyAftertouchChangeTime);
  resetControllerChanges(s.changes);
  for (auto& row : s.links)
    for (MccLink& l : row) l = kNoLink;
  s.midiSwapSource = -1;
  s.midiSwapDestination = -1;
  std::memset(s.keyStates, 0, sizeof s.keyStates);
  for (auto& row : s.keyswitchKeyTable)
    for (int32_t& g : row) g = -1;
  std::memset(s.keyswitchMode, 0, sizeof s.keyswitchMode);
  std::memset(s.keyswitchFirstKey, 0, sizeof s.keyswitchFirstKey);
  std::memset(s.keyswitchLastKey, 0, sizeof s.keyswitchLastKey);
  std::memset(s.keyswitchBase, 0, sizeof s.keyswitchBase);
  std::memset(s.keyswitchMaximum, 0, sizeof s.keyswitchMaximum);
  s.keyswitchGroupCount = 0;
  std::memset(s.keyswitchName, 0, sizeof s.keyswitchName);
  std::memset(s.keyswitchOptionNames, 0, sizeof s.keyswitchOptionNames);
  // By default, input and output are enabled below 400 (except the temperament) and from 1100 up;
  // numbers 400..1099 are disabled both ways.
  for (auto& row : s.mccIoEnable)
    for (int mcc = 0; mcc < kMccCount; ++mcc)
      row[mcc] =
          (mcc < 400 && mcc != kMccTemperament) || mcc >= 1100 ? kMccInputEnable | kMccOutputEnable : 0;
}

void resetControlsForLoad(Plugin& p) {
  resetMccSpace(p.mcc);
  resetPedalState(p.pedals);
  resetVstVarTable(p.vstVars);
  p.flags.automationAny = 0;
  for (std::atomic<int8_t>& a : p.flags.automationPending) a = 0;
  // The defaults after a load are 10 Hz smoothing and a 40 s maximum delay.
  p.rates.smoothingFrequency = 10.0f;
  p.rates.maxDelayTime = 40.0f;
  p.temperaments.link = -1;
  p.temperaments.secondVar = -1;
  p.engine.sequencerVar = -1;
  for (std::atomic<uint32_t>& w : p.engine.hostWrittenVars) w.store(0, std::memory_order_relaxed);
  p.engine.chokeTime = 0.0f;
  p.programNames.count = 0;
  // The tape and the sequencer program are reset by the sequencer itself.
  std::memset(p.chunk.tapeFilePath, 0, sizeof p.chunk.tapeFilePath);
  p.tape.filePathCleared.store(0, std::memory_order_release);
  for (int32_t& c : p.noteOnCounters) c = 0;
  p.ui.programTableChanged = 1;
  p.ui.statusDisplayChanged = 1;
}

}  // namespace velostrin

#include "midi/voice_start.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "engine/operand_decode.h"
#include "engine/operation_memory.h"
#include "engine/render.h"
#include "engine/voice_arrays.h"
#include "engine/voice_constants.h"
#include "engine/voice_end_rule.h"
#include "language/opcodes.h"
#include "midi/midipost_settings.h"
#include "midi/note_event.h"
#include "midi/note_off.h"
#include "midi/voice_takeover.h"

namespace velostrin {

namespace {

constexpr int kMccRandomValue = 139;
constexpr int kMccVelocityGain = 140;
constexpr int kMccPitch = 129;
constexpr int kMccNote = 128;

// Voice kinds the scan collects: over all candidates, on the note's channel,
// and of the same layer.
enum Scope { kOverall = 0, kOnChannel = 1, kSameLayer = 2, kScopes = 3 };

struct Extreme {
  int index = -1;
  double value = 0.0;
  // Strict comparisons: on equal values the lower-numbered voice stays.
  void offer(int i, double v, bool smaller) {
    if (index < 0 || (smaller ? v < value : v > value)) {
      index = i;
      value = v;
    }
  }
};

struct Scan {
  int count = 0;  // alive voices on the channel
  int freeChoice = -1;
  int quietChoice = -1;  // a voice its quiet run has ended, free to a note
  Extreme oldest[kScopes];
  Extreme quietest[kScopes];
  Extreme lowest[kScopes];
  Extreme highest[kScopes];
  int legato = -1;
  int legatoDistance = 0;
  int64_t legatoTrigger = 0;

  bool anySameLayer() const {
    return oldest[kSameLayer].index >= 0 || quietest[kSameLayer].index >= 0 ||
           lowest[kSameLayer].index >= 0 || highest[kSameLayer].index >= 0;
  }
  // The voice that polyOption steals: 1 the lowest, 2 the highest, 3 the
  // quietest, any other value the oldest.
  int steal(int option, Scope scope) const {
    switch (option) {
      case 1:
        return lowest[scope].index;
      case 2:
        return highest[scope].index;
      case 3:
        return quietest[scope].index;
      default:
        return oldest[scope].index;
    }
  }
  // The same-layer voice that polyOption reuses: 0 the oldest, 1 the lowest,
  // 2 the highest, 3 the quietest; none for other values.
  int reuse(int option) const {
    switch (option) {
      case 0:
        return oldest[kSameLayer].index;
      case 1:
        return lowest[kSameLayer].index;
      case 2:
        return highest[kSameLayer].index;
      case 3:
        return quietest[kSameLayer].index;
      default:
        return -1;
    }
  }
};

bool isChannelZeroMcc(int m) { return (m >= 128 && m <= 131) || (m >= 136 && m <= 154); }

float clampedGlideTime(float g) { return g > 0.0f ? (g < 100.0f ? g : 100.0f) : 0.0f; }

// The POLY retrig mode, with a controller, key state or VAR read now.
int retrigModeNow(const Plugin& p, int channel) {
  int m = p.voices.allocation.retrigMode;
  if (m >= -128 && m <= -1)
    m = truncToInt(p.mcc.currentValue[channel][-1 - m]) / 32;
  else if (m >= -528 && m <= -401)
    m = p.mcc.keyStates[-401 - m];
  else if (m >= -728 && m <= -601)
    m = truncToInt(loadVarValue(p.vstVars, -601 - m));
  return m < 0 ? 0 : (m > 3 ? 3 : m);
}

// The POLY glide time in seconds, with a controller or VAR read now.
float glideTimeNow(const Plugin& p, int channel) {
  float g = p.voices.allocation.polyGlideTime;
  if (g > -127.9f && g < 0.0f) {
    g = p.mcc.currentValue[channel][truncToInt(-g)] * 0.01f;
  } else if (g > -727.9f && g < -600.0f) {
    const int var = -600 - truncToInt(g);
    g = var >= 0 && var < kVstVarCount ? loadVarValue(p.vstVars, var) : 0.0f;
  }
  return clampedGlideTime(g);
}

// The per-channel voice limit of a polyphony given as 10000 + MCC.
int channelLimitFromMcc(const Plugin& p, int mcc, int channel) {
  float value;
  if (mcc >= 0 && mcc < 200)
    value = p.mcc.currentValue[isChannelZeroMcc(mcc) ? 0 : channel][mcc];
  else if (mcc >= kMccKeyState && mcc < kMccKeyState + kMidiKeys)
    value = static_cast<float>(p.mcc.keyStates[mcc - kMccKeyState]);
  else if (mcc >= kMccVstVar && mcc < kMccVstVar + kVstVarCount)
    value = loadVarValue(p.vstVars, mcc - kMccVstVar);
  else
    value = 256.0f;
  const int limit = truncToInt(value);
  return limit < 1 ? 1 : (limit > 256 ? 256 : limit);
}

float crossfadeWeight(const Crossfade& x, float value) {
  const float range = x.max - x.min;
  if (x.type == 0) {
    if (value < x.min) return 0.0f;
    if (value <= x.max) return (value - x.min) / range;
    return 1.0f;
  }
  if (x.type == 1) {
    if (value > x.max) return 0.0f;
    if (value < x.min) return 1.0f;
    return (x.max - value) / range;
  }
  return (x.max - value) / range;
}

// The value a crossfade weighs: the voice's own numbers from the voice being
// started, any other MCC's value at the trigger.
float crossfadeSource(Plugin& p, const Voice& v, int mcc, int64_t time, int channel) {
  switch (mcc) {
    case kMccNote:
      return v.roundedPitch;
    case kMccPitch:
      return v.pitch;
    case kMccOnVelocity:
      return v.velocity;
    case kMccOffVelocity:
      return v.releaseVelocity;
    case kMccPolyAftertouchOfKey:
      return p.mcc.polyAftertouch[channel][v.key & 127];
    case kMccVelocityGain:
      return v.velocityGain;
    case kMccFreq:
      return v.frequencyAndState;
    case kMccTemperament:
      return static_cast<float>(v.temperament);
    default:
      // The controller's value at the trigger: a voice is weighed once, and
      // a smoothing state (which moves one sample's step per read) would
      // give a weight that depends on what else read the controller before.
      return getMccRaw(p, mcc, time, channel);
  }
}

// The stage step of a time t in seconds: 1 / (max(t, 0.001) x sr).
float stageStep(float t, float sampleRate) { return 1.0f / (std::fmax(t, 0.001f) * sampleRate); }

void startModulators(Plugin& p, Voice& v, const LayerRecord& layer, bool rebuilt, int64_t time, int channel,
                     float sampleRate, float barsPerSecond) {
  for (int b = 0; b < kModulatorBlockCount; ++b) {
    const ModulatorBlock& from = layer.modulators[b];
    ModulatorBlock& m = v.modulators[b];
    m.lfoStage = 0.0;
    m.envStage = 0.0;
    m.lfoShape = from.lfoShape;
    const float shapeCode = static_cast<float>(from.lfoShape) + 0.1f;
    if (shapeCode > 9999.9f && shapeCode < 11008.9f)
      m.lfoShape = truncToInt(getMcc(p, truncToInt(shapeCode - 9999.9f), time, channel));
    float* const resolved[] = {&m.lfoShapeParam, &m.lfoDepth, &m.lfoDelay, &m.lfoFadeIn, &m.lfoRelease};
    const float sources[] = {from.lfoShapeParam, from.lfoDepth, from.lfoDelay, from.lfoFadeIn,
                             from.lfoRelease};
    for (int i = 0; i < 5; ++i) {
      *resolved[i] = sources[i];
      resolveMccReference(p, resolved[i], time, channel);
    }
    if (b == kModPhase) {
      m.envDepth = 0.0f;
    } else {
      float* const envelope[] = {&m.envDepth, &m.envDelay,   &m.envAttack, &m.envHold,
                                 &m.envDecay, &m.envSustain, &m.envRelease};
      const float envelopeSources[] = {from.envDepth, from.envDelay,   from.envAttack, from.envHold,
                                       from.envDecay, from.envSustain, from.envRelease};
      for (int i = 0; i < 7; ++i) {
        *envelope[i] = envelopeSources[i];
        resolveMccReference(p, envelope[i], time, channel);
      }
    }
    m.lfoRate = from.lfoRate;
    float rate = from.lfoRate;
    resolveMccReference(p, &rate, time, channel);
    if (rate < 0.0f) rate = -barsPerSecond / rate;
    m.lfoPhaseStep = rate * kTwoPiF / sampleRate;
    m.lfoDelayStep = stageStep(m.lfoDelay, sampleRate);
    m.lfoFadeInStep = stageStep(std::fabs(m.lfoFadeIn), sampleRate);
    m.lfoFadeInExponential = m.lfoFadeIn > 0.0f ? 1 : 0;
    m.lfoReleaseStep = stageStep(std::fabs(m.lfoRelease), sampleRate);
    m.lfoReleaseExponential = m.lfoRelease > 0.0f ? 1 : 0;
    m.envAttackStep = stageStep(std::fabs(m.envAttack), sampleRate);
    m.envAttackExponential = m.envAttack > 0.0f ? 1 : 0;
    m.envDecayStep = stageStep(std::fabs(m.envDecay), sampleRate);
    m.envDecayExponential = m.envDecay > 0.0f ? 1 : 0;
    m.envSustainLevel = m.envSustain;
    m.envReleaseStep = stageStep(std::fabs(m.envRelease), sampleRate);
    m.envReleaseExponential = m.envRelease > 0.0f ? 1 : 0;
    m.envDelayStep = stageStep(m.envDelay, sampleRate);
    m.envHoldStep = stageStep(m.envHold, sampleRate);
    if (rebuilt) {
      m.lfoLevel = m.lfoReleaseLevel = m.envLevel = m.envReleaseLevel = 0.0f;
    } else {
      m.lfoReleaseLevel = m.lfoLevel;
      m.envReleaseLevel = m.envLevel;
    }
  }
}

// The sample slot a sample player's selector names: an MCC of the channel, a
// key state or a VAR read now; numbers above 199 shifted by SAMPLEOFF.
int32_t resolveSampleSlot(const Plugin& p, int32_t n, int channel, int sampleOffset) {
  n = readSampleSlotSelector(p, n, channel);
  if (n > 199) n += sampleOffset;
  return n;
}

bool passesGuards(Plugin& p, const OperationCode& op, int key, int velocity, int64_t time, int channel) {
  if (key < op.keyLow || key > op.keyHigh || velocity < op.velocityLow || velocity > op.velocityHigh)
    return false;
  const float x = getMcc(p, op.execIfMcc, time, channel);
  return op.execIfMin <= x && x <= op.execIfMax;
}

// Frees what a failed start allocated for a voice that is not installed.
void discardArrays(Plugin& p, Operation* ops, int count, float* left, float* right) {
  freeVoiceArrays(p.voiceArrays, ops, count, left, right);
}

// ---- The steps of a voice start, in order ----

// 1. Velocity gain: (velocity / 127) ^ VELTRACK x BASEG, each setting the
// layer's own or the COMMON default, an MCC reference read at the note's time.
float velocityGainFor(Plugin& p, const LayerRecord& L, float velocity, int64_t time, int channel) {
  const LayerTable& table = p.layers;
  float baseGain = L.baseGain > -1.0f ? L.baseGain : table.defaultBaseGain;
  if (baseGain > 1000.0f) baseGain = getMcc(p, truncToInt(baseGain - 1000.0f), time, channel);
  float velocityTrack = L.velocityTrack >= 0.0f ? L.velocityTrack : table.defaultVelocityTrack;
  if (velocityTrack >= 1000.0f) velocityTrack = getMcc(p, truncToInt(velocityTrack - 1000.0f), time, channel);
  return std::pow(velocity / 127.0f, velocityTrack) * baseGain;
}

// 2. Retrigger choke: the sounding voices of this key, channel and layer get
// the CHOKE time as forced release, except those of the same pattern press.
void chokeRetrigger(Plugin& p, const NoteEvent& e, int layer) {
  if (!(p.engine.chokeTime >= 0.001f)) return;
  NoteEvent choke = noteOffEvent(e.key, 0, e.time, 0x80, p.engine.chokeTime, -1, 0.0f, e.channel, layer);
  choke.pattern = e.pattern;
  noteOff(p, choke);
}

// 3. The working retrig mode u, the stored mode t and the glide time g.
struct RetrigChoice {
  int u;
  int t;
  float g;
};
RetrigChoice retrigChoiceFor(const Plugin& p, int channel) {
  RetrigChoice r{retrigModeNow(p, channel), 0, glideTimeNow(p, channel)};
  r.t = r.u;
  if (r.g < 0.001f && r.u > 1) {
    r.u = 1;
    r.g = 0.0f;
  }
  return r;
}

// 4. Polyphony: the candidate voices and the per-channel limit.
struct PolyphonyLimit {
  bool perChannel = false;
  int limit = 0;
  int candidates = 0;
};
PolyphonyLimit polyphonyLimitFor(const Plugin& p, int channel) {
  const int polyphony = p.engine.polyphony;
  PolyphonyLimit l;
  if (polyphony >= 10000) {
    l.perChannel = true;
    l.limit = channelLimitFromMcc(p, polyphony - 10000, channel);
    l.candidates = kVoiceCount;
  } else if (polyphony >= 0) {
    l.candidates = polyphony < kVoiceCount ? polyphony : kVoiceCount;
  } else {
    l.perChannel = true;
    l.limit = polyphony < -kVoiceCount ? kVoiceCount : -polyphony;
    l.candidates = 16 * l.limit < kVoiceCount ? 16 * l.limit : kVoiceCount;
  }
  return l;
}

// 5. One pass over the candidates collecting every kind of choice at once.
Scan scanVoices(const Plugin& p, const LayerRecord& L, const NoteEvent& e, int u, int candidates,
                float sampleRate) {
  Scan scan;
  const int64_t legatoAge = e.time - truncToInt(0.1f * sampleRate);
  for (int i = 0; i < candidates; ++i) {
    const Voice& w = p.voices.voices[i];
    if (!(w.frequencyAndState >= 0.0f)) {
      scan.freeChoice = i;
      continue;
    }
    // A record sounding out after a note took its slot is no note any more.
    if (w.soundingOut) continue;
    // A voice its quiet run has ended is free to the note. A voice the
    // render has freed is taken first.
    if (endedOnSilence(w, sampleRate)) {
      scan.quietChoice = i;
      continue;
    }
    const bool onChannel = w.channel == e.channel;
    if (onChannel) ++scan.count;
    const bool sameLayer =
        u != 0 && onChannel && w.operationCount == L.operationCount && w.slotCount == L.slotCount;
    const Scope scopes[] = {kOverall, kOnChannel, kSameLayer};
    const bool in[] = {true, onChannel, sameLayer};
    for (int s = 0; s < kScopes; ++s) {
      if (!in[s]) continue;
      const Scope scope = scopes[s];
      scan.oldest[scope].offer(i, static_cast<double>(w.triggerTime), true);
      if (w.blockPeak < 100.0f) scan.quietest[scope].offer(i, w.blockPeak, true);
      if (w.pitch < 200.0f) scan.lowest[scope].offer(i, w.pitch, true);
      if (w.pitch > -100.0f) scan.highest[scope].offer(i, w.pitch, false);
    }
    if (u > 1 && sameLayer && w.triggerTime < legatoAge &&
        (w.releaseTime == kNoTime || w.releaseTime > e.time)) {
      const int distance = std::abs(w.key - e.key);
      if (scan.legato < 0 || distance < scan.legatoDistance ||
          (distance == scan.legatoDistance && w.triggerTime > scan.legatoTrigger)) {
        scan.legato = i;
        scan.legatoDistance = distance;
        scan.legatoTrigger = w.triggerTime;
      }
    }
  }
  if (scan.freeChoice < 0) scan.freeChoice = scan.quietChoice;
  return scan;
}

// 6. The voice and whether it is rebuilt; updates the modes of `r`. -1 none.
int chooseVoice(const Scan& scan, const PolyphonyLimit& poly, int option, RetrigChoice& r, bool& rebuild) {
  int& u = r.u;
  int& t = r.t;
  const int legatoSource = scan.legato;
  int freeChoice = scan.freeChoice;
  const bool limitReached = poly.perChannel && scan.count >= poly.limit;
  if (u == 1 && !limitReached && freeChoice >= 0) u = t = 0;
  if (legatoSource < 0 && u > 1) {
    u = t = 1;
    r.g = 0.0f;
  }
  if (u != 0 && !scan.anySameLayer() && legatoSource < 0) u = t = 0;
  const Scope stealScope = limitReached ? kOnChannel : kOverall;
  bool reuseNow = false;
  if (limitReached) {
    if (u == 0 || u == 2)
      freeChoice = scan.steal(option, kOnChannel);
    else if (u == 1)
      reuseNow = true;
  }
  int chosen = -1;
  rebuild = false;
  bool stealNow = false;
  if (!reuseNow && freeChoice >= 0) {
    chosen = freeChoice;
    rebuild = true;
  } else if (reuseNow || u == 1) {
    chosen = scan.reuse(option);
    if (chosen < 0) {
      u = t = 0;
      stealNow = true;
    }
  } else {
    stealNow = true;
  }
  if (stealNow && (u == 0 || u == 2)) {
    chosen = scan.steal(option, stealScope);
    rebuild = chosen >= 0;
  }
  if (legatoSource >= 0 && u == 3) {
    chosen = legatoSource;
    rebuild = false;
  }
  return chosen;
}

// The arrays of a rebuilt voice, allocated before anything is written.
struct NewArrays {
  Operation* operations = nullptr;
  float* left = nullptr;
  float* right = nullptr;
};

// The sample at which the legato source's glide ends as the render steps it
// up to sample `at` (the render has reached the block's start only): where
// the glide ends before `at`, the new note glides on from there as it does
// when the host's block starts at `at`. Its glideStartTime otherwise.
int64_t sourceGlideEndBefore(const Plugin& p, const Voice& s, int64_t at) {
  const float ratio = s.glideRatio;
  if (s.glideStartTime > 0 || !(ratio > 0.0f && ratio < 100000.0f) || s.returnPending || s.blendMode > 0 ||
      p.voices.allocation.polyGlideAutomated == 1)
    return s.glideStartTime;
  constexpr int64_t kLongestLook = int64_t{1} << 16;
  const float target = s.frequencyAndState;
  float g = s.glideStartFrequency;
  int64_t now = p.samplepos.load();
  if (now < s.triggerTime) now = s.triggerTime;
  const int64_t end = at - now > kLongestLook ? now + kLongestLook : at;
  for (; now < end; ++now) {
    const float previous = g;
    g *= ratio;
    if (g == previous && ((g < target && ratio >= 1.0f) || (g > target && ratio <= 1.0f)))
      g = std::nextafter(g, target);
    if (!((g < target && ratio >= 1.0f) || (g > target && ratio <= 1.0f))) return now;
  }
  return s.glideStartTime;
}

// 7. Glide, and the note's velocity, frequency and pitch on the voice.
void setGlide(Plugin& p, Voice& v, int chosen, int legatoSource, const RetrigChoice& r, const VoiceNote& n,
              int64_t T0, float gain, float sampleRate) {
  const int u = r.u;
  const int t = r.t;
  const float g = r.g;
  const float frequency = n.frequency;
  const int oldKey = v.key;
  // A return to the key underneath not reached yet is overtaken by this
  // note: the key it leaves behind sounds the frequency of that key.
  const float oldFrequency = v.returnPending ? v.returnFrequency : v.frequencyAndState;
  v.returnPending = 0;
  const float oldTarget = v.targetFrequency;
  const Voice* source = legatoSource >= 0 ? &p.voices.voices[legatoSource] : nullptr;
  const int sourceKey = source ? source->key : -1;
  const float sourceFrequency = source ? source->frequencyAndState : 0.0f;
  const float sourcePrevious = source ? source->previousFrequency : 0.0f;
  const int64_t sourceGlideEnd = source ? sourceGlideEndBefore(p, *source, T0) : -1;
  v.polyMode = static_cast<uint8_t>(t == 2 ? 0 : t);
  v.previousFrequency = v.glideStartFrequency = frequency;
  v.legatoSource = chosen;
  v.previousKey = -1;
  v.glideStartTime = -1;
  v.automatedGlideTime = 1e10f;
  const float glideSamples = g * sampleRate;
  if (u == 2) {
    v.previousKey = static_cast<int8_t>(sourceKey);
    v.previousFrequency = sourceFrequency;
    v.glideTime = g;
    v.legatoSource = legatoSource;
    v.glideRatio = 0.0f;
    if (g > 0.001f) {
      float s = sourcePrevious;
      if (sourceGlideEnd > 0) {
        const double progress = static_cast<double>(T0 - sourceGlideEnd) / static_cast<double>(glideSamples);
        s = s * std::pow(sourceFrequency / s, static_cast<float>(progress < 1.0 ? progress : 1.0));
      }
      v.glideStartFrequency = s;
      v.glideRatio = std::pow(frequency / s, 1.0f / glideSamples);
    }
  } else if (u == 3) {
    v.previousKey = static_cast<int8_t>(oldKey);
    v.previousFrequency = oldFrequency;
    v.glideTime = g;
    v.glideRatio = 0.0f;
    if (g > 0.001f) {
      v.glideStartFrequency = oldTarget;
      v.glideRatio = std::pow(frequency / oldTarget, 1.0f / glideSamples);
    }
  } else {
    v.glideRatio = 0.0f;
    if (u == 1 && g > 0.001f && oldTarget > 0.0f) {
      v.glideStartFrequency = oldTarget;
      v.glideRatio = std::pow(frequency / oldTarget, 1.0f / glideSamples);
    }
  }
  v.velocity = v.releaseVelocity = n.velocity;
  v.targetFrequency = v.frequencyAndState = frequency;
  v.roundedPitch = std::round(n.pitch);
  v.pitch = n.pitch;
  v.velocityGain = gain;
}

// 8. The other per-note fields, and the tempo values recomputed.
void setNoteFields(Plugin& p, Voice& v, const LayerRecord& L, const NoteEvent& e, float sampleRate) {
  const LayerTable& table = p.layers;
  RenderScratch& rs = p.render;
  v.blendMode = L.blendOption >= 0 ? L.blendOption : table.defaultBlendOption;
  v.blendMcc = L.blendMcc >= 0 ? L.blendMcc : table.defaultBlendMcc;
  v.blendTemperament = L.blendSecondary >= 0 ? L.blendSecondary : table.defaultBlendSecondary;
  v.blendAmount = -1e36f;
  v.noteRandom = p.mcc.currentValue[0][kMccRandomValue];
  p.mcc.previousValue[0][kMccRandomValue] = v.noteRandom;
  v.temperament = p.temperaments.current;
  v.key = static_cast<int8_t>(e.key);
  v.channel = static_cast<int8_t>(e.channel);
  v.pattern = e.pattern;
  v.blockPeak = 1.0f;
  v.releasedQuietSamples = 0;
  v.quietSamples = 0;
  v.pedalLatch[kFullSostenutoLatch] = v.pedalLatch[kRangedSostenutoLatch] = 0;
  const float tempo = p.mcc.currentValue[0][kMccTempo];
  const float numerator = p.mcc.currentValue[0][kMccNumerator];
  if (tempo > 0.0f && numerator > 0.0f && std::isfinite(tempo) && std::isfinite(numerator)) {
    rs.barsPerSecond = tempo / (60.0f * numerator);
    rs.samplesPerBar = 60.0f / tempo * numerator * sampleRate;
  }
}

// 9. Trigger rounding: the trigger time moved by the grid strength towards
// the next point of the TIMING grid, counted from the timeline's origin.
void roundTrigger(Plugin& p, Voice& v, const VoiceNote& n, int64_t T0, int layer) {
  const NoteEvent& e = *n.event;
  int q = n.quantum;
  if (logLevel(p.log) > 2) logFormat(p.log, "Trigger time rounding in samples: %d\r\n", q);
  int64_t T = T0;
  if (q < 2) {
    q = 1;
  } else {
    const double strength = timingStrengthAt(p, e.time, e.channel);
    const double grid = static_cast<double>(gridPointAtOrAfter(T, q));
    T = truncToInt64((1.0 - strength) * static_cast<double>(T) + strength * grid);
    if (logLevel(p.log) > 3)
      logFormat(p.log, "Actual Trigger time: %I64d, ds %d, q %d\r\n", static_cast<long long>(T),
                n.timingDelay, q);
  }
  v.triggerQuantum = q;
  v.triggerTime = T;
  v.releaseTime = kNoTime;
  v.pedalDamped = 0;
  v.autophaseTime = p.runningSamples.load() - p.samplepos + T;
  v.forcedRelease = 0.0f;
  v.soundOffPending = 0;
  v.pendingForcedRelease = 0.0f;
  v.soundingOut = 0;
  v.started = v.polyMode > 0 ? 1 : 0;
  v.layerIndex = layer;
}

// The samples a new voice renders before its trigger: from the note's own
// time (a delayed or rounded trigger comes later), never before the block
// the note came in.
int32_t leadInOf(int64_t trigger, int64_t noteTime) {
  const int64_t lead = trigger - noteTime;
  return lead <= 0 ? 0 : (lead >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(lead));
}

// The samples over which a stolen voice fades out where CHOKE is off: long
// enough that the cut makes no click.
constexpr float kStealFadeSeconds = 0.01f;

// Where the record a new note took the slot of (`old`) stops: up to the
// first sample the new record `v` renders (its trigger; a mono or legato
// voice's lead-in). In a mono line (a limit of one voice) and for a record
// fallen quiet the new note replaces it there; a voice stolen by the
// polyphony limit fades out from there over the CHOKE time.
void endSoundOut(const Plugin& p, Voice& old, const Voice& v, const PolyphonyLimit& poly, float sampleRate) {
  int64_t at = v.triggerTime;
  if (v.polyMode > 0 && v.leadIn > 0) at = saturatingSub(at, v.leadIn);
  const int64_t now = p.samplepos.load();
  if (at < now) at = now;
  const int limit = poly.perChannel ? poly.limit : poly.candidates;
  const bool replaced = limit <= 1 || quietForAFade(old);
  const float chokeTime = p.engine.chokeTime;
  const float fade = replaced ? 0.0f : (chokeTime >= 0.001f ? chokeTime : kStealFadeSeconds);
  setSoundOut(old, at, static_cast<int64_t>(std::lround(static_cast<double>(fade) * sampleRate)));
}

// 10. Crossfades: the product of the layer's XFADE weights at the trigger.
float crossfadeGainFor(Plugin& p, const Voice& v, const LayerRecord& L, int channel) {
  float weight = 1.0f;
  for (int i = 0; i < L.crossfadeCount && i < kMaxCrossfades; ++i) {
    const Crossfade& x = L.crossfades[i];
    const float value = crossfadeSource(p, v, x.mcc, v.triggerTime, channel);
    float w = crossfadeWeight(x, value);
    if (x.power == 1)
      w = std::sqrt(w);
    else if (x.power == 2 && w > 0.0f)
      w = std::pow(10.0f, 3.0f * (w - 1.0f));
    weight *= w;
    if (logLevel(p.log) > 2)
      logFormat(p.log,
                "Xfade %d, typ %d, pow %d, MCC %d, Val %.2f, min %.2f, max %.2f, xfade %.4f, total %.4f\r\n",
                i, x.type, x.power, x.mcc, static_cast<double>(value), static_cast<double>(x.min),
                static_cast<double>(x.max), static_cast<double>(w), static_cast<double>(weight));
  }
  return weight;
}

// 11. The start log and the channel's note counter.
void logNoteOn(Plugin& p, const LayerRecord& L, int layer, int channel) {
  if (logLevel(p.log) > 2) {
    logFormat(p.log,
              "Note ON (counter %d for channel %d). Layer # %d, K %.0f, %.0f, V %.0f, %.0f, group: %d, "
              "sampleoffset: "
              "%d\r\n",
              p.noteOnCounters[channel], channel, layer, static_cast<double>(L.keyMin),
              static_cast<double>(L.keyMax), static_cast<double>(L.velocityMin),
              static_cast<double>(L.velocityMax), L.group, L.sampleOffset);
    for (int i = 0; i < L.onTriggerCount && i < kMaxTriggers; ++i)
      logFormat(p.log, "Note ON trigger # %d. MCC # %d: %.2f - %.2f\r\n", i, L.onTriggerMcc[i],
                static_cast<double>(L.onTriggerMin[i]), static_cast<double>(L.onTriggerMax[i]));
    for (int i = 0; i < L.offTriggerCount && i < kMaxTriggers; ++i)
      logFormat(p.log, "Note OFF trigger # %d. MCC # %d: %.2f - %.2f, forced release: %.3f\r\n", i,
                L.offTriggerMcc[i], static_cast<double>(L.offTriggerMin[i]),
                static_cast<double>(L.offTriggerMax[i]), static_cast<double>(L.offTriggerRelease[i]));
  }
  ++p.noteOnCounters[channel];
}

// 13. The voice's copies of the layer operations whose guards pass, with
// fresh run-time state, and (rebuilt) its own slot values. False when a state
// buffer could not be had: the voice is then freed.
bool copyOperations(Plugin& p, Voice& v, const LayerRecord& L, const NoteEvent& e, bool rebuild,
                    const NewArrays& arrays, float sampleRate) {
  RenderScratch& rs = p.render;
  const int layerOperations = L.operationCount > 0 ? L.operationCount : 0;
  const int layerSlots = L.slotCount > 0 ? L.slotCount : 0;
  const int oldCount = v.operationCount;
  if (rebuild) {
    releaseVoiceMemory(p, v);
    v.operations = arrays.operations;
    v.slotValuesLeft = arrays.left;
    v.slotValuesRight = arrays.right;
  }
  v.freshStart = rebuild ? 1 : 0;
  v.stateRingSize = p.rates.delayRingSize;
  const float phaseStep = kTwoPiF / sampleRate;
  const double startScale = static_cast<double>(rs.samplesPerBar) * 0.03125;
  const int64_t T = v.triggerTime;
  int copied = 0;
  bool outOfMemory = false;
  for (int k = 0; k < layerOperations && L.operations; ++k) {
    const OperationCode& from = L.operations[k];
    if (!passesGuards(p, from, e.key, e.velocity, e.time, e.channel)) continue;
    Operation& op = v.operations[copied];
    if (!rebuild) freeStateBuffer(op);
    const int64_t floats = plannedStateBufferFloats(L, k, sampleRate, v.stateRingSize);
    if (floats > 0) {
      if (!installStateBuffer(p.bufferPool, op, from.opcode, floats)) {
        if (p.bufferPool.takeFailureReport() || !isPooledStateOpcode(from.opcode))
          logFormat(p.log, "Not enough memory for the buffer of optype %d: voice not started\r\n",
                    from.opcode);
        outOfMemory = true;
        break;
      }
      for (float& value : op.bufferValues) value = 0.0f;
    }
    int32_t selector = from.selector;
    if (isSampleSlotOpcode(from.opcode)) {
      selector = resolveSampleSlot(p, selector, e.channel, L.sampleOffset);
      if (selector >= 0 && selector < p.samples.count && p.samples.slots) {
        const SampleSlot& slot = p.samples.slots[selector];
        op.sampleLayout = slot.layout;
        op.loopCounters[0] = op.loopCounters[1] = 1;
        if (sampleSlotReady(slot) < 1) selector = -1;
      } else {
        selector = -1;
      }
    }
    op.selector = selector;
    op.midiOutTarget = from.midiOutTarget;
    for (int i = 0; i < kOscModeCount; ++i) op.oscMode[i] = from.oscMode[i];
    op.jumpTarget = from.jumpTarget;
    op.destination = from.destination;
    const int argumentCount = from.argumentCount < kMaxArguments ? from.argumentCount : kMaxArguments;
    for (int i = 0; i < argumentCount; ++i) op.arguments[i] = from.arguments[i];
    op.opcode = from.opcode;
    op.argumentCount = from.argumentCount;
    op.hold = from.hold;
    op.comparison = from.comparison;
    op.midiOutTime = from.midiOutTime;
    op.gatherFrom = 0;
    op.initMarker = -1;
    op.phase = 0.0;
    op.runValues[0] = op.runValues[1] = 0.0f;
    op.phaseStep = phaseStep;
    // The selector may be any 32-bit value (a constant of the instrument):
    // the offset is formed in double and added without overflow.
    const int64_t startOffset = truncToInt64((static_cast<double>(selector) - 1000.0) * startScale);
    if (__builtin_add_overflow(startOffset, T, &op.startTime))
      op.startTime = startOffset < 0 ? INT64_MIN : INT64_MAX;
    if (rebuild) {
      op.fresh = 1;
      const bool envelope = op.opcode == kOpEnv || op.opcode == kOpEnvCurve;
      op.held[0] = op.held[1] = envelope ? -1e31f : 0.0f;
      for (float& value : op.scratch) value = 0.0f;
      for (auto& row : op.history)
        for (float& value : row) value = 0.0f;
      op.runFlag = 0;
      op.extraValues[0] = op.extraValues[1] = 0.0f;
    } else {
      op.fresh = 0;
      op.held[0] = op.held[1];
    }
    ++copied;
  }
  // A continuation that copies fewer operations than it had returns the state
  // buffers of the ones it no longer runs.
  if (!rebuild)
    for (int k = copied; k < oldCount; ++k) freeStateBuffer(v.operations[k]);
  if (outOfMemory) {
    v.operationCount = copied + 1;  // the failed one holds nothing; the earlier ones are freed with it
    releaseVoiceMemory(p, v);
    v.frequencyAndState = -1.0f;
    return false;
  }
  v.operationCount = copied;
  if (rebuild) {
    v.slotCount = layerSlots;
    for (int s = 0; s < layerSlots; ++s) {
      v.slotValuesLeft[s] = L.initialSlots[0] ? L.initialSlots[0][s] : 0.0f;
      v.slotValuesRight[s] = L.initialSlots[1] ? L.initialSlots[1][s] : 0.0f;
    }
  }
  v.onceOperationsPending = 0;
  if (copied > 0) {
    decodeOperations(v.operations, copied, v.slotCount, currentRenderPath(p));
    if (markVoiceConstantOperations(v.operations, copied, v.slotValuesLeft, v.slotCount, p.voiceConstants))
      v.onceOperationsPending = 1;
  }
  return true;
}

// Whether the glide setGlide set up starts from the frequency the voice
// sounded when the note took it (a continuation with a glide time).
bool glidesFromSounding(const RetrigChoice& r, float soundingTarget) {
  return r.g > 0.001f && (r.u == 3 || (r.u == 1 && soundingTarget > 0.0f));
}

// A continuation whose trigger lies ahead of the render is booked: the
// voice sounds its old note up to the trigger, where the render hands it to
// this note (the operations are continued then, from where they are).
void bookContinuation(Plugin& p, VoiceTakeover& t, Voice& v, int chosen, const VoiceNote& n, int layer,
                      int64_t earlierAt, bool fromSounding, float glideSamples) {
  // Bookings run in order: one whose trigger comes before an earlier
  // booking's takes over right after it.
  t.at = v.triggerTime > earlierAt ? v.triggerTime : earlierAt;
  t.note = *n.event;
  t.sequence = ++p.voices.takeoverSequence;
  t.starts = v.startCount;
  t.voice = chosen + 1;
  t.layer = layer;
  t.frequency = n.frequency;
  t.glideSamples = glideSamples;
  t.glideFromSounding = fromSounding ? 1 : 0;
  v.freshStart = 0;
  v.takeoversPending = 1;
}

}  // namespace

bool continueOperations(Plugin& p, Voice& v, const LayerRecord& layer, const NoteEvent& e) {
  return copyOperations(p, v, layer, e, false, NewArrays{}, p.getSampleRate());
}

bool startBookedAfresh(Plugin& p, Voice& next, const Voice& sounding, const VoiceTakeover& t) {
  const LayerTable& table = p.layers;
  if (!table.records || t.layer < 1 || t.layer >= table.count || !sounding.operations)
    return takeOver(p, next, sounding, t);
  // The mode and glide of a new voice (setGlide without a line).
  next.polyMode = 0;
  next.glideRatio = 0.0f;
  next.previousKey = -1;
  next.legatoSource = t.voice - 1;
  next.glideStartTime = -1;
  next.automatedGlideTime = 1e10f;
  next.previousFrequency = next.glideStartFrequency = t.frequency;
  next.returnPending = 0;
  next.started = 0;
  next.leadIn = leadInOf(next.triggerTime, t.note.time);
  // The levels of rebuilt modulators (startModulators).
  for (ModulatorBlock& m : next.modulators)
    m.lfoLevel = m.lfoReleaseLevel = m.envLevel = m.envReleaseLevel = 0.0f;
  next.modulatorPowers = sounding.modulatorPowers;
  next.phaseOffset = 0.0f;
  // Fresh copies of the operations on the old note's arrays, whose state
  // buffers are returned first.
  NewArrays arrays{sounding.operations, sounding.slotValuesLeft, sounding.slotValuesRight};
  for (int k = 0; k < sounding.operationCount && sounding.operations; ++k)
    freeStateBuffer(sounding.operations[k]);
  next.operations = nullptr;
  next.operationCount = 0;
  next.slotValuesLeft = next.slotValuesRight = nullptr;
  next.slotCount = 0;
  next.builtinReads = sounding.builtinReads;
  return copyOperations(p, next, table.records[t.layer], t.note, true, arrays, p.getSampleRate());
}

bool releaseVoiceMemory(Plugin& p, Voice& v) {
  RenderScratch& rs = p.render;
  if (&v == rs.renderingVoice && (v.operations || v.slotValuesLeft || v.slotValuesRight)) {
    if (rs.deferredCount >= kDeferredVoiceMemory) return false;
    rs.deferred[rs.deferredCount++] = {v.operations, v.operationCount, v.slotValuesLeft, v.slotValuesRight};
  } else {
    freeVoiceArrays(p.voiceArrays, v.operations, v.operationCount, v.slotValuesLeft, v.slotValuesRight);
  }
  v.operations = nullptr;
  v.operationCount = 0;
  v.slotValuesLeft = v.slotValuesRight = nullptr;
  v.slotCount = 0;
  return true;
}

void freeDeferredVoiceMemory(Plugin& p) {
  RenderScratch& rs = p.render;
  for (int i = 0; i < rs.deferredCount; ++i) {
    DeferredVoiceMemory& d = rs.deferred[i];
    freeVoiceArrays(p.voiceArrays, d.operations, d.operationCount, d.slotValuesLeft, d.slotValuesRight);
    d = DeferredVoiceMemory{};
  }
  rs.deferredCount = 0;
}

int startLayerVoice(Plugin& p, const VoiceNote& n, int layer) {
  const NoteEvent& e = *n.event;
  const LayerTable& table = p.layers;
  if (!table.records || layer < 1 || layer >= table.count ||
      static_cast<unsigned>(e.channel) >= kMidiChannels)
    return -1;
  const LayerRecord& L = table.records[layer];
  const float sampleRate = p.getSampleRate();
  RenderScratch& rs = p.render;

  const float gain = velocityGainFor(p, L, n.velocity, e.time, e.channel);  // 1
  chokeRetrigger(p, e, layer);                                              // 2
  RetrigChoice r = retrigChoiceFor(p, e.channel);                           // 3
  const PolyphonyLimit poly = polyphonyLimitFor(p, e.channel);              // 4
  const Scan scan = scanVoices(p, L, e, r.u, poly.candidates, sampleRate);  // 5
  bool rebuild = false;                                                     // 6
  const int chosen = chooseVoice(scan, poly, p.voices.allocation.polyOption, r, rebuild);
  if (chosen < 0) return -1;
  Voice& v = p.voices.voices[chosen];
  if (rebuild && &v == rs.renderingVoice && rs.deferredCount >= kDeferredVoiceMemory) return -1;

  // A rebuilt voice gets new arrays: a set the load put aside, or from the
  // heap when the store has none that fits (a LAYER beyond the store's
  // bound). Without memory the note does not start.
  NewArrays arrays;
  if (rebuild) {
    const int operations = L.operationCount > 0 ? L.operationCount : 1;
    const int slots = L.slotCount > 0 ? L.slotCount : 1;
    if (!p.voiceArrays.take(operations, slots, arrays.operations, arrays.left, arrays.right)) {
      arrays.operations = new (std::nothrow) Operation[operations]();
      arrays.left = new (std::nothrow) float[slots]();
      arrays.right = new (std::nothrow) float[slots]();
    }
    if (!arrays.operations || !arrays.left || !arrays.right) {
      discardArrays(p, arrays.operations, 0, arrays.left, arrays.right);
      return -1;
    }
  }

  // A rebuilt voice whose record still sounds hands the slot over at the
  // new note's sample: the record sounds out in a slot of its own up to it.
  const int soundOut = rebuild && v.frequencyAndState > 0.0f ? moveToSoundOut(p, chosen) : -1;
  // A continuation of a voice that sounds, outside the render, may be
  // booked for its trigger sample; a start that cannot wait runs the
  // voice's bookings first.
  if (rebuild && v.takeoversPending) dropTakeovers(p, chosen);
  VoiceTakeover* booking = nullptr;
  if (!rebuild && !rs.renderingVoice && v.frequencyAndState > 0.0f) booking = reserveTakeover(p);
  if (!booking && v.takeoversPending) takeOverNow(p, chosen);
  int64_t earlierAt = INT64_MIN;
  if (booking) {
    booking->before = v;
    VoiceTakeover* chain[kVoiceTakeovers];
    const int earlier = v.takeoversPending ? takeoverChain(p, chosen, chain) : 0;
    if (earlier > 0) earlierAt = chain[earlier - 1]->at;
  }
  const bool fromSounding = !rebuild && glidesFromSounding(r, v.targetFrequency);

  ++v.startCount;
  ++p.voices.startsMade;
  const int64_t T0 = e.time + n.timingDelay;
  setGlide(p, v, chosen, scan.legato, r, n, T0, gain, sampleRate);  // 7
  setNoteFields(p, v, L, e, sampleRate);                            // 8
  roundTrigger(p, v, n, T0, layer);                                 // 9
  v.leadIn = rebuild ? leadInOf(v.triggerTime, e.time) : -1;
  if (soundOut >= 0) endSoundOut(p, p.voices.voices[soundOut], v, poly, sampleRate);
  const float weight = crossfadeGainFor(p, v, L, e.channel);  // 10
  v.crossfadeGain = weight;
  v.sampleOffset = L.sampleOffset;
  // A trigger the render has reached needs no booking.
  if (booking &&
      (weight < p.engine.silenceThreshold * 0.1f || (!v.takeoversPending && v.triggerTime <= p.samplepos))) {
    releaseTakeover(*booking);
    booking = nullptr;
  }
  if (weight < p.engine.silenceThreshold * 0.1f) {
    v.frequencyAndState = 0.0f;
    discardArrays(p, arrays.operations, 0, arrays.left, arrays.right);
    return -1;
  }
  logNoteOn(p, L, layer, e.channel);                                                   // 11
  startModulators(p, v, L, rebuild, e.time, e.channel, sampleRate, rs.barsPerSecond);  // 12
  if (booking) {
    bookContinuation(p, *booking, v, chosen, n, layer, earlierAt, fromSounding, r.g * sampleRate);
    return chosen;
  }
  if (!copyOperations(p, v, L, e, rebuild, arrays, sampleRate)) return -1;  // 13
  return chosen;                                                            // 14
}

int startLayerVoice(Plugin& p, int key, float pitch, int guardVelocity, float velocity, float frequency,
                    int64_t time, int timingDelay, int quantum, int layer, int channel) {
  NoteEvent e = noteOnEvent(key, guardVelocity, guardVelocity, channel, 0, time, kNoTime, 1);
  const VoiceNote n{&e, pitch, velocity, frequency, timingDelay, quantum};
  return startLayerVoice(p, n, layer);
}

}  // namespace velostrin

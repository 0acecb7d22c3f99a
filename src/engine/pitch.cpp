/*
 * Computes a voice's sounding frequency, pitch and note for each sample and publishes the built-in
 * values its operations read on channel 0 of the MCC space. voicePitchStep first starts any
 * pending legato return, then optionally blends the voice's pitch towards a secondary
 * temperament's pitch, then runs glideStep, which advances the glide state kept in the Voice
 * (glideStartFrequency, glideRatio). publishVoiceValues and writeBuiltinValues write the results
 * into the MCC arrays. publishVoiceValues runs startVoiceSample before writeTimeAndGain so that
 * TIME is measured from the trigger time it may just have moved.
 */
#include "engine/pitch.h"

#include <cmath>

#include "core/float_conv.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "engine/controller_reads.h"
#include "engine/operation_context.h"

namespace velostrin {

namespace {

// A built-in value that the sample-accurate readers see at any time.
inline void setBuiltin(MccSpace& s, int mcc, float value) {
  s.currentValue[0][mcc] = value;
  s.previousValue[0][mcc] = value;
}

inline float releasedVelocity(const Voice& v, int64_t now) {
  // The release velocity applies only from the release sample on; with no release, or before it,
  // the note-on velocity stands in.
  return v.releaseTime != kNoTime && now >= v.releaseTime ? v.releaseVelocity : v.velocity;
}

// Example: 440 Hz gives 69 and 880 Hz gives 81.
float pitchOfFrequency(float f) { return 12.0f * std::log2(f / 440.0f) + 69.0f; }

// TIME, DURATION and the gain and frequency values of `mask` (for the POST
// section all of the latter 1), after the voice's first-sample step.
void writeTimeAndGain(const OperationContext& c, int64_t now, float frequency, uint32_t mask) {
  MccSpace& s = c.plugin->mcc;
  const Voice& v = *c.voice;
  if (mask & (kBuiltinTime | kBuiltinDuration)) {
    // Seconds since the trigger: 48000 samples at 48000 Hz give 1.0; before the trigger the value
    // is negative.
    const float time = static_cast<float>(now - v.triggerTime) / c.sampleRate;
    if (mask & kBuiltinTime) s.currentValue[0][kMccTime] = time;
    // After release DURATION freezes at the held length; while the key is held it equals TIME.
    if (mask & kBuiltinDuration)
      s.currentValue[0][kMccDuration] = v.releaseTime != kNoTime && now >= v.releaseTime
                                            ? static_cast<float>(v.releaseTime - v.triggerTime) / c.sampleRate
                                            : time;
  }
  if (!(mask & kFrequencyBuiltins)) return;
  float* const values = s.currentValue[0];
  // The POST section has no note, so every frequency and gain value it gets is a neutral 1.
  if (c.isPost) {
    if (mask & kBuiltinDefaultFc) values[kMccDefaultFc] = 1.0f;
    if (mask & kBuiltinGain) values[kMccGain] = 1.0f;
    if (mask & kBuiltinFreq) values[kMccFreq] = 1.0f;
    if (mask & kBuiltinFreq0) values[kMccFreq0] = 1.0f;
    if (mask & kBuiltinGain0) values[kMccGain0] = 1.0f;
  } else {
    if (mask & kBuiltinFreq) values[kMccFreq] = frequency;
    if (mask & kBuiltinFreq0) values[kMccFreq0] = frequency;
    if (mask & kBuiltinGain) values[kMccGain] = v.velocityGain;
    if (mask & kBuiltinGain0) values[kMccGain0] = v.velocityGain;
  }
}

// The pitch of `note` in a secondary temperament, in the COMMON tuning.
float secondaryPitch(OperationContext& c, int temperament, float note) {
  Plugin& p = *c.plugin;
  float base = p.layers.defaultBaseFrequency;
  float track = p.layers.defaultKeyTrack;
  float center = p.layers.defaultKeyCenter;
  // Values above 11000 (base) or 1000 (track, center) name an MCC by their excess: a base of 11007
  // reads MCC 7 at c.now on the voice's channel.
  if (base > 11000.0f) base = getMcc(p, saturateToInt(base - 11000.0f), c.now, c.channel);
  if (track > 1000.0f) track = getMcc(p, saturateToInt(track - 1000.0f), c.now, c.channel);
  if (center > 1000.0f) center = getMcc(p, saturateToInt(center - 1000.0f), c.now, c.channel);
  const Temperament& t = p.temperaments.records[clampTemperament(p, temperament)];
  float f;
  if (t.useKeyTable) {
    // Indexes are rounded by adding 0.5 before truncClamp. The note's ratio is taken relative to
    // the reference key at the reference frequency when both are non-negative; otherwise it is
    // taken relative to the key centre at the base frequency.
    const float ratio = t.keyTable[truncClamp(note + 0.5f, 0, 127)];
    if (t.referenceFrequency >= 0.0f && t.referenceKey >= 0.0f)
      f = t.referenceFrequency * ratio / t.keyTable[truncClamp(t.referenceKey + 0.5f, 0, 127)];
    else
      f = base * ratio / t.keyTable[truncClamp(center + 0.5f, 0, 127)];
  } else {
    // The pitch class is offset by middleKey, and its cents are added to the semitone distance
    // from the centre before key tracking: with 0 cents, note 72, centre 60 and track 1, the
    // result is twice the base frequency.
    const float cents = t.cents[pitchClass(saturateToInt(static_cast<float>(t.middleKey) + note + 0.5f))];
    f = base * std::pow(2.0f, (cents * 0.01f + note - center) * track / 12.0f);
  }
  return pitchOfFrequency(f);
}

}  // namespace

// The second modulo keeps negative inputs in 0..11: -1 gives 11.
int pitchClass(int n) { return ((n % 12) + 12) % 12; }

int clampTemperament(const Plugin& p, int t) {
  int count = p.temperaments.count;
  if (count > kMaxTemperaments) count = kMaxTemperaments;
  // An empty table makes t -1, which the next line turns into 0, so index 0 is used even then.
  if (t >= count) t = count - 1;
  return t < 0 ? 0 : t;
}

void startLegatoReturn(OperationContext& c, Voice& v) {
  // The voice calls this every sample while the return is pending; nothing changes before
  // returnTime.
  if (c.now < v.returnTime) return;
  v.returnPending = 0;
  v.glideStartFrequency = v.targetFrequency;
  v.frequencyAndState = v.returnFrequency;
  // The per-sample factor whose (glideTime × sampleRate)th power is returnFrequency /
  // targetFrequency: an octave up over 0.5 s at 48000 Hz gives 2^(1/24000).
  v.glideRatio = std::pow(v.returnFrequency / v.targetFrequency, 1.0f / (v.glideTime * c.sampleRate));
}

VoicePitch voicePitchStep(OperationContext& c) {
  Plugin& p = *c.plugin;
  Voice& v = *c.voice;
  const int64_t now = c.now;
  if (v.returnPending) [[unlikely]]
    startLegatoReturn(c, v);
  float pitch = v.pitch;
  float note = v.roundedPitch;
  float target = v.frequencyAndState;

  // Blending starts only from the trigger on and only for a positive blendMode.
  if (now >= v.triggerTime && v.blendMode > 0) {
    MccSpace& s = p.mcc;
    setBuiltin(s, kMccKeyf, pitch);
    setBuiltin(s, kMccOnVelocity, v.velocity);
    setBuiltin(s, kMccKey, note);
    setBuiltin(s, kMccRandom, v.noteRandom);
    setBuiltin(s, kMccOffVelocity, releasedVelocity(v, now));
    // A blendAmount below -1e35 means it has not been read yet: it is read once from blendMcc and
    // kept for later samples.
    if (v.blendAmount < -1e35f) v.blendAmount = scaledControllerRead(p, v.blendMcc, now, c.channel, true);
    float secondary = note;
    if (v.blendTemperament >= 1) {
      const float index = scaledControllerRead(p, v.blendTemperament, now, c.channel, true);
      secondary = secondaryPitch(c, saturateToInt(index), note);
    }
    // Mode 2 follows the controller on every sample; other modes use the cached amount.
    const float weight =
        v.blendMode == 2 ? scaledControllerRead(p, v.blendMcc, now, c.channel, false) : v.blendAmount;
    // A weight of 1 keeps the voice's pitch and 0 gives the secondary pitch: pitch 60.3, secondary
    // 60 and weight 0.5 give 60.15.
    pitch = secondary + (pitch - secondary) * weight;
    target = 440.0f * std::pow(2.0f, (pitch - 69.0f) / 12.0f);
  }

  float sounding = target;
  // While a glide runs, pitch and note follow the sounding frequency instead of the blended pitch.
  if (glideStep(c, target, sounding)) {
    pitch = pitchOfFrequency(sounding);
    note = std::round(pitch);
  }
  // The stored value is the sounding frequency, which startLegatoReturn later takes as the return
  // glide's start.
  v.targetFrequency = sounding;
  return {pitch, note, sounding};
}

bool glideStep(OperationContext& c, float target, float& sounding) {
  const Plugin& p = *c.plugin;
  Voice& v = *c.voice;
  const int64_t now = c.now;
  // In automated mode the ratio is recomputed on every sample from the remaining distance, so each
  // step shrinks as the frequency nears the target.
  const bool automatedGlide = p.voices.allocation.polyGlideAutomated == 1;
  const float ratio =
      automatedGlide ? std::pow(target / v.glideStartFrequency, 1.0f / (v.automatedGlideTime * c.sampleRate))
                     : v.glideRatio;
  sounding = target;
  // A ratio of 0, NaN or 100000 or above means there is no glide: sounding stays at the target and
  // the result is false.
  if (!(ratio > 0.0f && ratio < 100000.0f)) return false;
  // Before the trigger the voice holds at the glide's start frequency.
  if (now < v.triggerTime) {
    sounding = v.glideStartFrequency;
  } else {
    float g = v.glideStartFrequency * ratio;
    // A glide slower than float steps can follow (a few cents over seconds:
    // the ratio rounds to 1, or its step to nothing) still moves: one step of
    // the frequency's precision towards the target per sample.
    if (g == v.glideStartFrequency && ((g < target && ratio >= 1.0f) || (g > target && ratio <= 1.0f)))
      g = std::nextafter(g, target);
    v.glideStartFrequency = g;
    // A fixed-ratio glide ends on its target; a glide whose ratio follows the
    // remaining distance every sample stays with a target it has reached.
    const bool goesOn = (g < target && ratio >= 1.0f) || (g > target && ratio <= 1.0f) ||
                        (g == target && ratio == 1.0f && automatedGlide);
    if (goesOn) {
      sounding = g;
    } else {
      // With a fixed ratio, the 0 stored here fails the range test on later samples and so ends
      // the glide.
      v.glideRatio = 0.0f;
      v.glideStartTime = now;
    }
  }
  return true;
}

VoicePitch pitchOf(const Voice& v, float frequency, bool glided) {
  // An unglided voice keeps its stored pitch and rounded pitch; only a gliding voice derives them
  // from the frequency.
  if (!glided) return {v.pitch, v.roundedPitch, frequency};
  const float pitch = pitchOfFrequency(frequency);
  return {pitch, std::round(pitch), frequency};
}

uint32_t builtinBitOfMcc(int mcc) {
  // Any other MCC gives 0, so callers can OR the result into a mask without checking the MCC
  // first.
  switch (mcc) {
    case kMccKey:
      return kBuiltinKey;
    case kMccKeyf:
      return kBuiltinKeyf;
    case kMccOnVelocity:
      return kBuiltinOnVelocity;
    case kMccOffVelocity:
      return kBuiltinOffVelocity;
    case kMccRandom:
      return kBuiltinRandom;
    case kMccGain:
      return kBuiltinGain;
    case kMccFreq:
      return kBuiltinFreq;
    case kMccTemperament:
      return kBuiltinTemperament;
    case kMccTime:
      return kBuiltinTime;
    case kMccDefaultFc:
      return kBuiltinDefaultFc;
    case kMccDuration:
      return kBuiltinDuration;
    case kMccGain0:
      return kBuiltinGain0;
    case kMccFreq0:
      return kBuiltinFreq0;
    default:
      return 0;
  }
}

void publishVoiceValues(OperationContext& c, const VoicePitch& vp) {
  Plugin& p = *c.plugin;
  Voice& v = *c.voice;
  MccSpace& s = p.mcc;
  const int64_t now = c.now;
  setBuiltin(s, kMccKeyf, vp.pitch);
  setBuiltin(s, kMccOnVelocity, v.velocity);
  setBuiltin(s, kMccKey, vp.note);
  setBuiltin(s, kMccRandom, v.noteRandom);
  setBuiltin(s, kMccOffVelocity, releasedVelocity(v, now));
  // TEMPERAMENT sets only the current value, not the previous one as setBuiltin does.
  s.currentValue[0][kMccTemperament] = static_cast<float>(p.temperaments.current);

  // Must run before writeTimeAndGain: on the first sample it moves the trigger to now, so TIME
  // starts at 0.
  startVoiceSample(c, v);
  writeTimeAndGain(c, now, vp.frequency, kEveryBuiltin);
}

void writeBuiltinValues(OperationContext& c, int64_t now, float frequency, bool glided, uint32_t mask) {
  Plugin& p = *c.plugin;
  const Voice& v = *c.voice;
  MccSpace& s = p.mcc;
  // pitchOf runs only when KEY or KEYF is asked for.
  if (mask & (kBuiltinKeyf | kBuiltinKey)) {
    const VoicePitch vp = pitchOf(v, frequency, glided);
    if (mask & kBuiltinKeyf) setBuiltin(s, kMccKeyf, vp.pitch);
    if (mask & kBuiltinKey) setBuiltin(s, kMccKey, vp.note);
  }
  if (mask & kBuiltinOnVelocity) setBuiltin(s, kMccOnVelocity, v.velocity);
  if (mask & kBuiltinRandom) setBuiltin(s, kMccRandom, v.noteRandom);
  if (mask & kBuiltinOffVelocity) setBuiltin(s, kMccOffVelocity, releasedVelocity(v, now));
  if (mask & kBuiltinTemperament)
    s.currentValue[0][kMccTemperament] = static_cast<float>(p.temperaments.current);
  writeTimeAndGain(c, now, frequency, mask);
}

void followGlideTime(OperationContext& c) {
  Plugin& p = *c.plugin;
  if (p.voices.allocation.polyGlideAutomated != 1) return;
  float t = p.voices.allocation.polyGlideTime;
  // A value between -127.9 and 0 names a controller on the voice's channel, read in hundredths of
  // a second: a controller value of 50 gives 0.5 s.
  if (t > -127.9f && t < 0.0f) {
    t = p.mcc.currentValue[c.channel][truncToInt(-t)] * 0.01f;
  } else if (t > -727.9f && t < -600.0f) {
    // A value in (-727.9, -600) names VST VAR (-600 minus its truncation): -603.5 gives VAR 3.
    const int var = -600 - truncToInt(t);
    t = var >= 0 && var < kVstVarCount ? loadVarValue(p.vstVars, var) : 0.0f;
  }
  // A negative or NaN time becomes 0, and the time is capped at 100.
  if (!(t >= 0.0f)) t = 0.0f;
  if (t > 100.0f) t = 100.0f;
  c.voice->automatedGlideTime = t;
}

}  // namespace velostrin

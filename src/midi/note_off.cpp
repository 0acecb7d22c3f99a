#include "midi/note_off.h"

#include <cmath>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "midi/midipost_settings.h"
#include "midi/note_queue.h"
#include "midi/note_shaping.h"

namespace velostrin {

namespace {

constexpr float kForcedReleaseFloor = 0.00001f;

bool channelLess(int mcc) {
  return mcc == kMccTemperament || (mcc >= kMccKeyState && mcc < kMccVstVar + kVstVarCount);
}

// A release time on the note's grid: t moved by `strength` towards the next
// multiple of q (counted from time 0; a time rounded back could lie before
// the block that books it), never on or before `trigger`.
int64_t roundedRelease(int64_t t, int q, double strength, int64_t trigger) {
  if (q > 1)
    t = truncToInt64(static_cast<double>(gridPointAtOrAfter(t, q)) * strength +
                     (1.0 - strength) * static_cast<double>(t));
  return trigger < t ? t : trigger + q;
}

// The first OFF trigger of the voice's layer on `mcc` whose range holds
// `value`; -1 none.
int matchingOffTrigger(const Plugin& p, const Voice& v, int mcc, float value) {
  const LayerTable& t = p.layers;
  if (!t.records || v.layerIndex < 0 || v.layerIndex >= t.count) return -1;
  const LayerRecord& L = t.records[v.layerIndex];
  for (int k = 0; k < L.offTriggerCount && k < kMaxTriggers; ++k)
    if (L.offTriggerMcc[k] == mcc && L.offTriggerMin[k] <= value && value <= L.offTriggerMax[k]) return k;
  return -1;
}

// A legato or mono voice whose newer key is released goes back to the key
// underneath.
void legatoReturn(Plugin& p, Voice& v, int key, int64_t rel) {
  if (v.previousKey == key) v.previousKey = -1;
  if (v.key != key || v.previousKey <= 0) return;
  if (v.polyMode == 0) {
    if (v.glideStartTime > 0) v.glideStartTime = rel;
    const int s = v.legatoSource;
    if (s >= 0 && s < kVoiceCount) {
      Voice& source = p.voices.voices[s];
      source.previousFrequency = v.targetFrequency;
      source.glideStartTime = v.glideStartTime;
    }
  } else if (v.polyMode == 1 || v.polyMode == 3) {
    // The voice takes the key underneath at once; its pitch turns back at the
    // release time, where the render starts the glide (startLegatoReturn).
    v.key = v.previousKey;
    v.returnFrequency = v.previousFrequency;
    v.returnTime = rel;
    v.returnPending = 1;
    v.previousKey = -1;
  }
}

// VELOCITY and the MIDIPOST program applied to a release velocity.
float shapedReleaseVelocity(Plugin& p, int key, float ov, float pitch, float onVelocity, float noteRandom,
                            int temperament, int timingDelay, int durationDelay, int channel, int layer,
                            int64_t time, float mcc128, bool writeBackAftertouch) {
  if (velocityApplies(p, key, ov, true, channel))
    ov = shapeVelocity(p, ov, static_cast<float>(key), time, channel, drawNoteRandom());
  MidipostNote n{pitch, onVelocity, ov, static_cast<float>(timingDelay), static_cast<float>(durationDelay)};
  MidipostCall call{};
  call.channel = channel;
  call.key = key;
  call.layer = layer;
  call.time = time;
  call.mcc128 = mcc128;
  call.mcc129 = pitch;
  call.mcc130 = onVelocity;
  call.mcc131 = ov;
  call.noteRandom = noteRandom;
  call.setNoteRandom = true;
  call.release = true;
  call.writeBackAftertouch = writeBackAftertouch;
  call.temperament = temperament;
  if (runNoteMidipost(p, call, n)) ov = n.offVelocity;
  return ov;
}

void completeMidiOut(Plugin& p, int key, int offVelocity, int64_t time, int status, int channel,
                     double strength) {
  for (MidiOutNote& e : p.midiOut.notes) {
    if (e.key < 0 || e.key != key || e.channel != channel) continue;
    const int q = e.quantum < 1 ? 1 : e.quantum;
    const int64_t t = time + e.timingDelay + e.durationDelay;
    const int64_t rel = roundedRelease(t, q, strength, e.sendOnTime);
    if (time < e.sendOnTime && e.arpeggioNote == 1 && e.chordNote == 0 && e.playOutPattern == 0) {
      e.key = -1;
      continue;
    }
    if (e.sendOffTime != kNoTime) continue;
    e.sendOffTime = rel;
    float ov = static_cast<float>(status == 0x90 ? e.inputVelocity : offVelocity);
    ov = shapedReleaseVelocity(p, key, ov, e.outPitch, static_cast<float>(e.velocityByte), e.noteRandom,
                               p.temperaments.current, e.timingDelay, e.durationDelay, channel, 0, time,
                               std::round(e.outPitch), false);
    e.requestedOffTime = time;
    e.timedOffTime = rel;
    e.outOffVelocity = ov;
    const int byte = truncToInt(ov);
    e.offVelocityByte = static_cast<uint8_t>(byte < 0 ? 0 : (byte > 127 ? 127 : byte));
    e.inputOffVelocity = static_cast<uint8_t>(offVelocity < 0 ? 0 : (offVelocity > 127 ? 127 : offVelocity));
  }
}

// A forced release taking effect: the shortest of those given wins; the
// first one also sets the release sample.
void applyForcedRelease(Voice& v, float seconds, int64_t at) {
  if (v.forcedRelease >= kForcedReleaseFloor) {
    if (seconds < v.forcedRelease) v.forcedRelease = seconds;
  } else {
    v.forcedRelease = seconds;
    v.releaseTime = at;
  }
}

}  // namespace

void bookForcedRelease(Voice& v, float seconds, int64_t at, int64_t now) {
  if (!(seconds > 0.0f)) return;
  if (at <= now) {
    applyForcedRelease(v, seconds, at);
    return;
  }
  if (v.pendingForcedRelease > 0.0f) {
    if (at < v.pendingReleaseTime) v.pendingReleaseTime = at;
    if (seconds < v.pendingForcedRelease) v.pendingForcedRelease = seconds;
    return;
  }
  v.pendingForcedRelease = seconds;
  v.pendingReleaseTime = at;
}

void takeDueForcedRelease(Voice& v, int64_t now) {
  if (!(v.pendingForcedRelease > 0.0f) || v.pendingReleaseTime > now) return;
  applyForcedRelease(v, v.pendingForcedRelease, v.pendingReleaseTime);
  v.pendingForcedRelease = 0.0f;
}

void noteOff(Plugin& p, const NoteEvent& e) {
  const int key = e.key;
  const int offVelocity = e.offVelocity;
  const int64_t time = e.time;
  const int status = e.status;
  const float forcedRelease = e.forcedRelease;
  const int mcc = e.mcc;
  const float value = e.value;
  const int channel = e.channel;
  const int layer = e.layer;
  if (static_cast<unsigned>(channel) > 15) return;
  if (noteCallMustWait(p)) {
    // A controller write releases voices only through an OFF trigger on it.
    if (mcc < 0 || anyOffTriggerOn(p, mcc)) {
      NoteEvent queued = e;
      queued.isNoteOn = 0;
      queueNoteEvent(p, queued);
    }
    return;
  }
  const double strength = timingStrengthAt(p, time, channel);
  const bool anyChannel = mcc >= 0 && channelLess(mcc);
  const int64_t samplepos = p.samplepos.load();
  for (int j = 0; j < kVoiceCount; ++j) {
    Voice& v = p.voices.voices[j];
    if (!(v.frequencyAndState > 0.0f)) continue;
    // A record a new note took the slot of is no note from that note's
    // sample on: its key's release no longer concerns it.
    if (v.soundingOut && v.fadeStart <= time) continue;
    if (layer >= 0 && v.layerIndex != layer) continue;
    // The notes of one CHORD or ARPEGGIO press do not release each other.
    if (e.pattern != 0 && v.pattern == e.pattern) continue;

    // Which voices this call releases, and with what forced release. An
    // OFF-trigger match uses its own trigger's forced release; the voices
    // after it see the arguments as they were passed.
    int trigger = -1;
    float forced = forcedRelease;
    if (mcc >= 0) {
      if ((v.channel == channel || anyChannel) && v.key != status) {
        trigger = matchingOffTrigger(p, v, mcc, value);
        if (trigger >= 0) forced = p.layers.records[v.layerIndex].offTriggerRelease[trigger];
      }
    }

    // 1. The release time.
    const int q = v.triggerQuantum < 1 ? 1 : v.triggerQuantum;
    int64_t t = time + v.durationDelay + v.timingDelay;
    if (forced > 0.0f) {
      t = v.triggerTime < time ? time : v.triggerTime + q;
    } else {
      t = roundedRelease(t, q, strength, v.triggerTime);
    }
    const int64_t rel = t;

    // 2. Legato bookkeeping.
    if (v.channel == channel) legatoReturn(p, v, key, rel);

    // 3. Selection.
    const bool released = mcc < 0 ? (v.key == key && v.channel == channel) : trigger >= 0;
    if (!released) continue;

    // 4. The release.
    v.arpeggioCarrier = 0;
    if (time < v.triggerTime && v.arpeggioNote == 1 && v.chordNote == 0 && v.playOutPattern == 0) {
      v.frequencyAndState = 0.0f;
      v.releaseTime = kNoTime;
      continue;
    }
    const int vc = v.channel;
    if (v.releaseTime == kNoTime) {
      v.releaseTime = rel;
      float ov =
          status == 0x90 || mcc >= 0 ? static_cast<float>(v.inputVelocity) : static_cast<float>(offVelocity);
      if (v.noteMode != 0)
        ov = shapedReleaseVelocity(p, v.key, ov, v.pitch, v.velocity, v.noteRandom, v.temperament,
                                   v.timingDelay, v.durationDelay, vc, layer, time, static_cast<float>(v.key),
                                   true);
      v.releaseVelocity = ov;
      if (logLevel(p.log) > 2) {
        logFormat(p.log,
                  "NOTE OFF at %I64d, voice #%d, note #%d, ch #%d, vel %.2f, tri %I64d, deltaframes %d\r\n",
                  static_cast<long long>(rel), j, v.key, vc, static_cast<double>(ov),
                  static_cast<long long>(v.triggerTime), static_cast<int>(time - samplepos));
        if (mcc >= 0)
          logFormat(p.log, "****Reason: OFF trigger on MCC #%d, value %.2f, forced release: %.4f\r\n", mcc,
                    static_cast<double>(value), static_cast<double>(forced));
      }
    }
    if (forced > 0.0f) bookForcedRelease(v, forced, rel, samplepos);
  }
  if (key >= 0 && mcc < 0 && forcedRelease < kForcedReleaseFloor)
    completeMidiOut(p, key, offVelocity, time, status, channel, strength);
}

}  // namespace velostrin

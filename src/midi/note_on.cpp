/*
 * Turns one note on into voices. noteOn checks the event, hands it to the queue when the call must
 * wait, and draws the note's random value and its transformation draws. It then walks the finished
 * layers whose key, velocity, ON and OFF conditions admit it, and startPatternNote gives each
 * admitted layer one voice per pattern note, shaped through transform and the MIDIPOST program,
 * with a release booked when the end is known. A layer with a group releases that group's other
 * voices through noteOff. Last, queueMidiOut repeats the shaping as layer 0 with the same draws to
 * fill free MIDI-out entries, so voices and echo agree.
 */
#include "midi/note_on.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/random.h"
#include "core/sample_time.h"
#include "midi/midipost_settings.h"
#include "midi/note_off.h"
#include "midi/note_queue.h"
#include "midi/note_shaping.h"
#include "midi/voice_start.h"

namespace velostrin {

namespace {

// How one note event spreads into pattern notes.
struct Pattern {
  int count = 1;
  bool active = false;
  bool chord = false;
  bool playOut = false;
};

// A pattern applies only when the note settings give a count, the key lies in their key range,
// their MCC enables them on the channel, and the sequencer variable is not one of the VST
// variables. Otherwise one plain note results (count 1). The count is capped at kMaxPatternNotes.
// A step within ±0.001 makes the notes a chord, and a negative step marks the pattern to be played
// out.
Pattern patternFor(Plugin& p, int key, int channel) {
  const MidiPostSettings& s = p.midiPost;
  const int var = p.engine.sequencerVar;
  const bool sequencerVar = var >= kMccVstVar && var < kMccVstVar + kVstVarCount;
  Pattern pt;
  if (s.noteCount > 0 && key >= s.noteMinKey && key <= s.noteMaxKey &&
      transformEnabled(p, s.noteMcc, channel) && !sequencerVar) {
    pt.count = s.noteCount < kMaxPatternNotes ? s.noteCount : kMaxPatternNotes;
    pt.active = true;
    pt.chord = std::fabs(s.noteStep) < 0.001f;
    pt.playOut = s.noteStep < 0.0f;
  }
  return pt;
}

// Marks of pattern presses, shared by every instance: only equality matters.
std::atomic<uint32_t> gPatternMarks{0};

// Skips 0 when the counter wraps, because a pattern of 0 means no pattern: noteOn assigns a mark
// only when e.pattern is 0.
uint32_t newPatternMark() {
  uint32_t m = gPatternMarks.fetch_add(1, std::memory_order_relaxed) + 1;
  if (m == 0) m = gPatternMarks.fetch_add(1, std::memory_order_relaxed) + 1;
  return m;
}

// Inclusive at both ends.
bool inRange(int key, int low, int high) { return key >= low && key <= high; }

// One pattern note after the transformations: pitch m, velocity o, trigger
// delay ds, duration added dd (samples) and the trigger grid q.
struct Shaped {
  float m;
  float o;
  int ds;
  int dd;
  int q;
};

// The stages run in a fixed order: pattern offsets, scale map, velocity, pitch, timing. Each stage
// is gated by its own key range, tested on the played key and not on the shaped pitch, and most
// are also gated by an enabling MCC. Pattern note j reads slot j of the offsets, velocity factors,
// delays and lengths, which are fractions of a bar scaled by samplesPerBar. A chord leaves dd at
// 0.
Shaped transform(Plugin& p, const NoteEvent& e, const Pattern& pt, int j, const NoteDraws& draws) {
  const MidiPostSettings& s = p.midiPost;
  const float spb = p.render.samplesPerBar;
  const int key = e.key;
  const int velocity = e.velocity;
  const int channel = e.channel;
  const int64_t time = e.time;
  Shaped r{static_cast<float>(key), static_cast<float>(velocity), 0, 0, 1};
  if (pt.active) {
    r.m = static_cast<float>(key) + s.noteOffset[j];
    r.o = static_cast<float>(velocity) * s.noteVelocity[j];
    r.ds = truncToInt(spb * s.noteDelay[j]);
    if (!pt.chord) r.dd = truncToInt(spb * s.noteLength[j]);
  }
  if (inRange(key, s.mapMinKey, s.mapMaxKey) && transformEnabled(p, s.mapMcc, channel)) {
    // Rounds to the nearest key, takes its pitch class (kept in 0..11 for negative keys), swaps it
    // for map[pc] and keeps the fractional part. Example: m 61.3 gives k 61 and pc 1, so the
    // result is 60 + map[1] + 0.3.
    const int k = truncToInt(r.m + 0.5f);
    const int pc = ((k % 12) + 12) % 12;
    r.m = static_cast<float>(k - pc + s.map[pc]) + (r.m - static_cast<float>(k));
  }
  if (inRange(key, s.velMinKey, s.velMaxKey)) {
    p.render.currentKey = static_cast<uint8_t>(key);
    if (velocityApplies(p, key, static_cast<float>(velocity), false, channel))
      r.o = shapeVelocity(p, r.o, r.m, time, channel, noteDraw(draws, j, kDrawVelocity));
  }
  if (inRange(key, s.pitchMinKey, s.pitchMaxKey) && transformEnabled(p, s.pitchMcc, channel)) {
    const float r1 = noteDraw(draws, j, kDrawPitchRange);
    const float r2 = noteDraw(draws, j, kDrawPitchChance);
    r.m += midipostParameter(p, s.pitchOffset, 1.0f, time, channel);
    // The random range is added only when the chance draw's distance from 1 falls below the
    // probability parameter. The amount added is the range times the other draw's deviation from
    // 1.
    if (std::fabs(r2 - 1.0f) < midipostParameter(p, s.pitchProbability, 0.01f, time, channel))
      r.m += midipostParameter(p, s.pitchRange, 0.01f, time, channel) * (r1 - 1.0f);
    int step = s.pitchStep;
    // A step above 999 names MCC step - 1000, whose raw value gives the step.
    if (step > 999) step = truncToInt(getMccRaw(p, step - 1000, time, channel));
    if (step > 0) {
      float strength = s.pitchStrength;
      // Likewise, a strength above 999 names an MCC, found by truncating strength - 999.5 (so 1005
      // gives MCC 5), and that MCC's value is read in hundredths.
      if (strength > 999.0f) strength = getMccRaw(p, truncToInt(strength - 999.5f), time, channel) * 0.01f;
      const float st = static_cast<float>(step);
      // Blends the snapped and unsnapped pitch. Strength 1 snaps to the nearest multiple of step,
      // and 0 leaves the pitch as it is. Example: step 2, strength 0.5, m 61 gives trunc(31.0) =
      // 31, then 62, and the result is 0.5·62 + 0.5·61 = 61.5.
      r.m = strength * st * static_cast<float>(truncToInt(r.m / st + 0.5f)) + (1.0f - strength) * r.m;
    }
  }
  if (inRange(key, s.timingMinKey, s.timingMaxKey) && transformEnabled(p, s.timingMcc, channel)) {
    const float r1 = noteDraw(draws, j, kDrawTimingDelay);
    const float r2 = noteDraw(draws, j, kDrawTimingLength);
    const float fixed = midipostParameter(p, s.timingDelay, 0.1f, time, channel);
    const float randomDelay = midipostParameter(p, s.timingRandomDelay, 0.1f, time, channel);
    const float randomLength = midipostParameter(p, s.timingRandomLength, 0.1f, time, channel);
    const float grid = midipostParameter(p, s.timingGrid, 0.01f, time, channel);
    // The random parts use the magnitude of the draw's deviation, so they never shorten the delay
    // or the length.
    r.ds += truncToInt((std::fabs(randomDelay * (r1 - 1.0f)) + fixed) * spb);
    r.dd += truncToInt(std::fabs(randomLength * (r2 - 1.0f)) * spb);
    // q is the grid in samples plus 1, so a grid of 0 gives q 1. Later code treats any q below 2
    // as no grid.
    r.q = truncToInt(grid * spb) + 1;
  }
  return r;
}

// The MIDIPOST program on a note on; pass 2 (the MIDI-out pass) hands MCC 128
// the rounded pitch and runs as layer 0.
void programOnNoteOn(Plugin& p, Shaped& r, const NoteEvent& e, int layer, bool outPass) {
  const int key = e.key;
  const int channel = e.channel;
  const int64_t time = e.time;
  MidipostNote n{r.m, r.o, r.o, static_cast<float>(r.ds), static_cast<float>(r.dd)};
  MidipostCall call{};
  call.channel = channel;
  call.key = key;
  call.layer = outPass ? 0 : layer;
  call.time = time;
  call.mcc128 = outPass ? std::round(r.m) : static_cast<float>(key);
  call.mcc129 = r.m;
  call.mcc130 = static_cast<float>(e.velocity);
  call.mcc131 = r.o;
  call.writeBackAftertouch = true;
  call.temperament = p.temperaments.current;
  // When the program does not run, r keeps what transform made of it. When it does run, its
  // outputs replace pitch, velocity and length, and a negative trigger delay becomes 0.
  if (!runNoteMidipost(p, call, n)) return;
  r.m = n.note;
  r.o = n.onVelocity;
  r.dd = truncToInt(n.duration);
  const int ds = truncToInt(n.triggerDelay);
  r.ds = ds > 0 ? ds : 0;
}

// VELOCITY and the MIDIPOST program on a release booked together with the
// note: returns the release velocity.
float releaseVelocityFor(Plugin& p, int key, float pitch, float onVelocity, int offVelocity, int ds, int dd,
                         int channel, int layer, int64_t time, float draw) {
  float ov = static_cast<float>(offVelocity);
  if (inRange(key, p.midiPost.velMinKey, p.midiPost.velMaxKey) && velocityApplies(p, key, ov, true, channel))
    ov = shapeVelocity(p, ov, pitch, time, channel, draw);
  // Unlike the on pass, MCC 128 always carries the played key and the call is marked as a release.
  // The program's off velocity replaces the shaped one only when the program runs.
  MidipostNote n{pitch, onVelocity, ov, static_cast<float>(ds), static_cast<float>(dd)};
  MidipostCall call{};
  call.channel = channel;
  call.key = key;
  call.layer = layer;
  call.time = time;
  call.mcc128 = static_cast<float>(key);
  call.mcc129 = pitch;
  call.mcc130 = onVelocity;
  call.mcc131 = ov;
  call.release = true;
  call.temperament = p.temperaments.current;
  if (runNoteMidipost(p, call, n)) ov = n.offVelocity;
  return ov;
}

// A spread pattern's notes count their release from the note's own time, because their length
// comes from the pattern. An arpeggio note is therefore released even when the key's end is
// unknown. Otherwise the event's offTime is the base.
int64_t offBaseFor(const Pattern& pt, int64_t time, int64_t offTime) {
  return pt.active && !pt.chord ? time : offTime;
}

// Frequency to fractional MIDI pitch with A4 at 440 Hz and pitch 69. Example: 880 Hz gives 81.
float pitchOf(float frequency) { return 69.0f + 12.0f * std::log2(frequency / 440.0f); }

// The ON conditions of a layer; sets `roundRobin` when a counter condition
// matched. Controller conditions decide on the value as the last message set
// it (at the note's time), never on a smoothed value that lags behind it.
bool onTriggersPass(Plugin& p, const LayerRecord& L, int key, int channel, int64_t time, int counter,
                    bool& roundRobin) {
  // Every condition must hold: the first one that fails makes the layer skip this note.
  for (int t = 0; t < L.onTriggerCount && t < kMaxTriggers; ++t) {
    const int mcc = L.onTriggerMcc[t];
    const float lo = L.onTriggerMin[t];
    const float hi = L.onTriggerMax[t];
    if (mcc < kTriggerFirst) {
      const float x = getMccRaw(p, mcc, time, channel);
      if (!(lo <= x && x <= hi)) return false;
    } else if (mcc == kTriggerFirst || mcc == kTriggerLegato) {
      int held = 0;
      for (int i = 0; i < kVoiceCount; ++i) {
        const Voice& v = p.voices.voices[i];
        if (!(v.frequencyAndState > 0.0f) || v.channel != channel || v.releaseTime != kNoTime) continue;
        if (v.soundingOut && v.fadeStart <= time) continue;  // the slot's new note holds it
        const float k = static_cast<float>(v.key);
        if (k < lo || k > hi) continue;
        if (mcc == kTriggerLegato && v.key == key) continue;
        ++held;
      }
      // FIRST passes only when no held voice (sounding, same channel, no release booked) lies in
      // the key range [lo, hi]. LEGATO passes only when at least one held voice of another key
      // does.
      if (mcc == kTriggerFirst ? held > 0 : held == 0) return false;
    } else if (mcc == kTriggerChannel) {
      const float c = static_cast<float>(channel);
      if (!(lo <= c && c <= hi)) return false;
    } else if (mcc == kTriggerPreset) {
      const int program = truncToInt(getMccRaw(p, kMccProgram, time, channel));
      const int bank = truncToInt(getMccRaw(p, kMccBank, time, channel));
      const float n = static_cast<float>(playedPreset(p.presets, channel, program, bank));
      if (!(lo <= n && n <= hi)) return false;
    } else {
      // A counter condition: the channel's note count modulo the maximum must
      // equal the minimum; a maximum of 0 matches nothing.
      const int divisor = truncToInt(hi);
      // Example: maximum 3 and minimum 1 pass on counts 1, 4, 7 and so on. A passing counter
      // condition makes noteOn advance the channel's count.
      if (divisor == 0 || counter % divisor != truncToInt(lo)) return false;
      roundRobin = true;
    }
  }
  return true;
}

// Whether an OFF condition of the layer holds at the note's time (the layer
// then does not start), on the controllers' values as last set.
bool offTriggersHold(Plugin& p, const LayerRecord& L, int channel, int64_t time) {
  for (int t = 0; t < L.offTriggerCount && t < kMaxTriggers; ++t) {
    const int mcc = L.offTriggerMcc[t];
    // Codes of 1000 and above name no controller and are not checked when a note starts.
    if (mcc >= 1000) continue;
    const float x = getMccRaw(p, mcc, time, channel);
    if (L.offTriggerMin[t] <= x && x <= L.offTriggerMax[t]) return true;
  }
  return false;
}

// A release booked with its note never falls on or before the trigger (a
// TIMING or MIDIPOST length that shortens the note below nothing): it then
// comes one grid step after it.
int64_t releaseAfter(int64_t trigger, int64_t off, int q) { return off > trigger ? off : trigger + q; }

// Starts pattern note j of the event on one layer and fills the voice's bookkeeping. Shaped notes
// are tuned with tunedFrequency, and a pattern note ignores the event's detune there. A release is
// booked only when offBase is known.
void startPatternNote(Plugin& p, int layer, const Pattern& pt, int j, const NoteEvent& e,
                      const NoteDraws& draws) {
  const int key = e.key;
  const int velocity = e.velocity;
  const int offVelocity = e.offVelocity;
  const int channel = e.channel;
  const int detune = e.detune;
  const int64_t time = e.time;
  const int64_t offTime = e.offTime;
  const int mode = e.mode;
  const MidiPostSettings& s = p.midiPost;
  const float spb = p.render.samplesPerBar;
  const int64_t samplepos = p.samplepos.load();
  Shaped r{static_cast<float>(key), static_cast<float>(velocity), 0, 0, 1};
  float w;
  float f;
  // Mode 0 uses equal temperament from A4 = 440 Hz (key 60 gives about 261.6 Hz), with no delay
  // and the played velocity.
  if (mode == 0) {
    w = static_cast<float>(key);
    f = 440.0f * std::pow(2.0f, (static_cast<float>(key) - 69.0f) / 12.0f);
  } else {
    r = transform(p, e, pt, j, draws);
    programOnNoteOn(p, r, e, layer, false);
    f = tunedFrequency(p, r.m, pt.active ? 0 : detune, tuningBase(p, layer, time, channel));
    w = pitchOf(f);
  }
  const int64_t offBase = offBaseFor(pt, time, offTime);
  int64_t off = kNoTime;
  if (offBase != kNoTime) {
    off = offBase + r.dd + r.ds;
    // A booked release lands on the TIMING grid itself.
    if (r.q >= 2) off = gridPointAtOrAfter(off, r.q);
  }
  // A q of 1 or below is set to 1 only after the release has been placed, so the voice sees 1 as
  // no grid.
  if (r.q < 2) r.q = 1;

  VoiceNote note{&e, w, r.o, f, r.ds, r.q};
  const int vi = startLayerVoice(p, note, layer);
  // A negative index means no voice started, so nothing else is booked.
  if (vi < 0) return;
  Voice& v = p.voices.voices[vi];
  if (logLevel(p.log) > 2)
    logFormat(p.log, "NOTE ON at %I64d, autophase sample %I64d, voice #%d, note #%.2f, vel %.2f\r\n",
              static_cast<long long>(time + r.ds), static_cast<long long>(v.autophaseTime), vi,
              static_cast<double>(w), static_cast<double>(r.o));
  v.inputVelocity = static_cast<uint8_t>(velocity);
  v.inputKey = static_cast<uint8_t>(key);
  v.noteOnTime = time;
  v.detune = static_cast<int8_t>(detune < -128 ? -128 : (detune > 127 ? 127 : detune));
  v.playOutPattern = pt.playOut ? 1 : 0;
  // arpeggioRepeatOf schedules the next pass this many samples after noteOnTime.
  v.arpeggioPeriod = truncToInt(std::fabs(s.noteStep) * spb);
  v.timingDelay = r.ds;
  v.durationDelay = r.dd;
  v.arpeggioNote = pt.active ? 1 : 0;
  // Counts the pattern delay alone, without TIMING or program delays.
  v.arpeggioNoteTime = time + (pt.active ? truncToInt(spb * s.noteDelay[j]) : 0);
  v.chordNote = pt.chord ? 1 : 0;
  // Only the last pattern note carries the arpeggio.
  v.arpeggioCarrier = j == pt.count - 1 ? 1 : 0;
  v.noteMode = static_cast<uint8_t>(mode);

  if (offBase == kNoTime) return;
  if (logLevel(p.log) > 2)
    logFormat(p.log, "NOTE OFF at %I64d, autophase sample %I64d, voice #%d, note #%.2f, vel %.2f\r\n",
              static_cast<long long>(off), static_cast<long long>(v.autophaseTime), vi,
              static_cast<double>(w), static_cast<double>(r.o));
  int64_t t = v.triggerTime;
  // When the trigger already lies before the first unrendered sample, both the trigger and the
  // release move forward by the same amount, so the note keeps its length. Example: trigger 900,
  // samplepos 1000 and off 1500 become 1000 and 1600.
  if (t < samplepos) {
    off += samplepos - t;
    t = samplepos;
  }
  float ov = static_cast<float>(offVelocity);
  if (mode != 0)
    ov = releaseVelocityFor(p, key, w, r.o, offVelocity, r.ds, r.dd, channel, layer, t,
                            noteDraw(draws, j, kDrawReleaseVelocity));
  v.releaseVelocity = ov;
  v.triggerTime = t;
  // A quantum below 2 means no grid, so a too-early release falls one sample after the trigger.
  v.releaseTime = releaseAfter(t, off, v.triggerQuantum > 1 ? v.triggerQuantum : 1);
}

// Truncates and clamps to a MIDI data byte. Example: 130.7 gives 127, -2 gives 0, and 64.9 gives
// 64.
uint8_t dataByte(float x) {
  const int i = truncToInt(x);
  return static_cast<uint8_t>(i < 0 ? 0 : (i > 127 ? 127 : i));
}

// A detune code that tells echoedDetune to derive the detune from the pitch.
constexpr int kDetuneFromPitch = 1000;

// The detune a note is echoed with on MIDI out, consistent with the key the
// output sends (outPitch rounded): a given detune as it came, or with
// kDetuneFromPitch the rest of the sounding pitch after that rounding, in
// cents, within -64..+63.
int8_t echoedDetune(float outPitch, int detune) {
  if (detune != kDetuneFromPitch)
    return static_cast<int8_t>(detune < -64 ? -64 : (detune > 63 ? 63 : detune));
  const float key = std::round(outPitch);
  if (!(key > 0.0f && key < 127.0f)) return 0;
  // Example: outPitch 60.3 gives key 60 and +30 cents, and 60.8 gives key 61 and -20 cents. A
  // pitch that rounds to 0, to 127 or beyond gets 0.
  const int cents = truncToInt(std::round((outPitch - key) * 100.0f));
  return static_cast<int8_t>(cents < -64 ? -64 : (cents > 63 ? 63 : cents));
}

// The note as the MIDI output will send it, one queue entry per pattern note.
void queueMidiOut(Plugin& p, const NoteEvent& ev, float noteRandom, const NoteDraws& draws) {
  const int key = ev.key;
  const int velocity = ev.velocity;
  const int offVelocity = ev.offVelocity;
  const int channel = ev.channel;
  const int detune = ev.detune;
  const int64_t time = ev.time;
  const int64_t offTime = ev.offTime;
  const int mode = ev.mode;
  const int64_t samplepos = p.samplepos.load();
  const Pattern pt = patternFor(p, key, channel);
  // The random MCC gets the note's value again before the out pass reads it.
  p.mcc.currentValue[0][kMccRandom] = noteRandom;
  const double strength = timingStrengthAt(p, time, channel);
  for (int j = 0; j < pt.count; ++j) {
    Shaped r = transform(p, ev, pt, j, draws);
    programOnNoteOn(p, r, ev, 0, true);
    const float f = tunedFrequency(p, r.m, pt.active ? 0 : detune, tuningBase(p, 0, time, channel));
    const float pitch = pitchOf(f);
    const int64_t offBase = offBaseFor(pt, time, offTime);
    const int q = r.q;
    auto grid = [&](int64_t x) {
      // Example: strength 0.5, x 1030 and a grid point of 1100 give 1065.
      return truncToInt64(strength * static_cast<double>(gridPointAtOrAfter(x, q)) +
                          (1.0 - strength) * static_cast<double>(x));
    };
    int64_t on;
    int64_t off;
    // Without a known end only the on time is placed. With q below 2 no time is gridded.
    if (offBase == kNoTime) {
      off = kNoTime;
      on = q >= 2 ? grid(time + r.ds) : time + r.ds;
    } else {
      off = offBase + r.dd + r.ds;
      if (q >= 2) {
        off = grid(off);
        on = grid(time + r.ds);
      } else {
        on = time + r.ds;
      }
    }
    MidiOutNote* entry = nullptr;
    for (MidiOutNote& e : p.midiOut.notes)
      if (e.key < 0) {
        entry = &e;
        break;
      }
    if (!entry) continue;
    markMidiOutTaken(p.midiOut);
    MidiOutNote& e = *entry;
    e = MidiOutNote{};
    e.quantum = q >= 2 ? q : 1;
    e.channel = static_cast<int8_t>(channel);
    e.outPitch = mode == 0 ? static_cast<float>(key) : pitch;
    e.tunedPitch = pitch;
    // Mode 0 sends the played velocity and other modes send the shaped one. The off values start
    // equal to the on values and are replaced below once a release is booked.
    e.velocityByte = e.offVelocityByte = mode == 0 ? dataByte(static_cast<float>(velocity)) : dataByte(r.o);
    e.outVelocity = e.outOffVelocity = r.o;
    e.inputVelocity = e.inputOffVelocity = dataByte(static_cast<float>(velocity));
    e.sendOnTime = mode == 0 ? time : on;
    e.sendOffTime = mode == 0 ? offTime : off;
    e.requestedOnTime = time;
    e.requestedOffTime = offTime;
    e.timedOnTime = on;
    e.timedOffTime = off;
    e.arpeggioNote = pt.active ? 1 : 0;
    e.chordNote = pt.chord ? 1 : 0;
    // Mode 0 echoes the event's detune as it came. In other modes any nonzero detune is derived
    // again from the sounding pitch, because it went into the tuning.
    e.detune = echoedDetune(e.outPitch, mode == 0 ? detune : (detune != 0 ? kDetuneFromPitch : 0));
    e.playOutPattern = pt.playOut ? 1 : 0;
    e.hasOffTime = offTime != kNoTime ? 1 : 0;
    e.noteRandom = noteRandom;
    e.timingDelay = r.ds;
    e.durationDelay = r.dd;
    if (off != kNoTime) {
      // Once a release is known, the send times in every mode are the shaped ones, moved up to the
      // first unrendered sample if they have passed, keeping the note's length.
      if (on < samplepos) {
        off += samplepos - on;
        on = samplepos;
      }
      off = releaseAfter(on, off, e.quantum);
      const float ov = releaseVelocityFor(p, key, pitch, r.o, offVelocity, r.ds, r.dd, channel, 0, on,
                                          noteDraw(draws, j, kDrawReleaseVelocity));
      e.offVelocityByte = mode == 0 ? dataByte(static_cast<float>(offVelocity)) : dataByte(ov);
      e.outOffVelocity = ov;
      e.inputOffVelocity = dataByte(static_cast<float>(offVelocity));
      e.sendOnTime = on;
      e.sendOffTime = off;
    }
    e.key = static_cast<int8_t>(key);  // last: the entry is in use from here on
  }
}

}  // namespace

void noteOn(Plugin& p, const NoteEvent& event) {
  // The casts to unsigned make negative keys and channels fail these checks too.
  if (static_cast<unsigned>(event.key) > 127 || static_cast<unsigned>(event.channel) > 15) return;
  // The event is queued with isNoteOn set so that applyQueuedWrites sends it back here. Velocity
  // clamping happens only on that replay.
  if (noteCallMustWait(p)) {
    NoteEvent queued = event;
    queued.isNoteOn = 1;
    queueNoteEvent(p, queued);
    return;
  }
  NoteEvent e = event;
  e.isNoteOn = 1;
  e.velocity = e.velocity < 0 ? 0 : (e.velocity > 127 ? 127 : e.velocity);
  const int key = e.key;
  const int velocity = e.velocity;
  const int channel = e.channel;
  const int64_t time = e.time;

  // 1. The note's random value.
  const int counter = p.noteOnCounters[channel];
  const int a = nextRandom();
  const int b = nextRandom();
  // Combines two draws, with the second one weighted by 32768, scaled by 2^-30.
  const float noteRandom =
      static_cast<float>((static_cast<double>(a) + 32768.0 * static_cast<double>(b)) * 0x1p-30);
  p.mcc.currentValue[0][kMccRandom] = p.mcc.previousValue[0][kMccRandom] = noteRandom;
  // The transformations' draws, one set for the note's voices and its echo.
  const NoteDraws draws = newNoteDraws();

  // 2. The layers the note meets.
  bool roundRobin = false;
  const LayerTable& table = p.layers;
  // Only records 1 to sectionCounter, and below count, are read. Record 0 never starts a voice.
  const int last = table.sectionCounter.load(std::memory_order_acquire);
  if (table.records && last > 0) {
    for (int i = 1; i <= last && i < table.count; ++i) {
      const LayerRecord& L = table.records[i];
      const float k = static_cast<float>(key);
      const float vel = static_cast<float>(velocity);
      if (!(L.keyMin <= k && k <= L.keyMax && L.velocityMin <= vel && vel <= L.velocityMax)) continue;
      if (!onTriggersPass(p, L, key, channel, time, counter, roundRobin)) continue;
      if (offTriggersHold(p, L, channel, time)) continue;
      const Pattern pt = patternFor(p, key, channel);
      // A new press of a pattern gets its own mark; a repeat keeps its press's.
      if (pt.active && e.pattern == 0) e.pattern = newPatternMark();
      for (int j = 0; j < pt.count; ++j) startPatternNote(p, i, pt, j, e, draws);
      // An OFF-trigger check on kTriggerGroup at this group's value, over every layer. Passing the
      // key as status exempts this key's voices, including the ones just started.
      if (L.group >= 0)
        noteOff(p, -1, -1, time, key, 0.0f, kTriggerGroup, static_cast<float>(L.group), channel, -1);
    }
  }
  // The count advances at most once per note, however many counter conditions passed.
  p.noteOnCounters[channel] = roundRobin ? counter + 1 : counter;

  // 7. The MIDI-out pass.
  queueMidiOut(p, e, noteRandom, draws);
}

// Mode 1 shapes the repeat again, with detune 0 and no known end. The input velocity doubles as
// the off velocity. The copied pattern mark keeps noteOn from giving the repeat a new one.
NoteEvent arpeggioRepeatOf(const Voice& v) {
  NoteEvent e = noteOnEvent(v.inputKey, v.inputVelocity, v.inputVelocity, v.channel, 0,
                            v.noteOnTime + v.arpeggioPeriod, kNoTime, 1);
  e.pattern = v.pattern;
  return e;
}

}  // namespace velostrin

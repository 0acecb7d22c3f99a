#include "midi/note_shaping.h"

#include <cmath>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/random.h"
#include "engine/pitch.h"
#include "midi/midipost_runner.h"
#include "language/midipost_compiler.h"
#include "midi/midipost_settings.h"

namespace velostrin {

namespace {

constexpr int kMccBaseFrequencyRef = 11000;
constexpr int kMccRef = 1000;

// MIDIPOST runs in progress on this thread: a program that writes an MCC can
// release a note (an OFF trigger), whose release runs the program again
// inside the first run.
thread_local int tNoteMidipostDepth = 0;
// Runs nested deeper than this do not run (a program that keeps releasing
// notes through its own writes).
constexpr int kMaxNoteMidipostDepth = 8;

// What a run hands over through the program and channel 0 of the MCC space:
// a nested run saves it and gives it back to the run around it, which goes
// on with its own note.
constexpr int kNoteMidipostMccs[] = {kMccKey, kMccKey + 1, kMccKey + 2, kMccKey + 3, kMccRandom,
                                     kMccTemperament};
constexpr int kNoteMidipostMccCount = sizeof kNoteMidipostMccs / sizeof kNoteMidipostMccs[0];

struct NoteMidipostFrame {
  float registers[kMidipostRegisterCount];
  float current[kNoteMidipostMccCount];
  float previous[kNoteMidipostMccCount];

  void save(const MidipostProgram& program, const MccSpace& m) {
    for (int i = 0; i < kMidipostRegisterCount; ++i) registers[i] = program.registers[i];
    for (int i = 0; i < kNoteMidipostMccCount; ++i) {
      current[i] = m.currentValue[0][kNoteMidipostMccs[i]];
      previous[i] = m.previousValue[0][kNoteMidipostMccs[i]];
    }
  }
  void restore(MidipostProgram& program, MccSpace& m) const {
    for (int i = 0; i < kMidipostRegisterCount; ++i) program.registers[i] = registers[i];
    for (int i = 0; i < kNoteMidipostMccCount; ++i) {
      m.currentValue[0][kNoteMidipostMccs[i]] = current[i];
      m.previousValue[0][kNoteMidipostMccs[i]] = previous[i];
    }
  }
};

// Samples from bars for the program's DTRIG and DDUR: 0 for a value that is
// not a number, held within +-2^30 so that every sum with a time stays in
// range.
float delaySamples(float bars, float samplesPerBar) {
  const float x = bars * samplesPerBar;
  if (!(x == x)) return 0.0f;
  constexpr float kLimit = 1073741824.0f;
  return x < -kLimit ? -kLimit : (x > kLimit ? kLimit : x);
}

}  // namespace

float drawNoteRandom() {
  const int a = nextRandom();
  const int b = nextRandom();
  return static_cast<float>((static_cast<double>(a) + 32768.0 * static_cast<double>(b)) * 0x1p-29);
}

NoteDraws newNoteDraws() {
  const uint32_t a = static_cast<uint32_t>(nextRandom());
  const uint32_t b = static_cast<uint32_t>(nextRandom());
  return NoteDraws{a | (b << 15)};
}

float noteDraw(const NoteDraws& d, int j, NoteDrawSlot slot) {
  // The pattern note's start: the seed and the note's index mixed, so that
  // neighbouring notes do not share a sequence shifted by a step.
  uint32_t x = d.seed ^ (static_cast<uint32_t>(j) * 0x9E3779B9u);
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  // Then the generator's own steps, two 15-bit values per draw.
  int a = 0;
  int b = 0;
  for (int i = 0; i <= static_cast<int>(slot); ++i) {
    x = x * 214013u + 2531011u;
    a = static_cast<int>((x >> 16) & 32767u);
    x = x * 214013u + 2531011u;
    b = static_cast<int>((x >> 16) & 32767u);
  }
  return static_cast<float>((static_cast<double>(a) + 32768.0 * static_cast<double>(b)) * 0x1p-29);
}

bool velocityApplies(Plugin& p, int key, float velocity, bool release, int channel) {
  const MidiPostSettings& s = p.midiPost;
  const bool modeOk =
      release ? (s.velMode == 1 || s.velMode == 2) : (s.velMode == 0 || s.velMode == 2);
  return modeOk && key >= s.velMinKey && key <= s.velMaxKey &&
         velocity >= static_cast<float>(s.velMinIn) && velocity <= static_cast<float>(s.velMaxIn) &&
         transformEnabled(p, s.velMcc, channel);
}

float shapeVelocity(Plugin& p, float o, float curveKey, int64_t time, int channel, float r) {
  const MidiPostSettings& s = p.midiPost;
  const float low = midipostParameter(p, s.velGain0, 0.01f, time, channel);
  const float mid = midipostParameter(p, s.velGain63, 0.01f, time, channel);
  const float high = midipostParameter(p, s.velGain127, 0.01f, time, channel);
  const float exponent = midipostParameter(p, s.velExponent, 0.1f, time, channel);
  const float spread = midipostParameter(p, s.velSpread, 0.01f, time, channel);
  const float curve = curveKey <= 63.0f ? low + (mid - low) * curveKey / 63.0f
                                        : mid + (high - mid) * (curveKey - 63.0f) / 64.0f;
  const float inMin = static_cast<float>(s.velMinIn);
  const float inMax = static_cast<float>(s.velMaxIn);
  float x = o * curve;
  x = x < inMin ? inMin : (x > inMax ? inMax : x);
  // An input range of one value maps to the top of the output range.
  const float span = inMax - inMin;
  const float position = span > 0.0f ? (x - inMin) / span : 1.0f;
  float out = s.velMinOut + (s.velMaxOut - s.velMinOut) * std::pow(position, exponent) +
              spread * (r - 1.0f);
  out = out < 0.0f ? 0.0f : (out > 127.0f ? 127.0f : out);
  return out;
}

TuningBase tuningBase(Plugin& p, int layer, int64_t time, int channel) {
  const LayerTable& t = p.layers;
  TuningBase b{t.defaultBaseFrequency, t.defaultKeyTrack, t.defaultKeyCenter};
  if (layer > 0 && t.records && layer < t.count) {
    const LayerRecord& L = t.records[layer];
    if (L.baseFrequency > -1.0f) b.baseFrequency = L.baseFrequency;
    if (L.keyTrack > -1000.0f) b.keyTrack = L.keyTrack;
    if (L.keyCenter > -1.0f) b.keyCenter = L.keyCenter;
  }
  if (b.baseFrequency > kMccBaseFrequencyRef)
    b.baseFrequency = getMcc(p, truncToInt(b.baseFrequency - kMccBaseFrequencyRef), time, channel);
  if (b.keyTrack > kMccRef) b.keyTrack = getMcc(p, truncToInt(b.keyTrack - kMccRef), time, channel);
  if (b.keyCenter > kMccRef) b.keyCenter = getMcc(p, truncToInt(b.keyCenter - kMccRef), time, channel);
  return b;
}

float tunedFrequency(Plugin& p, float m, int detune, const TuningBase& base) {
  const TemperamentTable& table = p.temperaments;
  int index = table.current;
  if (index < 0 || index >= kMaxTemperaments) index = 0;
  const Temperament& T = table.records[index];
  float cents = static_cast<float>(detune);
  if (index != 0) cents = T.cents[pitchClass(saturateToInt(static_cast<float>(T.middleKey) + m + 0.5f))];
  if (T.useKeyTable) {
    const float ratio = T.keyTable[truncClamp(m + 0.5f, 0, 127)];
    if (T.referenceFrequency >= 0.0f && T.referenceKey >= 0.0f)
      return T.referenceFrequency * ratio / T.keyTable[truncClamp(T.referenceKey + 0.5f, 0, 127)];
    return base.baseFrequency * ratio / T.keyTable[truncClamp(base.keyCenter + 0.5f, 0, 127)];
  }
  return base.baseFrequency * std::pow(2.0f, (cents * 0.01f + m - base.keyCenter) * base.keyTrack / 12.0f);
}

bool runNoteMidipost(Plugin& p, const MidipostCall& call, MidipostNote& n) {
  if (tNoteMidipostDepth >= kMaxNoteMidipostDepth) return false;
  MidipostProgram* program = acquireMidipostProgram(p.midipost);
  if (program->operationCount <= 0) {
    releaseMidipostProgram(p.midipost, program);
    return false;
  }
  // The bar length is known from the start (120 BPM in 4/4 until the host
  // tells); a bar of 0 samples would make DTRIG and DDUR 0/0.
  const float spb = p.render.samplesPerBar > 0.0f ? p.render.samplesPerBar : 0.0f;
  const float perBar = spb > 0.0f ? 1.0f / spb : 0.0f;
  MccSpace& m = p.mcc;
  const bool nested = tNoteMidipostDepth > 0;
  NoteMidipostFrame outer;
  if (nested) outer.save(*program, m);
  const float values[] = {call.mcc128, call.mcc129, call.mcc130, call.mcc131};
  for (int i = 0; i < 4; ++i) m.currentValue[0][kMccKey + i] = m.previousValue[0][kMccKey + i] = values[i];
  if (call.setNoteRandom) m.currentValue[0][139] = m.previousValue[0][139] = call.noteRandom;
  m.currentValue[0][kMccTemperament] = static_cast<float>(call.temperament);
  float& aftertouch = m.polyAftertouch[call.channel & 15][call.key & 127];
  float* r = program->registers;
  r[kMidipostNote] = n.note;
  r[kMidipostOnVelocity] = n.onVelocity / 127.0f;
  r[kMidipostOffVelocity] = n.offVelocity / 127.0f;
  r[kMidipostAftertouch] = aftertouch / 127.0f;
  r[kMidipostTriggerDelay] = n.triggerDelay * perBar;
  r[kMidipostDuration] = n.duration * perBar;
  const char* const in =
      call.release ? "MIDIPOST NOTE OFF IN: ch %d, NOTE %.2f, ONVEL %.1f, OFFVEL, %.1f, AFT %.1f, DS %.2f, "
                     "DD %.2f\r\n"
                   : "MIDIPOST NOTE ON IN: ch %d, NOTE %.2f, ONVEL %.1f, OFFVEL, %.1f, AFT %.1f, DS %.2f, "
                     "DD %.2f\r\n";
  if (logLevel(p.log) > 1)
    logFormat(p.log, in, call.channel, static_cast<double>(n.note), static_cast<double>(n.onVelocity),
              static_cast<double>(n.offVelocity), static_cast<double>(aftertouch),
              static_cast<double>(r[kMidipostTriggerDelay]), static_cast<double>(r[kMidipostDuration]));
  ++tNoteMidipostDepth;
  runMidipostProgram(p, *program, call.channel, call.layer, call.time);
  --tNoteMidipostDepth;
  if (logLevel(p.log) > 1) {
    if (call.release)
      logFormat(p.log, "MIDIPOST NOTE OFF OUT: ch %d, NOTE %.2f, OFFVEL, %.1f\r\n", call.channel,
                static_cast<double>(r[kMidipostNote]), static_cast<double>(127.0f * r[kMidipostOffVelocity]));
    else
      logFormat(
          p.log,
          "MIDIPOST NOTE ON OUT: ch %d, NOTE %.2f, ONVEL %.1f, OFFVEL, %.1f, AFT %.1f, DS %.2f, DD %.2f\r\n",
          call.channel, static_cast<double>(r[kMidipostNote]),
          static_cast<double>(127.0f * r[kMidipostOnVelocity]),
          static_cast<double>(127.0f * r[kMidipostOffVelocity]),
          static_cast<double>(127.0f * r[kMidipostAftertouch]), static_cast<double>(r[kMidipostTriggerDelay]),
          static_cast<double>(r[kMidipostDuration]));
  }
  n.note = clampNoteValue(r[kMidipostNote]);
  n.onVelocity = clampNoteValue(127.0f * r[kMidipostOnVelocity]);
  n.offVelocity = clampNoteValue(127.0f * r[kMidipostOffVelocity]);
  n.triggerDelay = delaySamples(r[kMidipostTriggerDelay], spb);
  n.duration = delaySamples(r[kMidipostDuration], spb);
  if (call.writeBackAftertouch) aftertouch = clampNoteValue(127.0f * r[kMidipostAftertouch]);
  if (nested) outer.restore(*program, m);
  releaseMidipostProgram(p.midipost, program);
  return true;
}

}  // namespace velostrin

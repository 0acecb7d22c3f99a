#include "midi/midi_events.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/random_seed.h"
#include "core/sample_time.h"
#include "midi/host_time.h"
#include "midi/midipost_settings.h"
#include "midi/note_off.h"
#include "midi/note_on.h"
#include "midi/rpn_receiver.h"

namespace velostrin {

namespace {

struct MidiMessage {
  int kind;
  int channel;
  int data1;
  int data2;
  int64_t time;
  const vst::VstMidiEvent* event;
};

// A MIDISWAP end: a channel, or 10000 + n for the channel MCC n holds.
int swapChannel(Plugin& p, int setting, int64_t time, int channel) {
  if (setting < 10000) return setting;
  return truncToInt(0.5f + getMccRaw(p, setting - 10000, time, channel));
}

// An event's position in the block: its deltaFrames held within the block
// (a host's garbage never books an event outside the block it came with).
int32_t eventOffset(Plugin& p, int32_t deltaFrames) {
  const int32_t last = p.getBlockSize() > 0 ? p.getBlockSize() - 1 : 0;
  return deltaFrames < 0 ? 0 : (deltaFrames > last ? last : deltaFrames);
}

bool inWindow(const Plugin& p, int channel) {
  return p.engine.midiChannelLow <= channel && channel <= p.engine.midiChannelHigh;
}

// All notes off (CC 123, and 124 to 127, which imply it): the channel's
// sounding voices are let go at the message's sample, as a note off there
// lets a voice go, whatever the host's block size: a pedal holds what it
// holds, a voice already let go keeps its release, and one whose trigger is
// still to come starts and is let go there. No note-off processing (MIDIPOST,
// legato) runs for these releases. The channel's MIDI-out notes end at once:
// those whose note on went out send their note off now, the others are
// dropped (a waiting entry would hold its place in the queue for ever).
void releaseChannel(Plugin& p, int channel, int64_t at) {
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    if (!(v.frequencyAndState > 0.0f) || v.channel != channel) continue;
    if (logLevel(p.log) > 1)
      logFormat(p.log,
                "NOTE OFF DUE TO Channel mode message at %I64d, voice #%d, note #%d, vel %.2f, tri %I64d\r\n",
                static_cast<long long>(at), i, v.key, static_cast<double>(v.velocity),
                static_cast<long long>(v.triggerTime));
    v.arpeggioCarrier = 0;
    if (v.triggerTime >= at) v.triggerTime = at - 1;
    if (v.releaseTime == kNoTime || v.releaseTime > at) {
      v.releaseTime = at;
      v.releaseVelocity = v.velocity;
    }
  }
  closeMidiOutNotes(p.midiOut, channel);
}

// All sound off (CC 120): the channel's voices fall silent at the message's
// sample, pedal or not, their releases and tails included; the render ends
// each there (a note that takes a voice over later starts it afresh). The
// channel's MIDI-out notes end as for all notes off.
void silenceChannel(Plugin& p, int channel, int64_t at) {
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    if (!(v.frequencyAndState > 0.0f) || v.channel != channel) continue;
    if (logLevel(p.log) > 1)
      logFormat(p.log, "SOUND OFF DUE TO Channel mode message at %I64d, voice #%d, note #%d, tri %I64d\r\n",
                static_cast<long long>(at), i, v.key, static_cast<long long>(v.triggerTime));
    v.arpeggioCarrier = 0;
    if (!v.soundOffPending || v.soundOffTime > at) v.soundOffTime = at;
    v.soundOffPending = 1;
  }
  closeMidiOutNotes(p.midiOut, channel);
}

// Reset all controllers (CC 121), as General MIDI players do: the channel's
// performance controllers go back to rest through mccSet, so that every
// consequence of the change runs (a pedal let up releases what it held, the
// change is smoothed, sent on and recorded). Volume, pan, bank, program and
// the sound controllers keep their values.
void resetChannelControllers(Plugin& p, int channel, int64_t at) {
  auto set = [&](int mcc, float value) { mccSet(p, mcc, channel, value, at, kReasonMidiInput); };
  set(kMccPitchBend, 0.0f);
  set(1, 0.0f);     // modulation
  set(11, 127.0f);  // expression
  for (int pedal = 64; pedal <= 69; ++pedal) set(pedal, 0.0f);  // sustain .. hold 2
  set(kMccChannelPressure, 0.0f);
  for (int key = 0; key < kMidiKeys; ++key) set(kMccPolyAftertouch + key, 0.0f);
  deselectRpnNrpn(p.rpn, channel);
}

void controlChange(Plugin& p, const MidiMessage& m) {
  const int n = m.data1;
  const int v = m.data2;
  if (n >= 120 && (p.mcc.mccIoEnable[m.channel][n] & kMccInputEnable)) {
    if (logLevel(p.log) > 1)
      logFormat(p.log, "Received Channel mode message #%d, channel #%d\r\n", n, m.channel);
    // Each acts on its own channel alone; local control (CC 122) concerns a
    // keyboard's own sound generator and changes nothing played here.
    if (n == 120)
      silenceChannel(p, m.channel, m.time);
    else if (n == 121)
      resetChannelControllers(p, m.channel, m.time);
    else if (n >= 123)
      releaseChannel(p, m.channel, m.time);
  }
  if (n == 6 || n == 38 || (n >= 96 && n <= 101)) receiveRpnNrpn(p, n, v, m.channel, m.time);
  if (n >= 102 && n <= 108) receiveCustomCc(p, n, v, m.channel, m.time, m.event->deltaFrames);
  mccSet(p, n, m.channel, static_cast<float>(v), m.time, kReasonMidiInput);
}

void stepTemperament(Plugin& p, int key, int64_t time) {
  TemperamentTable& t = p.temperaments;
  const int next = t.current + 1 == t.count ? 0 : t.current + 1;
  mccSet(p, kMccTemperament, 0, static_cast<float>(next), time, kReasonTemperamentKey);
  const int current = t.current;
  if (logLevel(p.log) > 2) {
    const char* name = current >= 0 && current < kMaxTemperaments ? t.records[current].name : "";
    logFormat(p.log, "TEMPERAMENT set to: %.32s (%d) WITH KEY #%d KEYSWITCH\r\n", name, current, key);
  }
  p.mcc.keyStates[key] = current;
}

void stepKeyswitch(Plugin& p, int group, int key, int64_t time) {
  MccSpace& s = p.mcc;
  const int first = s.keyswitchFirstKey[group] & 127;
  const int last = s.keyswitchLastKey[group] & 127;
  const int minimum = s.keyswitchBase[group];
  const int maximum = s.keyswitchMaximum[group];
  int32_t* state = s.keyStates;
  int value;
  int index;
  switch (s.keyswitchMode[group]) {
    case 0:
      for (int k = first; k <= last; ++k) state[k] = 0;
      state[key] = 1;
      value = key;
      index = key - first;
      break;
    case 1:
      if (++state[key] > maximum) state[key] = minimum;
      value = state[key];
      index = value - minimum;
      break;
    default: {
      int x = state[key];
      if (key == first) --x;
      if (key == last) ++x;
      if (x > maximum) x = minimum;
      if (x < minimum) x = maximum;
      state[first] = state[last] = x;
      value = state[key];
      index = value - minimum;
      break;
    }
  }
  mccSet(p, kMccKeyswitchGroup + group, 0, static_cast<float>(value), time, kReasonKeyswitchOrEditor);
  if (logLevel(p.log) > 2) {
    const char* option = index >= 0 && index < kKeyswitchOptions ? s.keyswitchOptionNames[group][index] : "";
    logFormat(p.log, "KEYSWITCH %.31s set to: %.31s (%d) WITH KEY #%d KEYSWITCH\r\n", s.keyswitchName[group],
              option, index, key);
  }
}

void note(Plugin& p, const MidiMessage& m) {
  const int key = m.data1;
  const bool on = m.kind == 0x90 && m.data2 > 0;
  const int enable = (on ? kMccNoteOnEnable : kMccNoteOffEnable) + key;
  if (!(p.mcc.mccIoEnable[m.channel][enable] & kMccInputEnable)) return;
  if (p.temperaments.link == kMccKeyState + key) {
    if (on) stepTemperament(p, key, m.time);
    return;
  }
  const int group = p.mcc.keyswitchKeyTable[m.channel][key];
  if (group >= 0 && group < kKeyswitchGroups) {
    if (on) stepKeyswitch(p, group, key, m.time);
    return;
  }
  if (p.tape.status == kSequencerSeqOnly) return;
  const vst::VstMidiEvent& e = *m.event;
  if (on) {
    // noteOffset is an offset into the note, not a time, and hosts leave it
    // unset: the time is the event's alone. A detune outside -64..+63 cents
    // is no detune (hosts leave garbage there too).
    const int detune = static_cast<signed char>(e.detune);
    noteOn(p, key, m.data2, m.data2, m.channel, detune >= -64 && detune <= 63 ? detune : 0, m.time, kNoTime,
           1);
  } else {
    const int releaseByte = static_cast<signed char>(e.noteOffVelocity);
    const int offVelocity = releaseByte > 0 ? releaseByte : m.data2;
    noteOff(p, key, offVelocity, m.time, m.kind, 0.0f, -1, 0.0f, m.channel, -1);
  }
}

void midiEvent(Plugin& p, const vst::VstMidiEvent& e) {
  const int status = static_cast<uint8_t>(e.midiData[0]);
  MidiMessage m{};
  m.kind = status & 0xF0;
  m.channel = status & 0x0F;
  m.data1 = e.midiData[1] & 0x7F;
  m.data2 = e.midiData[2] & 0x7F;
  m.event = &e;
  if (logLevel(p.log) > 3)
    logFormat(p.log, "Message: %d %d %d, channel %d, notelength: %d\r\n", m.kind, m.data1, m.data2, m.channel,
              e.noteLength);
  if (status < 0x80 || m.kind == 0xF0) return;
  if (!inWindow(p, m.channel)) return;
  m.time = p.samplepos.load() + eventOffset(p, e.deltaFrames);
  const bool isNote = m.kind == 0x80 || m.kind == 0x90;
  const bool isNoteOn = m.kind == 0x90 && m.data2 > 0;
  uint8_t* route = isNote ? &p.noteRoutes[m.channel][m.data1] : nullptr;
  if (isNote && !isNoteOn && *route != 0) {
    // A note off goes where its note on went.
    m.channel = *route - 1;
    *route = 0;
  } else {
    const int source = p.mcc.midiSwapSource;
    const int destination = p.mcc.midiSwapDestination;
    if (source >= 0 && destination >= 0) {
      const int a = swapChannel(p, source, m.time, m.channel);
      const int b = swapChannel(p, destination, m.time, m.channel);
      int c = m.channel == a ? b : (m.channel == b ? a : m.channel);
      c = c < 0 ? 0 : (c > 15 ? 15 : c);
      if (!inWindow(p, c)) return;
      m.channel = c;
    }
    if (isNoteOn) *route = static_cast<uint8_t>(m.channel + 1);
  }
  switch (m.kind) {
    case 0xA0:
      mccSet(p, kMccPolyAftertouch + m.data1, m.channel, static_cast<float>(m.data2), m.time,
             kReasonMidiInput);
      break;
    case 0xB0:
      controlChange(p, m);
      break;
    case 0xC0:
      p.ui.programTableChanged = 1;
      mccSet(p, kMccProgram, m.channel, static_cast<float>(m.data1), m.time, kReasonMidiInput);
      break;
    case 0xD0:
      mccSet(p, kMccChannelPressure, m.channel, static_cast<float>(m.data1), m.time, kReasonMidiInput);
      break;
    case 0xE0: {
      const float bend =
          static_cast<float>(m.data1) * 0.0001220703125f + static_cast<float>(m.data2) * 0.015625f - 1.0f;
      mccSet(p, kMccPitchBend, m.channel, bend, m.time, kReasonMidiInput);
      break;
    }
    case 0x80:
    case 0x90:
      note(p, m);
      break;
    default:
      break;
  }
}

// The host allocates as many event pointers as it sends, beyond the two the
// structure declares: they are read through a plain pointer.
const vst::VstEvent* eventAt(const vst::VstEvents* events, int i) {
  const vst::VstEvent* const* list = events->events;
  return list[i];
}

}  // namespace

void releaseSoundingVoices(Plugin& p, int64_t at, int channel, const char* cause) {
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    if (!(v.frequencyAndState > 0.0f) || (channel >= 0 && v.channel != channel)) continue;
    // A voice already let go keeps its release: moving it would restart a
    // tail that has nearly died away (and its quiet run with it), so that a
    // host's stop, locate and start would leave it ringing into the next pass.
    if (v.releaseTime != kNoTime && v.releaseTime <= at) continue;
    if (logLevel(p.log) > 1)
      logFormat(p.log, "NOTE OFF DUE TO %s at %I64d, voice #%d, note #%d, vel %.2f, tri %I64d\r\n", cause,
                static_cast<long long>(at), i, v.key, static_cast<double>(v.velocity),
                static_cast<long long>(v.triggerTime));
    v.arpeggioCarrier = 0;
    v.triggerTime = at - 1;
    v.releaseTime = at;
    v.releaseVelocity = v.velocity;
  }
}

void deferMidiEvents(Plugin& p, const vst::VstEvents* events) {
  if (!events) return;
  DeferredMidiEvents& d = p.deferredMidi;
  for (int i = 0; i < events->numEvents; ++i) {
    const vst::VstEvent* e = eventAt(events, i);
    if (!e || e->type != vst::kVstMidiType) continue;
    const auto& midi = *reinterpret_cast<const vst::VstMidiEvent*>(e);
    const int status = static_cast<uint8_t>(midi.midiData[0]);
    if ((status & 0xF0) == 0x90 && (midi.midiData[2] & 0x7F) != 0) continue;  // a late note on: dropped
    if (d.count >= kDeferredMidiEvents) return;
    vst::VstMidiEvent& kept = d.events[d.count++];
    kept = midi;
    kept.deltaFrames = 0;  // handled at the start of the next played block
  }
}

void applyDeferredMidiEvents(Plugin& p) {
  DeferredMidiEvents& d = p.deferredMidi;
  const int32_t count = d.count;
  d.count = 0;
  for (int32_t i = 0; i < count; ++i) midiEvent(p, d.events[i]);
}

void dispatchMidiEvents(Plugin& p, const vst::VstEvents* events) {
  updateHostTimeInfo(p);
  // A load's SEED takes effect before the first note draws a random number.
  applyPendingRandomSeed(p);
  if (!events) return;
  // The events are handled in time order, those of one time in the host's
  // order: a host that lists a note off before the note on it ends must not
  // leave the note hanging. A list longer than the sorting space is taken in
  // parts of that size, each part in time order.
  constexpr int kSortedEvents = 1024;
  uint64_t order[kSortedEvents];
  const int count = events->numEvents;
  for (int first = 0; first < count; first += kSortedEvents) {
    const int part = count - first < kSortedEvents ? count - first : kSortedEvents;
    int used = 0;
    bool sorted = true;
    for (int i = 0; i < part; ++i) {
      const vst::VstEvent* e = eventAt(events, first + i);
      if (!e || e->type != vst::kVstMidiType) continue;
      // The position the event is booked at, then its place in the list.
      const uint64_t key =
          static_cast<uint64_t>(eventOffset(p, e->deltaFrames)) << 32 | static_cast<uint32_t>(i);
      if (used > 0 && key < order[used - 1]) sorted = false;
      order[used++] = key;
    }
    if (!sorted) std::sort(order, order + used);
    for (int k = 0; k < used; ++k) {
      const int i = first + static_cast<int>(order[k] & 0xFFFFFFFFu);
      midiEvent(p, *reinterpret_cast<const vst::VstMidiEvent*>(eventAt(events, i)));
    }
  }
}

void resetMidiForLoad(Plugin& p) {
  resetRpnTables(p.rpn);
  resetMidiPostSettings(p.midiPost);
  p.voices.allocation.timingStrength = 0.0f;
  std::memset(p.noteRoutes, 0, sizeof p.noteRoutes);
}

vst::VstInt32 Plugin::processEvents(vst::VstEvents* events) {
  AudioCallbackScope scope(*this);
  // While the render is held off (suspend, a load freeing what notes read)
  // the block's note ons are dropped, as the render drops its audio.
  if (flags.suspendRequest.load()) {
    flags.renderAck.store(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Releases and controller moves are kept, so that no note hangs.
    deferMidiEvents(*this, events);
    return 1;
  }
  dispatchMidiEvents(*this, events);
  return 1;
}

}  // namespace velostrin

// The MIDI-out queue's note ons and note offs due in a block: gathered, put
// in time order and sent into the block's batch of outgoing MIDI.
#include "midi/midi_out_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/float_conv.h"
#include "core/host_events.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/sample_time.h"

namespace velostrin {

namespace {

// Adds a note event to the block's batch of outgoing MIDI.
void sendQueuedNote(Plugin& p, bool on, const MidiOutSend& send) {
  vst::VstMidiEvent e{};
  e.type = vst::kVstMidiType;
  e.byteSize = sizeof(vst::VstMidiEvent);
  // Due times lie before the block's end: one before the block start (a
  // count-in's, a note ended by a reset) goes out at its first frame.
  const int64_t offset = saturatingSub(send.time, p.samplepos);
  const int32_t delta = offset > 0 ? static_cast<int32_t>(offset < INT32_MAX ? offset : INT32_MAX) : 0;
  const uint8_t velocity = on ? send.velocity : send.offVelocity;
  e.deltaFrames = delta;
  e.midiData[0] = static_cast<char>((on ? 0x90 : 0x80) | send.channel);
  e.midiData[1] = static_cast<char>(send.key);
  e.midiData[2] = static_cast<char>(velocity > 127 ? 127 : velocity);
  e.midiData[3] = 0;
  e.detune = static_cast<char>(send.detune);
  e.noteOffVelocity = static_cast<char>(send.offVelocity);
  addOutgoingNote(p, e, send.time);
  if (logLevel(p.log) > 1) {
    const uint8_t status = static_cast<uint8_t>(e.midiData[0]);
    logFormat(
        p.log,
        on ? "MIDI NOTE ON message OUT: status %d data: %d %d 0, ch %d, nLen: %d, dFrames: %d, Offset: %d, "
             "detune: %d, OffVel: %d\r\n"
           : "MIDI NOTE OFF message OUT: status %d data: %d %d 0, ch %d, nLen: %d, dFrames: %d, Offset: %d, "
             "detune: %d, OffVel: %d\r\n",
        status & 0xF0, e.midiData[1] & 0x7F, e.midiData[2] & 0x7F, status & 0x0F, e.noteLength, e.deltaFrames,
        e.noteOffset, static_cast<int>(e.detune), static_cast<int>(e.noteOffVelocity));
  }
}

// A send of the queue's entry at time t, as the entry stands now.
MidiOutSend queuedSend(const MidiOutNote& entry, bool on, int key, int64_t t, uint16_t order) {
  MidiOutSend s{};
  s.time = t;
  s.order = order;
  s.on = on ? 1 : 0;
  s.key = static_cast<uint8_t>(key);
  s.channel = static_cast<uint8_t>(entry.channel & 15);
  s.velocity = entry.velocityByte;
  s.offVelocity = entry.offVelocityByte;
  s.detune = entry.detune;
  return s;
}

// Time order; at equal times note offs before note ons (a key struck again
// at the frame where its note ends must not end the new note); else the
// order of gathering.
bool sendsBefore(const MidiOutSend& a, const MidiOutSend& b) {
  if (a.time != b.time) return a.time < b.time;
  if (a.on != b.on) return a.on < b.on;
  return a.order < b.order;
}

// Sends the block's gathered events in order: at each time the note offs,
// then the note ons. The receiver holds one note per channel and key: a note
// on for a key that sounds already strikes it again (its note off goes out
// with the time's note offs), several note ons of one key at one time are one
// strike, and a note off lets the key go only when it ends the last note
// sounding there. The note off of a note whose note on did not go out (its
// output enable was clear) is sent only while the key is silent.
void sendGatheredNotes(Plugin& p, MidiOutSend* sends, int count) {
  std::sort(sends, sends + count, sendsBefore);
  static_assert(3 * kMidiOutQueueSize <= kOutgoingNoteRoom, "a block's note events always fit the batch");
  uint16_t(*sounding)[128] = p.midiOut.sounding;
  int i = 0;
  while (i < count) {
    int j = i;
    while (j < count && sends[j].time == sends[i].time) ++j;
    int k = i;
    for (; k < j && !sends[k].on; ++k) {
      const MidiOutSend& s = sends[k];
      uint16_t& n = sounding[s.channel][s.key];
      if (s.counted) {
        if (n > 0 && --n > 0) continue;
        if (s.enabled) sendQueuedNote(p, false, s);
      } else if (s.enabled && n == 0) {
        sendQueuedNote(p, false, s);
      }
    }
    // The note ons [k, j): the first of its key at this time strikes it.
    auto strikes = [&](int m) {
      const MidiOutSend& s = sends[m];
      if (!s.enabled) return false;
      for (int x = k; x < m; ++x)
        if (sends[x].enabled && sends[x].channel == s.channel && sends[x].key == s.key) return false;
      return true;
    };
    for (int m = k; m < j; ++m)
      if (strikes(m) && sounding[sends[m].channel][sends[m].key] > 0) sendQueuedNote(p, false, sends[m]);
    for (int m = k; m < j; ++m) {
      if (!sends[m].enabled) continue;
      if (strikes(m)) sendQueuedNote(p, true, sends[m]);
      uint16_t& n = sounding[sends[m].channel][sends[m].key];
      if (n < UINT16_MAX) ++n;
    }
    i = j;
  }
}

}  // namespace

// Step 9: the note ons and note offs of the MIDI-out queue due in this block,
// before its end (an event at the end belongs to the next block, at its
// first frame), in time order. A queue known to be empty is not scanned. The
// mark is cleared before the scan and set again for every entry left in use,
// so that an entry taken meanwhile (a host that answers a sent event with a
// new note) keeps it set. The entries' changes are made while gathering;
// the sends follow, from what was gathered.
void sendMidiOutQueue(Plugin& p, int n) {
  MidiOutQueue& queue = p.midiOut;
  if (!queue.mayHoldNotes || n <= 0) return;
  queue.mayHoldNotes = false;
  bool held = false;
  const int64_t start = p.samplepos;
  const int64_t end = saturatingAdd(start, n);
  MidiOutSend* sends = queue.sends;
  int count = 0;
  for (MidiOutNote& entry : queue.notes) {
    if (entry.key < 0) continue;
    const int channel = entry.channel & 15;
    const float rounded = std::round(entry.outPitch);
    const int key = rounded > 0.0f ? (rounded < 127.0f ? truncToInt(rounded) : 127) : 0;
    const bool direct = entry.hasOffTime && !entry.arpeggioNote && !entry.chordNote;
    const int64_t onTime = entry.sendOnTime;
    if (onTime != kNoTime && onTime < end) {
      entry.sendOnTime = kNoTime;
      // Times before the block start (a count-in's, a late note) go out at its
      // first frame: they are gathered and ordered at that frame.
      const int64_t sentAt = onTime > start ? onTime : start;
      MidiOutSend& s = sends[count] = queuedSend(entry, true, key, sentAt, static_cast<uint16_t>(count));
      ++count;
      if (direct || (p.mcc.mccIoEnable[channel][kMccNoteOnEnable + key] & kMccOutputEnable)) {
        entry.onSent = 1;
        s.enabled = 1;
      }
      // A note lasts at least a frame: its note off never goes out before
      // or with its own note on.
      if (entry.sendOffTime != kNoTime && entry.sendOffTime <= sentAt) entry.sendOffTime = sentAt + 1;
    }
    const int64_t offTime = entry.sendOffTime;
    // A note off waits for its note on; a note ended by a reset goes out
    // whatever the per-key enables say now, as its note on went out.
    if (offTime != kNoTime && offTime < end && entry.sendOnTime == kNoTime) {
      if (!entry.closing) recordNoteOnTape(p, entry);
      entry.key = -1;
      MidiOutSend& s = sends[count] =
          queuedSend(entry, false, key, offTime > start ? offTime : start, static_cast<uint16_t>(count));
      ++count;
      s.counted = entry.onSent;
      s.enabled =
          direct || entry.closing || (p.mcc.mccIoEnable[channel][kMccNoteOffEnable + key] & kMccOutputEnable);
    }
    if (entry.key >= 0) held = true;
  }
  if (held) queue.mayHoldNotes = true;
  sendGatheredNotes(p, sends, count);
}

void recordNoteOnTape(Plugin& p, const MidiOutNote& note) {
  if (note.hasOffTime) return;
  if (p.tape.mergeMode != 0)
    recordNoteRow(p, note.timedOnTime, note.timedOffTime, note.tunedPitch, note.channel, note.outVelocity,
                  note.outOffVelocity);
  else
    recordNoteRow(p, note.requestedOnTime, note.requestedOffTime, static_cast<float>(note.key), note.channel,
                  static_cast<float>(note.inputVelocity), static_cast<float>(note.inputOffVelocity));
}

}  // namespace velostrin

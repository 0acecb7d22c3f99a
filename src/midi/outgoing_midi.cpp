#include "midi/outgoing_midi.h"

#include <algorithm>

#include "core/log.h"
#include "core/plugin.h"
#include "core/sample_time.h"

namespace velostrin {

namespace {

// A note off: status 0x80, or a note on of velocity 0.
bool isNoteOff(const vst::VstMidiEvent& e) {
  const uint8_t kind = static_cast<uint8_t>(e.midiData[0]) & 0xF0;
  return kind == 0x80 || (kind == 0x90 && e.midiData[2] == 0);
}

}  // namespace

bool addOutgoingMidi(OutgoingMidiBatch& b, const vst::VstMidiEvent* events, int count, int64_t time,
                     int room) {
  if (count > room - b.count) {
    b.dropped += static_cast<uint32_t>(count);
    return false;
  }
  for (int k = 0; k < count; ++k) {
    b.events[b.count] = events[k];
    b.times[b.count] = time;
    ++b.count;
  }
  return true;
}

bool addOutgoingNote(Plugin& p, const vst::VstMidiEvent& event, int64_t time) {
  return addOutgoingMidi(p.outgoingMidi, &event, 1, time, kOutgoingMidiCapacity);
}

void flushOutgoingMidi(Plugin& p, int n) {
  OutgoingMidiBatch& b = p.outgoingMidi;
  if (b.dropped > 0) {
    if (logLevel(p.log) >= 1)
      logFormat(p.log, "MIDI OUT: %u events dropped, more than a block can send\r\n", b.dropped);
    b.dropped = 0;
  }
  if (b.count == 0 || n <= 0) return;
  const int64_t start = p.samplepos.load();
  const int64_t end = saturatingAdd(start, n);
  int due = 0;
  for (int i = 0; i < b.count; ++i) {
    if (b.times[i] >= end) continue;
    // Events booked before the block start (a count-in, a reset, a load's)
    // go out at its first frame, ordered there.
    if (b.times[i] < start) b.times[i] = start;
    b.order[due++] = static_cast<uint16_t>(i);
  }
  if (due > 0) {
    // Time order; at one frame the note offs first (a key struck again there
    // must not lose its new note); else the order they were made in.
    std::sort(b.order, b.order + due, [&b](uint16_t x, uint16_t y) {
      if (b.times[x] != b.times[y]) return b.times[x] < b.times[y];
      const bool xOff = isNoteOff(b.events[x]);
      if (xOff != isNoteOff(b.events[y])) return xOff;
      return x < y;
    });
    for (int k = 0; k < due; ++k) {
      vst::VstMidiEvent& e = b.events[b.order[k]];
      e.deltaFrames = static_cast<vst::VstInt32>(b.times[b.order[k]] - start);
      b.pointers[k] = reinterpret_cast<vst::VstEvent*>(&e);
    }
    b.numEvents = due;
    b.reserved = 0;
    if (p.audioMaster()) p.sendVstEventsToHost(reinterpret_cast<vst::VstEvents*>(&b));
  }
  // The later events move to the front, in their order.
  int kept = 0;
  for (int i = 0; i < b.count; ++i) {
    if (b.times[i] < end) continue;
    if (kept != i) {
      b.events[kept] = b.events[i];
      b.times[kept] = b.times[i];
    }
    ++kept;
  }
  b.count = kept;
  b.numEvents = 0;
}

void shiftOutgoingMidi(OutgoingMidiBatch& batch, int64_t d) {
  for (int i = 0; i < batch.count; ++i) batch.times[i] = clampSampleTime(saturatingAdd(batch.times[i], d));
}

}  // namespace velostrin

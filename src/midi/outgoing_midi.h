// The block's batch of outgoing MIDI: the events the audio thread sends in a
// block, put in time order and handed to the host at the block's end.
#pragma once

#include <cstdint>

#include "vst/aeffect.h"

namespace velostrin {

class Plugin;

// The events the audio thread sends, gathered over a block and handed to
// the host in one call at its end: every event inside the block (0 <=
// deltaFrames < the block's length), in time order, note offs before every
// other event of their frame, otherwise in the order they were made. An
// event due at or after the block's end waits for the block it falls in.
// The storage is part of the plug-in object: nothing is allocated on the
// audio thread. Controller output may fill the batch up to
// kOutgoingControllerRoom; the rest is kept for the MIDI-out queue's notes,
// which never lose a note off. Beyond its room an event is dropped and
// counted; the count is logged at DEBUG 1 and above when the block ends.
constexpr int kOutgoingMidiCapacity = 4096;
constexpr int kOutgoingNoteRoom = 1536;
constexpr int kOutgoingControllerRoom = kOutgoingMidiCapacity - kOutgoingNoteRoom;
struct OutgoingMidiBatch {
  // The host's event-list layout: the count, a reserved word, the pointers.
  vst::VstInt32 numEvents;
  vst::VstIntPtr reserved;
  vst::VstEvent* pointers[kOutgoingMidiCapacity];
  vst::VstMidiEvent events[kOutgoingMidiCapacity];
  int64_t times[kOutgoingMidiCapacity];  // the sample time each event is due
  uint16_t order[kOutgoingMidiCapacity];
  int count;  // events held, in the order they were made
  uint32_t dropped;
};

// Adds `count` events due at `time` when the batch holds at most `room`
// events with them; otherwise drops (and counts) them all.
bool addOutgoingMidi(OutgoingMidiBatch& b, const vst::VstMidiEvent* events, int count, int64_t time,
                     int room);

// Audio thread: adds a note event due at `time` to the block's batch; false
// when the batch is full.
bool addOutgoingNote(Plugin& p, const vst::VstMidiEvent& event, int64_t time);

// Audio thread, at the end of a block of n frames starting at `samplepos`:
// hands the batch's events due in the block to the host, sorted, and keeps
// the later ones.
void flushOutgoingMidi(Plugin& p, int n);

// Moves the times of the events the batch holds by d (a jump of the host's
// position carries what was booked along).
void shiftOutgoingMidi(OutgoingMidiBatch& batch, int64_t d);

}  // namespace velostrin

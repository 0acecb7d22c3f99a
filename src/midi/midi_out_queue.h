// Notes waiting to be sent to the host's MIDI output; the render sends them.
#pragma once

#include <cstdint>

#include "core/sample_time.h"

namespace velostrin {

constexpr int kMidiOutQueueSize = 512;

struct MidiOutNote {
  int64_t sendOnTime;   // kNoTime once due (sent or not)
  int64_t sendOffTime;  // kNoTime: not booked yet
  int64_t requestedOnTime;
  int64_t requestedOffTime;  // kNoTime: none
  int64_t timedOnTime;
  int64_t timedOffTime;  // kNoTime: none
  float outPitch;
  float tunedPitch;
  float outVelocity;
  float outOffVelocity;
  float noteRandom;
  int32_t quantum;
  int32_t timingDelay;
  int32_t durationDelay;
  int8_t key;  // negative: a free entry
  uint8_t velocityByte;
  uint8_t offVelocityByte;
  int8_t channel;
  uint8_t inputVelocity;
  uint8_t inputOffVelocity;
  int8_t detune;
  uint8_t playOutPattern;
  uint8_t arpeggioNote;
  uint8_t chordNote;
  uint8_t hasOffTime;
  uint8_t onSent;   // the note on went out to the host
  uint8_t closing;  // ended by a reset: its note off goes out as soon as the render runs
};

// A note on or note off of the queue that falls in the block being rendered,
// with what goes out for it. The render gathers the block's events, puts them
// in time order and then sends them.
struct MidiOutSend {
  int64_t time;
  uint16_t order;  // gathering order: equal times keep it
  uint8_t on;
  uint8_t key;
  uint8_t channel;
  uint8_t velocity;
  uint8_t offVelocity;
  int8_t detune;
  uint8_t enabled;  // the note's output enable (a note off: its own) lets it out
  uint8_t counted;  // a note off whose note on went out
};

struct MidiOutQueue {
  MidiOutNote notes[kMidiOutQueueSize];
  MidiOutSend sends[2 * kMidiOutQueueSize];
  // The notes sounding at the receiver per output channel and key: note ons
  // sent and not yet ended. Two notes of the plug-in on one output key (a MAP
  // or a CHORD that meets a held key) are one note at the receiver: the
  // second strikes the key again (a note off, then its note on), and the key
  // is let go when the last of them ends.
  uint16_t sounding[16][128];
  // False only while every entry is free: the render skips the scan of a
  // queue known to be empty. Whoever takes an entry sets it (markMidiOutTaken); the
  // render's scan clears it when it leaves no entry in use. It starts true,
  // as the entries start unmarked.
  bool mayHoldNotes = true;
};

// Marks every entry free. Notes whose note on went out are dropped without
// their note off: for a queue whose notes must end, use closeMidiOutNotes.
inline void clearMidiOutQueue(MidiOutQueue& q) {
  for (MidiOutNote& n : q.notes) n.key = -1;
  for (auto& channel : q.sounding)
    for (uint16_t& count : channel) count = 0;
  q.mayHoldNotes = false;
}

// Ends the notes of the queue at a reset (suspend, CC 120 and 121, a load),
// on channel `channel` only when it is 0..15 (CC 123 and the other channel
// modes): a note whose note on went out keeps its entry until the render
// sends its note off, at once (the instrument downstream would hang
// otherwise); every other note is dropped. Runs while the render is held off
// or on the audio thread.
inline void closeMidiOutNotes(MidiOutQueue& q, int channel = -1) {
  bool held = false;
  for (MidiOutNote& n : q.notes) {
    if (n.key < 0) continue;
    if (channel >= 0 && n.channel != channel) {
      held = true;
      continue;
    }
    if (n.onSent && n.sendOnTime == kNoTime) {
      n.closing = 1;
      n.sendOffTime = -kSampleTimeLimit;  // due in the render's next block
      held = true;
    } else {
      n.key = -1;
    }
  }
  q.mayHoldNotes = held;
}

// Records that an entry of the queue is being taken (call before or when
// its key is set).
inline void markMidiOutTaken(MidiOutQueue& q) { q.mayHoldNotes = true; }

class Plugin;

// Step 9 of a block of n frames: the note ons and note offs of the queue due
// in it go to the block's batch of outgoing MIDI, in time order (see
// midi_out_queue.cpp).
void sendMidiOutQueue(Plugin& p, int n);

// Records a note sent from the MIDI-out queue on the tape while it records
// (status MERGE): in time order, after rows of the same time.
void recordNoteOnTape(Plugin& p, const MidiOutNote& note);

}  // namespace velostrin

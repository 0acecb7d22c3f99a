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

struct MidiOutQueue {
  MidiOutNote notes[kMidiOutQueueSize];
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

}  // namespace velostrin

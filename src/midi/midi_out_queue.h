// Notes waiting to be sent to the host's MIDI output; the render sends them.
#pragma once

#include <cstdint>

namespace velostrin {

constexpr int kMidiOutQueueSize = 512;

struct MidiOutNote {
  int64_t sendOnTime;   // -1 once sent
  int64_t sendOffTime;  // -1 none yet
  int64_t requestedOnTime;
  int64_t requestedOffTime;  // -1 none
  int64_t timedOnTime;
  int64_t timedOffTime;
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
};

struct MidiOutQueue {
  MidiOutNote notes[kMidiOutQueueSize];
  // False only while every entry is free: the render skips the scan of a
  // queue known to be empty. Whoever takes an entry sets it (markMidiOutTaken); the
  // render's scan clears it when it leaves no entry in use. It starts true,
  // as the entries start unmarked.
  bool mayHoldNotes = true;
};

// Marks every entry free.
inline void clearMidiOutQueue(MidiOutQueue& q) {
  for (MidiOutNote& n : q.notes) n.key = -1;
  q.mayHoldNotes = false;
}

// Records that an entry of the queue is being taken (call before or when
// its key is set).
inline void markMidiOutTaken(MidiOutQueue& q) { q.mayHoldNotes = true; }

}  // namespace velostrin

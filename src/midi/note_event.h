// One note event on its way from the host (or the tape, the arpeggio repeat,
// another thread) to the voices: a note on, a note off or an OFF-trigger
// check. Note on, the cross-thread note queue, voice start and note off all
// take it by reference.
#pragma once

#include <cstdint>

#include "core/sample_time.h"

namespace velostrin {

struct NoteEvent {
  int64_t time;         // note on: the start; release: the event's time
  int64_t offTime;      // note on: the note's end when known, kNoTime otherwise
  float forcedRelease;  // release: seconds applied to every released voice, 0 none
  float value;          // OFF-trigger check: the MCC's new value
  int32_t key;          // 0..127; -1 for an OFF-trigger check
  int32_t velocity;     // note on velocity
  int32_t offVelocity;  // release velocity
  int32_t channel;      // 0..15
  int32_t detune;       // note on: cents
  // Release: the MIDI status kind of a plain note off (0x80, or 0x90 for a note
  // on with velocity 0); for an OFF-trigger check the key whose voices are
  // exempt (-1 none).
  int32_t status;
  int32_t mcc;    // release: -1 by key, else the MCC of an OFF-trigger check
  int32_t layer;  // release: the LAYER record, -1 every layer
  // The CHORD or ARPEGGIO press the note belongs to (0 none). The voices of
  // one press share it; a release carrying it spares them (the retrigger
  // choke between the notes of one pattern).
  uint32_t pattern;
  uint8_t isNoteOn;
  uint8_t mode;  // note on: 0 the raw note, any other value through the transformations
};

// A note on as the callers describe it.
inline NoteEvent noteOnEvent(int key, int velocity, int offVelocity, int channel, int detune, int64_t time,
                             int64_t offTime, int mode) {
  NoteEvent e{};
  e.isNoteOn = 1;
  e.key = key;
  e.velocity = velocity;
  e.offVelocity = offVelocity;
  e.channel = channel;
  e.detune = detune;
  e.time = time;
  e.offTime = offTime;
  e.mode = static_cast<uint8_t>(mode);
  e.mcc = -1;
  e.layer = -1;
  return e;
}

// A release as the callers describe it.
inline NoteEvent noteOffEvent(int key, int offVelocity, int64_t time, int status, float forcedRelease,
                              int mcc, float value, int channel, int layer) {
  NoteEvent e{};
  e.key = key;
  e.offVelocity = offVelocity;
  e.time = time;
  e.status = status;
  e.forcedRelease = forcedRelease;
  e.mcc = mcc;
  e.value = value;
  e.channel = channel;
  e.layer = layer;
  e.offTime = kNoTime;
  return e;
}

}  // namespace velostrin

// Voice start: one selected layer of one note becomes a sounding voice, with
// its own copy of the layer's operations and value slots.
#pragma once

#include <cstdint>

#include "midi/note_event.h"

namespace velostrin {

class Plugin;
struct Voice;
struct VoiceTakeover;
struct LayerRecord;

// One pattern note of a note on as voice start takes it: the event as it was
// delivered (its key and velocity decide the operations' guards and the legato
// distance, its time the MCC reads and the choke) and the note after the
// transformations and the tuning.
struct VoiceNote {
  const NoteEvent* event;
  float pitch;          // the tuned note number with fraction
  float velocity;       // after the transformations
  float frequency;      // Hz
  int32_t timingDelay;  // samples added to the event's time to form the trigger
  int32_t quantum;      // TIMING grid in samples (below 2: none)
};

// Starts a voice for LAYER record `layer` (1 = first LAYER) and returns its
// index (0..255), or -1 when none was started.
int startLayerVoice(Plugin& p, const VoiceNote& note, int layer);

// The same start given field by field: key and guardVelocity are the
// note as noteOn received it (key and velocity guards, legato distance);
// pitch, velocity and frequency the note after the transformations and
// tuning; time the note's requested time, timingDelay the samples added to it
// and quantum the TIMING grid in samples (below 2: none).
int startLayerVoice(Plugin& p, int key, float pitch, int guardVelocity, float velocity, float frequency,
                    int64_t time, int timingDelay, int quantum, int layer, int channel);

// The operations of a voice that continues its line with note `e` of
// `layer`: copied again from the layer where the guards pass, continued
// from their held values, fresh state buffers. False when a state buffer
// could not be had: the voice is then freed.
bool continueOperations(Plugin& p, Voice& v, const LayerRecord& layer, const NoteEvent& e);

// The note booked in `t` starts the voice afresh at its trigger sample, as a
// new voice: the voice's old note, `sounding`, was quiet for the silence span
// before it and has fallen silent there (the note finds it free whatever the
// host's block size). `next`, the record the booking wrote, gets no glide,
// fresh modulators and fresh copies of the operations, on the arrays of
// `sounding`. False when a state buffer could not be had: `next` is then
// freed.
bool startBookedAfresh(Plugin& p, Voice& next, const Voice& sounding, const VoiceTakeover& t);

// Frees the voice's operation array (with every state buffer) and its slot
// arrays and clears the pointers and counts. A voice whose operations are
// running right now (the render's current voice) keeps its arrays until its
// turn ends. Returns false when such a deferral found no room (nothing freed).
bool releaseVoiceMemory(Plugin& p, Voice& v);

// Frees what releaseVoiceMemory deferred. The render calls it when a voice's
// turn ends.
void freeDeferredVoiceMemory(Plugin& p);

}  // namespace velostrin

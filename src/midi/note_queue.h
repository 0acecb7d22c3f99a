// Note starts and releases asked for on a thread other than the audio thread
// (host parameter changes, the editor, a load) while the render may be
// running. They wait in a fixed ring inside the plug-in object and the audio
// thread applies them at the start of its next block, with the sample times
// they carry. The audio thread only reads the ring: it never allocates or
// waits for it.
#pragma once

#include <atomic>
#include <cstdint>

namespace velostrin {

class Plugin;

constexpr int kNoteQueueSize = 4096;  // a power of two

struct QueuedNoteEvent {
  int64_t time;
  int64_t offTime;      // note on only
  float forcedRelease;  // note off only
  float value;          // note off only
  int32_t key;
  int32_t velocity;  // note on: velocity; note off: release velocity
  int32_t offVelocity;
  int32_t channel;
  int32_t detune;
  int32_t status;
  int32_t mcc;
  int32_t layer;
  uint8_t isNoteOn;
  uint8_t mode;
};

struct NoteEventQueue {
  QueuedNoteEvent events[kNoteQueueSize];
  std::atomic<uint32_t> writeIndex;  // advanced by the producing side
  std::atomic<uint32_t> readIndex;   // advanced by the audio thread
  // Serialises producers: several non-audio threads may deliver notes.
  std::atomic_flag producerBusy;
  // Set once an audio callback has run: from then on calls from other threads
  // are queued. Before it, nothing renders and they run at once.
  std::atomic<int32_t> audioThreadActive;
  std::atomic<uint32_t> dropped;  // events lost to a full ring
};

// Whether a note call on the calling thread must go through the queue.
bool mustQueueNoteCall(Plugin& p);

// Queue one call; false (and counted in `dropped`) when the ring is full.
bool queueNoteOn(Plugin& p, int key, int velocity, int offVelocity, int channel, int detune, int64_t time,
                 int64_t offTime, int mode);
bool queueNoteOff(Plugin& p, int key, int offVelocity, int64_t time, int status, float forcedRelease, int mcc,
                  float value, int channel, int layer);

// Audio thread, at a block start: marks the audio thread active and runs the
// queued calls in the order they were made.
void applyQueuedNoteEvents(Plugin& p);

// Whether some finished LAYER has an OFF trigger on `mcc` (1100: a GROUP
// trigger): only such controller writes can release voices.
bool anyOffTriggerOn(Plugin& p, int mcc);

}  // namespace velostrin

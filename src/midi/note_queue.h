// Note starts and releases asked for on a thread other than the audio thread
// (host parameter changes, the editor, a load) while the render may be
// running. They wait in a fixed ring inside the plug-in object and the audio
// thread applies them at the start of its next block, with the sample times
// they carry. The audio thread only reads the ring: it never allocates or
// waits for it.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/zeroed_array.h"
#include "midi/note_event.h"

namespace velostrin {

class Plugin;

constexpr int kNoteQueueSize = 4096;  // a power of two

struct NoteEventQueue {
  ZeroedArray<NoteEvent, kNoteQueueSize> events;  // the ring; only written entries are read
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

// Queues one note call; false (and counted in `dropped`) when the ring is
// full.
bool queueNoteEvent(Plugin& p, const NoteEvent& e);

// Audio thread, at a block start: marks the audio thread active and runs the
// queued calls in the order they were made.
void applyQueuedNoteEvents(Plugin& p);

// Whether some finished LAYER has an OFF trigger on `mcc` (1100: a GROUP
// trigger): only such controller writes can release voices.
bool anyOffTriggerOn(Plugin& p, int mcc);

}  // namespace velostrin

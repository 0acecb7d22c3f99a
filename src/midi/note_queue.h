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

// One order for everything other threads queue for the audio thread: the
// note calls here and the parameter and editor writes (core/vst_var.h). Every
// queued entry takes the next ticket under one lock shared by the producers
// of both queues, and the audio thread applies the two queues' entries in
// ticket order, so that a write and a note made one after the other never
// swap, whichever block takes them up.
struct CrossThreadOrder {
  std::atomic_flag producerBusy;
  std::atomic<uint32_t> issued;  // tickets handed out; every lower ticket is in its queue
};

// Takes the producers' lock; returns the ticket for the entry being queued.
inline uint32_t beginQueuedWrite(CrossThreadOrder& o) {
  while (o.producerBusy.test_and_set(std::memory_order_acquire)) {
  }
  return o.issued.load(std::memory_order_relaxed);
}
// Releases the lock; `queued`: the entry took its ticket (it is in its ring,
// published before the ticket count moves on).
inline void endQueuedWrite(CrossThreadOrder& o, uint32_t ticket, bool queued) {
  if (queued) o.issued.store(ticket + 1, std::memory_order_release);
  o.producerBusy.clear(std::memory_order_release);
}
// Ticket a was handed out before ticket b (the count wraps).
inline bool ticketBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

struct NoteEventQueue {
  ZeroedArray<NoteEvent, kNoteQueueSize> events;  // the ring; only written entries are read
  ZeroedArray<uint32_t, kNoteQueueSize> tickets;  // each entry's place in the shared order
  std::atomic<uint32_t> writeIndex;               // advanced by the producing side
  std::atomic<uint32_t> readIndex;                // advanced by the audio thread
  // Set once the audio thread has applied a block's queued writes: from then
  // on every call from another thread is queued. Before it, a thread that
  // holds the render off runs its note calls at once.
  std::atomic<int32_t> audioThreadActive;
  std::atomic<uint32_t> dropped;  // events lost to a full ring
};

// Whether a note call on the calling thread must go through the queue.
bool mustQueueNoteCall(Plugin& p);

// Whether a note on or off made on the calling thread waits for the audio
// thread's next block: always outside the audio callbacks, but for a thread
// that holds the render off before the audio thread's first block. A note
// made at once on a thread of the host's or the editor's could meet a host's
// first processEvents or its suspend, on other threads, at any moment.
bool noteCallMustWait(Plugin& p);

// Queues one note call; false (and counted in `dropped`) when the ring is
// full.
bool queueNoteEvent(Plugin& p, const NoteEvent& e);

// Audio thread, at a block start: marks the audio thread active and runs the
// queued note calls and, when `withParameterWrites`, the queued parameter and
// editor writes, all in the order they were made. Without them (a load is
// rebuilding what the writes read) the writes wait, and so does every note
// queued after one of them.
void applyQueuedWrites(Plugin& p, bool withParameterWrites);

// Whether some finished LAYER has an OFF trigger on `mcc` (1100: a GROUP
// trigger): only such controller writes can release voices.
bool anyOffTriggerOn(Plugin& p, int mcc);

}  // namespace velostrin

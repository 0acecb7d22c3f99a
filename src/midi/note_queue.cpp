/*
 * Moves note calls from other threads to the audio thread. push writes each event into the ring
 * with a ticket taken under the producers' shared lock. At a block start, applyQueuedWrites drains
 * the entries in ticket order, applies the parameter writes made before each note, and replays the
 * note through noteOn or noteOff. The two predicates decide whether a caller queues its call or
 * acts at once.
 */
#include "midi/note_queue.h"

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/vst_var.h"
#include "midi/note_off.h"
#include "midi/note_on.h"

namespace velostrin {

namespace {

// Works only because kNoteQueueSize is a power of two, so masking wraps the free-running index.
constexpr uint32_t kMask = kNoteQueueSize - 1;

bool push(Plugin& p, const NoteEvent& e) {
  NoteEventQueue& q = p.noteQueue;
  const uint32_t ticket = beginQueuedWrite(p.writeOrder);
  const uint32_t w = q.writeIndex.load(std::memory_order_relaxed);
  // The indices run free and wrap as uint32, so their difference still counts the queued entries
  // after wraparound.
  const bool room = w - q.readIndex.load(std::memory_order_acquire) < kNoteQueueSize;
  if (room) {
    q.events[w & kMask] = e;
    q.tickets[w & kMask] = ticket;
    // The release store makes the event and its ticket visible before the reader sees the new
    // index.
    q.writeIndex.store(w + 1, std::memory_order_release);
  } else {
    q.dropped.fetch_add(1, std::memory_order_relaxed);
  }
  // The ticket count advances only when the event went in, so a dropped event takes no place in
  // the order.
  endQueuedWrite(p.writeOrder, ticket, room);
  return room;
}

}  // namespace

bool mustQueueNoteCall(Plugin& p) {
  return !insideAudioCallback(p) && p.noteQueue.audioThreadActive.load(std::memory_order_acquire) != 0;
}

bool noteCallMustWait(Plugin& p) {
  if (insideAudioCallback(p)) return false;
  return p.noteQueue.audioThreadActive.load(std::memory_order_acquire) != 0 || !threadHoldsRender(p);
}

bool queueNoteEvent(Plugin& p, const NoteEvent& e) { return push(p, e); }

void applyQueuedWrites(Plugin& p, bool withParameterWrites) {
  NoteEventQueue& q = p.noteQueue;
  q.audioThreadActive.store(1, std::memory_order_release);
  // Every entry with a ticket below `issued` is in its ring by now; entries
  // queued from here on wait for the next block, behind those before them.
  const uint32_t issued = p.writeOrder.issued.load(std::memory_order_acquire);
  const uint32_t end = q.writeIndex.load(std::memory_order_acquire);
  uint32_t r = q.readIndex.load(std::memory_order_relaxed);
  for (; r != end; ++r) {
    const uint32_t ticket = q.tickets[r & kMask];
    // Stops at the first ticket issued after the snapshot. That entry and everything behind it
    // wait for the next block.
    if (!ticketBefore(ticket, issued)) break;
    // The writes made before this note first.
    if (withParameterWrites)
      applyParameterWritesBefore(p, ticket);
    else if (parameterWriteWaitsBefore(p, ticket))
      break;
    const NoteEvent e = q.events[r & kMask];
    // The slot is freed before the replay, so a full ring has room again during it.
    q.readIndex.store(r + 1, std::memory_order_release);
    if (e.isNoteOn)
      noteOn(p, e);
    else
      noteOff(p, e);
  }
  if (withParameterWrites) {
    applyParameterWritesBefore(p, issued);
    applyOverflowedParameterWrites(p);
  }
  // Resets the count so that each loss is reported only once.
  const uint32_t lost = q.dropped.exchange(0, std::memory_order_relaxed);
  if (lost && logLevel(p.log) > 0)
    logFormat(p.log, "WARNING: %u note events from another thread were lost (queue full).\r\n", lost);
}

bool anyOffTriggerOn(Plugin& p, int mcc) {
  const LayerTable& t = p.layers;
  if (!t.records) return false;
  const int last = t.sectionCounter.load(std::memory_order_acquire);
  // Walks the same records 1 to sectionCounter that noteOn reads.
  for (int i = 1; i <= last && i < t.count; ++i) {
    const LayerRecord& L = t.records[i];
    for (int k = 0; k < L.offTriggerCount && k < kMaxTriggers; ++k)
      if (L.offTriggerMcc[k] == mcc) return true;
  }
  return false;
}

}  // namespace velostrin

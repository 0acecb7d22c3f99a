// Sending MIDI to the host. Hosts take events only while they process: the
// plug-in calls the host's process-events opcode from processReplacing
// alone. On the audio thread every message of a block (the MIDI-out queue's
// notes, controller output, the MIDI other threads made) joins one batch that
// the render sorts and hands over once, at the block's end. Any other thread
// (a load, a state restore, a program change, a parameter write or the
// tape's status set from the user interface) queues its messages for the
// next block.
#pragma once

#include <atomic>
#include <cstdint>

#include "vst/aeffect.h"

namespace velostrin {

class Plugin;

// MIDI made outside the audio callbacks: a load's controller writes (LINKCC,
// MIDICC), a restore's, a program change's, the tape's status. The messages
// wait here and the render moves them, in order, into the batch of its next
// block, at the block start. Several threads may produce: one at a time
// writes (the flag, taken only by threads other than the audio thread); the
// audio thread consumes without waiting. Beyond its size messages are dropped
// and counted (`dropped`), never waited for; the render logs the count at
// DEBUG 1 and above (`droppedTold`, audio thread only: how many it logged).
constexpr uint32_t kLoadMidiQueueSize = 1024;
struct LoadMidiQueue {
  uint32_t messages[kLoadMidiQueueSize];  // status | data1 << 8 | data2 << 16
  std::atomic<uint32_t> writeIndex;
  std::atomic<uint32_t> readIndex;
  std::atomic_flag producerBusy;
  std::atomic<uint32_t> dropped;
  uint32_t droppedTold;
};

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

// One MIDI message of three data bytes.
struct HostMidiMessage {
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

// Sends `count` messages due at sample time `time`, all or none (a message of
// several parts is never cut): inside an audio callback they join the block's
// batch; on any other thread they are queued for the next block's start
// (LoadMidiQueue); nothing without a host callback.
void sendHostMidi(Plugin& p, const HostMidiMessage* messages, int count, int64_t time);
inline void sendHostMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2, int64_t time) {
  const HostMidiMessage message{status, data1, data2};
  sendHostMidi(p, &message, 1, time);
}

// Audio thread: adds a note event due at `time` to the block's batch; false
// when the batch is full.
bool addOutgoingNote(Plugin& p, const vst::VstMidiEvent& event, int64_t time);

// Audio thread, at the start of a block: moves the messages other threads
// queued into the batch, at the block start, in the order they were queued,
// and logs how many were dropped since it last looked.
void sendQueuedLoadMidi(Plugin& p);

// Audio thread, at the end of a block of n frames starting at `samplepos`:
// hands the batch's events due in the block to the host, sorted, and keeps
// the later ones.
void flushOutgoingMidi(Plugin& p, int n);

// Moves the times of the events the batch holds by d (a jump of the host's
// position carries what was booked along).
void shiftOutgoingMidi(OutgoingMidiBatch& batch, int64_t d);

}  // namespace velostrin

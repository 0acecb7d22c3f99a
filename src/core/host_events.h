// Sending MIDI to the host. On the audio thread every message of a block
// (the MIDI-out queue's notes, controller output, the load's queued MIDI)
// joins one batch that the render sorts and hands over once, at the block's
// end. Any other thread sends through a one-event block of its own, so that
// a send from the user-interface thread never overwrites an event the audio
// thread is handing over.
#pragma once

#include <atomic>
#include <cstdint>

#include "vst/aeffect.h"

namespace velostrin {

class Plugin;
struct HostEventBlock;

// MIDI that a load sends (LINKCC, MIDICC and the other compile-time controller
// writes). Hosts take events only from the audio thread's processing calls,
// so a load's messages wait here and the render sends them, in order, at the
// start of its next block. One producer at a time (the flag), one consumer
// (the audio thread); beyond its size messages are dropped.
constexpr uint32_t kLoadMidiQueueSize = 1024;
struct LoadMidiQueue {
  uint32_t messages[kLoadMidiQueueSize];  // status | data1 << 8 | data2 << 16
  std::atomic<uint32_t> writeIndex;
  std::atomic<uint32_t> readIndex;
  std::atomic_flag producerBusy;
  std::atomic<uint32_t> dropped;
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

// Points the block's first event at its own MIDI event and marks it MIDI.
void initHostEventBlock(HostEventBlock& block);

// The calling thread's event block.
HostEventBlock& hostEventBlock(Plugin& p);

// Sends `count` messages due at sample time `time`, all or none (a message of
// several parts is never cut): on the audio thread they join the block's
// batch; on any other thread while a load runs they are queued for the next
// block (LoadMidiQueue), else sent at once, each in its own call; nothing
// without a host callback.
void sendHostMidi(Plugin& p, const HostMidiMessage* messages, int count, int64_t time);
inline void sendHostMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2, int64_t time) {
  const HostMidiMessage message{status, data1, data2};
  sendHostMidi(p, &message, 1, time);
}

// Audio thread: adds a note event due at `time` to the block's batch; false
// when the batch is full.
bool addOutgoingNote(Plugin& p, const vst::VstMidiEvent& event, int64_t time);

// Audio thread, at the start of a block: moves the messages a load queued
// into the batch, at the block start, in the order they were queued.
void sendQueuedLoadMidi(Plugin& p);

// Audio thread, at the end of a block of n frames starting at `samplepos`:
// hands the batch's events due in the block to the host, sorted, and keeps
// the later ones.
void flushOutgoingMidi(Plugin& p, int n);

// Moves the times of the events the batch holds by d (a jump of the host's
// position carries what was booked along).
void shiftOutgoingMidi(OutgoingMidiBatch& batch, int64_t d);

}  // namespace velostrin

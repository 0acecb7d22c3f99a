// Sending MIDI to the host. Each thread that sends has its own one-event
// block: the audio thread uses the plug-in's HostEventBlock, any other thread
// a block of its own, so a send from the user-interface thread never
// overwrites an event the audio thread is handing over.
#pragma once

#include <atomic>
#include <cstdint>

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

// Points the block's first event at its own MIDI event and marks it MIDI.
void initHostEventBlock(HostEventBlock& block);

// The calling thread's event block.
HostEventBlock& hostEventBlock(Plugin& p);

// Sends one MIDI message (three data bytes, the fourth 0) with the given delta
// frames through the calling thread's block; nothing without a host callback.
// Outside the audio thread while a load runs the message is queued instead
// (LoadMidiQueue) and sent at the start of the next block.
void sendHostMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames);

// Audio thread, at the start of a block: sends the messages a load queued,
// at the block start, in the order they were queued.
void sendQueuedLoadMidi(Plugin& p);

}  // namespace velostrin

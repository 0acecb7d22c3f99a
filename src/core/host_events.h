// Sending MIDI to the host. Hosts take events only while they process: the
// plug-in calls the host's process-events opcode from processReplacing
// alone. On the audio thread every message of a block (the MIDI-out queue's
// notes, controller output, the MIDI other threads made) joins one batch that
// the render sorts and hands over once, at the block's end
// (midi/outgoing_midi.h). Any other thread (a load, a state restore, a
// program change, a parameter write or the tape's status set from the user
// interface) queues its messages for the next block.
#pragma once

#include <atomic>
#include <cstdint>

#include "midi/outgoing_midi.h"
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

// Audio thread, at the start of a block: moves the messages other threads
// queued into the batch, at the block start, in the order they were queued,
// and logs how many were dropped since it last looked.
void sendQueuedLoadMidi(Plugin& p);

}  // namespace velostrin

// Sending MIDI to the host. Each thread that sends has its own one-event
// block: the audio thread uses the plug-in's HostEventBlock, any other thread
// a block of its own, so a send from the user-interface thread never
// overwrites an event the audio thread is handing over.
#pragma once

#include <cstdint>

namespace velostrin {

class Plugin;
struct HostEventBlock;

// Points the block's first event at its own MIDI event and marks it MIDI.
void initHostEventBlock(HostEventBlock& block);

// The calling thread's event block.
HostEventBlock& hostEventBlock(Plugin& p);

// Sends one MIDI message (three data bytes, the fourth 0) with the given delta
// frames through the calling thread's block; nothing without a host callback.
void sendHostMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames);

}  // namespace velostrin

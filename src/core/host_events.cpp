#include "core/host_events.h"

#include "core/lifecycle.h"
#include "core/plugin.h"

namespace velostrin {

namespace {

struct ThreadEventBlock {
  ThreadEventBlock() { initHostEventBlock(block); }
  HostEventBlock block{};
};

}  // namespace

void initHostEventBlock(HostEventBlock& block) {
  block.numEvents = 1;
  block.reserved = 0;
  block.events[0] = reinterpret_cast<vst::VstEvent*>(&block.midiEvent);
  block.events[1] = nullptr;
  block.midiEvent.type = vst::kVstMidiType;
  block.midiEvent.byteSize = sizeof(vst::VstMidiEvent);
}

HostEventBlock& hostEventBlock(Plugin& p) {
  if (insideAudioCallback(p)) return p.hostEvents;
  thread_local ThreadEventBlock own;
  return own.block;
}

void sendHostMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
  if (!p.audioMaster()) return;
  HostEventBlock& b = hostEventBlock(p);
  vst::VstMidiEvent& e = b.midiEvent;
  e.deltaFrames = deltaFrames;
  e.flags = 0;
  e.noteLength = 0;
  e.noteOffset = 0;
  e.midiData[0] = static_cast<char>(status);
  e.midiData[1] = static_cast<char>(data1);
  e.midiData[2] = static_cast<char>(data2);
  e.midiData[3] = 0;
  e.detune = 0;
  e.noteOffVelocity = 0;
  e.reserved1 = 0;
  e.reserved2 = 0;
  p.sendVstEventsToHost(reinterpret_cast<vst::VstEvents*>(&b));
}

}  // namespace velostrin

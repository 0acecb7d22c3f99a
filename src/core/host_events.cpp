#include "core/host_events.h"

#include <thread>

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

namespace {

void queueLoadMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2) {
  LoadMidiQueue& q = p.loadMidi;
  while (q.producerBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  const uint32_t write = q.writeIndex.load(std::memory_order_relaxed);
  if (write - q.readIndex.load(std::memory_order_acquire) >= kLoadMidiQueueSize) {
    q.dropped.fetch_add(1, std::memory_order_relaxed);
  } else {
    q.messages[write % kLoadMidiQueueSize] =
        static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 | static_cast<uint32_t>(data2) << 16;
    q.writeIndex.store(write + 1, std::memory_order_release);
  }
  q.producerBusy.clear(std::memory_order_release);
}

}  // namespace

void sendQueuedLoadMidi(Plugin& p) {
  LoadMidiQueue& q = p.loadMidi;
  const uint32_t write = q.writeIndex.load(std::memory_order_acquire);
  uint32_t read = q.readIndex.load(std::memory_order_relaxed);
  if (read == write) return;
  for (; read != write; ++read) {
    const uint32_t m = q.messages[read % kLoadMidiQueueSize];
    sendHostMidi(p, static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m >> 16), 0);
  }
  q.readIndex.store(read, std::memory_order_release);
}

void sendHostMidi(Plugin& p, uint8_t status, uint8_t data1, uint8_t data2, int32_t deltaFrames) {
  if (!p.audioMaster()) return;
  if (!insideAudioCallback(p) && p.ui.busyState.load() != 0) {
    queueLoadMidi(p, status, data1, data2);
    return;
  }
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

/*
 * Routes outgoing MIDI to the host according to the calling thread. Inside an audio callback,
 * sendHostMidi converts the messages to VST MIDI events and adds them to the block's batch. On any
 * other thread it packs them into the plug-in's LoadMidiQueue: producers take its spin flag one at
 * a time. sendQueuedLoadMidi drains that queue on the audio thread without waiting and re-sends
 * each message through sendHostMidi. On overflow, either path drops the whole group and counts it.
 */
#include "core/host_events.h"

#include <thread>

#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/sample_time.h"

namespace velostrin {

namespace {

// The most messages one write sends together (the custom controller message
// has seven).
constexpr int kMaxMessageGroup = 8;

vst::VstMidiEvent midiEventOf(const HostMidiMessage& m) {
  vst::VstMidiEvent e{};
  e.type = vst::kVstMidiType;
  e.byteSize = sizeof(vst::VstMidiEvent);
  e.midiData[0] = static_cast<char>(m.status);
  e.midiData[1] = static_cast<char>(m.data1);
  e.midiData[2] = static_cast<char>(m.data2);
  return e;
}

void queueLoadMidi(Plugin& p, const HostMidiMessage* messages, int count) {
  LoadMidiQueue& q = p.loadMidi;
  while (q.producerBusy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  const uint32_t write = q.writeIndex.load(std::memory_order_relaxed);
  // The indices are free-running uint32 counters, so write minus read is the filled count even
  // across wraparound (write 5, read 4294967295 gives 6). The whole group is refused if it would
  // pass 1024.
  if (write - q.readIndex.load(std::memory_order_acquire) + static_cast<uint32_t>(count) >
      kLoadMidiQueueSize) {
    q.dropped.fetch_add(static_cast<uint32_t>(count), std::memory_order_relaxed);
  } else {
    for (int k = 0; k < count; ++k) {
      const HostMidiMessage& m = messages[k];
      q.messages[(write + static_cast<uint32_t>(k)) % kLoadMidiQueueSize] =
          static_cast<uint32_t>(m.status) | static_cast<uint32_t>(m.data1) << 8 |
          static_cast<uint32_t>(m.data2) << 16;
    }
    // The release store makes the slots written above visible before the consumer's acquire load
    // sees the new index.
    q.writeIndex.store(write + static_cast<uint32_t>(count), std::memory_order_release);
  }
  q.producerBusy.clear(std::memory_order_release);
}

}  // namespace

void sendQueuedLoadMidi(Plugin& p) {
  LoadMidiQueue& q = p.loadMidi;
  const uint32_t dropped = q.dropped.load(std::memory_order_relaxed);
  if (dropped != q.droppedTold) {
    if (logLevel(p.log) >= 1)
      logFormat(p.log, "MIDI OUT: %u events dropped, more than can wait for a block\r\n",
                dropped - q.droppedTold);
    q.droppedTold = dropped;
  }
  const uint32_t write = q.writeIndex.load(std::memory_order_acquire);
  uint32_t read = q.readIndex.load(std::memory_order_relaxed);
  if (read == write) return;
  // All drained messages share this one timestamp, so they land together at the block start in
  // queue order.
  const int64_t now = p.samplepos.load();
  for (; read != write; ++read) {
    const uint32_t m = q.messages[read % kLoadMidiQueueSize];
    const HostMidiMessage message{static_cast<uint8_t>(m), static_cast<uint8_t>(m >> 8),
                                  static_cast<uint8_t>(m >> 16)};
    sendHostMidi(p, &message, 1, now);
  }
  q.readIndex.store(read, std::memory_order_release);
}

void sendHostMidi(Plugin& p, const HostMidiMessage* messages, int count, int64_t time) {
  if (!p.audioMaster() || count <= 0) return;
  if (insideAudioCallback(p)) {
    vst::VstMidiEvent events[kMaxMessageGroup];
    // Groups larger than the local array are dropped whole and counted, never split.
    if (count > kMaxMessageGroup) {
      p.outgoingMidi.dropped += static_cast<uint32_t>(count);
      return;
    }
    for (int k = 0; k < count; ++k) events[k] = midiEventOf(messages[k]);
    addOutgoingMidi(p.outgoingMidi, events, count, time, kOutgoingControllerRoom);
    return;
  }
  // No block to place them in: they wait for the next one.
  queueLoadMidi(p, messages, count);
}

}  // namespace velostrin

// Engine settings filled by the instrument compiler and the start-up keys.
#pragma once

#include <atomic>
#include <cstdint>

namespace velostrin {

struct EngineSettings {
  // Set by a state restore that carried VAR values (while the render is held
  // off); read and cleared by the render's transport handling and suspend.
  std::atomic<int32_t> restoreVSTs;
  // One bit per VST VAR the host has written through its parameter entry
  // (automation, its generic editor), on any thread; cleared by a load. When
  // the sequencer VAR's bit is set the status is the host's: transport
  // changes and suspends restart the tape without writing the VAR.
  std::atomic<uint32_t> hostWrittenVars[4];
  int32_t midiChannelLow;     // MIDICH
  int32_t midiChannelHigh;
  float silenceThreshold;     // SILTH
  float overflowThreshold;    // OVNAN; below 1 switches the watchdog off
  int32_t postChannel;        // POSTCH, 0..15: the POST section's MIDI channel
  int32_t polyphony;
  float chokeTime;            // CHOKE, seconds; below 0.001 off
  int32_t vstVarCount;        // VSTVARS
  int32_t sequencerVar;       // 600 + i of the VAR driving the sequencer, -1 none
  int32_t buildKind;          // BuildKind
  int16_t inputPairsMinusOne; // -1 = no inputs
  int16_t outputPairs;
  // MAXSAMPLEMEM: bytes all sample slots of the instance may hold together;
  // a sample line that would pass it is refused (kDefaultSampleMemoryBudget
  // after every load's reset).
  int64_t sampleMemoryBudget;
};

constexpr int64_t kDefaultSampleMemoryBudget =
    sizeof(void*) >= 8 ? (int64_t{4} << 30) : (int64_t{1} << 30);

}  // namespace velostrin

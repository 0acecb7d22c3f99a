// Values the render keeps between and within blocks.
#pragma once

#include <cstdint>

namespace velostrin {

constexpr int kOutputPairs = 100;

struct RenderScratch {
  float samplesPerBar;
  float barsPerSecond;
  uint8_t sendsUsed;        // the instrument uses SENDS1..SENDS4
  uint8_t ioPairsUsed;      // the instrument uses input or output pairs beyond the first
  uint8_t arpeggioDefined;  // an ARPEGGIO pattern exists
  uint8_t voiceHeld;
  uint8_t keepAlive;
  // The key whose poly aftertouch MCC 132 reads: the voice being rendered or
  // the note being started.
  uint8_t currentKey;
  float outAccumulators[kOutputPairs][2];
  float sendValues[8];
};

}  // namespace velostrin

// The voice records: 256 voices and the POST section's record (entry 256).
#pragma once

#include <cstdint>

namespace velostrin {

struct Operation;

constexpr int kVoiceCount = 256;
constexpr int kPostSectionIndex = 256;

struct Voice {
  // Below 0 the voice is free (-1) or suspended (-2); otherwise its frequency.
  float frequencyAndState;
  float blockPeak;
  int8_t sustainLatch;    // held by the sustain pedal
  int8_t sostenutoLatch;  // held by the sostenuto pedal
  Operation* operations;  // the voice's own copy of its layer's operations
  int32_t operationCount;
  float* slotValuesLeft;
  float* slotValuesRight;
  int32_t slotCount;
};

struct VoiceTable {
  Voice voices[kVoiceCount + 1];
};

}  // namespace velostrin

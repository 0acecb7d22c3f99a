// Tunings: 12 cents deviations or a 128-key ratio table per temperament.
#pragma once

#include <atomic>
#include <cstdint>
#include "core/zeroed_array.h"

namespace velostrin {

constexpr int kMaxTemperaments = 16384;

struct Temperament {
  float cents[12];           // index = pitch class
  float keyTable[128];       // frequency ratios, index = key
  float referenceFrequency;  // Hz; negative = use BASEF
  float referenceKey;        // negative = use KEYCENTER
  char name[32];
  // Other names that select a temperament read from a file (empty for the
  // others): the file's name without its folder, and a Scala file's
  // description line, each kept only when it fits.
  char fileName[32];
  char description[32];
  int8_t middleKey;     // added to the key before the pitch class is taken
  uint8_t useKeyTable;  // 1 = use keyTable instead of cents
};

struct TemperamentTable {
  int32_t count;
  // The value of MCC 144: the audio thread's controller write sets it while
  // the host's thread shows and saves it.
  std::atomic<int32_t> current;
  int32_t link;       // TEMPERAMENTCC: channel * 1024 + MCC, -1 none
  int32_t secondVar;  // MCC of the VAR named "Temperament 2", -1 none
  ZeroedArray<Temperament, kMaxTemperaments> records;
};

}  // namespace velostrin

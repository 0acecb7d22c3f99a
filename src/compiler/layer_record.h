// Compiled sections: record 0 is the POST section, record k + 1 LAYER k.
#pragma once

#include <atomic>
#include <cstdint>

namespace velostrin {

struct Operation;

struct LayerRecord {
  Operation* operations;
  int16_t operationCount;
  float* initialSlotsLeft;
  float* initialSlotsRight;
  int16_t slotCount;
  float keyMin;  // key and velocity ranges that start the layer, both ends included
  float keyMax;
  float velocityMin;
  float velocityMax;
};

struct LayerTable {
  LayerRecord* records;
  int32_t count;  // records in the array (the POST section and the LAYERs)
  // The section being compiled: -2 COMMON, -1 POST, k LAYER k; after a load
  // the LAYER count.
  std::atomic<int32_t> sectionCounter;
};

}  // namespace velostrin

// Sample slots: decoded sample data for the sample player.
#pragma once

#include <cstdint>

namespace velostrin {

struct SampleSlot {
  float* left;
  float* right;
};

struct SampleSlotTable {
  SampleSlot* slots;
  int32_t count;
};

}  // namespace velostrin

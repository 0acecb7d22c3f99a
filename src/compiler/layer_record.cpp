/*
 * Sets up and empties LayerRecords. The defaults mark every linkable value unset so that the
 * linker merges in COMMON's values, and freeing drops the record's shared arrays.
 */
#include "compiler/layer_record.h"

#include <cstring>

#include "compiler/shared_layer_store.h"

namespace velostrin {

void setLayerRecordDefaults(LayerRecord& r) {
  // Zeroing leaves the array pointers null and every count and minimum at 0.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.keyMax = 127.0f;
  r.velocityMax = 127.0f;
  r.baseGain = kUnsetLayerValue;
  r.velocityTrack = kUnsetLayerValue;
  r.baseFrequency = kUnsetLayerValue;
  r.keyTrack = kUnsetLayerValue;
  r.keyCenter = kUnsetLayerValue;
  r.filterBase = kUnsetLayerValue;
  r.group = -1;
  r.blendOption = -1;
  r.blendMcc = -1;
  r.blendSecondary = -1;
  for (ModulatorBlock& b : r.modulators) {
    // Unset depths let the COMMON block's LFO and envelope apply.
    b.lfoDepth = kUnsetModulatorDepth;
    b.envDepth = kUnsetModulatorDepth;
  }
}

void freeLayerRecord(LayerRecord& r) {
  releaseSharedArray(r.operations);
  // The pointer is nulled so the record no longer refers to an array it gave up.
  r.operations = nullptr;
  releaseSharedArray(r.bufferPlans);
  r.bufferPlans = nullptr;
  r.operationCount = 0;
  releaseSharedArray(r.initialSlots[0]);
  releaseSharedArray(r.initialSlots[1]);
  r.initialSlots[0] = r.initialSlots[1] = nullptr;
  r.slotCount = 0;
}

}  // namespace velostrin

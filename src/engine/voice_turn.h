// One voice's (or the POST section's) turn over a block: its operations run
// sample by sample or over stretches, and its mix joins the outputs.
#pragma once

#include <cstdint>

#include "engine/operand_decode.h"
#include "engine/operation_context.h"

namespace velostrin {

class Plugin;
struct Voice;

// Everything a voice's turn needs that stays the same for the block.
struct BlockState {
  OperationContext base;
  int outputChannels;  // host output channels provided
  int watchdogPairs;   // output pairs the POST peak covers
  float silenceThreshold;
  float overflowThreshold;
  bool sendsActive;  // the send buses are summed and read in this block
  uint16_t pathKey;
  RenderPath path;
};

enum class TurnResult { kDone, kAbandoned };

// One voice (or the POST section, at index kPostSectionIndex) over the whole
// block; its peak goes to *peakOut. kAbandoned: a suspend request stopped it.
TurnResult renderVoiceTurn(Plugin& p, BlockState& b, int index, Voice& v, float* peakOut);

}  // namespace velostrin

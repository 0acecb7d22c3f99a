// What the rest of the plug-in keeps of the tape sequencer.
#pragma once

#include <cstdint>

namespace velostrin {

enum SequencerStatus : int32_t {
  kSequencerRewind = 0,
  kSequencerPause = 1,
  kSequencerSeqOnly = 2,
  kSequencerLive = 3,
  kSequencerMerge = 4,
};

struct SequencerProgram {
  // 0 empty; negative when the program's EXIT disabled it.
  int32_t instructionCount;
};

}  // namespace velostrin

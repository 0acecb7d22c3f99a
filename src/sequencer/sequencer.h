// The tape sequencer as the rest of the plug-in sees it: the tape of note and
// controller rows, the sequencer status, the program's instruction count, and
// the services the controller store and the state restore call.
#pragma once

#include <cstdint>
#include "core/zeroed_array.h"

namespace velostrin {

class Plugin;

enum SequencerStatus : int32_t {
  kSequencerRewind = 0,
  kSequencerPause = 1,
  kSequencerSeqOnly = 2,
  kSequencerLive = 3,
  kSequencerMerge = 4,
};

constexpr int kMaxTapeRows = 524288;  // one slot more than rowCount ever reaches
constexpr int kTapeRowLimit = 524287;

// One row: a note (code = key + detune / 100) or a controller (1000 + MCC).
struct TapeRow {
  int64_t onTime;
  int64_t offTime;  // a controller row: the same as onTime
  float code;
  int32_t channel;
  float value;        // velocity, or the MCC value
  float offVelocity;  // release velocity; controller rows 0
};

struct Tape {
  ZeroedArray<TapeRow, kMaxTapeRows> rows;  // sorted by onTime
  int32_t rowCount;
  int32_t cursor;  // next row to play
  int64_t origin;  // sample position of the tape's start
  int64_t lastTick;
  int32_t status;               // SequencerStatus
  float recordedSamplesPerBar;  // -1 until the host's tempo is first read
  int32_t recordLowChannel;     // channel range of recording and snapshots; the
  int32_t recordHighChannel;    // low one is also the tape's channel
  int32_t countdownSeconds;
  float elapsedBars;
  int32_t seed;
  int32_t seedFromClock;
  uint8_t playMode;   // 0 raw, 1 through the note transformations
  uint8_t mergeMode;  // 0 record notes as received, 1 as transformed
  int64_t lastDebugLogTime;
};

struct SequencerProgram {
  // 0 empty; negative when the program's EXIT disabled it.
  int32_t instructionCount;
  int32_t stepCounter;
};

// Rewinds the tape to the current block start (plus the count-in), re-seeds
// the calling thread's random generator and re-enables a program that EXIT
// disabled. The status stays as it is.
void sequencerReset(Plugin& p);

// Inserts a controller change as a row in time order when the tape records
// (status MERGE, or when forced); statusOverride < 0 uses the tape's status.
void recordMccOnTape(Plugin& p, int mcc, float value, int channel, int64_t time, bool force,
                     int statusOverride);

// Records the current values of the recordable controllers as rows.
void takeSnapshot(Plugin& p);

// Reads a tape text file into the tape for channels lowChannel up to, not
// including, highChannel, the file's time 0 placed at `start`.
void loadTapeFile(Plugin& p, const char* path, int lowChannel, int highChannel, int64_t start);

}  // namespace velostrin

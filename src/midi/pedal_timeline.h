// The pedal moves of the block being played, each at its sample. The pedal
// state is written when an event is handled, before the render; the render
// asks what held a voice at each of its samples, so that a pedal moved
// inside a block acts from its own sample whatever the host's block size.
#pragma once

#include <cstdint>

#include "core/mcc_space.h"
#include "midi/voice.h"

namespace velostrin {

class Plugin;

// The four pedals, in the order of their bindings: full SOSTENUTO, ranged
// SOSTENUTO, full HOLD, ranged HOLD. The SOSTENUTOs' numbers are their
// latches' numbers.
constexpr int kPedalKinds = 4;
constexpr int kFullHoldPedal = 2;
constexpr int kRangedHoldPedal = 3;
constexpr int kPedalMoves = 64;
constexpr int kLatchWords = kVoiceCount / 32;

struct PedalMove {
  int64_t time;
  uint8_t kind;
  uint8_t channel;
  uint8_t down;
};

struct PedalTimeline {
  // The block the moves belong to: the running sample count at its start.
  int64_t block = -1;
  int32_t count = 0;              // moves, in time order (moves of one time in the order handled)
  uint8_t lost = 0;               // more moves than room: the block's pedals act at its start
  uint16_t moved[kPedalKinds]{};  // channels with a move in the block, a bit each
  uint8_t stateBefore[kPedalKinds][kMidiChannels]{};  // each pedal's state before its first move
  // The SOSTENUTO latches of voices 0..255 before the pedal's first move.
  uint32_t latchedBefore[2][kMidiChannels][kLatchWords]{};
  PedalMove moves[kPedalMoves]{};
};

// Records a pedal write at `time`, before the pedal's state and the voices'
// latches change: `kind` as above, `down` its new state.
void recordPedalMove(Plugin& p, int kind, int channel, bool down, int64_t time);

// Whether a pedal holds voice record v (voice `index`, kVoiceCount or more
// for a record of no voice's) at sample `at` of the block whose running
// sample count at its start is `block`: as its state stood after every move
// up to and including that sample.
bool pedalHoldsAt(const Plugin& p, const Voice& v, int index, int channel, int64_t block, int64_t at);

// The first sample after `first` and before `end` at which a pedal move of
// the channel lets the voice go or holds it where it did not (`end` if none).
int64_t nextPedalChange(const Plugin& p, const Voice& v, int index, int channel, int64_t block, int64_t first,
                        int64_t end);

}  // namespace velostrin

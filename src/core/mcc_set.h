// mccSet: the one way a value enters the controller store, with every
// consequence of the change (clamping by kind, links, bank and program,
// temperament, keyswitch groups, VST VARs and automation, the sequencer
// status, smoothing, OFF triggers, pedals, tape recording and MIDI output).
#pragma once

#include <cstdint>

#include "core/mcc_space.h"

namespace velostrin {

class Plugin;

// Why a value is written.
enum MccReason : int32_t {
  kReasonResend = -1,  // pass the current value along the MCC's link
  kReasonMidiInput = 0,
  kReasonTemperamentKey = 1,  // temperament key or TEMPERAMENT directive; forces the combo box
  kReasonRpnLink = 2,
  kReasonCustomMessage = 3,  // the seven-controller message received
  kReasonHostParameter = 4,
  kReasonTape = 5,
  kReasonKeyswitchOrEditor = 6,  // no combo-box update is posted back
  kReasonOperation = 7,          // MIDIPOST program or an operation's result; never echoed
  kReasonOutputOnly = 8,         // the MIDIOUT operation: sent, not stored
  kReasonLoad = 9,
  kReasonCaused = 10,  // 10..14: caused by another write
  kReasonIgnored = 15,
};

// The SOSTENUTO and HOLD pedals: bindings set by the SOSTENUTO and PEDAL
// directives and the per-channel states.
struct PedalState {
  int32_t sostenutoFullState[kMidiChannels];
  int32_t sostenutoRangedState[kMidiChannels];
  int32_t holdFullState[kMidiChannels];
  int32_t holdRangedState[kMidiChannels];
  int32_t sostenutoFullMcc;  // -1 none
  int32_t sostenutoRangedMcc;
  int32_t holdFullMcc;
  int32_t holdRangedMcc;
  int32_t sostenutoKeyLow;  // keys the ranged SOSTENUTO latches
  int32_t sostenutoKeyHigh;
  int32_t holdKeyLow;  // keys the ranged HOLD holds
  int32_t holdKeyHigh;
};

// The pedals as every load leaves them: no bindings, all up, full key ranges.
void resetPedalState(PedalState& s);

// Writes MCC mcc (0..1499) on channel (0..15) at sample time `time`. ss is the
// sequencer status the caller assumes (-1: the current one). Out-of-range
// numbers and ignored reasons do nothing.
void mccSet(Plugin& p, int mcc, int channel, float value, int64_t time, int reason, int ss = -1);

// Whether a write would be applied, and whether it would be sent as MIDI.
struct MccWriteDecision {
  bool applied;
  bool sent;
};
MccWriteDecision mccWriteDecision(uint8_t ioEnable, int reason, int sequencerStatus);

// An MCC above 127 (other than 133..135 and poly aftertouch) travels over MIDI
// as seven control changes 102..108: MCC low and high seven bits, then the
// float's bit pattern in groups of 7, 7, 7, 7 and 4 bits.
void encodeCustomCcMessage(int mcc, float value, uint8_t dataBytes[7]);

}  // namespace velostrin

// RPN and NRPN reception (CCs 101/100 and 99/98 select a parameter, CCs 6, 38,
// 96 and 97 change it) and the seven-controller message on CCs 102..108 that
// carries the value of any MCC.
#pragma once

#include <cstdint>

#include "core/zeroed_array.h"

namespace velostrin {

class Plugin;

constexpr int kRpnNumbers = 16384;
constexpr int kRpnNullParameter = 16383;

enum RpnState : int16_t {
  kRpnIdle = 0,
  kRpnReceivingRpnNumber = 1,
  kRpnReceivingNrpnNumber = 2,
  kRpnReceivingRpnData = 3,
  kRpnReceivingNrpnData = 4,
};

// Link words: -1 none; target MCC in the low 10 bits (1023: unlinked), the
// RpnLinkMode above: 0 MSB, 1 LSB, 2 raw, 3 unit (0..1), 4 bipolar (-1..1).
// The four per-channel tables (2 MB) are blocks of their own taken zero-filled
// from the system: an instance that never receives an RPN never maps them.
// The link tables are read through rpnLink and written through rpnLinkWord:
// until a link is written after a reset a table reads as all -1, and only its
// first write after that fills it.
struct RpnTables {
  int16_t state[16];
  int16_t number[16];
  ZeroedArray<int16_t[kRpnNumbers], 16> rpnValues;
  ZeroedArray<int16_t[kRpnNumbers], 16> nrpnValues;
  ZeroedArray<int16_t[kRpnNumbers], 16> rpnLinks;
  ZeroedArray<int16_t[kRpnNumbers], 16> nrpnLinks;
  bool linksFilled[2];  // [0] RPN, [1] NRPN: the table holds the links
  int16_t customCcBuffer[16][7];  // the last values of CCs 102..108
};

// The link word of an RPN (rpn true) or NRPN number on a channel; -1: none.
inline int16_t rpnLink(const RpnTables& t, bool rpn, int channel, int number) {
  if (!t.linksFilled[rpn ? 0 : 1]) return -1;
  return (rpn ? t.rpnLinks : t.nrpnLinks)[channel][number];
}
// The link word to write, the table filled with "none" first if needed.
int16_t& rpnLinkWord(RpnTables& t, bool rpn, int channel, int number);

// What every load starts from: values 0, no links, IDLE, number 0, an empty
// custom-message buffer.
void resetRpnTables(RpnTables& t);

// The value a link of mode `mode` writes for the 14-bit value `value`.
float rpnLinkValue(int mode, int value);

// The channel's parameter selection back to the null parameter (no RPN or
// NRPN selected: data entry changes nothing until the next selection).
void deselectRpnNrpn(RpnTables& t, int channel);

// One control change n (6, 38, 96..101) of value v on a channel at time t.
void receiveRpnNrpn(Plugin& p, int n, int v, int channel, int64_t t);
// One control change n (102..108); CC 108 completes a message.
void receiveCustomCc(Plugin& p, int n, int v, int channel, int64_t t, int deltaFrames);

}  // namespace velostrin

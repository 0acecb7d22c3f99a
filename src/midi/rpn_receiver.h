// RPN and NRPN reception (CCs 101/100 and 99/98 select a parameter, CCs 6, 38,
// 96 and 97 change it) and the seven-controller message on CCs 102..108 that
// carries the value of any MCC.
#pragma once

#include <cstdint>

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
struct RpnTables {
  int16_t state[16];
  int16_t number[16];
  int16_t rpnValues[16][kRpnNumbers];
  int16_t nrpnValues[16][kRpnNumbers];
  int16_t rpnLinks[16][kRpnNumbers];
  int16_t nrpnLinks[16][kRpnNumbers];
  int16_t customCcBuffer[16][7];  // the last values of CCs 102..108
};

// What every load starts from: values 0, no links, IDLE, number 0, an empty
// custom-message buffer.
void resetRpnTables(RpnTables& t);

// The value a link of mode `mode` writes for the 14-bit value `value`.
float rpnLinkValue(int mode, int value);

// One control change n (6, 38, 96..101) of value v on a channel at time t.
void receiveRpnNrpn(Plugin& p, int n, int v, int channel, int64_t t);
// One control change n (102..108); CC 108 completes a message.
void receiveCustomCc(Plugin& p, int n, int v, int channel, int64_t t, int deltaFrames);

}  // namespace velostrin

/*
 * Receives MIDI RPN and NRPN controllers per channel: 101/99 and 100/98 build a 14-bit parameter
 * number, and 6, 38, 96 and 97 set, extend, step up or step down that parameter's stored value.
 * The per-channel state in RpnTables decides whether data goes to the RPN or the NRPN table and
 * when the number is rebuilt. A written value whose parameter has a link word is converted by the
 * link's mode and set into the MCC space. Controllers 102 to 108 gather an MCC number and a
 * float's bits, which are applied when 108 arrives.
 */
#include "midi/rpn_receiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"

namespace velostrin {

namespace {

// Every one of these must have input enabled on the channel, or the whole (N)RPN message is
// ignored.
constexpr int kRpnControllers[] = {6, 38, 96, 97, 98, 99, 100, 101};

// True for a count of 0; false at the first MCC that lacks kMccInputEnable.
bool allInputsEnabled(const Plugin& p, int channel, const int* mccs, int count) {
  for (int i = 0; i < count; ++i)
    if (!(p.mcc.mccIoEnable[channel][mccs[i]] & kMccInputEnable)) return false;
  return true;
}

void logRpnState(Plugin& p, int n, int v, int c) {
  const RpnTables& t = p.rpn;
  const int number = t.number[c];
  logFormat(p.log, "Received RPN/NRPN message #%d, channel #%d, value %d\r\n", n, c, v);
  switch (t.state[c]) {
    case kRpnIdle:
      logFormat(p.log, "Current status: IDLE, Current (N)RPN number is #%d\r\n", number);
      break;
    case kRpnReceivingRpnNumber:
      logFormat(p.log, "Current status: Receiving RPN number, Current RPN number is #%d\r\n", number);
      break;
    case kRpnReceivingNrpnNumber:
      logFormat(p.log, "Current status: Receiving NRPN number, Current NRPN number is #%d\r\n", number);
      break;
    case kRpnReceivingRpnData:
      logFormat(p.log,
                "Current status: Receiving RPN data, Current RPN number is #%d, Current RPN value is %d for "
                "channel %d\r\n",
                number, t.rpnValues[c][number & 16383], c);
      break;
    default:
      logFormat(
          p.log,
          "Current status: Receiving NRPN data, Current NRPN number is #%d, Current NRPN value is %d for "
          "channel %d\r\n",
          number, t.nrpnValues[c][number & 16383], c);
      break;
  }
}

}  // namespace

void resetRpnTables(RpnTables& t) {
  std::memset(t.state, 0, sizeof t.state);
  std::memset(t.number, 0, sizeof t.number);
  std::memset(t.customCcBuffer, 0, sizeof t.customCcBuffer);
  t.rpnValues.clear();
  t.nrpnValues.clear();
  // Unfilled link tables read as "no link"; their old words stay unread.
  t.linksFilled[0] = t.linksFilled[1] = false;
}

// The first access to a table fills all 16 channels with -1 ("no link"), so every entry that was
// never set reads as unlinked.
int16_t& rpnLinkWord(RpnTables& t, bool rpn, int channel, int number) {
  auto& table = rpn ? t.rpnLinks : t.nrpnLinks;
  bool& filled = t.linksFilled[rpn ? 0 : 1];
  if (!filled) {
    table.markUsed();
    std::fill(&table[0][0], &table[0][0] + 16 * kRpnNumbers, static_cast<int16_t>(-1));
    filled = true;
  }
  return table[channel][number];
}

// For value 300: mode 0 gives the upper seven bits (300 >> 7 = 2), and mode 1 gives the lower
// seven (300 & 127 = 44). Mode 3 maps 16383 to about 1.0. Mode 4 centres on 8192 and scales by
// 2^-13, so 16383 gives about 0.99988.
float rpnLinkValue(int mode, int value) {
  switch (mode) {
    case 0:
      return static_cast<float>(value >> 7);
    case 1:
      return static_cast<float>(value & 0x7F);
    case 2:
      return static_cast<float>(value);
    case 3:
      return static_cast<float>(value) * 6.103888e-05f;
    case 4:
      return static_cast<float>(value - 8192) * 0.0001220703125f;
    default:
      return static_cast<float>(value);
  }
}

void deselectRpnNrpn(RpnTables& t, int channel) {
  if (static_cast<unsigned>(channel) >= 16) return;
  t.number[channel] = kRpnNullParameter;
  t.state[channel] = kRpnIdle;
}

// A full trace: 101 v=0, then 100 v=0, then 6 v=2 leaves RPN 0 of channel c at 256, in the RPN
// data state.
void receiveRpnNrpn(Plugin& p, int n, int v, int c, int64_t t) {
  if (!allInputsEnabled(p, c, kRpnControllers, 8)) return;
  RpnTables& r = p.rpn;
  int16_t& s = r.state[c];
  int16_t& number = r.number[c];
  const bool fromDataOrIdle = s == kRpnIdle || s == kRpnReceivingRpnData || s == kRpnReceivingNrpnData;
  bool wrote = false;
  bool wasRpn = false;
  switch (n) {
    case 101:
    case 99:
      // An MSB discards the old LSB.
      number = static_cast<int16_t>(v * 128);
      s = n == 101 ? kRpnReceivingRpnNumber : kRpnReceivingNrpnNumber;
      break;
    case 100:
    case 98:
      number = static_cast<int16_t>(number | v);
      // After data or idle, the old MSB is dropped. For example, number 0x0101 in the data state
      // followed by LSB 5 becomes parameter 5.
      if (fromDataOrIdle) number = static_cast<int16_t>(number & 0x7F);
      s = n == 100 ? kRpnReceivingRpnNumber : kRpnReceivingNrpnNumber;
      break;
    default:
      // Data that arrives while idle, with no parameter selected, changes nothing.
      if (s != kRpnIdle) {
        const bool rpn = s == kRpnReceivingRpnNumber || s == kRpnReceivingRpnData;
        wasRpn = rpn;
        auto& table = rpn ? r.rpnValues : r.nrpnValues;
        if (table.untouched()) table.markUsed();
        int16_t& e = table[c][number & 16383];
        // A step of 0 still moves the value by 1.
        const int step = v == 0 ? 1 : v;
        if (n == 6)
          e = static_cast<int16_t>(v * 128);
        else if (n == 38)
          e = static_cast<int16_t>(e | v);
        else if (n == 96)
          e = static_cast<int16_t>(e + step);
        else
          e = static_cast<int16_t>(e - step);
        s = rpn ? kRpnReceivingRpnData : kRpnReceivingNrpnData;
        wrote = true;
      }
      break;
  }
  const int current = number & 16383;
  // Selecting the null parameter returns the channel to idle.
  if (number == kRpnNullParameter) s = kRpnIdle;
  if (logLevel(p.log) > 1) logRpnState(p, n, v, c);
  if (!wrote) return;
  const int16_t link = rpnLink(r, wasRpn, c, current);
  // The link word's low ten bits name the MCC, and 0x3FF there means none. The bits above them
  // pick the rpnLinkValue mode.
  if (link < 0 || (link & 0x3FF) == 0x3FF) return;
  const int value = (wasRpn ? r.rpnValues : r.nrpnValues)[c][current];
  mccSet(p, link & 0x3FF, c, rpnLinkValue(link >> 10, value), t, kReasonRpnLink);
}

void receiveCustomCc(Plugin& p, int n, int v, int c, int64_t t, int deltaFrames) {
  int16_t* buffer = p.rpn.customCcBuffer[c];
  // Every byte from 102 to 108 is stored whether or not input is enabled. Only 108 applies the
  // gathered message.
  buffer[n - 102] = static_cast<int16_t>(v);
  static const int kCustom[] = {102, 103, 104, 105, 106, 107, 108};
  if (n != 108 || !allInputsEnabled(p, c, kCustom, 7)) return;
  // 102 gives the low seven bits of the MCC number and 103 the next seven.
  const int mcc = buffer[0] + 128 * buffer[1];
  // 104 to 108 give bits 0-6, 7-13, 14-20, 21-27 and 28 upward; memcpy reads the result as a
  // float's bit pattern.
  const uint32_t bits = static_cast<uint32_t>(buffer[2]) + (static_cast<uint32_t>(buffer[3]) << 7) +
                        (static_cast<uint32_t>(buffer[4]) << 14) + (static_cast<uint32_t>(buffer[5]) << 21) +
                        (static_cast<uint32_t>(buffer[6]) << 28);
  float x;
  std::memcpy(&x, &bits, sizeof x);
  if (logLevel(p.log) > 1)
    logFormat(p.log, "CUSTOM MIDI message IN: MIDI CC #%d, value %.8f, ch %d, dFrames: %d\r\n", mcc,
              static_cast<double>(x), c, deltaFrames);
  // Any sender can put any bit pattern here: NaN and infinities never enter
  // the store.
  if (!std::isfinite(x)) {
    if (logLevel(p.log) > 1)
      logFormat(p.log, "CUSTOM MIDI message IN: MIDI CC #%d, ch %d: value not finite, ignored\r\n", mcc, c);
    return;
  }
  // MCC numbers above 1499 are dropped.
  if (mcc <= 1499) mccSet(p, mcc, c, x, t, kReasonCustomMessage);
}

}  // namespace velostrin

#include "engine/ops_controller.h"

#include <cmath>

#include "core/float_conv.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "engine/controller_reads.h"
#include "engine/operation_context.h"
#include "language/opcodes.h"
#include "language/operation.h"
#include "midi/rpn_receiver.h"

namespace velostrin {

namespace {

constexpr int kMinimumMidiOutInterval = 100;  // samples

int channelArgument(float x) {
  const int c = truncToInt(x);  // NaN gives INT32_MIN: channel 0
  return c < 0 ? 0 : (c > 15 ? 15 : c);
}

// Global MCCs are read from channel 0 whatever channel is asked for.
bool readFromChannelZero(int m) { return (m >= 128 && m <= 131) || (m >= 136 && m <= 154); }

void rpnKernel(OperationContext& c, Operation& op, const float* aL, const float*, float* r) {
  r[0] = r[1] = rpnTableRead(*c.plugin, op.selector, aL[0], c.channel);
}

void rpn2Kernel(OperationContext& c, Operation& op, const float* aL, const float*, float* r) {
  r[0] = r[1] = rpnTableRead(*c.plugin, op.selector, aL[0], channelArgument(aL[1]));
}

float scaledRead(OperationContext& c, float mccArgument, int channel) {
  const int m = truncToInt(mccArgument);
  return scaledControllerRead(*c.plugin, m, c.now, readFromChannelZero(m) ? 0 : channel, false);
}

void mcc2Kernel(OperationContext& c, Operation&, const float* aL, const float*, float* r) {
  r[0] = r[1] = scaledRead(c, aL[0], c.channel);
}

void mcc3Kernel(OperationContext& c, Operation&, const float* aL, const float*, float* r) {
  r[0] = r[1] = scaledRead(c, aL[0], channelArgument(aL[1]));
}

// *MIDIOUT: runValues[0] keeps the last value sent (0 when the voice starts).
void midiOutKernel(OperationContext& c, Operation& op, const float* aL, const float*, float*) {
  // The interval in samples, at least 100; computed in double so that a long
  // interval at a slow tempo does not wrap.
  const double wanted = static_cast<double>(op.midiOutTime) * static_cast<double>(c.samplesPerBar);
  int64_t interval = kMinimumMidiOutInterval;
  if (wanted > kMinimumMidiOutInterval)
    interval = wanted < 1e15 ? static_cast<int64_t>(wanted) : int64_t{1} << 50;
  const int64_t since = c.now - c.triggerTime;
  if (since % interval != 0) return;

  float x = aL[0];
  if (std::isnan(x)) x = 0.0f;  // a NaN sends 0
  const int mcc = op.midiOutTarget & 1023;
  int channel = (op.midiOutTarget >> 10) & 31;
  if (channel > 15) channel = c.channel;

  if (c.now > c.triggerTime) {
    float& last = op.runValues[0];
    if (mcc == kMccPitchBend) {
      float w = x * 8192.0f + 8192.0f;
      w = w < 0.0f ? 0.0f : (w > 16383.1f ? 16383.1f : w);
      w = std::round(w);
      if (w == last) return;
      last = w;
    } else if (mcc <= 327) {
      x = std::round(x);
      if (x == last) return;
      last = x;
    } else {
      if (x == last) return;
      last = x;
    }
  }
  // mccSet with the output-only reason sends without storing: it encodes the
  // message by MCC kind, moves MCC 144 and MCCs above 327 to channel 0, sends
  // nothing for the MCCs it ignores or in SEQ. ONLY, and logs at DEBUG.
  mccSet(*c.plugin, mcc, channel, x, c.now, kReasonOutputOnly);
}

}  // namespace

float rpnTableRead(const Plugin& p, int selector, float number, int channel) {
  if (selector < 0 || selector > 9) return 0.0f;
  const int n = truncToInt(number);
  if (n < 0 || n >= kRpnNumbers) return 0.0f;
  const int c = channel < 0 ? 0 : (channel > 15 ? 15 : channel);
  const int v = (selector < 5 ? p.rpn.rpnValues : p.rpn.nrpnValues)[c][n];
  return rpnLinkValue(selector % 5, v);
}

void registerControllerKernels(OperationKernel* table) {
  table[kOpRpn] = rpnKernel;
  table[kOpRpn2] = rpn2Kernel;
  table[kOpMidiOut] = midiOutKernel;
  table[kOpMcc2] = mcc2Kernel;
  table[kOpMcc3] = mcc3Kernel;
}

}  // namespace velostrin

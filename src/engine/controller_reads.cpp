#include "engine/controller_reads.h"

#include "core/plugin.h"

namespace velostrin {

namespace {

// Read as they are: bank bytes, note values, program, host and built-in
// values, free values.
bool isUnsmoothedController(int m) {
  return m == 0 || m == 32 || (m >= 128 && m <= 131) || m == 134 || (m >= 136 && m <= 199);
}

bool isVar(int m) { return m >= kMccVstVar && m < kMccVstVar + kVstVarCount; }
bool isKeyState(int m) { return m >= kMccKeyState && m < kMccKeyState + kMidiKeys; }

int validChannel(int channel) { return static_cast<unsigned>(channel) < kMidiChannels ? channel : 0; }

// The smoothing index of m: MCC 132 is the poly aftertouch of the current key.
int smoothingIndex(const Plugin& p, int m) {
  return m == kMccPolyAftertouchOfKey ? kMccPolyAftertouch + (p.render.currentKey & 127) : m;
}

}  // namespace

float readOperandController(Plugin& p, int m, int64_t now, int channel, bool firstSample) {
  if (m < 0 || m >= kSmoothedMccs || isKeyState(m) || isUnsmoothedController(m) ||
      (isVar(m) && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger))
    return getMccRaw(p, m, now, channel);
  const float x = getMccRaw(p, m, now, channel);
  float& state = p.mcc.smoothingState[validChannel(channel)][smoothingIndex(p, m)];
  if (firstSample) {
    state = x;
    return x;
  }
  state = p.rates.smoothingDecay * state + p.rates.alphaMCC * x;
  return state;
}

float scaledControllerReadOutOfLine(Plugin& p, int m, int64_t now, int channel, bool reset) {
  if (m < 0) return 1.0f;
  if (m >= kMccKeyswitchGroup + kKeyswitchGroups) return 0.0f;
  if (m >= kMccKeyswitchGroup) return getMccRaw(p, m, now, channel);
  float x = getMccRaw(p, m, now, channel);
  const int index = smoothingIndex(p, m);
  const bool divided =
      index <= 134 || (index >= kMccPolyAftertouch && index < kMccPolyAftertouch + kMidiKeys);
  if (divided) {
    x /= 127.0f;
    if (m == 0 || m == 32 || (m >= 128 && m <= 131) || m == 134) return x;
  } else if ((m >= 136 && m <= 199) || isKeyState(m) ||
             (isVar(m) && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger)) {
    return x;
  }
  float& state = p.mcc.renderSmoothingState[validChannel(channel)][index];
  if (reset) state = x;
  state = p.rates.smoothingDecay * state + p.rates.alphaMCC * x;
  return state;
}

}  // namespace velostrin

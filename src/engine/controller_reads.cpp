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

}  // namespace

float readOperandController(Plugin& p, int m, int64_t now, int channel, bool firstSample) {
  if (m < 0 || m >= kSmoothedMccs || isKeyState(m) || isUnsmoothedController(m) ||
      (isVar(m) && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger))
    return getMccRaw(p, m, now, channel);
  const float x = getMccRaw(p, m, now, channel);
  float& state = p.mcc.smoothingState[validChannel(channel)][controllerSmoothingIndex(p, m)];
  if (firstSample) {
    state = x;
    return x;
  }
  state = p.rates.smoothingDecay * state + p.rates.alphaMCC * x;
  return state;
}

int64_t scaledReadChangeTime(const Plugin& p, int m, int channel) {
  const MccSpace& s = p.mcc;
  const int ch = validChannel(channel);
  if (m >= 0 && m < kSampleAccurateMccs && m != kMccPolyAftertouchOfKey)
    return s.changeTime[(m >= 128 && m <= 131) || (m >= 136 && m <= 154) ? 0 : ch][m];
  if (m == kMccPolyAftertouchOfKey || (m >= kMccPolyAftertouch && m < kMccPolyAftertouch + kMidiKeys))
    return s.polyAftertouchChangeTime[ch][controllerSmoothingIndex(p, m) - kMccPolyAftertouch];
  return kNoTime;
}

float scaledControllerReadOutOfLine(Plugin& p, int m, int64_t now, int channel, bool reset) {
  if (m < 0) return 1.0f;
  if (m >= kMccKeyswitchGroup + kKeyswitchGroups) return 0.0f;
  if (m >= kMccKeyswitchGroup) return getMccRaw(p, m, now, channel);
  float x = getMccRaw(p, m, now, channel);
  const int index = controllerSmoothingIndex(p, m);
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

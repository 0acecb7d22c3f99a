/*
 * Reads controllers for the render in two scalings. Operand reads take the raw stored value, and
 * scaled reads divide controllers and poly aftertouch by 127. Each kind smooths through its own
 * per-channel state table: smoothingState for operands, renderSmoothingState for scaled reads.
 * Both find a controller's state by channel and controllerSmoothingIndex, so MCC 132 shares the
 * state of the current key's poly aftertouch. The two Rests functions repeat the matching read's
 * choice of smoothed numbers, so a change to one test must be made in the other.
 */
#include "engine/controller_reads.h"

#include "core/plugin.h"
#include "core/smoothing_track.h"

namespace velostrin {

namespace {

// Read as they are: bank bytes, note values, program, host and built-in
// values, free values.
bool isUnsmoothedController(int m) {
  // The same numbers are listed again in scaledControllerReadOutOfLine and in the inline
  // scaledControllerRead, and must stay in step with them.
  return m == 0 || m == 32 || (m >= 128 && m <= 131) || m == 134 || (m >= 136 && m <= 199);
}

bool isVar(int m) { return m >= kMccVstVar && m < kMccVstVar + kVstVarCount; }
bool isKeyState(int m) { return m >= kMccKeyState && m < kMccKeyState + kMidiKeys; }

// The unsigned cast sends negative channels to 0, as well as those at or above kMidiChannels, so
// state rows are never indexed outside the table.
int validChannel(int channel) { return static_cast<unsigned>(channel) < kMidiChannels ? channel : 0; }

}  // namespace

float readOperandController(Plugin& p, int m, int64_t now, int channel) {
  // This is the same test as in operandSmoothingRests: numbers outside the smoothing table, key
  // states, unsmoothed controllers and integer-scale VARs bypass smoothing.
  if (m < 0 || m >= kSmoothedMccs || isKeyState(m) || isUnsmoothedController(m) ||
      (isVar(m) && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger))
    return getMccRaw(p, m, now, channel);
  const float x = getMccRaw(p, m, now, channel);
  MccSpace& s = p.mcc;
  const int ch = validChannel(channel);
  const int index = controllerSmoothingIndex(p, m);
  return smoothedValueAt(s.smoothing, s.smoothing.operand, s.smoothingState[ch][index], ch, index, now,
                         p.samplepos.load(std::memory_order_relaxed), smoothingRawSteps(s, index, ch, x),
                         p.rates.smoothingDecay);
}

int64_t scaledReadLatestChange(const Plugin& p, int m, int channel, int64_t from, int64_t to) {
  const MccSpace& s = p.mcc;
  const int ch = validChannel(channel);
  if (m >= 0 && m < kSampleAccurateMccs && m != kMccPolyAftertouchOfKey)
    return timedLatestChangeWithin(s, (m >= 128 && m <= 131) || (m >= 136 && m <= 154) ? 0 : ch, m, from, to);
  if (m == kMccPolyAftertouchOfKey || (m >= kMccPolyAftertouch && m < kMccPolyAftertouch + kMidiKeys))
    return polyAftertouchLatestChangeWithin(s, ch, (controllerSmoothingIndex(p, m) - kMccPolyAftertouch) & 127, from,
                                            to);
  return kNoChangeAfter;
}

float scaledControllerReadOutOfLine(Plugin& p, int m, int64_t now, int channel, bool reset) {
  // A number below 0 reads as 1, and one past the keyswitch groups reads as 0, without touching
  // the store.
  if (m < 0) return 1.0f;
  if (m >= kMccKeyswitchGroup + kKeyswitchGroups) return 0.0f;
  if (m >= kMccKeyswitchGroup) return getMccRaw(p, m, now, channel);
  float x = getMccRaw(p, m, now, channel);
  const int index = controllerSmoothingIndex(p, m);
  // The test uses the index, not m, so MCC 132 becomes a poly aftertouch index and is divided,
  // while pitch bend (135) is smoothed undivided.
  const bool divided =
      index <= 134 || (index >= kMccPolyAftertouch && index < kMccPolyAftertouch + kMidiKeys);
  if (divided) {
    x /= 127.0f;
    if (m == 0 || m == 32 || (m >= 128 && m <= 131) || m == 134) return x;
  } else if ((m >= 136 && m <= 199) || isKeyState(m) ||
             (isVar(m) && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger)) {
    return x;
  }
  // With reset the value is returned without reading or advancing the render smoothing state.
  if (reset) return x;
  MccSpace& s = p.mcc;
  const int ch = validChannel(channel);
  RawSteps raw = smoothingRawSteps(s, index, ch, x);
  // The steps must be in the same 0..1 scale as x, so before and after are divided as well.
  if (divided) {
    raw.before /= 127.0f;
    raw.after /= 127.0f;
    raw.divided = true;
  }
  return smoothedValueAt(s.smoothing, s.smoothing.render, s.renderSmoothingState[ch][index], ch, index, now,
                         p.samplepos.load(std::memory_order_relaxed), raw, p.rates.smoothingDecay);
}

bool renderSmoothingRests(Plugin& p, const float* state, int64_t now, int64_t until) {
  const MccSpace& s = p.mcc;
  // The element's offset gives its channel and index: with kSmoothedMccs states per row, offset 2
  // * kSmoothedMccs + 7 is channel 2, index 7. A pointer outside the table gives false.
  const ptrdiff_t at = state - &s.renderSmoothingState[0][0];
  if (at < 0 || at >= ptrdiff_t{kMidiChannels} * kSmoothedMccs) return false;
  const int ch = static_cast<int>(at / kSmoothedMccs);
  const int index = static_cast<int>(at % kSmoothedMccs);
  const bool divided =
      index <= 134 || (index >= kMccPolyAftertouch && index < kMccPolyAftertouch + kMidiKeys);
  // The numbers without a change time hold their value between two writes
  // of the audio thread: the value now stands for the whole span.
  const bool timed =
      index < kSampleAccurateMccs || (index >= kMccPolyAftertouch && index < kMccPolyAftertouch + kMidiKeys);
  RawSteps raw = smoothingRawSteps(s, index, ch, timed ? 0.0f : getMccRaw(p, index, now, ch));
  if (divided) {
    raw.before /= 127.0f;
    raw.after /= 127.0f;
    raw.divided = true;
  }
  return smoothingRestsAfter(s.smoothing, s.smoothing.render, *state, ch, index, now, until, raw,
                             p.rates.smoothingDecay);
}

bool operandSmoothingRests(Plugin& p, int m, int64_t now, int64_t until, int channel) {
  if (m < 0 || m >= kSmoothedMccs || isKeyState(m) || isUnsmoothedController(m) ||
      (isVar(m) && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger))
    return true;
  const MccSpace& s = p.mcc;
  const int ch = validChannel(channel);
  const int index = controllerSmoothingIndex(p, m);
  const RawSteps raw = smoothingRawSteps(s, index, ch, getMccRaw(p, m, now, channel));
  return smoothingRestsAfter(s.smoothing, s.smoothing.operand, s.smoothingState[ch][index], ch, index, now,
                             until, raw, p.rates.smoothingDecay);
}

}  // namespace velostrin

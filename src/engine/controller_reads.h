// The render's two ways of reading a controller: as an operand of an
// operation (raw values through the channel's smoothing state), and the
// scaled read of the tuning blend, MCC2, MCC3 and the layer modulators
// (controllers divided by 127, the render's own smoothing state).
#pragma once

#include <cstdint>

#include "core/mcc_space.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "core/smoothing_track.h"
#include "core/vst_var.h"

namespace velostrin {

// MCC m (0..1007) as an operand at `now` on `channel`: raw values; the
// controllers 1..31, 33..127, 133, 135, poly aftertouch, the numbers without
// a meaning and VARs of logarithmic or linear scale pass through the one-pole
// smoothing of the channel's state for m, which every reader advances (a
// voice starting where nothing else reads the channel starts it again at the
// value: core/smoothing_track.h).
float readOperandController(Plugin& p, int mcc, int64_t now, int channel);

// The index of MCC m's smoothing states (0..999) in a channel's row, for the
// operand reads and the scaled reads alike: MCC 132 is the current key's poly
// aftertouch.
inline int controllerSmoothingIndex(const Plugin& p, int m) {
  return m == kMccPolyAftertouchOfKey ? kMccPolyAftertouch + (p.render.currentKey & 127) : m;
}

// The latest change in (from, to] of the stored value that the scaled read
// of MCC m on `channel` takes, or kNoChangeAfter: none there, or a value
// without change times (VARs, key states, keyswitch groups, the numbers read
// as constants), which changes only when the audio thread writes it (the
// host's and the editor's writes wait for its block start or hold the render
// off), never between two reads with no write in between. The noise (MCC
// 157) draws a new value at every read, and the render rewrites its built-in
// values at every sample: whether those move is the caller's to know.
int64_t scaledReadLatestChange(const Plugin& p, int m, int channel, int64_t from, int64_t to);

// For the stretch paths: whether `state`, an element of the render's
// smoothing table that its reader read at `now`, gives that reader the same
// value at every sample of (now, until] (core/smoothing_track.h,
// smoothingRestsAfter), the controller's value holding there.
bool renderSmoothingRests(Plugin& p, const float* state, int64_t now, int64_t until);

// The same for an operand's read of MCC m on `channel` at `now`
// (readOperandController): true for the numbers read without smoothing
// (whether their raw value holds is the caller's to know).
bool operandSmoothingRests(Plugin& p, int m, int64_t now, int64_t until, int channel);

// scaledControllerRead for every MCC; the inline form below takes the common
// numbers itself and hands the others (keyswitch groups, MCC 132, the noise,
// poly aftertouch, unused numbers, VARs of logarithmic or linear scale) here.
float scaledControllerReadOutOfLine(Plugin& p, int mcc, int64_t now, int channel, bool reset);

// The scaled controller read of MCC m: below 0 gives 1, at or above 1008 gives
// 0; controllers and poly aftertouch divided by 127; smoothed through the
// render's second smoothing state where the controller read smooths. With
// reset the value itself, unsmoothed (a value taken once, at a voice's start).
//
// Inline for what the modulators and MCC2 read at every sample: the MIDI
// controllers, pitch bend, the channel-0 note values, the built-in values and
// VARs of integer scale.
inline float scaledControllerRead(Plugin& p, int m, int64_t now, int channel, bool reset) {
  MccSpace& s = p.mcc;
  const int ch = static_cast<unsigned>(channel) < kMidiChannels ? channel : 0;
  if (static_cast<unsigned>(m) <= 135u && m != kMccPolyAftertouchOfKey) {
    // MCC 128..131 live on channel 0; a value changed at a later time of the
    // block reads as its previous one.
    const int from = m >= 128 && m <= 131 ? 0 : ch;
    RawSteps raw = timedRawSteps(s, from, m);
    if (m != 135) {  // pitch bend: smoothed, not divided
      raw.before /= 127.0f;
      raw.after /= 127.0f;
      raw.divided = true;
      // Bank bytes, the note values and MCC 134: as they are.
      if (m == 0 || m == 32 || (m >= 128 && m <= 131) || m == 134) return raw.at(now);
    }
    if (reset) return raw.at(now);
    return smoothedValueAt(s.smoothing, s.smoothing.render, s.renderSmoothingState[ch][m], ch, m, now,
                           p.samplepos.load(std::memory_order_relaxed), raw, p.rates.smoothingDecay);
  }
  if (m >= 136 && m <= 199 && m != kMccNoise) return timedValueAt(s, m <= 154 ? 0 : ch, m, now);
  if (m >= kMccVstVar && m < kMccVstVar + kVstVarCount && p.vstVars.scale[m - kMccVstVar] >= kScaleInteger)
    return loadVarValue(p.vstVars, m - kMccVstVar);
  return scaledControllerReadOutOfLine(p, m, now, channel, reset);
}

}  // namespace velostrin

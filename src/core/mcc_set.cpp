/*
 * Carries one controller write through mccSet. First, mccWriteDecision works out from the MCC's
 * I/O enable bits, the reason and the sequencer status whether the value is stored and whether it
 * is sent as MIDI. A stored value is clamped and kept by the kind of MCC (storeByKind), and then
 * its consequences run in a fixed order: link, program display, temperament coupling, sequencer
 * status, smoothing rate, OFF triggers, pedals, tape recording and log. Writes caused along the
 * way call mccSet again with reason2, which climbs from kReasonCaused by one per level. MIDI
 * output, when it is decided, goes out last as one batch at the write's time.
 */
#include "core/mcc_set.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "core/float_conv.h"
#include "core/host_events.h"
#include "core/plugin.h"
#include "core/random.h"
#include "core/sample_time.h"
#include "editor/plugin_editor.h"
#include "midi/note_off.h"
#include "midi/note_on.h"
#include "midi/pedal_timeline.h"
#include "sequencer/sequencer.h"

namespace velostrin {

namespace {

// The VAR block is half-open: kMccVstVar up to kMccVstVar + kVstVarCount - 1.
bool isVarMcc(int mcc) { return mcc >= kMccVstVar && mcc < kMccVstVar + kVstVarCount; }
bool isKeyStateMcc(int mcc) { return mcc >= kMccKeyState && mcc < kMccKeyState + kMidiKeys; }
// mccSet rewrites the channel of these numbers to 0 before storing, so all channels share one
// entry.
bool isGlobalMcc(int mcc) { return mcc == kMccTemperament || mcc > 327; }
// Bipolar MCCs are not on the 0..127 scale, so linkedValue converts a value only when exactly one
// side of a link is bipolar.
bool isBipolar(int mcc) { return mcc == kMccPitchBend || isVarMcc(mcc); }
// MCCs the readers return unscaled among those a link can name.
bool isRawMcc(int mcc) {
  return mcc == kMccBankMsb || mcc == kMccBankLsb || mcc == kMccProgram || mcc == kMccBank ||
         (mcc >= 160 && mcc <= 199);
}

// mccSet returns for these numbers right after its log line, before any store or output.
bool isIgnoredMcc(int mcc) {
  return mcc == 6 || mcc == 38 || (mcc >= 96 && mcc <= 108) || (mcc >= 120 && mcc <= 132) ||
         (mcc >= 136 && mcc <= 143) || (mcc >= 145 && mcc <= 154) || (mcc >= 156 && mcc <= 159) ||
         (mcc >= 728 && mcc <= 999);
}

// A NaN fails both comparisons and comes back unchanged, which is why callers that need an integer
// test isnan first.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stores a new value of MCC 0..199 in the order the readers rely on:
// previous value, change time, current value. The current value is stored
// atomically: the host's thread reads the program and bank while the audio
// thread sets them (getChunk).
void storeValue(MccSpace& s, int channel, int mcc, float v, int64_t time) {
  // The entry key combines channel and mcc, and the old current value is still in place when the
  // change is noted.
  noteControllerWrite(s.changes, timedEntry(channel, mcc), s.previousValue[channel][mcc],
                      s.changeTime[channel][mcc], s.currentValue[channel][mcc], time);
  std::atomic_ref<float>(s.currentValue[channel][mcc]).store(v, std::memory_order_relaxed);
}

// No selection is posted for keyswitch or editor writes, or while no editor window is open.
void postCombo(Plugin& p, int combo, int item, int reason) {
  if (reason == kReasonKeyswitchOrEditor || !editorWindowOpen(p)) return;
  postComboSelection(*p.editor(), combo, item);
}

// Whether the pedal bound to mcc is down on this channel.
bool pedalDown(Plugin& p, int mcc, int channel) {
  // Above 199 only VAR and key-state numbers can act as pedals: a VAR is down at 0.5 or more, a
  // key state when its count is positive, and any other number reads as up.
  if (mcc > 199) {
    if (isVarMcc(mcc)) return loadVarValue(p.vstVars, mcc - kMccVstVar) >= 0.5f;
    if (isKeyStateMcc(mcc)) return p.mcc.keyStates[mcc - kMccKeyState] > 0;
    return false;
  }
  if (mcc < 0) return false;
  // These numbers are kept on channel 0 only, the same set that isChannelZeroMcc reads from
  // channel 0 in mcc_space.
  if ((mcc >= 128 && mcc <= 131) || (mcc >= 136 && mcc <= 154)) channel = 0;
  if (mcc == kMccNoise) {
    const int r1 = nextRandom();
    const int r2 = nextRandom();
    // Two 15-bit draws make a 30-bit integer, and dividing by 2^30 gives [0, 1), which is then
    // scaled to [0, 128). For example, r1 = 0 and r2 = 16384 give 0.5, so 64.0, which is not above
    // 64, so the pedal is up.
    const float v = static_cast<float>((r1 + r2 * 32768) * (1.0 / 1073741824.0)) * 128.0f;
    p.mcc.currentValue[channel][kMccNoise] = v;
    p.mcc.previousValue[channel][kMccNoise] = v;
  }
  // Down means strictly above 64, so a stored 64 counts as up.
  return p.mcc.currentValue[channel][mcc] > 64.0f;
}

// The order matches the binding array in updatePedals and storeKeyswitchGroup, which cast the
// array index to this type.
enum PedalKind { kFullSostenuto, kRangedSostenuto, kFullHold, kRangedHold };

// A SOSTENUTO going down latches the voices of this channel that sound at
// `time`; going up it frees them. A HOLD only keeps its state (the render
// consults it). Each write is kept with its time for the render, which holds
// a voice from the write's sample on.
void applyPedal(Plugin& p, PedalKind kind, int channel, bool down, int64_t time) {
  // The move is recorded before any state test, so it is kept even when the state does not change.
  recordPedalMove(p, kind, channel, down, time);
  PedalState& ps = p.pedals;
  const int32_t state = down ? 1 : 0;
  if (kind == kFullHold) {
    ps.holdFullState[channel] = state;
    return;
  }
  if (kind == kRangedHold) {
    ps.holdRangedState[channel] = state;
    return;
  }
  const bool ranged = kind == kRangedSostenuto;
  int32_t& current = ranged ? ps.sostenutoRangedState[channel] : ps.sostenutoFullState[channel];
  const int latch = ranged ? kRangedSostenutoLatch : kFullSostenutoLatch;
  if (down) {
    // Only an up-to-down transition latches; a repeated down leaves the existing latches alone.
    if (current == 0) {
      for (int i = 0; i < kVoiceCount; ++i) {
        Voice& v = p.voices.voices[i];
        // A voice is skipped unless its frequencyAndState is positive, it is on this channel, and
        // it was triggered strictly before time; a voice triggered exactly at time is not latched.
        if (!(v.frequencyAndState > 0.0f) || v.channel != channel || v.triggerTime >= time) continue;
        if (v.releaseTime != kNoTime && v.releaseTime <= time) continue;
        if (ranged && (v.key < ps.sostenutoKeyLow || v.key > ps.sostenutoKeyHigh)) continue;
        v.pedalLatch[latch] = 1;
      }
    }
  } else {
    // Going up clears this latch on every voice of the channel, whatever its key or release state.
    for (int i = 0; i < kVoiceCount; ++i)
      if (p.voices.voices[i].channel == channel) p.voices.voices[i].pedalLatch[latch] = 0;
  }
  // The new state is stored after latching, so the transition test above saw the old state.
  current = state;
}

void logPedalChanges(Plugin& p, int mcc, int channel) {
  const PedalState& ps = p.pedals;
  if (ps.sostenutoFullMcc == mcc)
    logFormat(p.log, "Full SOSTENUTO set to %d WITH MIDI CC CHANGE\r\n", ps.sostenutoFullState[channel]);
  if (ps.sostenutoRangedMcc == mcc)
    logFormat(p.log, "Ranged SOSTENUTO set to %d WITH MIDI CC CHANGE\r\n", ps.sostenutoRangedState[channel]);
  if (ps.holdFullMcc == mcc)
    logFormat(p.log, "Full HOLD on channel %d set to %d WITH MIDI CC CHANGE\r\n", channel,
              ps.holdFullState[channel]);
  if (ps.holdRangedMcc == mcc)
    logFormat(p.log, "Ranged HOLD on channel %d set to %d WITH MIDI CC CHANGE\r\n", channel,
              ps.holdRangedState[channel]);
}

// Re-evaluates every pedal bound to mcc on this channel.
void updatePedals(Plugin& p, int mcc, int channel, int64_t time) {
  const PedalState& ps = p.pedals;
  // Index k is the PedalKind. One MCC may drive several pedals, and each one is applied.
  const int32_t bindings[4] = {ps.sostenutoFullMcc, ps.sostenutoRangedMcc, ps.holdFullMcc, ps.holdRangedMcc};
  bool matched = false;
  for (int k = 0; k < 4; ++k) {
    if (bindings[k] != mcc) continue;
    matched = true;
    p.ui.statusDisplayChanged = 1;
    // pedalDown is called once per binding, so a noise binding draws a fresh value for each pedal.
    applyPedal(p, static_cast<PedalKind>(k), channel, pedalDown(p, mcc, channel), time);
  }
  // The log lines run once, after every matching pedal has been applied.
  if (matched && logLevel(p.log) >= 3) logPedalChanges(p, mcc, channel);
}

// Stores a keyswitch group's new value. Returns false when the write stops
// here (the selection did not change).
bool storeKeyswitchGroup(Plugin& p, int group, float value, int reason, float* f) {
  MccSpace& s = p.mcc;
  const int mode = s.keyswitchMode[group];
  const int first = clampInt(s.keyswitchFirstKey[group], 0, 127);
  const int last = clampInt(s.keyswitchLastKey[group], 0, 127);
  int v = truncToInt(value);
  int oldSelection;
  int newSelection;
  if (mode == 0) {
    v = clampInt(v, 0, 127);
    // The old selection is read before the keys are cleared.
    oldSelection = keyswitchSelection(s, group);
    for (int k = first; k <= last; ++k) s.keyStates[k] = 0;
    s.keyStates[v] = 1;
    newSelection = v - first;
  } else {
    const int base = s.keyswitchBase[group];
    const int maximum = s.keyswitchMaximum[group];
    v = v < base ? base : (v > maximum ? maximum : v);
    oldSelection = s.keyStates[first] - base;
    s.keyStates[first] = v;
    if (mode == 2) s.keyStates[last] = v;
    newSelection = v - base;
  }
  // Reasons from kReasonKeyswitchOrEditor up continue even when the selection is unchanged.
  if (newSelection == oldSelection && reason < kReasonKeyswitchOrEditor) return false;
  postCombo(p, kKeyswitchCombo + group, newSelection, reason);
  *f = static_cast<float>(v);

  // Releases the layers whose OFF triggers watch these keys.
  if (mode == 0) {
    // In mode 0, only the newly set key's OFF triggers are checked, with value 1.
    noteOff(p, -1, -1, p.samplepos, -1, 0.0f, kMccKeyState + v, 1.0f, 0, -1);
  } else {
    noteOff(p, -1, -1, p.samplepos, -1, 0.0f, kMccKeyState + first, static_cast<float>(s.keyStates[first]), 0,
            -1);
    if (mode == 2)
      noteOff(p, -1, -1, p.samplepos, -1, 0.0f, kMccKeyState + last, static_cast<float>(s.keyStates[last]), 0,
              -1);
  }
  // Pedals bound to key states; a group write is global.
  const PedalState& ps = p.pedals;
  // These pedals are re-evaluated on channel 0 at p.samplepos, not at the caller's time, because
  // the function has no time parameter.
  const int32_t bindings[4] = {ps.sostenutoFullMcc, ps.sostenutoRangedMcc, ps.holdFullMcc, ps.holdRangedMcc};
  for (int k = 0; k < 4; ++k) {
    if (!isKeyStateMcc(bindings[k])) continue;
    p.ui.statusDisplayChanged = 1;
    applyPedal(p, static_cast<PedalKind>(k), 0, s.keyStates[bindings[k] - kMccKeyState] > 0, p.samplepos);
  }
  return true;
}

// Stores VST VAR i. Returns false when its real value did not change.
bool storeVar(Plugin& p, int i, float value, int reason, float* f) {
  VstVarTable& t = p.vstVars;
  // The value is read before limiting, so a write clamped back to the same value returns false.
  const float before = loadVarValue(t, i);
  const float v = limitVstVarValue(t, i, value);
  storeVarValue(t, i, v, vstVarNormalised(t, i, v));
  // The log runs even when the value ends up unchanged.
  if (logLevel(p.log) >= 3) logFormat(p.log, "VST VAR %d set to %f\r\n", i, static_cast<double>(v));
  if (v == before) return false;
  // A write from the host's own parameter is not flagged as pending automation; every other
  // changed write is.
  if (reason != kReasonHostParameter) {
    p.flags.automationPending[i] = 1;
    p.flags.automationAny = 1;
    p.ui.idleState = 1;
  }
  p.ui.parameterDisplaysChanged = 1;
  *f = v;
  return true;
}

// Step 6: stores the value by the kind of MCC. Returns false when the write
// stops here.
bool storeByKind(Plugin& p, int mcc, int channel, float value, int64_t time, int reason, int reason2,
                 float* f) {
  MccSpace& s = p.mcc;
  if (mcc == kMccPitchBend) {
    // The upper bound gives 0.9999 * 8192 + 8192 ≈ 16383.2 in sendMidiOutput, which clamps and
    // truncates that to 16383.
    const float v = clampf(value, -1.0f, 0.9999f);
    if (v == s.currentValue[channel][mcc]) return false;
    storeValue(s, channel, mcc, v, time);
    *f = v;
    return true;
  }
  if (mcc == kMccTemperament) {
    int n = truncToInt(value);
    // The index is clamped to 0..count-1. For example, with 5 temperaments, 7.8 truncates to 7 and
    // is stored as 4.
    n = n >= 0 ? (n < p.temperaments.count - 1 ? n : p.temperaments.count - 1) : 0;
    if (n < 0) n = 0;
    const float v = static_cast<float>(n);
    if (v == s.currentValue[channel][mcc]) return false;
    storeValue(s, channel, mcc, v, time);
    *f = v;
    // kReasonTemperamentKey posts the combo even when the index is already current.
    if (n != p.temperaments.current || reason == kReasonTemperamentKey) {
      p.temperaments.current = n;
      postCombo(p, kTemperamentCombo, n, reason);
    }
    return true;
  }
  if (mcc == kMccBank) {
    // A NaN bank is bank 0: the value is cut into MSB and LSB as an integer.
    const float v = std::isnan(value) ? 0.0f : std::floor(clampf(value, 0.0f, 16383.1f) + 0.5f);
    // The status display is flagged even when the bank turns out unchanged.
    p.ui.statusDisplayChanged = 1;
    if (v == s.currentValue[channel][mcc]) return false;
    storeValue(s, channel, mcc, v, time);
    *f = v;
    const int n = truncToInt(v);
    // The two halves go in as caused writes, and each one passes through the bank-part branch
    // below, which recomputes MCC 155 from the pair.
    mccSet(p, kMccBankMsb, channel, static_cast<float>(n / 128), time, reason2, -1);
    mccSet(p, kMccBankLsb, channel, static_cast<float>(n % 128), time, reason2, -1);
    return true;
  }
  if (mcc < 160) {
    float v = clampf(value, 0.0f, 127.1f);
    // The unchanged test uses the clamped value before a program number is rounded.
    if (v == s.currentValue[channel][mcc]) return false;
    if (mcc == kMccProgram) {
      p.ui.statusDisplayChanged = 1;
      // A program number is rounded to the nearest integer, so 12.6 stores 13.
      v = std::floor(v + 0.5f);
    }
    const bool bankPart = mcc == kMccBankMsb || mcc == kMccBankLsb;
    if (bankPart) {
      // MCC 155 restarts from the old pair, so that a reader before this
      // change sees the bank as it was.
      const float old = s.currentValue[channel][kMccBankMsb] * 128.0f + s.currentValue[channel][kMccBankLsb];
      s.previousValue[channel][kMccBank] = old;
      std::atomic_ref<float>(s.currentValue[channel][kMccBank]).store(old, std::memory_order_relaxed);
      s.changeTime[channel][kMccBank] = time;
    }
    storeValue(s, channel, mcc, v, time);
    *f = v;
    if (bankPart) {
      p.ui.statusDisplayChanged = 1;
      // The bank is recombined from the pair as stored now, so MSB 2 and LSB 45 send 301.
      mccSet(p, kMccBank, channel,
             s.currentValue[channel][kMccBankMsb] * 128.0f + s.currentValue[channel][kMccBankLsb], time,
             reason2, -1);
    }
    return true;
  }
  // The remaining sample-accurate MCCs are stored unclamped.
  if (mcc < kSampleAccurateMccs) {
    if (value == s.currentValue[channel][mcc]) return false;
    storeValue(s, channel, mcc, value, time);
    *f = value;
    return true;
  }
  // Poly aftertouch has its own table, with its own previous value and change time per key.
  if (mcc < kMccPolyAftertouch + kMidiKeys) {
    const int key = mcc - kMccPolyAftertouch;
    const float v = clampf(value, 0.0f, 127.1f);
    if (v == s.polyAftertouch[channel][key]) return false;
    noteControllerWrite(s.changes, timedEntry(channel, mcc), s.polyAftertouchPrevious[channel][key],
                        s.polyAftertouchChangeTime[channel][key], s.polyAftertouch[channel][key], time);
    s.polyAftertouch[channel][key] = v;
    *f = v;
    return true;
  }
  if (isVarMcc(mcc)) return storeVar(p, mcc - kMccVstVar, value, reason, f);
  if (mcc >= kMccKeyswitchGroup && mcc < kMccKeyswitchGroup + kKeyswitchGroups)
    return storeKeyswitchGroup(p, mcc - kMccKeyswitchGroup, value, reason, f);
  *f = value;  // nothing is stored for the other numbers
  return true;
}

// The value a resend passes along: what the MCC holds now.
float currentValueOf(Plugin& p, int mcc, int channel, float value) {
  const MccSpace& s = p.mcc;
  if (mcc < kSampleAccurateMccs) return s.currentValue[channel][mcc];
  if (mcc < kMccPolyAftertouch + kMidiKeys) return s.polyAftertouch[channel][mcc - kMccPolyAftertouch];
  if (isVarMcc(mcc)) return loadVarValue(p.vstVars, mcc - kMccVstVar);
  if (mcc >= kMccKeyswitchGroup && mcc < kMccKeyswitchGroup + kKeyswitchGroups)
    return static_cast<float>(keyswitchSelection(s, mcc - kMccKeyswitchGroup));
  return value;
}

// The value a link sends from `source` to `target`.
float linkedValue(const Plugin& p, int source, int target, float f) {
  const bool sourceBipolar = isBipolar(source);
  const bool targetBipolar = isBipolar(target);
  if (sourceBipolar == targetBipolar) return f;
  const VstVarTable& t = p.vstVars;
  if (targetBipolar) {
    // The factor is about 2/127, so 0 maps to -1 and 127 to just under 1. storeByKind then clamps
    // the result to 0.9999.
    if (target == kMccPitchBend) return f * 0.015748031f - 1.0f;
    // A raw source passes its number unconverted to a VAR target.
    if (isRawMcc(source)) return f;
    const int i = target - kMccVstVar;
    const float x = f / 127.0f;
    // A logarithmic VAR interpolates in log space. For example, min 1, max 100 and f 63.5 give x
    // 0.5 and exp(ln 100 * 0.5) = 10.
    if (t.scale[i] == kScaleLogarithmic) {
      const float lnMin = std::log(t.minimum[i]);
      return std::exp((std::log(t.maximum[i]) - lnMin) * x + lnMin);
    }
    return t.minimum[i] + (t.maximum[i] - t.minimum[i]) * x;
  }
  // -1 maps to 0 and 0 maps to 64.
  if (source == kMccPitchBend) return f * 64.0f + 64.0f;
  if (isRawMcc(target)) return f;
  // A VAR source sends its normalised value scaled to 0..127.
  return loadVarNormalised(t, source - kMccVstVar) * 127.0f;
}

// The value is logged before clamping, so the log shows what was asked rather than the data byte.
void sendMidiOutput(Plugin& p, int mcc, int channel, float f, int64_t time, int reason, int reason2) {
  if (std::isnan(f)) f = 0.0f;  // NaN sends 0: no data byte outside 0..127
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "MIDI message OUT: MCC #%d, val: %.6f, ch %d, t %I64d, reason %d, reason2 %d\r\n", mcc,
              static_cast<double>(f), channel, static_cast<long long>(time), reason, reason2);
  const int v = truncToInt(clampf(f, 0.0f, 127.1f));
  // The messages of one write go out together, at the write's time.
  HostMidiMessage messages[7];
  int count = 0;
  auto send = [&](int status, int d1, int d2) {
    if (logLevel(p.log) >= 3)
      logFormat(p.log, "MIDI message OUT: status %d data: %d %d %d, ch %d, timecode: %I64d\r\n", status, d1,
                d2, 0, channel, static_cast<long long>(time));
    // Adding the channel puts it in the status byte's low nibble, so 0xB0 on channel 3 is 0xB3.
    messages[count++] = {static_cast<uint8_t>(status + channel), static_cast<uint8_t>(d1),
                         static_cast<uint8_t>(d2)};
  };
  if (mcc < 128) {
    send(0xB0, mcc, v);
  } else if (mcc == kMccChannelPressure) {
    send(0xD0, v, 0);
  } else if (mcc == kMccProgram) {
    send(0xC0, v, 0);
  } else if (mcc == kMccPitchBend) {
    const int w = truncToInt(clampf(f * 8192.0f + 8192.0f, 0.0f, 16383.1f));
    // The 14-bit bend is sent LSB first. f = 0 gives w = 8192, which is sent as 0 and 64.
    send(0xE0, w & 127, w >> 7);
  } else if (mcc >= kMccPolyAftertouch && mcc < kMccPolyAftertouch + kMidiKeys) {
    send(0xA0, mcc - kMccPolyAftertouch, v);
  } else {
    uint8_t data[7];
    encodeCustomCcMessage(mcc, f, data);
    // The seven data bytes travel as controllers 102 to 108, in order.
    for (int k = 0; k < 7; ++k) send(0xB0, 102 + k, data[k]);
  }
  sendHostMidi(p, messages, count, time);
}

}  // namespace

void resetPedalState(PedalState& s) {
  // memset leaves every per-channel state up; the bindings are then set to -1, meaning unbound.
  std::memset(&s, 0, sizeof s);
  s.sostenutoFullMcc = s.sostenutoRangedMcc = s.holdFullMcc = s.holdRangedMcc = -1;
  s.sostenutoKeyLow = s.holdKeyLow = 0;
  s.sostenutoKeyHigh = s.holdKeyHigh = 127;
}

MccWriteDecision mccWriteDecision(uint8_t ioEnable, int reason, int sequencerStatus) {
  // Input is applied when the input bit is set, or when the reason is at least
  // kReasonHostParameter, a resend or a temperament key, but never for kReasonOutputOnly.
  const bool applied = ((ioEnable & kMccInputEnable) || reason >= kReasonHostParameter ||
                        reason == kReasonResend || reason == kReasonTemperamentKey) &&
                       reason != kReasonOutputOnly;
  // kSequencerSeqOnly blocks all output. Otherwise, applied writes go out when the output bit is
  // set, except operation results and resends, while tape and output-only writes always go out.
  // For example, MIDI input with both bits set is applied and sent back out.
  const bool sent =
      sequencerStatus != kSequencerSeqOnly &&
      ((applied && (ioEnable & kMccOutputEnable) && reason != kReasonOperation && reason != kReasonResend) ||
       reason == kReasonTape || reason == kReasonOutputOnly);
  return {applied, sent};
}

void encodeCustomCcMessage(int mcc, float value, uint8_t data[7]) {
  uint32_t bits;
  // memcpy reads the float's bit pattern without converting its value.
  std::memcpy(&bits, &value, sizeof bits);
  // For example, MCC 300 gives 44 and 2, because 300 = 2 * 128 + 44.
  data[0] = static_cast<uint8_t>(mcc & 127);
  data[1] = static_cast<uint8_t>((mcc >> 7) & 127);
  data[2] = static_cast<uint8_t>(bits & 127);
  data[3] = static_cast<uint8_t>((bits >> 7) & 127);
  data[4] = static_cast<uint8_t>((bits >> 14) & 127);
  data[5] = static_cast<uint8_t>((bits >> 21) & 127);
  data[6] = static_cast<uint8_t>((bits >> 28) & 15);
}

void mccSet(Plugin& p, int mcc, int channel, float value, int64_t time, int reason, int ss) {
  // The unsigned casts also reject negative numbers.
  if (static_cast<unsigned>(mcc) >= kMccCount || static_cast<unsigned>(channel) >= kMidiChannels) return;
  // A first-level write causes writes at kReasonCaused; each deeper level adds one, and a level
  // that reaches kReasonIgnored returns below, which ends the chain.
  const int reason2 = reason >= kReasonCaused ? reason + 1 : kReasonCaused;
  // A negative ss takes the tape's current status.
  if (ss < 0) ss = p.tape.status;
  const uint8_t ioEnable = p.mcc.mccIoEnable[channel][mcc];
  const MccWriteDecision decision = mccWriteDecision(ioEnable, reason, ss);
  if (logLevel(p.log) >= 3)
    logFormat(
        p.log,
        "MCCSET: MCC #%d, ch %d, val: %.6f, t %I64d, reason %d, reason2 %d, MCCIOEN %d, flin %d, flout %d, "
        "ss %d, status %d\r\n",
        mcc, channel, static_cast<double>(value), static_cast<long long>(time), reason, reason2, ioEnable,
        decision.applied ? 1 : 0, decision.sent ? 1 : 0, ss, p.tape.status.load());
  // The log above runs even for writes that this test drops. kReasonResend is the lowest reason
  // accepted.
  if (reason >= kReasonIgnored || reason < kReasonResend || isIgnoredMcc(mcc)) return;
  if (isGlobalMcc(mcc)) channel = 0;

  float f = value;
  if (decision.applied) {
    // A resend stores nothing and passes along the value the MCC holds now.
    if (reason == kReasonResend) {
      f = currentValueOf(p, mcc, channel, value);
    } else if (!storeByKind(p, mcc, channel, value, time, reason, reason2, &f)) {
      return;
    }

    // Link (LINKCC); caused writes do not follow links, so links are one level deep.
    const int link = mcc < kLinkedMccs && reason <= kReasonLoad ? p.mcc.links[channel][mcc] : kNoLink;
    if (link != kNoLink) {
      const int target = linkTarget(link);
      mccSet(p, target, linkChannel(link), linkedValue(p, mcc, target, f), time, reason2, -1);
      // A resend ends once its link target is written, skipping everything below, including
      // output.
      if (reason == kReasonResend) return;
    }

    // A program or bank change refreshes the display of the VAR that shows
    // this channel's program.
    if (mcc == kMccBankMsb || mcc == kMccBankLsb || mcc == kMccProgram || mcc == kMccBank) {
      // A VAR linked from this channel's program MCC has its remembered editor display set to -1,
      // and the parameter displays are flagged.
      const int programLink = p.mcc.links[channel][kMccProgram];
      if (isVarMcc(programLink)) {
        p.ui.statusDisplayChanged = 1;
        if (PluginEditor* e = p.editor()) e->rememberedDisplay[programLink - kMccVstVar] = -1.0f;
        p.ui.parameterDisplaysChanged = 1;
        p.flags.automationAny = 1;
      }
    }

    // The temperament and the MCC it is linked with (TEMPERAMENTCC) follow each other.
    const int tlink = p.temperaments.link;
    if (tlink >= 0) {
      const int linkedMcc = linkTarget(tlink);
      const int linkedChannel = linkChannel(tlink);
      if (mcc == kMccTemperament) mccSet(p, linkedMcc, linkedChannel, f, time, reason2, -1);
      // A global linked MCC matches on any channel, since its channel was already rewritten to 0.
      // The mutual writes stop because an unchanged value returns false from storeByKind.
      if (mcc == linkedMcc && (channel == linkedChannel || mcc > 327))
        mccSet(p, kMccTemperament, 0, f, time, reason2, -1);
    }

    if (mcc == p.engine.sequencerVar && isVarMcc(mcc)) sequencerStatusChanged(p);

    // A negative smoothing frequency names an MCC, number -frequency, whose value is the
    // frequency, so a write to that MCC recomputes the coefficients.
    if (p.rates.smoothingFrequency < 0.0f && mcc == truncToInt(-p.rates.smoothingFrequency)) {
      updateSampleRateCoefficients(p);
      if (logLevel(p.log) >= 2) {
        const float used = std::fmax(getMcc(p, mcc, p.samplepos, 0), 0.001f);
        logFormat(p.log, "MCC smoothing set to %.3f Hz (through VST VAR # %d); alphaMCC = %.10f\r\n",
                  static_cast<double>(used), mcc - kMccVstVar, static_cast<double>(p.rates.alphaMCC));
      }
    }

    // OFF triggers are checked only for numbers below 728.
    if (mcc < 728) noteOff(p, -1, -1, time, -1, 0.0f, mcc, f, channel, -1);

    // Pedals are re-evaluated after the store, so pedalDown reads the new value.
    updatePedals(p, mcc, channel, time);

    // Global MCCs are recorded on the tape's low recording channel instead of channel 0.
    recordMccOnTape(p, mcc, f, isGlobalMcc(mcc) ? p.tape.recordLowChannel : channel, time, false, ss);

    if (logLevel(p.log) >= 2)
      logFormat(p.log, "MIDI message IN: MCC #%d, val: %.6f, ch %d, t %I64d, reason %d, reason2 %d\r\n", mcc,
                static_cast<double>(f), channel, static_cast<long long>(time), reason, reason2);
  }

  if (decision.sent) sendMidiOutput(p, mcc, channel, f, time, reason, reason2);
}

}  // namespace velostrin

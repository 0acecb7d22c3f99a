// The controller store: every controller-like value of the instance (MIDI
// controllers, note and host values, poly aftertouch, key states, VST VARs,
// keyswitch groups) addressed by an MCC number and, for most numbers, a MIDI
// channel. Values change only through mccSet, which keeps the previous value
// and the sample time of each change, so readers working sample by sample see
// the old value before the change time and the new one from it on.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/controller_changes.h"

namespace velostrin {

class Plugin;

constexpr int kMidiChannels = 16;
constexpr int kMidiKeys = 128;
constexpr int kMccCount = 1500;           // MCC numbers 0..1499
constexpr int kSampleAccurateMccs = 200;  // MCC 0..199 keep previous value and change time
constexpr int kSmoothedMccs = 1000;       // smoothing states exist for MCC 0..999
constexpr int kLinkedMccs = 1008;         // MCC 0..1007 may carry a link
constexpr int kKeyswitchGroups = 8;
constexpr int kKeyswitchOptions = 32;   // options per keyswitch group
constexpr int kKeyswitchNameSize = 32;  // names of at most 31 characters

// MCC numbers with a meaning of their own.
constexpr int kMccBankMsb = 0;
constexpr int kMccBankLsb = 32;
constexpr int kMccKey = 128;
constexpr int kMccPolyAftertouchOfKey = 132;  // reads MCC 200 + the current key
constexpr int kMccChannelPressure = 133;
constexpr int kMccProgram = 134;
constexpr int kMccPitchBend = 135;
constexpr int kMccTemperament = 144;
constexpr int kMccBank = 155;
constexpr int kMccNoise = 157;
constexpr int kMccPolyAftertouch = 200;  // + key
constexpr int kMccKeyState = 400;        // + key
constexpr int kMccVstVar = 600;          // + VAR index

// The built-in values a voice publishes and the host-time values.
constexpr int kMccKeyf = 129;  // the key with its detune as a fraction
constexpr int kMccOnVelocity = 130;
constexpr int kMccOffVelocity = 131;
constexpr int kMccTempo = 136;
constexpr int kMccNumerator = 137;
constexpr int kMccDenominator = 138;
constexpr int kMccRandom = 139;  // the note's random value
constexpr int kMccGain = 140;
constexpr int kMccFreq = 141;
constexpr int kMccIn = 143;
constexpr int kMccSampleRate = 145;
constexpr int kMccTime = 146;
constexpr int kMccDefaultFc = 151;
constexpr int kMccDuration = 152;
constexpr int kMccGain0 = 153;
constexpr int kMccFreq0 = 154;
constexpr int kMccInz = 156;
constexpr int kMccNoteOnEnable = 1100;    // + key
constexpr int kMccNoteOffEnable = 1300;   // + key
constexpr int kMccKeyswitchGroup = 1000;  // + group

// A controller link (LINKCC): -1 none; otherwise bits 0..9 hold the target MCC
// and the bits above the target channel.
using MccLink = int16_t;
constexpr MccLink kNoLink = -1;
constexpr int linkTarget(int link) { return link & 1023; }
constexpr int linkChannel(int link) { return link >> 10; }
constexpr int makeLink(int mcc, int channel) { return channel * 1024 + mcc; }

// The change time of the values the render and the host's time answer publish
// (MCC 136..154 but the temperament): no write through mccSet moves it, so a
// reader at any position, the negative ones of a host's count-in included,
// reads what was published last.
constexpr int64_t kTimeBeforeAll = INT64_MIN;
constexpr bool isPublishedValueMcc(int mcc) { return mcc >= 136 && mcc <= 154 && mcc != kMccTemperament; }

// The voice starts kept per channel: a state steps through at most a block
// of samples between two reads of one block, and a block holds few starts
// at other samples on one channel; the oldest is dropped first.
constexpr int kSmoothingRestartsKept = 16;

// Where each state of one table stands, in samples from the timeline's
// epoch (kSmoothingUnplaced: long before any sample): its value (kept in the
// table) is s(time); anchorValue is s(anchorTime), anchorTime the sample
// before the block in which the state was first read. 32-bit times keep the
// tables small: the epoch follows the blocks, so every time that matters
// lies within kSmoothingReach of it.
constexpr int32_t kSmoothingUnplaced = INT32_MIN;
constexpr int64_t kSmoothingReach = int64_t{1} << 30;

struct SmoothingTrack {
  int32_t time[kMidiChannels][kSmoothedMccs];
  int32_t anchorTime[kMidiChannels][kSmoothedMccs];
  float anchorValue[kMidiChannels][kSmoothedMccs];
};

// The timeline of both smoothing tables: the epoch their times count from,
// the samples at which the states of a channel start again, and the tables'
// tracks (operand: smoothingState; render: renderSmoothingState).
struct SmoothingTimeline {
  int64_t epoch;
  int64_t restarts[kMidiChannels][kSmoothingRestartsKept];  // ascending, newest last
  int32_t restartCount[kMidiChannels];
  int64_t latestRestart[kMidiChannels];  // the newest restart, or long before any sample when none
  SmoothingTrack operand;
  SmoothingTrack render;
};

static_assert(kTimedChannels == kMidiChannels && kTimedMccs == kMccPolyAftertouch + kMidiKeys);

// MCCIOEN bits per channel and MCC.
constexpr uint8_t kMccInputEnable = 1;
constexpr uint8_t kMccOutputEnable = 2;

struct MccSpace {
  float currentValue[kMidiChannels][kSampleAccurateMccs];
  float previousValue[kMidiChannels][kSampleAccurateMccs];
  int64_t changeTime[kMidiChannels][kSampleAccurateMccs];
  // The changes before each timed value's newest one (also poly aftertouch's).
  ControllerChanges changes;
  // One-pole states of getMccSmoothed, and of the render's scaled reads.
  float smoothingState[kMidiChannels][kSmoothedMccs];
  float renderSmoothingState[kMidiChannels][kSmoothedMccs];
  // Where on the timeline each of the two tables' states stands.
  SmoothingTimeline smoothing;
  MccLink links[kMidiChannels][kLinkedMccs];
  int16_t midiSwapSource;  // MIDISWAP, -1 none
  int16_t midiSwapDestination;
  float polyAftertouch[kMidiChannels][kMidiKeys];  // MCC 200..327
  float polyAftertouchPrevious[kMidiChannels][kMidiKeys];
  int64_t polyAftertouchChangeTime[kMidiChannels][kMidiKeys];
  int32_t keyStates[kMidiKeys];  // MCC 400..527
  // Per channel and key the keyswitch group the key belongs to, -1 none.
  int32_t keyswitchKeyTable[kMidiChannels][kMidiKeys];
  // Keyswitch groups 0..7 (MCC 1000..1007).
  int32_t
      keyswitchMode[kKeyswitchGroups];  // 0 one key per option, 1 value in the first key, 2 also in the last
  int32_t keyswitchFirstKey[kKeyswitchGroups];
  int32_t keyswitchLastKey[kKeyswitchGroups];
  int32_t keyswitchBase[kKeyswitchGroups];
  int32_t keyswitchMaximum[kKeyswitchGroups];
  int32_t keyswitchGroupCount;
  // The groups' names and option names (KEYSWITCH), for the log and the editor.
  char keyswitchName[kKeyswitchGroups][kKeyswitchNameSize];
  char keyswitchOptionNames[kKeyswitchGroups][kKeyswitchOptions][kKeyswitchNameSize];
  uint8_t mccIoEnable[kMidiChannels][kMccCount];  // MCCIOEN
};

// The timed values as they stood at sample t: MCC 0..199 of a channel, and
// the poly aftertouch of a key. The store's tables hold the newest change;
// a read before it may lie before earlier changes kept in `changes`.
inline float timedValueAt(const MccSpace& s, int channel, int mcc, int64_t t) {
  if (t >= s.changeTime[channel][mcc]) return s.currentValue[channel][mcc];
  const int entry = timedEntry(channel, mcc);
  return keptChangeAfter(s.changes, entry, t) ? keptValueAt(s.changes, entry, t)
                                              : s.previousValue[channel][mcc];
}
inline float polyAftertouchAt(const MccSpace& s, int channel, int key, int64_t t) {
  if (t >= s.polyAftertouchChangeTime[channel][key]) return s.polyAftertouch[channel][key];
  const int entry = timedEntry(channel, kMccPolyAftertouch + key);
  return keptChangeAfter(s.changes, entry, t) ? keptValueAt(s.changes, entry, t)
                                              : s.polyAftertouchPrevious[channel][key];
}

// The raw values over time of timed value m (0..327) of a channel.
inline RawSteps timedRawSteps(const MccSpace& s, int channel, int m) {
  if (m < kSampleAccurateMccs)
    return {s.previousValue[channel][m], s.currentValue[channel][m], s.changeTime[channel][m], &s.changes,
            timedEntry(channel, m)};
  const int key = m - kMccPolyAftertouch;
  return {s.polyAftertouchPrevious[channel][key], s.polyAftertouch[channel][key],
          s.polyAftertouchChangeTime[channel][key], &s.changes, timedEntry(channel, m)};
}

// The latest change of timed value m (0..327) of a channel in (from, to],
// or kNoChangeAfter.
inline int64_t timedLatestChangeWithin(const MccSpace& s, int channel, int m, int64_t from, int64_t to) {
  const int64_t change = m < kSampleAccurateMccs
                             ? s.changeTime[channel][m]
                             : s.polyAftertouchChangeTime[channel][m - kMccPolyAftertouch];
  return latestChangeWithin(s.changes, timedEntry(channel, m), from, to, change);
}

// The latest change of a channel's poly aftertouch of `key` (0..127) in
// (from, to], or kNoChangeAfter.
inline int64_t polyAftertouchLatestChangeWithin(const MccSpace& s, int channel, int key, int64_t from, int64_t to) {
  return latestChangeWithin(s.changes, timedEntry(channel, kMccPolyAftertouch + key), from, to,
                            s.polyAftertouchChangeTime[channel][key]);
}

// Rate-dependent settings, recomputed by updateSampleRateCoefficients.
struct RateSettings {
  float smoothingFrequency;  // SMOOTH in Hz; -n takes the frequency from MCC n (a VST VAR)
  float smoothingDecay;      // exp(-2 pi max(f, 0.001) / sample rate)
  float alphaMCC;            // 1 - smoothingDecay: the raw value's weight in one step
  float maxDelayTime;        // MAXDLY in seconds
  float maxDelaySeconds;     // maxDelaySamples / sample rate
  int32_t delayRingSize;     // floats per stereo delay ring: 2 (h + 1)
  int32_t delayRingMask;     // 2 h + 1
  float maxDelaySamples;     // h
  float inverseSampleRate;
  float negTwoPiOverSampleRate;
  int64_t lastCappedRing;  // the uncapped ring size last reported as capped (log once per setting)
};

// Largest stereo delay ring allocated per operation, in floats (512 MB).
constexpr int64_t kMaxDelayRingFloats = int64_t{1} << 27;

// The current value of MCC 0..199 for a thread other than the audio thread
// (the host's saves and displays, the editor): the audio thread's controller
// write may be setting it (mcc_set.cpp: storeValue).
inline float loadCurrentValue(const MccSpace& s, int channel, int mcc) {
  return std::atomic_ref<float>(const_cast<float&>(s.currentValue[channel][mcc]))
      .load(std::memory_order_relaxed);
}

// ---- readers (audio thread; no locks) ----

// The value without scaling.
float getMccRaw(Plugin& p, int mcc, int64_t time, int channel);
// The value with controller values scaled to 0..1 (raw MCCs unscaled).
float getMcc(Plugin& p, int mcc, int64_t time, int channel);
// The value through the one-pole smoothing; advances the smoothing state.
float getMccSmoothed(Plugin& p, int mcc, int64_t time, int channel);
// The switch state.
bool isMccOn(Plugin& p, int mcc, int channel);
// A layer setting may hold 10000 + MCC instead of a number: such a value is
// replaced in place by getMcc of that MCC and returned; others are returned
// unchanged.
float resolveMccReference(Plugin& p, float* value, int64_t time, int channel);

// The selection index of keyswitch group k as the editor's combo box shows it.
int keyswitchSelection(const MccSpace& s, int group);

// Recomputes the rate settings from the sample rate, smoothingFrequency and
// maxDelayTime; returns maxDelaySeconds.
float updateSampleRateCoefficients(Plugin& p);

// The MCC space as every load leaves it before the directives run: values,
// change times, smoothing states and poly aftertouch 0; no links; MCCIOEN
// defaults; key states 0; no keyswitch keys or groups.
void resetMccSpace(MccSpace& s);

// Every stored value and smoothing state that is NaN or infinite becomes 0;
// the finite ones stay as they are. A suspend runs it: an operation that once
// wrote a NaN into a controller (or fed one into its smoothing) would
// otherwise keep it through the watchdog's suspend and resume and mute every
// later block.
void keepOnlyFiniteControllerValues(MccSpace& s);

// Everything a load resets that hangs off the controller store, before the
// directives run: the MCC space, the pedals, the VST VARs and their automation
// flags, SMOOTH 10 Hz and MAXDLY 40 s, the temperament links, the sequencer
// (status REWIND, an empty tape at the current position, no program, no
// sequencer VAR, no saved tape path), the PROGRAMNAME entries and the note-on
// counters.
void resetControlsForLoad(Plugin& p);

}  // namespace velostrin

#include "midi/host_time.h"

#include <cmath>

#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "core/smoothing_track.h"
#include "midi/midi_events.h"
#include "midi/note_queue.h"
#include "midi/voice_takeover.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

constexpr float kOneSixtieth = 0.016666668f;

bool usable(float x) { return std::isfinite(x) && x > 0.0f; }

// What the instance plays at until the host reports a tempo and a time
// signature (hosts that never set their validity flags, a stopped transport
// without a tempo): 120 BPM in 4/4, what hosts start a new project with.
constexpr float kDefaultTempo = 120.0f;
constexpr float kDefaultBeatsPerBar = 4.0f;

// The bar length from the tempo and numerator in force (the defaults where
// none is known) at the current sample rate.
void updateBarLength(Plugin& p) {
  float* channel0 = p.mcc.currentValue[0];
  if (!usable(channel0[kMccTempo])) channel0[kMccTempo] = kDefaultTempo;
  if (!usable(channel0[kMccNumerator])) {
    channel0[kMccNumerator] = kDefaultBeatsPerBar;
    channel0[kMccDenominator] = kDefaultBeatsPerBar;
  }
  const float sampleRate = p.getSampleRate();
  channel0[kMccSampleRate] = sampleRate;
  const float t = channel0[kMccTempo];
  const float num = channel0[kMccNumerator];
  const float samplesPerBar = num * 60.0f / t * sampleRate;
  if (usable(samplesPerBar)) {
    p.render.samplesPerBar = samplesPerBar;
    p.render.barsPerSecond = t * (kOneSixtieth / num);
  }
}

// Whether a VST VAR drives the sequencer status.
bool sequencerVarDrives(const Plugin& p) {
  const int var = p.engine.sequencerVar;
  return var >= kMccVstVar && var < kMccVstVar + kVstVarCount;
}

// A jump of the host's position while it plays (a loop's wrap, a locate):
// the tape restarts at the new position and keeps its status, so that a
// looped section plays what is due in it.
void restartSequencerAfterJump(Plugin& p) {
  if (!sequencerVarDrives(p)) return;
  sequencerReset(p);
  p.tape.lastDebugLogTime = 0;
}

// A start or stop of the host's transport restarts the tape at the current
// position and keeps its status, however it was set (the editor, the host's
// automation or generic editor, a restored project, a program): a host's
// loop stops the transport for a cycle at each wrap, and its exports stop,
// locate and start again, and each pass plays what the musician set. A stop
// also rests the tape until the transport rolls again (or the status
// changes): nothing plays while the host stands still, so every pass starts
// from the same silence.
void resetSequencerAfterTransportChange(Plugin& p, bool playing) {
  p.tape.stoppedByTransport = !playing;
  if (!sequencerVarDrives(p)) return;
  sequencerReset(p);
  if (logLevel(p.log) > 1)
    appendLog(p.log, p.engine.restoreVSTs ? "restoreVSTs reset to 0 in processReplace();\r\n"
                                          : "Sequencer status kept in processReplace();\r\n");
  p.engine.restoreVSTs = 0;
  p.tape.lastDebugLogTime = 0;
}

// A transport start begins a pass that must not depend on the passes before
// it (two exports of one session give the same samples). The POST section's
// next sample is a first one, as after a resume: its controller reads take
// the controllers' values instead of gliding on from where the last pass
// left their smoothing. The instance's random numbers start again from the
// instrument's seed (a new clock seed where the seed follows the clock), as
// the tape's reset does.
void startPassAfresh(Plugin& p) {
  p.voices.voices[kPostSectionIndex].started = 0;
  Tape& t = p.tape;
  if (t.seedFromClock) t.seed = static_cast<int32_t>(static_cast<uint32_t>(platform::tickCountMs()));
  p.randomState = static_cast<uint32_t>(t.seed);
}

// Moves every recorded time of the instance by d samples: a jump of the
// host's position (while it plays, or where it starts playing) carries the
// sounding voices, the queued MIDI output and the controllers' change times
// along, so that what sounded goes on sounding and what was booked stays the
// same distance ahead.
void shiftRecordedTimes(Plugin& p, int64_t d) {
  auto shift = [d](int64_t& t) { t = clampSampleTime(saturatingAdd(t, d)); };
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    if (v.frequencyAndState > 0.0f) shiftVoiceTimes(v, d);
  }
  shiftTakeoverTimes(p, d);
  for (MidiOutNote& e : p.midiOut.notes) {
    if (e.key < 0) continue;
    if (e.sendOnTime != kNoTime) shift(e.sendOnTime);
    if (e.sendOffTime != kNoTime && !e.closing) shift(e.sendOffTime);
  }
  MccSpace& s = p.mcc;
  for (auto& row : s.changeTime)
    for (int64_t& t : row)
      if (t != kTimeBeforeAll) shift(t);
  for (auto& row : s.polyAftertouchChangeTime)
    for (int64_t& t : row) shift(t);
  shiftControllerChanges(s.changes, d);
  shiftSmoothingTimeline(s.smoothing, d);
  shiftOutgoingMidi(p.outgoingMidi, d);
}

// Reads a time answer. A field whose validity flag the host did not set is
// not given: the value it feeds keeps the previous one, as a tempo or
// numerator of 0 or not a number does (so that bar lengths stay finite).
void readHostTime(Plugin& p) {
  if (!p.audioMaster()) {
    p.hostTimeInfo = nullptr;
    updateBarLength(p);
    return;
  }
  vst::VstTimeInfo* info = p.getTimeInfo(kTimeFieldsRead);
  p.hostTimeInfo = info;
  if (!info) {
    updateBarLength(p);
    return;
  }

  const int32_t valid = info->flags;
  float* channel0 = p.mcc.currentValue[0];
  if (valid & vst::kVstTempoValid) {
    const float tempo = static_cast<float>(info->tempo);
    if (usable(tempo)) channel0[kMccTempo] = tempo;
  }
  if (valid & vst::kVstTimeSigValid) {
    const float numerator = static_cast<float>(info->timeSigNumerator);
    if (usable(numerator)) channel0[kMccNumerator] = numerator;
    channel0[kMccDenominator] = static_cast<float>(info->timeSigDenominator);
  }
  updateBarLength(p);
  if (p.tape.recordedSamplesPerBar < 0.0f) p.tape.recordedSamplesPerBar = p.render.samplesPerBar;

  const int32_t playing = info->flags & vst::kVstTransportPlaying;
  const int64_t before = p.samplepos.load();
  if (playing) p.samplepos = sampleTimeFromHost(info->samplePos, before);
  const int64_t now = p.samplepos.load();
  const int64_t jump = saturatingSub(now, before);
  if (jump > 2 || jump < -2) {
    if (logLevel(p.log) > 1)
      logFormat(p.log, "samplepos abruptly changed from %I64d to %I64d.\r\n", static_cast<long long>(before),
                static_cast<long long>(now));
    // What was booked moves with the position, also where the transport
    // starts (its position only follows the host while it plays): the
    // voices of a jump while playing keep sounding; a start releases them
    // below, at the new position.
    shiftRecordedTimes(p, jump);
  } else if (playing == p.hostPlaying) {
    return;
  }
  if (playing != p.hostPlaying) {
    if (logLevel(p.log) > 1)
      logFormat(p.log, "Host running status is changed from %d to %d.\r\n", p.hostPlaying, playing);
    p.hostPlaying = playing;
    for (int32_t& c : p.noteOnCounters) c = 0;
    if (logLevel(p.log) > 1) appendLog(p.log, "NOTEON counter reset\r\n");
    releaseSoundingVoices(p, now, -1, "DAW STATE CHANGE");
    if (playing) startPassAfresh(p);
    resetSequencerAfterTransportChange(p, playing != 0);
    return;
  }
  restartSequencerAfterJump(p);
}

}  // namespace

void updateHostTimeInfo(Plugin& p) {
  readHostTime(p);
  // At a block start on the audio thread: what other threads asked for in
  // the meantime takes effect now.
  if (insideAudioCallback(p) && !p.flags.suspendRequest.load()) {
    applyDeferredMidiEvents(p);
    // Parameter writes wait while a load rebuilds the VARs and sections (a
    // load may let the render play its finished LAYERs meanwhile).
    applyQueuedWrites(p, p.ui.busyState.load() == 0);
  }
}

}  // namespace velostrin

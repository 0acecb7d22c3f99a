#include "midi/host_time.h"

#include <cmath>
#include <cstdlib>

#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "midi/midi_events.h"
#include "midi/note_queue.h"

namespace velostrin {

namespace {

constexpr int kMccTempo = 136;
constexpr int kMccNumerator = 137;
constexpr int kMccDenominator = 138;
constexpr int kMccSampleRate = 145;
constexpr float kOneSixtieth = 0.016666668f;

bool usable(float x) { return std::isfinite(x) && x > 0.0f; }

// Every voice that sounds is released at the block start, without note-off
// processing; its time since trigger restarts.
void releaseAllVoices(Plugin& p, int64_t at) {
  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    if (!(v.frequencyAndState > 0.0f)) continue;
    if (logLevel(p.log) > 1)
      logFormat(p.log,
                "NOTE OFF DUE TO DAW STATE CHANGE at %I64d, voice #%d, note #%d, vel %.2f, tri %I64d\r\n",
                static_cast<long long>(at), i, v.key, static_cast<double>(v.velocity),
                static_cast<long long>(v.triggerTime));
    v.arpeggioCarrier = 0;
    v.triggerTime = at - 1;
    v.releaseTime = at;
    v.releaseVelocity = v.velocity;
  }
}

void resetSequencerAfterJump(Plugin& p) {
  const int var = p.engine.sequencerVar;
  if (var < kMccVstVar || var >= kMccVstVar + kVstVarCount) return;
  if (p.engine.restoreVSTs) {
    sequencerReset(p);
    if (logLevel(p.log) > 1) appendLog(p.log, "restoreVSTs reset to 0 in processReplace();\r\n");
  } else {
    if (logLevel(p.log) > 1) appendLog(p.log, "Sequencer reset to REWIND in processReplace();\r\n");
    // Through PAUSE back to REWIND, so that REWIND's consequences always run.
    const int32_t level = p.log.debugLevel;
    p.log.debugLevel = 0;
    p.setParameter(var - kMccVstVar, 0.0f);
    p.setParameter(var - kMccVstVar, 0.25f);
    p.setParameter(var - kMccVstVar, 0.0f);
    p.log.debugLevel = level;
  }
  p.engine.restoreVSTs = 0;
  p.tape.lastDebugLogTime = 0;
}

void readHostTime(Plugin& p) {
  if (!p.audioMaster()) {
    p.hostTimeInfo = nullptr;
    return;
  }
  vst::VstTimeInfo* info = p.getTimeInfo(1);
  p.hostTimeInfo = info;
  if (!info) return;

  // A tempo or numerator of 0 or not a number keeps the previous one, so that
  // bar lengths stay finite.
  float* channel0 = p.mcc.currentValue[0];
  const float tempo = static_cast<float>(info->tempo);
  const float numerator = static_cast<float>(info->timeSigNumerator);
  if (usable(tempo)) channel0[kMccTempo] = tempo;
  if (usable(numerator)) channel0[kMccNumerator] = numerator;
  channel0[kMccDenominator] = static_cast<float>(info->timeSigDenominator);
  const float sampleRate = p.getSampleRate();
  channel0[kMccSampleRate] = sampleRate;
  const float t = channel0[kMccTempo];
  const float num = channel0[kMccNumerator];
  if (usable(t) && usable(num)) {
    p.render.samplesPerBar = num * 60.0f / t * sampleRate;
    p.render.barsPerSecond = t * (kOneSixtieth / num);
  }
  if (p.tape.recordedSamplesPerBar < 0.0f) p.tape.recordedSamplesPerBar = p.render.samplesPerBar;

  const int32_t playing = info->flags & vst::kVstTransportPlaying;
  const int64_t before = p.samplepos.load();
  if (playing && std::isfinite(info->samplePos)) p.samplepos = truncToInt64(info->samplePos);
  const int64_t now = p.samplepos.load();
  if (std::llabs(now - before) > 2) {
    if (logLevel(p.log) > 1)
      logFormat(p.log, "samplepos abruptly changed from %I64d to %I64d.\r\n", static_cast<long long>(before),
                static_cast<long long>(now));
  } else if (playing == p.hostPlaying) {
    return;
  }
  if (playing != p.hostPlaying) {
    if (logLevel(p.log) > 1)
      logFormat(p.log, "Host running status is changed from %d to %d.\r\n", p.hostPlaying, playing);
    p.hostPlaying = playing;
    for (int32_t& c : p.noteOnCounters) c = 0;
    if (logLevel(p.log) > 1) appendLog(p.log, "NOTEON counter reset\r\n");
    releaseAllVoices(p, now);
  }
  resetSequencerAfterJump(p);
}

}  // namespace

void updateHostTimeInfo(Plugin& p) {
  readHostTime(p);
  // At a block start on the audio thread: what other threads asked for in
  // the meantime takes effect now.
  if (insideAudioCallback(p) && !p.flags.suspendRequest.load()) {
    applyDeferredMidiEvents(p);
    applyQueuedNoteEvents(p);
  }
}

}  // namespace velostrin

// Host operations besides audio, MIDI, parameters and the state chunk:
// suspend and resume, rate and block size, program and names, capabilities;
// and the handshake that holds the render off.
#include "core/lifecycle.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "compiler/loader.h"
#include "core/float_conv.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random.h"
#include "core/text_util.h"
#include "engine/operation_memory.h"
#include "engine/render.h"
#include "language/opcodes.h"
#include "midi/host_time.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// The plug-in whose audio callback the calling thread is running, if any.
thread_local const Plugin* tAudioCallbackPlugin = nullptr;

// The render holds the calling thread has taken and not yet released, per
// plug-in (a thread rarely holds more than one instance at once).
struct ThreadHold {
  const Plugin* plugin;
  int32_t depth;
};
constexpr int kThreadHoldSlots = 4;
thread_local ThreadHold tThreadHolds[kThreadHoldSlots] = {};

void countThreadHold(const Plugin& p, int32_t step) {
  for (ThreadHold& h : tThreadHolds)
    if (h.plugin == &p) {
      h.depth += step;
      if (h.depth <= 0) h = ThreadHold{};
      return;
    }
  if (step <= 0) return;
  for (ThreadHold& h : tThreadHolds)
    if (!h.plugin) {
      h = ThreadHold{&p, step};
      return;
    }
}

// The owner a plain suspend or resume acts for: the audio thread's own cycle
// (channel-mode messages, the watchdog) or the host's (and its editor's).
SuspendOwner callerOwner(const Plugin& p) {
  return insideAudioCallback(p) ? kSuspendByAudioThread : kSuspendByHost;
}

// Waits until no audio callback can still touch voices, sections or samples:
// the render acknowledged the raised request, or no callback is running. A
// callback that starts later sees the request (raised before this wait, with
// a full fence) and touches nothing. On the callback's own thread nothing can
// run concurrently, so there is nothing to wait for.
void waitForRender(Plugin& p) {
  if (insideAudioCallback(p)) return;
  // Served while waiting: a host's answer to the running callback (its
  // automation or time request) may be a message sent to this thread.
  while (p.flags.renderAck.load() == 0 && p.flags.audioCallbacksRunning.load() > 0)
    platform::sleepServingSentMessages(1);
}

// Raises `bits` of the request and waits until the render lets go.
void raiseAndWait(Plugin& p, int32_t bits) {
  p.flags.suspendRequest.fetch_or(bits);
  p.flags.renderAck.store(0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  waitForRender(p);
}

// The POST section's operations back at their start: state buffers cleared
// (never past their end), run-time fields at their start values.
void resetPostOperations(Plugin& p) {
  Voice& post = p.voices.voices[kPostSectionIndex];
  if (!post.operations) return;
  const LayerRecord* compiled = p.layers.count > 0 && p.layers.records ? &p.layers.records[0] : nullptr;
  const int channel = static_cast<unsigned>(post.channel) < kMidiChannels ? post.channel : 0;
  const float phaseStep = kTwoPiF / p.getSampleRate();
  for (int i = 0; i < post.operationCount; ++i) {
    Operation& op = post.operations[i];
    if (op.stateBuffer) {
      const int64_t size = stateBufferFloats(op.opcode, post.stateRingSize);
      int64_t clear = stateBufferResetFloats(op.opcode, post.stateRingSize);
      if (clear > size) clear = size;
      clearStateBuffer(op, clear);
    }
    const SuspendKeptState kept = keepAcrossSuspend(op);
    clearRunTimePart(op);
    restoreAfterSuspend(op, kept);
    op.initMarker = -1;
    op.fresh = 1;
    op.phaseStep = phaseStep;
    if (op.opcode == kOpEnv || op.opcode == kOpEnvCurve) op.held[0] = op.held[1] = -1e31f;
    if (isSampleSlotOpcode(op.opcode)) {
      const int32_t n = compiled && i < compiled->operationCount && compiled->operations
                            ? compiled->operations[i].selector
                            : op.selector;
      op.selector = readSampleSlotSelector(p, n, channel);
    }
  }
}

}  // namespace

AudioCallbackScope::AudioCallbackScope(Plugin& p)
    : plugin_(p), outer_(tAudioCallbackPlugin), outerRandom_(drawRandomFrom(&p.randomState)) {
  tAudioCallbackPlugin = &p;
  p.flags.audioCallbacksRunning.fetch_add(1);
}

AudioCallbackScope::~AudioCallbackScope() {
  plugin_.flags.audioCallbacksRunning.fetch_sub(1);
  tAudioCallbackPlugin = outer_;
  drawRandomFrom(outerRandom_);
}

bool insideAudioCallback(const Plugin& p) { return tAudioCallbackPlugin == &p; }

bool holdRender(Plugin& p) {
  const bool wasRaised = p.flags.suspendRequest.fetch_add(kRenderHoldUnit) != 0;
  p.flags.renderAck.store(0);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  waitForRender(p);
  countThreadHold(p, 1);
  return wasRaised;
}

void releaseRender(Plugin& p, bool /*wasRaised*/) {
  countThreadHold(p, -1);
  p.flags.suspendRequest.fetch_sub(kRenderHoldUnit);
}

bool threadHoldsRender(const Plugin& p) {
  for (const ThreadHold& h : tThreadHolds)
    if (h.plugin == &p) return h.depth > 0;
  return false;
}

void raiseSuspendRequest(Plugin& p, SuspendOwner owner) { p.flags.suspendRequest.fetch_or(owner); }

void lowerSuspendRequest(Plugin& p, SuspendOwner owner) { p.flags.suspendRequest.fetch_and(~owner); }

int32_t liftLoadHold(Plugin& p, bool withHostRequest) {
  int32_t seen = p.flags.suspendRequest.load();
  const int32_t mine = kRenderHoldUnit | (withHostRequest ? (seen & kSuspendByHost) : 0);
  if (seen != mine) return 0;  // somebody else holds the render too
  resumeInstance(p);
  if (!p.flags.suspendRequest.compare_exchange_strong(seen, 0)) return 0;
  countThreadHold(p, -1);
  return mine;
}

void restoreLoadHold(Plugin& p, int32_t lifted) {
  if (lifted == 0) return;
  p.flags.suspendRequest.fetch_or(lifted & (kRenderHoldUnit - 1));  // the owners' bits; the hold below
  holdRender(p);
}

void Plugin::suspend() { suspendAs(*this, callerOwner(*this)); }

void Plugin::resume() { resumeAs(*this, callerOwner(*this)); }

void suspendAs(Plugin& p, SuspendOwner owner) {
  // The request first, then the wait: nothing below may run while the render
  // still reads the POST section, the sequencer's VAR or the voices. The
  // thread counts as holding the render meanwhile.
  raiseAndWait(p, owner);
  countThreadHold(p, 1);
  p.suspendInstance();
  countThreadHold(p, -1);
  // The VARs the last blocks (or the suspend itself) changed within the push
  // interval reach the host now: no block may follow to push them.
  if (owner != kSuspendByAudioThread) sendPendingAutomation(p);
}

void resumeAs(Plugin& p, SuspendOwner owner) {
  // A re-branded build's own instrument loads at the first resume of the
  // host's (never on the audio thread).
  if (owner != kSuspendByAudioThread && p.names.instrumentLoaded == 0) {
    p.ui.loadingPopupWanted = 1;
    // The load may let the finished LAYERs play while the later ones compile
    // (the request is lowered right after it anyway).
    loadInstrument(p, p.names.instrumentPath, 1, LoadHold::kLiftFromThirdLayer);
  }
  resumeInstance(p);
  // The voices' lines set aside, touched, before the render can start a
  // voice: what the suspend kept is used as it is, and only what a new sample
  // rate (another delay line length) needs more is made. Never on the audio
  // thread (its own cycle for channel-mode messages and the watchdog): that is
  // the allocation and page touching this keeps out of the render.
  // Only while this owner's request still holds the render off (a resume
  // without a suspend before it finds the render running).
  if (owner != kSuspendByAudioThread && (p.flags.suspendRequest.load() & owner) != 0) reserveVoiceBuffers(p);
  lowerSuspendRequest(p, owner);  // last: the render never sees a half-resumed instance
}

void Plugin::suspendInstance() {
  Voice& post = voices.voices[kPostSectionIndex];
  post.frequencyAndState = -2.0f;

  runningSamples = 0;
  if (logLevel(log) >= 2) appendLog(log, "Suspend() called\r\n");

  const int sequencerVar = engine.sequencerVar;
  if (sequencerVar >= kMccVstVar && sequencerVar < kMccVstVar + kVstVarCount) {
    // A restored status, or one the host sets (its automation), is kept:
    // only the tape restarts.
    if (engine.restoreVSTs || hostDrivesSequencer(*this)) {
      sequencerReset(*this);
      if (logLevel(log) >= 2)
        appendLog(log, engine.restoreVSTs ? "restoreVSTs reset to 0 in suspend();\r\n"
                                          : "Sequencer status kept (set by the host) in suspend();\r\n");
    } else {
      if (logLevel(log) >= 2) appendLog(log, "Sequencer reset to REWIND in suspend();\r\n");
      // Through PAUSE back to REWIND, so that REWIND's consequences always run.
      const int32_t level = log.debugLevel;
      log.debugLevel = 0;
      setParameter(sequencerVar - kMccVstVar, 0.0f);
      setParameter(sequencerVar - kMccVstVar, 0.25f);
      setParameter(sequencerVar - kMccVstVar, 0.0f);
      log.debugLevel = level;
    }
    engine.restoreVSTs = 0;
  }

  // The host time is read once the render has let go of it: the render reads
  // the same answer at every block start.
  updateHostTimeInfo(*this);

  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = voices.voices[i];
    v.frequencyAndState = -2.0f;
    freeVoiceArrays(voiceArrays, v.operations, v.operationCount, v.slotValuesLeft, v.slotValuesRight);
    v.operationCount = 0;
  }
  closeMidiOutNotes(midiOut);
  if (layers.records) resetPostOperations(*this);
  keepOnlyFiniteControllerValues(mcc);
  // The voices' lines kept for re-use stay, pages touched: hosts suspend and
  // resume on every rate or block-size change, offline render and transport
  // start, and giving them back would make each resume touch them again.

  post.triggerTime = 0;
  post.started = 0;
  post.frequencyAndState = -1.0f;
  post.velocityGain = 1.0f;
  post.freshStart = 1;
  post.key = -1;
  post.glideTime = 0.0f;
  post.previousKey = -1;
  post.crossfadeGain = 1.0f;
}

void resumeInstance(Plugin& p) {
  Voice& post = p.voices.voices[kPostSectionIndex];
  if (post.operationCount > 0) post.frequencyAndState = 1.0f;
  if (logLevel(p.log) >= 2) appendLog(p.log, "Resume() called\r\n");
  updateSampleRateCoefficients(p);
  post.started = 0;
  for (int32_t& c : p.noteOnCounters) c = 0;
  updateHostTimeInfo(p);
  p.runningSamples = 0;
}

void Plugin::setSampleRate(float sampleRate) {
  // Every rate-dependent coefficient divides by it.
  if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return;
  // Hosts change the rate while the instance is suspended. One that does it
  // while the render may run gets it between two blocks, with the render
  // held off (the coefficients and the delay lines' length are what the
  // render reads), and the lines of the new rate's delays are set aside,
  // touched, at once: voices started from the next block take them. Voices
  // already sounding keep their lines until they end.
  const bool hold = !insideAudioCallback(*this) && !threadHoldsRender(*this);
  if (hold) holdRender(*this);
  sampleRate_ = sampleRate;
  if (logLevel(log) >= 2) logFormat(log, "Sample rate set to %.0f Hz\r\n", static_cast<double>(sampleRate));
  updateSampleRateCoefficients(*this);
  if (hold) {
    if ((flags.suspendRequest.load() & kSuspendByHost) == 0) reserveVoiceBuffers(*this);
    releaseRender(*this, false);
  }
}

vst::VstInt32 Plugin::stopProcess() {
  // The host stops calling the render: what it left within the push
  // interval is sent now.
  sendPendingAutomation(*this);
  return 0;
}

void Plugin::setBlockSize(vst::VstInt32 blockSize) {
  if (blockSize < 0) return;  // not a valid size
  blockSize_ = blockSize;
  if (sendBuses[0])
    for (float*& bus : sendBuses) {
      delete[] bus;
      bus = nullptr;
    }
  for (float*& bus : sendBuses) bus = new float[blockSize > 0 ? blockSize : 1]();
  if (logLevel(log) >= 2) logFormat(log, "Block size set to %d floats\r\n", blockSize);
}

// processReplacing is the render (engine/render.cpp).

vst::VstInt32 Plugin::getNumPrograms() { return 1; }

void Plugin::getProgramName(char* name) { copyText(name, vst::kVstMaxProgNameLen, names.programName); }

void Plugin::setProgramName(char* /*name*/) {}

bool Plugin::getEffectName(char* name) {
  copyText(name, vst::kVstMaxEffectNameLen, names.effectName);
  return true;
}

bool Plugin::getVendorString(char* text) {
  copyText(text, vst::kVstMaxVendorStrLen, names.vendorString);
  return true;
}

bool Plugin::getProductString(char* text) {
  copyText(text, vst::kVstMaxProductStrLen, names.productString);
  return true;
}

vst::VstInt32 Plugin::getVendorVersion() { return 1000; }

vst::VstInt32 Plugin::canDo(char* text) {
  static const char* const kYes[] = {"receiveVstEvents", "sendVstEvents",      "receiveVstMidiEvent",
                                     "sendVstMidiEvent", "receiveVstTimeInfo", "MPE"};
  // "bypass" is not among them: effSetBypass is refused, and a host that asks
  // is told so, so that it bypasses the instrument itself.
  if (!text) return -1;
  for (const char* s : kYes)
    if (std::strcmp(text, s) == 0) return 1;
  return -1;
}

vst::VstInt32 Plugin::getNumMidiInputChannels() { return 16; }
vst::VstInt32 Plugin::getNumMidiOutputChannels() { return 16; }

}  // namespace velostrin

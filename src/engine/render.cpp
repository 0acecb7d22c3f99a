#include "engine/render.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/denormals.h"
#include "core/host_channels.h"
#include "core/host_events.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/random_seed.h"
#include "core/smoothing_track.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/voice_turn.h"
#include "midi/host_time.h"
#include "midi/midi_out_queue.h"
#include "midi/note_on.h"
#include "midi/voice_start.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

bool sequencerVarDefined(const Plugin& p) {
  return p.engine.sequencerVar >= kMccVstVar && p.engine.sequencerVar < kMccVstVar + kVstVarCount;
}

int hostChannels(const float* const* buffers, int announced) {
  return buffers ? (announced > 0 ? announced : 0) : 0;
}

// Pairs of host channels usable from the first on: both pointers present.
int usablePairs(float* const* buffers, int channels, int wanted) {
  int pairs = 0;
  while (pairs < wanted && 2 * pairs + 1 < channels && buffers[2 * pairs] && buffers[2 * pairs + 1]) ++pairs;
  return pairs;
}

void clearChannels(float* const* outputs, int from, int channels, int n) {
  if (!outputs || n <= 0) return;
  for (int c = from; c < channels; ++c)
    if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(n));
}

// Tells a thread that waits in suspend that the render has stopped.
void acknowledgeSuspend(Plugin& p) {
  p.flags.renderAck.store(1);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void advanceClocks(Plugin& p, int n) {
  p.samplepos += n;
  p.runningSamples += n;
}

// The end of every block, also a suspended or abandoned one: the MIDI due in
// it goes to the host in one sorted list, then the clocks move on. A block
// the render was held off for leaves the pedal timeline alone: the thread
// holding the render may be recording pedal moves in it (a restore's
// parameter writes), and the clocks moving on already keep its moves from
// any later block.
void finishBlock(Plugin& p, int n, bool heldOff = false) {
  if (!heldOff) p.pedalTimeline.block = -1;  // the block's pedal moves are behind it
  flushOutgoingMidi(p, n);
  advanceClocks(p, n);
}

// Step 1: VARs changed inside the plug-in reach the host, at most once per
// redraw-2 interval. The values are in place already: the host is only told
// (running the write again here would overwrite a newer host value with the
// one read earlier). Each pending flag is taken with one exchange, so that a
// change made meanwhile stays pending for the next push.
void pushAutomation(Plugin& p) {
  if (!p.flags.automationAny.load()) return;
  const uint64_t now = platform::tickCountMs();
  if (now - p.render.lastAutomationPush <= redrawIntervalMs(p.uiSettings, 1)) return;
  p.render.lastAutomationPush = now;
  sendPendingAutomation(p);
}

}  // namespace

void sendPendingAutomation(Plugin& p) {
  if (!p.flags.automationAny.exchange(0)) return;
  int count = p.flags.presentedVarCount.load();
  if (count > kVstVarCount) count = kVstVarCount;
  for (int i = 0; i < count; ++i) {
    if (p.flags.automationPending[i].exchange(0) != 1) continue;
    // A host write still waiting for this block is what the host reads back.
    p.tellHostAutomated(i, hostNormalisedValue(p, i));
  }
}

namespace {

// Step 8: the carrier of a finished arpeggio pass plays the pattern again.
void repeatArpeggio(Plugin& p) {
  if (p.tape.status >= kSequencerSeqOnly || !p.midiPost.arpeggioMode || sequencerVarDefined(p)) return;
  for (int i = 0; i < kVoiceCount; ++i) {
    const Voice& v = p.voices.voices[i];
    if (!(v.frequencyAndState > 0.0f) || v.arpeggioCarrier != 1 || v.arpeggioNote != 1 || v.chordNote != 0 ||
        v.arpeggioNoteTime >= p.samplepos)
      continue;
    // The carrier of this press hands its mark on; the presses of other
    // keys keep theirs.
    const NoteEvent repeat = arpeggioRepeatOf(v);
    for (Voice& other : p.voices.voices)
      if (other.pattern == repeat.pattern) other.arpeggioCarrier = 0;
    noteOn(p, repeat);
    return;
  }
}

void runWatchdog(Plugin& p, float** outputs, int outputChannels, int n, float peak) {
  clearChannels(outputs, 0, outputChannels, n);
  // The audio thread's own request, as for the channel-mode messages.
  suspendAs(p, kSuspendByAudioThread);
  resumeAs(p, kSuspendByAudioThread);
  if (p.log.debugLevel < 1) p.log.debugLevel = 1;
  if (std::isnan(peak))
    appendLog(p.log, "\r\n****************** NaN detected. Performed a Suspend/Resume cycle.\r\n");
  else
    logFormat(p.log,
              "\r\n****************** High output value detected (%g). Performed a Suspend/Resume cycle.\r\n",
              static_cast<double>(peak));
  if (sequencerVarDefined(p)) appendLog(p.log, "****************** The sequencer was REWOUND.\r\n");
  logFormat(
      p.log,
      "******************  PLEASE CONTACT %s FOR ASSISTANCE.\r\n"
      "*** (Right-click to copy this log for sending to the developer. CONTROL + C does not work.) ***\r\n"
      "\r\n",
      p.names.contactText);
  p.ui.lastLayoutTick = platform::tickCountMs();
  p.ui.rebuildRequest = 30;
  p.ui.statusDisplayChanged = 1;
}

}  // namespace

RenderPath currentRenderPath(const Plugin& p) {
  int in = p.engine.inputPairsMinusOne + 1;
  const int inputChannels = p.flags.hostInputChannels.load(std::memory_order_acquire);
  if (in > inputChannels / 2) in = inputChannels / 2;
  int out = p.engine.outputPairs < kOutputPairs ? p.engine.outputPairs : kOutputPairs;
  const int outputChannels = p.flags.hostOutputChannels.load(std::memory_order_acquire);
  if (out > outputChannels / 2) out = outputChannels / 2;
  const bool extended = p.render.sendsUsed != 0 || p.render.ioPairsUsed != 0;
  if (!extended && in > 1) in = 1;
  return RenderPath{extended, in < 0 ? 0 : in, out < 0 ? 0 : out};
}

// The bits of the negative denormal number of largest magnitude: above it
// come the negative numbers with an exponent, -inf and the negative NaNs.
constexpr uint32_t kLargestNegativeDenormalBits = 0x807FFFFFu;

namespace {

// Where a voice (or the POST section) renders its first sample in this block
// on a channel where nothing read the smoothing states before, those states
// start again there at the raw values, so that the voice starts from the
// controllers' values. Where other voices (or the POST section) sound on the
// channel, the new voice joins their smooth path: restarting it would make
// every sounding voice that follows a moving controller jump. Recorded before
// any voice reads the block (an older voice rendered first reads past a
// younger one's start).
void markSmoothingRestarts(Plugin& p, int64_t blockStart, int n) {
  const int64_t blockEnd = blockStart + n;
  SmoothingTimeline& timeline = p.mcc.smoothing;
  startSmoothingBlock(timeline, blockStart);
  // Per voice its first sample in this block (INT64_MIN: it sounded before),
  // or blockEnd when it does not sound; per channel the earliest of them.
  int64_t firsts[kPostSectionIndex + 1];
  int64_t earliest[kMidiChannels];
  for (int64_t& t : earliest) t = blockEnd;
  for (int i = 0; i <= kPostSectionIndex; ++i) {
    const Voice& v = p.voices.voices[i];
    const bool post = i == kPostSectionIndex;
    int64_t first = blockEnd;
    // A POST section without operations reads nothing.
    if (post ? (v.frequencyAndState > -1.5f || std::isnan(v.frequencyAndState)) && v.operationCount > 0
             : v.frequencyAndState > 0.0f) {
      // The POST section starts at the block's start; a voice at its trigger.
      if (v.started != 0)
        first = INT64_MIN;
      else
        first = post ? blockStart : (v.triggerTime > blockStart ? v.triggerTime : blockStart);
    }
    firsts[i] = first;
    const int ch = static_cast<unsigned>(v.channel) < kMidiChannels ? v.channel : 0;
    if (first < earliest[ch]) earliest[ch] = first;
  }
  for (int i = 0; i <= kPostSectionIndex; ++i) {
    const int64_t first = firsts[i];
    if (first == INT64_MIN || first >= blockEnd) continue;
    const Voice& v = p.voices.voices[i];
    const int ch = static_cast<unsigned>(v.channel) < kMidiChannels ? v.channel : 0;
    // The channel's states are read already by a sounding voice; but a POST
    // section starting afresh (a load, or the host's transport starting a
    // new pass) restarts them whatever still rings from before, so that each
    // pass starts from the controllers' values.
    if (earliest[ch] < first && i != kPostSectionIndex) continue;
    addSmoothingRestart(timeline, ch, first);
  }
}

}  // namespace

void processReplace(Plugin& p, float** inputs, float** outputs, int32_t n) {
  if (n < 0) n = 0;
  // A held-off render takes nothing up: the IO line that changes the counts
  // runs under the hold.
  if (!p.flags.suspendRequest.load()) takeUpRaisedChannels(p);
  // Read once: an IO change on another thread never moves them within a block.
  const int outputChannels =
      hostChannels(outputs, p.flags.hostOutputChannels.load(std::memory_order_acquire));
  const int inputChannels = hostChannels(inputs, p.flags.hostInputChannels.load(std::memory_order_acquire));
  // Counted once the counts are read: a load that sees this block begun
  // after the host's answer to an IO line stores the new counts for the
  // blocks after it (core/host_channels.h), never for this one.
  p.flags.blocksEntered.fetch_add(1, std::memory_order_acq_rel);

  if (p.flags.suspendRequest.load()) {
    finishBlock(p, n, true);
    acknowledgeSuspend(p);
    clearChannels(outputs, 0, outputChannels, n);
    return;
  }

  sendQueuedLoadMidi(p);
  applyPendingRandomSeed(p);

  ScopedDenormalFlush flushDenormals;

  updateHostTimeInfo(p);
  // After the writes queued since the last block took effect (in the host
  // time step): the editor's knob moved before this block is reported with
  // it, not a push interval later.
  pushAutomation(p);
  const float sampleRate = p.getSampleRate();
  p.rates.inverseSampleRate = 1.0f / sampleRate;
  p.rates.negTwoPiOverSampleRate = -kTwoPiF / sampleRate;

  RenderScratch& rs = p.render;
  const int outputPairs = usablePairs(
      outputs, outputChannels, p.engine.outputPairs < kOutputPairs ? p.engine.outputPairs : kOutputPairs);
  // Input pairs beyond the first are read only by IN and INn, which take the
  // extended path; the common path touches no input pointer past pair 0.
  const bool extendedPath = rs.sendsUsed != 0 || rs.ioPairsUsed != 0;
  const int inputPairsWanted = p.engine.inputPairsMinusOne + 1;
  const int inputPairs =
      usablePairs(inputs, inputChannels, extendedPath ? inputPairsWanted : (inputPairsWanted > 0 ? 1 : 0));

  bool sendsActive = rs.sendsUsed != 0 && n <= p.getBlockSize();
  for (int j = 0; j < kSendBusCount && sendsActive; ++j) sendsActive = p.sendBuses[j] != nullptr;
  if (sendsActive)
    for (float* bus : p.sendBuses) std::memset(bus, 0, sizeof(float) * static_cast<size_t>(n));

  // The pass-through writes output pair 0; every other channel starts at 0.
  int firstCleared = 0;
  if (p.engine.inputPairsMinusOne >= 0 && inputPairs >= 1 && outputPairs >= 1) {
    for (int ch = 0; ch < 2; ++ch)
      if (outputs[ch] != inputs[ch])
        std::memmove(outputs[ch], inputs[ch], sizeof(float) * static_cast<size_t>(n));
    firstCleared = 2;
  }
  clearChannels(outputs, firstCleared, outputChannels, n);

  // The sequencer's tape advances (while the status is above REWIND).
  runSequencerBlock(p, p.samplepos, p.samplepos + n);
  repeatArpeggio(p);
  sendMidiOutQueue(p, n);

  BlockState b{};
  OperationContext& c = b.base;
  c.plugin = &p;
  c.blockStart = p.samplepos;
  c.blockLength = n;
  c.runningSamplesAtBlockStart = p.runningSamples.load();
  c.sampleRate = sampleRate;
  c.inverseSampleRate = 1.0f / sampleRate;
  c.twoPiOverSampleRate = kTwoPiF / sampleRate;
  c.piOverSampleRate = kPiF / sampleRate;
  c.samplesPerMs = sampleRate * 0.001f;
  c.samplesPerBar = rs.samplesPerBar;
  c.barsPerSecond = rs.barsPerSecond;
  c.inputs = inputs;
  c.outputs = outputs;
  c.inputPairs = inputPairs;
  c.outputPairs = outputPairs;
  c.extendedPath = extendedPath;
  c.sendsUsed = rs.sendsUsed != 0;
  b.outputChannels = outputChannels;
  b.watchdogPairs = outputPairs;
  b.silenceThreshold = p.engine.silenceThreshold;
  b.overflowThreshold = p.engine.overflowThreshold;
  b.sendsActive = sendsActive;
  b.path = RenderPath{c.extendedPath, inputPairs, outputPairs};
  b.pathKey = renderPathKey(b.path);
  // Send buses shorter than the block (a host that exceeds its block size)
  // are left alone: the POST section then reads the sends as 0.
  c.sendBusesActive = sendsActive;

  markSmoothingRestarts(p, c.blockStart, n);

  for (int i = 0; i < kVoiceCount; ++i) {
    Voice& v = p.voices.voices[i];
    // Most voices are free, with a negative state: one unsigned test of the
    // state's bits passes over every negative value with a non-zero exponent
    // (negative normal numbers, -inf, NaNs with the sign set), which neither
    // plays nor compares equal to 0 even with denormals flushed. Every other
    // state takes the tests below.
    uint32_t stateBits;
    std::memcpy(&stateBits, &v.frequencyAndState, sizeof stateBits);
    if (stateBits > kLargestNegativeDenormalBits) continue;
    const float state = v.frequencyAndState;
    if (!(state > 0.0f)) {
      if (state == 0.0f) {
        v.frequencyAndState = -1.0f;
        releaseVoiceMemory(p, v);
      }
      continue;
    }
    float peak = 0.0f;
    if (renderVoiceTurn(p, b, i, v, &peak) == TurnResult::kAbandoned) {
      finishBlock(p, n);
      acknowledgeSuspend(p);
      clearChannels(outputs, 0, outputChannels, n);
      return;
    }
  }

  Voice& post = p.voices.voices[kPostSectionIndex];
  float postPeak = 0.0f;
  if (post.frequencyAndState > -1.5f || std::isnan(post.frequencyAndState)) {
    if (renderVoiceTurn(p, b, kPostSectionIndex, post, &postPeak) == TurnResult::kAbandoned) {
      finishBlock(p, n);
      acknowledgeSuspend(p);
      clearChannels(outputs, 0, outputChannels, n);
      return;
    }
    post.triggerTime = -1;
    if (b.overflowThreshold >= 1.0f && (std::isnan(postPeak) || postPeak > b.overflowThreshold))
      runWatchdog(p, outputs, outputChannels, n, postPeak);
  }
  finishBlock(p, n);
}

void Plugin::processReplacing(float** inputs, float** outputs, vst::VstInt32 sampleFrames) {
  AudioCallbackScope scope(*this);
  processReplace(*this, inputs, outputs, sampleFrames);
}

}  // namespace velostrin

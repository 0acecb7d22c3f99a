#include "engine/render.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "compiler/midi_mapping_directives.h"
#include "core/denormals.h"
#include "core/float_conv.h"
#include "core/host_events.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/math_constants.h"
#include "core/plugin.h"
#include "core/sample_time.h"
#include "engine/builtin_reads.h"
#include "engine/interpreter.h"
#include "engine/list_stretch.h"
#include "engine/modulators.h"
#include "engine/operand_decode.h"
#include "engine/operation_context.h"
#include "engine/pitch.h"
#include "engine/voice_constants.h"
#include "engine/voice_silence.h"
#include "midi/host_time.h"
#include "midi/note_on.h"
#include "midi/voice_start.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

bool sequencerVarDefined(const Plugin& p) {
  return p.engine.sequencerVar >= kMccVstVar && p.engine.sequencerVar < kMccVstVar + kVstVarCount;
}

// Raised channel counts (HandshakeFlags::raisedHostChannels): the
// generation in the upper half, inputs and outputs in 16 bits each.
uint64_t packRaisedChannels(uint32_t generation, int inputs, int outputs) {
  return uint64_t{generation} << 32 | static_cast<uint64_t>(inputs & 0xFFFF) << 16 |
         static_cast<uint64_t>(outputs & 0xFFFF);
}

// At a block's start, before it reads the counts: raised counts the host
// accepted are taken up by the second block that sees them. The first may
// have been begun by the host before its answer, with its old arrays; the
// next began after that one returned, so after the answer.
void takeUpRaisedChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  uint64_t raised = f.raisedHostChannels.load(std::memory_order_acquire);
  if (raised == 0) return;
  uint64_t& seen = p.render.raisedChannelsSeen;
  if (raised != seen) {
    seen = raised;
    return;
  }
  // Only the render clears a raise it takes up; a new IO line drops it
  // (limitHostChannels) only while the render is held off.
  if (!f.raisedHostChannels.compare_exchange_strong(raised, 0)) return;
  f.hostInputChannels.store(static_cast<int32_t>((raised >> 16) & 0xFFFF), std::memory_order_release);
  f.hostOutputChannels.store(static_cast<int32_t>(raised & 0xFFFF), std::memory_order_release);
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
// it goes to the host in one sorted list, then the clocks move on.
void finishBlock(Plugin& p, int n) {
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

// Adds a note event to the block's batch of outgoing MIDI.
void sendQueuedNote(Plugin& p, bool on, const MidiOutSend& send) {
  vst::VstMidiEvent e{};
  e.type = vst::kVstMidiType;
  e.byteSize = sizeof(vst::VstMidiEvent);
  // Due times lie before the block's end: one before the block start (a
  // count-in's, a note ended by a reset) goes out at its first frame.
  const int64_t offset = saturatingSub(send.time, p.samplepos);
  const int32_t delta = offset > 0 ? static_cast<int32_t>(offset < INT32_MAX ? offset : INT32_MAX) : 0;
  const uint8_t velocity = on ? send.velocity : send.offVelocity;
  e.deltaFrames = delta;
  e.midiData[0] = static_cast<char>((on ? 0x90 : 0x80) | send.channel);
  e.midiData[1] = static_cast<char>(send.key);
  e.midiData[2] = static_cast<char>(velocity > 127 ? 127 : velocity);
  e.midiData[3] = 0;
  e.detune = static_cast<char>(send.detune);
  e.noteOffVelocity = static_cast<char>(send.offVelocity);
  addOutgoingNote(p, e, send.time);
  if (logLevel(p.log) > 1) {
    const uint8_t status = static_cast<uint8_t>(e.midiData[0]);
    logFormat(
        p.log,
        on ? "MIDI NOTE ON message OUT: status %d data: %d %d 0, ch %d, nLen: %d, dFrames: %d, Offset: %d, "
             "detune: %d, OffVel: %d\r\n"
           : "MIDI NOTE OFF message OUT: status %d data: %d %d 0, ch %d, nLen: %d, dFrames: %d, Offset: %d, "
             "detune: %d, OffVel: %d\r\n",
        status & 0xF0, e.midiData[1] & 0x7F, e.midiData[2] & 0x7F, status & 0x0F, e.noteLength, e.deltaFrames,
        e.noteOffset, static_cast<int>(e.detune), static_cast<int>(e.noteOffVelocity));
  }
}

// A send of the queue's entry at time t, as the entry stands now.
MidiOutSend queuedSend(const MidiOutNote& entry, bool on, int key, int64_t t, uint16_t order) {
  MidiOutSend s{};
  s.time = t;
  s.order = order;
  s.on = on ? 1 : 0;
  s.key = static_cast<uint8_t>(key);
  s.channel = static_cast<uint8_t>(entry.channel & 15);
  s.velocity = entry.velocityByte;
  s.offVelocity = entry.offVelocityByte;
  s.detune = entry.detune;
  return s;
}

// Time order; at equal times note offs before note ons (a key struck again
// at the frame where its note ends must not end the new note); else the
// order of gathering.
bool sendsBefore(const MidiOutSend& a, const MidiOutSend& b) {
  if (a.time != b.time) return a.time < b.time;
  if (a.on != b.on) return a.on < b.on;
  return a.order < b.order;
}

// Sends the block's gathered events in order: at each time the note offs,
// then the note ons. The receiver holds one note per channel and key: a note
// on for a key that sounds already strikes it again (its note off goes out
// with the time's note offs), several note ons of one key at one time are one
// strike, and a note off lets the key go only when it ends the last note
// sounding there. The note off of a note whose note on did not go out (its
// output enable was clear) is sent only while the key is silent.
void sendGatheredNotes(Plugin& p, MidiOutSend* sends, int count) {
  std::sort(sends, sends + count, sendsBefore);
  static_assert(3 * kMidiOutQueueSize <= kOutgoingNoteRoom, "a block's note events always fit the batch");
  uint16_t(*sounding)[128] = p.midiOut.sounding;
  int i = 0;
  while (i < count) {
    int j = i;
    while (j < count && sends[j].time == sends[i].time) ++j;
    int k = i;
    for (; k < j && !sends[k].on; ++k) {
      const MidiOutSend& s = sends[k];
      uint16_t& n = sounding[s.channel][s.key];
      if (s.counted) {
        if (n > 0 && --n > 0) continue;
        if (s.enabled) sendQueuedNote(p, false, s);
      } else if (s.enabled && n == 0) {
        sendQueuedNote(p, false, s);
      }
    }
    // The note ons [k, j): the first of its key at this time strikes it.
    auto strikes = [&](int m) {
      const MidiOutSend& s = sends[m];
      if (!s.enabled) return false;
      for (int x = k; x < m; ++x)
        if (sends[x].enabled && sends[x].channel == s.channel && sends[x].key == s.key) return false;
      return true;
    };
    for (int m = k; m < j; ++m)
      if (strikes(m) && sounding[sends[m].channel][sends[m].key] > 0) sendQueuedNote(p, false, sends[m]);
    for (int m = k; m < j; ++m) {
      if (!sends[m].enabled) continue;
      if (strikes(m)) sendQueuedNote(p, true, sends[m]);
      uint16_t& n = sounding[sends[m].channel][sends[m].key];
      if (n < UINT16_MAX) ++n;
    }
    i = j;
  }
}

// Step 9: the note ons and note offs of the MIDI-out queue due in this block,
// before its end (an event at the end belongs to the next block, at its
// first frame), in time order. A queue known to be empty is not scanned. The
// mark is cleared before the scan and set again for every entry left in use,
// so that an entry taken meanwhile (a host that answers a sent event with a
// new note) keeps it set. The entries' changes are made while gathering;
// the sends follow, from what was gathered.
void sendMidiOutQueue(Plugin& p, int n) {
  MidiOutQueue& queue = p.midiOut;
  if (!queue.mayHoldNotes || n <= 0) return;
  queue.mayHoldNotes = false;
  bool held = false;
  const int64_t start = p.samplepos;
  const int64_t end = saturatingAdd(start, n);
  MidiOutSend* sends = queue.sends;
  int count = 0;
  for (MidiOutNote& entry : queue.notes) {
    if (entry.key < 0) continue;
    const int channel = entry.channel & 15;
    const float rounded = std::round(entry.outPitch);
    const int key = rounded > 0.0f ? (rounded < 127.0f ? truncToInt(rounded) : 127) : 0;
    const bool direct = entry.hasOffTime && !entry.arpeggioNote && !entry.chordNote;
    const int64_t onTime = entry.sendOnTime;
    if (onTime != kNoTime && onTime < end) {
      entry.sendOnTime = kNoTime;
      // Times before the block start (a count-in's, a late note) go out at its
      // first frame: they are gathered and ordered at that frame.
      const int64_t sentAt = onTime > start ? onTime : start;
      MidiOutSend& s = sends[count] = queuedSend(entry, true, key, sentAt, static_cast<uint16_t>(count));
      ++count;
      if (direct || (p.mcc.mccIoEnable[channel][kMccNoteOnEnable + key] & kMccOutputEnable)) {
        entry.onSent = 1;
        s.enabled = 1;
      }
      // A note lasts at least a frame: its note off never goes out before
      // or with its own note on.
      if (entry.sendOffTime != kNoTime && entry.sendOffTime <= sentAt) entry.sendOffTime = sentAt + 1;
    }
    const int64_t offTime = entry.sendOffTime;
    // A note off waits for its note on; a note ended by a reset goes out
    // whatever the per-key enables say now, as its note on went out.
    if (offTime != kNoTime && offTime < end && entry.sendOnTime == kNoTime) {
      if (!entry.closing) recordNoteOnTape(p, entry);
      entry.key = -1;
      MidiOutSend& s = sends[count] =
          queuedSend(entry, false, key, offTime > start ? offTime : start, static_cast<uint16_t>(count));
      ++count;
      s.counted = entry.onSent;
      s.enabled =
          direct || entry.closing || (p.mcc.mccIoEnable[channel][kMccNoteOffEnable + key] & kMccOutputEnable);
    }
    if (entry.key >= 0) held = true;
  }
  if (held) queue.mayHoldNotes = true;
  sendGatheredNotes(p, sends, count);
}

// Everything a voice's turn needs that stays the same for the block.
struct BlockState {
  OperationContext base;
  int outputChannels;  // host output channels provided
  int watchdogPairs;   // output pairs the POST peak covers
  float silenceThreshold;
  float overflowThreshold;
  bool sendsActive;  // the send buses are summed and read in this block
  uint16_t pathKey;
  RenderPath path;
};

enum class TurnResult { kDone, kAbandoned };

// Whether a pedal holds the voice in the block starting at `blockStart`. A
// voice released before the block that no pedal holds is damped for good:
// lifting the pedal between two chords ends the notes whose keys are up, as
// on a piano, even when the pedal is pressed again before they have faded.
bool heldByPedal(const Plugin& p, Voice& v, int channel, int64_t blockStart) {
  if (v.pedalDamped) return false;
  const PedalState& ps = p.pedals;
  const bool held = v.pedalLatch[kFullSostenutoLatch] || v.pedalLatch[kRangedSostenutoLatch] ||
                    ps.holdFullState[channel] ||
                    (ps.holdRangedState[channel] && v.key >= ps.holdKeyLow && v.key <= ps.holdKeyHigh);
  if (!held && v.releaseTime != kNoTime && v.releaseTime < blockStart) v.pedalDamped = 1;
  return held;
}

const LayerRecord* layerOf(const Plugin& p, const Voice& v, bool isPost) {
  const LayerTable& t = p.layers;
  if (!t.records) return nullptr;
  const int index = isPost ? 0 : v.layerIndex;
  return index >= 0 && index < t.count ? &t.records[index] : nullptr;
}

// Where a voice's mix goes in this block.
struct MixTargets {
  float* const* outputs;
  float* const* sendBuses;
  int pairs;  // output pairs mixed
  bool sendsActive;
};

MixTargets mixTargets(const OperationContext& c, bool sendsActive) {
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  return {c.outputs, c.plugin->sendBuses, pairs, sendsActive};
}

// Adds one sample's values (left and right of every mixed pair, then the
// sends), scaled by the voice's gain g, into the outputs and send buses, and
// raises the peak candidate (NaN pairs leave the peak as it is).
template <class PairOf>
[[gnu::always_inline]] inline void mixSample(const MixTargets& t, const float* sends, int s, float g,
                                             float& peak, PairOf pairOf) {
  for (int k = 0; k < t.pairs; ++k) {
    float left;
    float right;
    pairOf(k, left, right);
    t.outputs[2 * k][s] += g * left;
    t.outputs[2 * k + 1][s] += g * right;
    const float x = (std::fabs(left) + std::fabs(right)) * g;
    if (x > peak) peak = x;
  }
  if (t.sendsActive)
    for (int j = 0; j < kSendValues; ++j) t.sendBuses[j][s] += g * sends[j];
}

// The voice's sample as the operations left it in the accumulators.
inline void mixVoice(const MixTargets& t, const RenderScratch& rs, int s, float g, float& peak) {
  mixSample(t, rs.sendValues, s, g, peak, [&](int k, float& left, float& right) {
    left = rs.outAccumulators[k][0];
    right = rs.outAccumulators[k][1];
  });
}

// The peak candidates of a voice's stretches, in eight running lanes the
// compiler keeps in one vector register. The largest candidate is the same
// in any order (a NaN candidate never raises it, and the peak starts at 0),
// so that the lanes join the turn's peak once, when the turn ends.
struct StretchPeakLanes {
  float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};

  void joinInto(float& peak) const {
    for (float x : lanes)
      if (x > peak) peak = x;
  }
};

// One output pair's values over `count` samples added into L and R (the
// pair's channels from the stretch's first sample on), scaled by g, with the
// peak candidates raised as mixSample raises the peak. L and R are distinct
// and do not overlap.
[[gnu::always_inline]] inline void mixPairRun(float* __restrict L, float* __restrict R,
                                              const float* __restrict l, const float* __restrict r, int count,
                                              float g, float& peak, StretchPeakLanes& peaks) {
  float* const lanes = peaks.lanes;
  int i = 0;
  for (; i + 8 <= count; i += 8)
    for (int j = 0; j < 8; ++j) {
      L[i + j] += g * l[i + j];
      R[i + j] += g * r[i + j];
      const float x = (std::fabs(l[i + j]) + std::fabs(r[i + j])) * g;
      lanes[j] = x > lanes[j] ? x : lanes[j];
    }
  for (; i < count; ++i) {
    L[i] += g * l[i];
    R[i] += g * r[i];
    const float x = (std::fabs(l[i]) + std::fabs(r[i])) * g;
    if (x > peak) peak = x;
  }
}

// A stretch's mix from sample s on: for every output element the same
// additions in the same order as mixSample makes them sample after sample
// (pair after pair, left before right), and the same peak candidates (in
// `peak` or `peaks`). The send values are 0 over a stretch: each bus sample
// gains g times 0.
void mixStretch(const MixTargets& t, const StretchOutputs& values, const float* sends, int s, int count,
                float g, float& peak, StretchPeakLanes& peaks) {
  for (int k = 0; k < t.pairs; ++k) {
    float* const L = t.outputs[2 * k] + s;
    float* const R = t.outputs[2 * k + 1] + s;
    const float* const l = values.left[k];
    const float* const r = values.right[k];
    // Compared as addresses: the host's buffers are separate arrays.
    const uintptr_t left = reinterpret_cast<uintptr_t>(L);
    const uintptr_t right = reinterpret_cast<uintptr_t>(R);
    const uintptr_t bytes = sizeof(float) * static_cast<uintptr_t>(count);
    if (left + bytes <= right || right + bytes <= left) {
      mixPairRun(L, R, l, r, count, g, peak, peaks);
      continue;
    }
    // A host that hands one buffer for both channels: sample by sample.
    for (int i = 0; i < count; ++i) {
      L[i] += g * l[i];
      R[i] += g * r[i];
      const float x = (std::fabs(l[i]) + std::fabs(r[i])) * g;
      if (x > peak) peak = x;
    }
  }
  if (t.sendsActive)
    for (int j = 0; j < kSendValues; ++j) {
      float* const bus = t.sendBuses[j] + s;
      const float added = g * sends[j];
      for (int i = 0; i < count; ++i) bus[i] += added;
    }
}

// The watchdog's peak over the output pairs at sample s: a NaN sum is kept
// and stays.
inline void postPeak(float* const* outputs, int pairs, int s, float& peak) {
  for (int k = 0; k < pairs; ++k) {
    const float x = std::fabs(outputs[2 * k][s]) + std::fabs(outputs[2 * k + 1][s]);
    // Written for the common case, a number below the peak: one comparison.
    if (!(x <= peak) && (x > peak || std::isnan(x)) && !std::isnan(peak)) peak = x;
  }
}

// The samples the idle POST pass checks between two looks at the suspend
// request.
constexpr int kIdlePostRun = 32;

// The watchdog's peak of the idle POST pass, gathered run after run: the
// largest of finite sums is the same in any order, so that it is taken in
// eight running lanes the compiler keeps in a vector register, beside a
// probe per lane (x - x is 0 for a finite x, NaN otherwise). A pass that met
// an infinite or NaN sum takes its samples again one by one, so that the
// first NaN is the one kept.
struct IdlePeakLanes {
  float lanes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float probes[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

void addPeakRun(IdlePeakLanes& acc, float* const* outputs, int pairs, int from, int count) {
  for (int k = 0; k < pairs; ++k) {
    const float* __restrict L = outputs[2 * k] + from;
    const float* __restrict R = outputs[2 * k + 1] + from;
    int i = 0;
    for (; i + 8 <= count; i += 8)
      for (int j = 0; j < 8; ++j) {
        const float x = std::fabs(L[i + j]) + std::fabs(R[i + j]);
        acc.lanes[j] = x > acc.lanes[j] ? x : acc.lanes[j];
        acc.probes[j] += x - x;
      }
    for (int j = 0; i < count; ++i, ++j) {
      const float x = std::fabs(L[i]) + std::fabs(R[i]);
      acc.lanes[j] = x > acc.lanes[j] ? x : acc.lanes[j];
      acc.probes[j] += x - x;
    }
  }
}

// The peak of samples 0..end - 1 as postPeak leaves it, from a peak of 0.
float idlePeakOf(const IdlePeakLanes& acc, float* const* outputs, int pairs, int end) {
  float peak = 0.0f;
  bool finite = true;
  for (float x : acc.probes) finite = finite && x == 0.0f;
  if (!finite) {
    for (int s = 0; s < end; ++s) postPeak(outputs, pairs, s, peak);
    return peak;
  }
  for (float x : acc.lanes)
    if (x > peak) peak = x;
  return peak;
}

void mixPost(OperationContext& c, float* peak, bool watchdogOn, int watchdogPairs) {
  const RenderScratch& rs = c.plugin->render;
  const int s = c.sampleIndex;
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  for (int k = 0; k < pairs; ++k) {
    c.outputs[2 * k][s] = rs.outAccumulators[k][0];
    c.outputs[2 * k + 1][s] = rs.outAccumulators[k][1];
  }
  if (watchdogOn) postPeak(c.outputs, watchdogPairs, s, *peak);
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

// What a voice's turn computes at every sample besides its operations,
// decided at the start of the turn from its operations, its layer's
// modulators and its tuning (none of which changes during the turn: a note
// that takes the voice ends the turn).
struct TurnPlan {
  // Every built-in value at every sample, as the voice's first sample needs:
  // a voice whose operations may read anything or reach outside the voice,
  // and a voice with a tuning blend.
  bool full;
  // Otherwise the values published at every sample; the others are written
  // once, with the last rendered sample's values, when the turn ends, so the
  // controller store leaves the turn as it did with every value published.
  uint32_t reads;
  LayerModulatorPlan modulators;
  bool automatedGlide;  // glide mode 1: the glide time follows its controller
};

TurnPlan planTurn(const Plugin& p, Voice& v, const LayerRecord* layer, bool isPost, bool extendedPath,
                  int64_t blockStart) {
  TurnPlan t{};
  t.automatedGlide = p.voices.allocation.polyGlideAutomated == 1;
  if (!isPost) t.modulators = planLayerModulators(layer, v.modulators);
  // The operations that run once per voice do not run in this turn when
  // they have run and the HOLD sample (which runs them again) lies before
  // it: what they read need not be published. A start during the turn ends
  // it.
  const bool onceOperationsIdle = !isPost && !v.onceOperationsPending && v.triggerTime < blockStart;
  // A voice's list keeps what it reads from turn to turn while it stays the
  // same; the POST section's, whose records a load replaces in place, is
  // looked at again each time.
  const uint32_t operationReads =
      isPost ? builtinReadsOfOperations(v.operations, v.operationCount, extendedPath, onceOperationsIdle,
                                        v.slotValuesLeft, v.slotCount)
             : keptBuiltinReads(v.builtinReads, v.operations, v.operationCount, v.startCount, extendedPath,
                                onceOperationsIdle, v.slotValuesLeft, v.slotCount);
  t.reads = operationReads | t.modulators.builtinReads;
  t.full = t.reads == kEveryBuiltin || v.blendMode > 0;
  return t;
}

inline void writeModulatedValues(MccSpace& m, const ModulatedValues& values, uint32_t mask) {
  if (mask & kBuiltinFreq) m.currentValue[0][kMccFreq] = values.freq;
  if (mask & kBuiltinGain) m.currentValue[0][kMccGain] = values.gain;
  if (mask & kBuiltinDefaultFc) m.currentValue[0][kMccDefaultFc] = values.fc;
}

constexpr uint32_t kModulatedBuiltins = kBuiltinFreq | kBuiltinGain | kBuiltinDefaultFc;

// Whether every state holds the bits it held when the sample entered.
inline bool statesKept(float* const* states, const float* entered, int count) {
  bool kept = true;
  for (int i = 0; i < count; ++i)
    kept = kept && std::bit_cast<uint32_t>(*states[i]) == std::bit_cast<uint32_t>(entered[i]);
  return kept;
}

// Sample j's modulated values at samples j + 1 .. count - 1 of the stretch
// (row by row: each fill a loop of its own, which the compiler vectorises).
void repeatModulation(StretchModulation& modulation, int j, int count) {
  std::fill(modulation.freq + j + 1, modulation.freq + count, modulation.freq[j]);
  std::fill(modulation.gain + j + 1, modulation.gain + count, modulation.gain[j]);
  std::fill(modulation.fc + j + 1, modulation.fc + count, modulation.fc[j]);
  std::fill(modulation.phaseOffset + j + 1, modulation.phaseOffset + count, modulation.phaseOffset[j]);
  modulation.repeatedFrom = j;
}

// The last rendered sample of a turn that published only what it reads.
struct LastSample {
  bool rendered;
  bool glided;
  int64_t now;
  float frequency;
};

// The values a partial turn did not publish, as its last rendered sample
// would have left them.
void publishRest(OperationContext& c, const TurnPlan& plan, const LastSample& last) {
  if (plan.full || !last.rendered) return;
  uint32_t rest = kEveryBuiltin & ~plan.reads;
  // Running modulators wrote their values at every sample.
  if (!c.isPost && plan.modulators.work == ModulatorWork::kRunning) rest &= ~kModulatedBuiltins;
  if (!rest) return;
  writeBuiltinValues(c, last.now, last.frequency, last.glided, rest);
  if (!c.isPost && plan.modulators.work == ModulatorWork::kConstant && (rest & kModulatedBuiltins))
    writeModulatedValues(
        c.plugin->mcc, constantModulatedValues(plan.modulators, last.frequency, c.voice->velocityGain), rest);
}

// The accumulators and send values as the POST pass's preparation leaves
// them at sample s (the voices' turns of the next block start from them).
void leavePostAccumulators(const OperationContext& c, RenderScratch& rs, int s) {
  rs.outAccumulators[0][0] = 0.0f;
  rs.outAccumulators[0][1] = 0.0f;
  const int pairs = c.extendedPath ? c.outputPairs : (c.outputPairs > 0 ? 1 : 0);
  for (int k = 0; k < pairs; ++k) {
    const float* left = c.outputs[2 * k];
    const float* right = c.outputs[2 * k + 1];
    rs.outAccumulators[k][0] = left ? left[s] : 0.0f;
    rs.outAccumulators[k][1] = right ? right[s] : 0.0f;
  }
  if (c.sendsUsed)
    for (int j = 0; j < kSendValues; ++j)
      rs.sendValues[j] = c.sendBusesActive ? c.plugin->sendBuses[j][s] : 0.0f;
}

// The POST pass of a POST record without operations (no POST section, or an
// empty one) that publishes no value per sample. Its per-sample pass would
// copy each output sample into the accumulators and back, which leaves the
// mix as it is; what remains is the POST record's own pitch, glide and
// first-sample steps, the watchdog's peak of the outputs, the suspend test,
// and the built-in values written at the end as the last sample leaves them.
TurnResult idlePostTurn(Plugin& p, const BlockState& b, OperationContext& c, Voice& v, const TurnPlan& plan,
                        float* peakOut) {
  const int n = b.base.blockLength;
  RenderScratch& rs = p.render;
  const bool watchdogOn = b.overflowThreshold >= 1.0f;
  float* const* outputs = c.outputs;
  const int watchdogPairs = b.watchdogPairs;
  float peak = 0.0f;
  LastSample last{};
  int lastRun = -1;
  bool abandoned = false;
  rs.renderingVoice = &v;
  // Without a glide, once the POST record has started, every sample runs
  // and its steps leave the same values: only the suspend test and the peak
  // remain per sample.
  if (!plan.automatedGlide && !(v.glideRatio > 0.0f && v.glideRatio < 100000.0f) && v.started != 0 &&
      v.triggerTime <= c.blockStart) {
    // The suspend request is looked at before every run of samples (a
    // request seen at a run's first sample abandons the block there).
    IdlePeakLanes lanes;
    int s = 0;
    while (s < n) {
      if (p.flags.suspendRequest.load(std::memory_order_relaxed)) break;
      const int count = n - s < kIdlePostRun ? n - s : kIdlePostRun;
      if (watchdogOn) addPeakRun(lanes, outputs, watchdogPairs, s, count);
      s += count;
    }
    abandoned = s < n;
    if (!abandoned && watchdogOn) peak = idlePeakOf(lanes, outputs, watchdogPairs, n);
    if (s > 0) {
      c.now = c.blockStart + s - 1;
      c.sampleIndex = s - 1;
      bool glided;
      const float frequency = voiceFrequencyStep(c, v, false, glided);
      startVoiceSample(c, v);
      last = {true, glided, c.now, frequency};
      lastRun = s - 1;
    }
  } else {
    for (int s = 0; s < n; ++s) {
      if (p.flags.suspendRequest.load(std::memory_order_relaxed)) {
        abandoned = true;
        break;
      }
      c.now = c.blockStart + s;
      c.sampleIndex = s;
      bool glided;
      const float frequency = voiceFrequencyStep(c, v, plan.automatedGlide, glided);
      if (!(c.now >= v.triggerTime || v.polyMode > 0)) continue;
      startVoiceSample(c, v);
      last = {true, glided, c.now, frequency};
      lastRun = s;
      if (watchdogOn) postPeak(outputs, watchdogPairs, s, peak);
      if (plan.automatedGlide) followGlideTime(c);
    }
  }
  rs.renderingVoice = nullptr;
  if (lastRun >= 0) {
    rs.jumpLimitReached = 0;
    leavePostAccumulators(c, rs, lastRun);
  }
  publishRest(c, plan, last);
  freeDeferredVoiceMemory(p);
  if (abandoned) return TurnResult::kAbandoned;
  v.blockPeak = peak;
  *peakOut = peak;
  return TurnResult::kDone;
}

// One voice (or the POST section) over the whole block.
TurnResult renderVoiceTurn(Plugin& p, BlockState& b, int index, Voice& v, float* peakOut) {
  const bool isPost = index == kPostSectionIndex;
  const int n = b.base.blockLength;
  OperationContext c = b.base;
  c.voice = &v;
  c.voiceIndex = index;
  c.isPost = isPost;
  c.channel = static_cast<unsigned>(v.channel) < kMidiChannels ? v.channel : 0;
  c.key = v.key;
  c.layer = layerOf(p, v, isPost);
  c.triggerTime = v.triggerTime;
  c.releaseLimit = v.releaseTime != kNoTime ? v.releaseTime : c.blockStart + n + 10000;
  c.autophaseTime = v.autophaseTime;
  c.firstSample = false;

  RenderScratch& rs = p.render;
  rs.currentKey = static_cast<uint8_t>(v.key);
  rs.voiceHeld = heldByPedal(p, v, c.channel, c.blockStart) ? 1 : 0;
  rs.keepAlive = 0;
  float peak = 0.0f;

  if (v.operations && v.operationCount > 0 && v.operations[0].decodeKey != b.pathKey) {
    decodeOperations(v.operations, v.operationCount, v.slotCount, b.path);
    if (!isPost && static_cast<unsigned>(index) < static_cast<unsigned>(kVoiceCount))
      p.stretchPlanTakes[index].operations = nullptr;
    if (!isPost && markVoiceConstantOperations(v.operations, v.operationCount, v.slotValuesLeft, v.slotCount,
                                               p.voiceConstants))
      v.onceOperationsPending = 1;
  }

  const TurnPlan plan = planTurn(p, v, c.layer, isPost, c.extendedPath, c.blockStart);
  if (isPost && (!v.operations || v.operationCount <= 0) && !plan.full && !plan.reads)
    return idlePostTurn(p, b, c, v, plan, peakOut);
  // The list packed for the per-sample loop (a start during the turn ends it).
  // A voice that took a stretch plan packs its list as that plan was planned
  // from while the plan holds for it.
  CompactList compact;
  const bool packedFromTake = !isPost && static_cast<unsigned>(index) < static_cast<unsigned>(kVoiceCount) &&
                              takenStretchList(p.stretchPlans, p.stretchPlanTakes[index], v, &compact);
  if (!packedFromTake) compactOperationList(v, &compact);
  const MixTargets mix = mixTargets(c, b.sendsActive);
  const float gain = v.crossfadeGain;
  MccSpace& m = p.mcc;
  LastSample last{};

  const bool watchdogOn = b.overflowThreshold >= 1.0f;
  const uint32_t starts = v.startCount;
  bool restarted = false;
  bool jumpLimitReached = false;

  // The values a partial turn publishes at a sample of frequency `frequency`.
  auto publishPartial = [&](float frequency, bool glided) {
    if (isPost || plan.modulators.work == ModulatorWork::kRunning) {
      // The POST section's GAIN, FREQ, DEFAULTFC, GAIN0 and FREQ0 are 1, as
      // writeBuiltinValues writes them; running modulators may read the
      // unmodulated FREQ and GAIN through their controller references.
      if (plan.reads) writeBuiltinValues(c, c.now, frequency, glided, plan.reads);
      if (!isPost)
        writeModulatedValues(m, runningModulatedValues(c, plan.modulators, frequency, v.velocityGain),
                             kModulatedBuiltins);
    } else {
      v.phaseOffset = 0.0f;
      if (plan.reads & ~kFrequencyBuiltins)
        writeBuiltinValues(c, c.now, frequency, glided, plan.reads & ~kFrequencyBuiltins);
      if (plan.reads & kFrequencyBuiltins) {
        float* const values = m.currentValue[0];
        const float gain0 = v.velocityGain;
        if (plan.reads & kBuiltinFreq0) values[kMccFreq0] = frequency;
        if (plan.reads & kBuiltinGain0) values[kMccGain0] = gain0;
        if (plan.modulators.work == ModulatorWork::kConstant) {
          writeModulatedValues(m, constantModulatedValues(plan.modulators, frequency, gain0), plan.reads);
        } else {  // no layer: FREQ and GAIN unmodulated, DEFAULTFC as it stands
          if (plan.reads & kBuiltinFreq) values[kMccFreq] = frequency;
          if (plan.reads & kBuiltinGain) values[kMccGain] = gain0;
        }
      }
    }
  };

  // A list of plain operations, envelopes, stateless functions and OSCG
  // operations whose voice publishes the same values at every sample but
  // those its running layer modulators move (no glide, no TIME, DURATION or
  // OFFVEL) runs over stretches of samples after its HOLD sample (its OSCGs
  // once they have run a sample), up to the block's last sample: a stretch
  // leaves the slots, the shared argument arrays, the accumulators, the
  // OSCGs' states and the published values as the per-sample loop leaves
  // them at its last sample, so that the turn ends as that loop ends it.
  // The plan is kept from turn to turn, shared by the voices whose lists
  // plan alike (Plugin::stretchPlans; planned again when none fits).
  const StretchPlan* stretchPlan = nullptr;
  StretchPeakLanes peakLanes;
  constexpr uint32_t kMovingBuiltins = kBuiltinTime | kBuiltinDuration | kBuiltinOffVelocity;
  if (!isPost && !rs.sampleBySample && !plan.full && !plan.automatedGlide &&
      !(plan.reads & kMovingBuiltins) && !(v.glideRatio > 0.0f && v.glideRatio < 100000.0f) &&
      !v.returnPending && mix.pairs <= kStretchMixedPairs && compact.skipsHold &&
      static_cast<unsigned>(index) < static_cast<unsigned>(kVoiceCount)) {
    stretchPlan =
        &keptStretchPlan(compact, mix.pairs, p.stretchPlans, p.stretchPlanTakes[index], packedFromTake);
  }
  bool stretchUsable = stretchPlan && stretchPlan->usable;
  const bool modulatorsRun = plan.modulators.work == ModulatorWork::kRunning;
  // The smoothing states that running modulators of the settled kind step:
  // once their controllers hold still, a stretch's sample that leaves them
  // as it found them is what every later sample of the stretch repeats.
  float* settlingStates[kMaxSettlingReads];
  const int settlingStateCount =
      modulatorsRun ? modulatorSmoothingStates(p, plan.modulators, c.channel, settlingStates) : 0;
  // A stretch steps the modulators and the tuning blend for all its samples
  // before the list's controller reads: it runs only where no read of the
  // list steps a smoothing state that they step too.
  if (stretchUsable && stretchPlan->controllerReadCount > 0) {
    if (v.blendMode == 2) stretchUsable = false;
    int numbers[kStretchEntries];
    const int reads = modulatorsRun ? stretchControllerNumbers(*stretchPlan, v.slotValuesLeft, numbers) : 0;
    for (int i = 0; i < reads; ++i)
      if (modulatorsMayRead(plan.modulators, numbers[i])) stretchUsable = false;
  }

  rs.renderingVoice = &v;
  bool stretched = false;
  // What stretchReady reads is settled by the OSCGs' first runs and the
  // sample slots, which no later sample of the turn changes: once ready, the
  // list stays ready to the turn's end.
  bool stretchReadyInTurn = false;
  for (int s = 0; s < n; ++s) {
    if (p.flags.suspendRequest.load(std::memory_order_relaxed)) {
      rs.renderingVoice = nullptr;
      publishRest(c, plan, last);
      freeDeferredVoiceMemory(p);
      return TurnResult::kAbandoned;
    }
    if (stretchUsable && v.started != 0 && !v.onceOperationsPending && c.blockStart + s > v.triggerTime &&
        compact.operations == v.operations && compact.count == v.operationCount &&
        compact.starts == v.startCount &&
        (stretchReadyInTurn || (stretchReadyInTurn = stretchReady(*stretchPlan, compact, p)))) {
      // Whole stretches, then the rest of the block in one.
      const int left = n - s;
      const int count = left >= kStretchSamples ? kStretchSamples : left;
      // The voice's per-sample steps, the same at every sample of the
      // stretch, taken at its last sample; running modulators step at every
      // sample, their values kept for the operations.
      StretchModulation modulation;
      modulation.active = modulatorsRun;
      bool glided = false;
      float frequency = 0.0f;
      // From this sample on the controllers the modulators read hold still
      // (count: the modulators may move at any sample).
      const int settledFrom =
          modulatorsRun ? modulatorReadsSettledFrom(p, plan.modulators, c.channel, c.blockStart + s, count)
                        : count;
      for (int j = modulatorsRun ? 0 : count - 1; j < count; ++j) {
        c.now = c.blockStart + s + j;
        c.sampleIndex = s + j;
        frequency = voiceFrequencyStep(c, v, false, glided);
        startVoiceSample(c, v);
        const bool probe = j >= settledFrom && j < count - 1;
        float entered[kMaxSettlingReads];
        if (probe)
          for (int i = 0; i < settlingStateCount; ++i) entered[i] = *settlingStates[i];
        publishPartial(frequency, glided);
        if (!modulatorsRun) continue;
        const float* const values = m.currentValue[0];
        modulation.freq[j] = values[kMccFreq];
        modulation.gain[j] = values[kMccGain];
        modulation.fc[j] = values[kMccDefaultFc];
        modulation.phaseOffset[j] = v.phaseOffset;
        if (!probe || !statesKept(settlingStates, entered, settlingStateCount)) continue;
        // The next sample enters the modulators as this one did, with the
        // same controller values, and so does every later one: they repeat
        // this sample's results. The last sample's steps leave the voice
        // and the published values as the per-sample run leaves them.
        const ModulatedValues repeated{modulation.freq[j], modulation.gain[j], modulation.fc[j]};
        repeatModulation(modulation, j, count);
        c.now = c.blockStart + s + count - 1;
        c.sampleIndex = s + count - 1;
        frequency = voiceFrequencyStep(c, v, false, glided);
        startVoiceSample(c, v);
        if (plan.reads) writeBuiltinValues(c, c.now, frequency, glided, plan.reads);
        writeModulatedValues(m, repeated, kModulatedBuiltins);
        ++rs.settledModulatorStretches;
        break;
      }
      last = {true, glided, c.now, frequency};
      rs.jumpLimitReached = 0;
      if (c.sendsUsed)
        for (float& x : rs.sendValues) x = 0.0f;
      if (!stretched) ++rs.stretchedTurns;
      stretched = true;
      StretchOutputs& values = p.stretchOutputs;
      // The accumulators prepared at each sample are the mixed pairs.
      runStretch(c, compact, *stretchPlan, m, c.blockStart + s, count, v.slotValuesLeft, v.slotValuesRight,
                 rs, mix.pairs, mix.pairs, &values, &modulation);
      // The mix of each sample, as mixVoice adds it.
      mixStretch(mix, values, rs.sendValues, s, count, gain, peak, peakLanes);
      s += count - 1;
      continue;
    }
    c.now = c.blockStart + s;
    c.sampleIndex = s;
    if (plan.full) {
      const VoicePitch vp = voicePitchStep(c);
      if (!(c.now >= v.triggerTime || v.polyMode > 0)) continue;
      publishVoiceValues(c, vp);
      if (isPost) {
        m.currentValue[0][kMccGain] = m.currentValue[0][kMccFreq] = m.currentValue[0][kMccDefaultFc] = 1.0f;
        m.currentValue[0][kMccGain0] = m.currentValue[0][kMccFreq0] = 1.0f;
      } else {
        runLayerModulators(c, plan.modulators);
      }
    } else {
      bool glided;
      const float frequency = voiceFrequencyStep(c, v, plan.automatedGlide, glided);
      if (!(c.now >= v.triggerTime || v.polyMode > 0)) continue;
      startVoiceSample(c, v);
      publishPartial(frequency, glided);
      last = {true, glided, c.now, frequency};
    }
    rs.jumpLimitReached = 0;
    runOperationList(c, compact);
    if (v.startCount != starts) {
      restarted = true;
      break;
    }
    // A voice caught in an endless jump ends here; the POST section has
    // stopped its operations and goes on passing the mix through.
    if (rs.jumpLimitReached && !isPost) {
      jumpLimitReached = true;
      break;
    }
    if (isPost)
      mixPost(c, &peak, watchdogOn, b.watchdogPairs);
    else
      mixVoice(mix, rs, s, gain, peak);
    if (plan.automatedGlide) followGlideTime(c);
  }
  rs.renderingVoice = nullptr;
  peakLanes.joinInto(peak);
  // A note that took this voice during its turn made it a new voice: it
  // renders from the next block on (and its start wrote its own values).
  if (restarted) {
    freeDeferredVoiceMemory(p);
    return TurnResult::kDone;
  }
  publishRest(c, plan, last);
  freeDeferredVoiceMemory(p);

  const int64_t lastSample = c.blockStart + n - 1;
  const bool silent = !isPost && !(peak > b.silenceThreshold) && v.triggerTime < lastSample &&
                      (!rs.keepAlive || c.releaseLimit < lastSample);
  v.silentSamples = silentRunAfterTurn(v.silentSamples, n, silent);
  if (jumpLimitReached || (silent && v.silentSamples >= kSilenceSpan)) {
    v.frequencyAndState = -1.0f;
    releaseVoiceMemory(p, v);
  }
  v.blockPeak = peak;
  *peakOut = peak;
  return TurnResult::kDone;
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

void limitHostChannels(Plugin& p, int inputChannels, int outputChannels) {
  HandshakeFlags& f = p.flags;
  f.raisedHostChannels.store(0);
  if (inputChannels < f.hostInputChannels.load())
    f.hostInputChannels.store(inputChannels < 0 ? 0 : inputChannels);
  if (outputChannels < f.hostOutputChannels.load())
    f.hostOutputChannels.store(outputChannels < 0 ? 0 : outputChannels);
}

void publishHostChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  const int in = 2 * (p.engine.inputPairsMinusOne + 1);
  const int out = 2 * p.engine.outputPairs;
  const int nowIn = f.hostInputChannels.load(), nowOut = f.hostOutputChannels.load();
  if (in < nowIn) f.hostInputChannels.store(in);
  if (out < nowOut) f.hostOutputChannels.store(out);
  if (in <= nowIn && out <= nowOut) {
    f.raisedHostChannels.store(0);
    return;
  }
  // A generation of its own per raise: raising to the same counts twice is
  // seen afresh.
  if (++f.raisedGeneration == 0) ++f.raisedGeneration;
  f.raisedHostChannels.store(packRaisedChannels(f.raisedGeneration, in, out), std::memory_order_release);
}

void startHostChannels(Plugin& p) {
  HandshakeFlags& f = p.flags;
  f.raisedHostChannels.store(0);
  f.hostInputChannels.store(2 * (p.engine.inputPairsMinusOne + 1));
  f.hostOutputChannels.store(2 * p.engine.outputPairs);
}

void recordNoteOnTape(Plugin& p, const MidiOutNote& note) {
  if (note.hasOffTime) return;
  if (p.tape.mergeMode != 0)
    recordNoteRow(p, note.timedOnTime, note.timedOffTime, note.tunedPitch, note.channel, note.outVelocity,
                  note.outOffVelocity);
  else
    recordNoteRow(p, note.requestedOnTime, note.requestedOffTime, static_cast<float>(note.key), note.channel,
                  static_cast<float>(note.inputVelocity), static_cast<float>(note.inputOffVelocity));
}

// The bits of the negative denormal number of largest magnitude: above it
// come the negative numbers with an exponent, -inf and the negative NaNs.
constexpr uint32_t kLargestNegativeDenormalBits = 0x807FFFFFu;

void processReplace(Plugin& p, float** inputs, float** outputs, int32_t n) {
  if (n < 0) n = 0;
  // A held-off render takes nothing up: the IO line that changes the counts
  // runs under the hold.
  if (!p.flags.suspendRequest.load()) takeUpRaisedChannels(p);
  // Read once: an IO change on another thread never moves them within a block.
  const int outputChannels =
      hostChannels(outputs, p.flags.hostOutputChannels.load(std::memory_order_acquire));
  const int inputChannels = hostChannels(inputs, p.flags.hostInputChannels.load(std::memory_order_acquire));

  if (p.flags.suspendRequest.load()) {
    finishBlock(p, n);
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

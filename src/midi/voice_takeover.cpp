/*
 * Keeps a fixed table of takeover bookings, each tied to a voice by slot index plus one (0 marks a
 * free entry), and hands a voice from its sounding record to each booked note in sequence order.
 * takeoverChain gathers and checks one voice's bookings, takeOver carries modulator levels, glide
 * and operation counts from one record into the next, and takeOverNow runs a whole chain at once.
 * moveToSoundOut shifts a still-sounding record into a spare slot, and the shift functions move
 * every recorded sample time along with the timeline.
 */
#include "midi/voice_takeover.h"

#include <cmath>

#include "core/plugin.h"
#include "core/sample_time.h"
#include "midi/voice_start.h"

namespace velostrin {

namespace {

// Slot 0 is stored as 1, so a zeroed entry never matches any voice.
bool takenBy(const VoiceTakeover& t, int index) { return t.voice == index + 1; }

}  // namespace

VoiceTakeover* reserveTakeover(Plugin& p) {
  VoiceTable& table = p.voices;
  // A free entry is taken first, without checking any voice.
  for (VoiceTakeover& t : table.takeovers)
    if (t.voice == 0) return &t;
  // Entries of voices that no longer wait for them are freed on the way.
  for (int i = 0; i < kVoiceTakeovers; ++i) {
    VoiceTakeover& t = table.takeovers[i];
    const int index = t.voice - 1;
    if (index < 0 || index >= kVoiceCount) continue;
    VoiceTakeover* chain[kVoiceTakeovers];
    // Called only for its side effect: a voice that no longer matches its bookings has them
    // dropped, which may free t itself.
    takeoverChain(p, index, chain);
    if (t.voice == 0) return &t;
  }
  return nullptr;
}

void releaseTakeover(VoiceTakeover& t) {
  t.voice = 0;
  t.before.operations = nullptr;
  t.before.slotValuesLeft = t.before.slotValuesRight = nullptr;
}

void dropTakeovers(Plugin& p, int index) {
  for (VoiceTakeover& t : p.voices.takeovers)
    if (takenBy(t, index)) releaseTakeover(t);
  if (index >= 0 && index < kVoiceCount) p.voices.voices[index].takeoversPending = 0;
}

int takeoverChain(Plugin& p, int index, VoiceTakeover** chain) {
  Voice& v = p.voices.voices[index];
  int count = 0;
  for (VoiceTakeover& t : p.voices.takeovers) {
    if (!takenBy(t, index)) continue;
    int k = count++;
    // Insertion sort by sequence: bookings found as 7, 3, 5 end up in the order 3, 5, 7.
    while (k > 0 && chain[k - 1]->sequence > t.sequence) {
      chain[k] = chain[k - 1];
      --k;
    }
    chain[k] = &t;
  }
  // Each booking continues the record the one before it wrote, the last
  // one the voice's record, all on the same operations.
  bool valid = count > 0 && v.takeoversPending != 0 && v.frequencyAndState > 0.0f &&
               chain[count - 1]->starts == v.startCount;
  for (int k = 0; k < count && valid; ++k) {
    const Voice& before = chain[k]->before;
    // Every booking must run on the voice's own arrays and continue the start count the booking
    // before it produced.
    valid = before.operations == v.operations && before.slotValuesLeft == v.slotValuesLeft &&
            (k == 0 || before.startCount == chain[k - 1]->starts);
  }
  if (!valid) {
    dropTakeovers(p, index);
    return 0;
  }
  return count;
}

bool takeOver(Plugin& p, Voice& next, const Voice& sounding, const VoiceTakeover& t) {
  for (int b = 0; b < kModulatorBlockCount; ++b) {
    ModulatorBlock& m = next.modulators[b];
    const ModulatorBlock& s = sounding.modulators[b];
    m.lfoLevel = m.lfoReleaseLevel = s.lfoLevel;
    m.envLevel = m.envReleaseLevel = s.envLevel;
    m.lfoPhase = s.lfoPhase;
  }
  next.modulatorPowers = sounding.modulatorPowers;
  next.phaseOffset = sounding.phaseOffset;
  if (t.glideFromSounding && sounding.targetFrequency > 0.0f) {
    next.glideStartFrequency = sounding.targetFrequency;
    // A per-sample multiplier: gliding from 220 Hz to 440 Hz over 100 samples gives 2^(1/100),
    // about 1.00696.
    next.glideRatio = std::pow(t.frequency / sounding.targetFrequency, 1.0f / t.glideSamples);
  }
  // The operations as the old note left them; the continuation frees the
  // state buffers of those it no longer runs.
  next.operationCount = sounding.operationCount;
  next.slotCount = sounding.slotCount;
  next.stateRingSize = sounding.stateRingSize;
  next.onceOperationsPending = sounding.onceOperationsPending;
  next.builtinReads = sounding.builtinReads;
  const LayerTable& table = p.layers;
  // With no records or an out-of-range layer, the copied counts stand and the takeover counts as
  // done.
  if (!table.records || t.layer < 1 || t.layer >= table.count) return true;
  return continueOperations(p, next, table.records[t.layer], t.note);
}

void takeOverNow(Plugin& p, int index) {
  VoiceTakeover* chain[kVoiceTakeovers];
  const int count = takeoverChain(p, index, chain);
  Voice& v = p.voices.voices[index];
  // The first booking's before record is what the voice sounded up to the first booked sample.
  const Voice* sounding = count > 0 ? &chain[0]->before : nullptr;
  for (int k = 0; k < count; ++k) {
    // Each step writes the next booking's record, and the last step writes the voice itself.
    Voice& next = k + 1 < count ? chain[k + 1]->before : v;
    if (!takeOver(p, next, *sounding, *chain[k])) {
      // next shared the voice's arrays, so its freed state is copied into the voice, leaving no
      // pointers to them.
      if (&next != &v) v = next;  // freed: its arrays were the voice's
      break;
    }
    sounding = &next;
  }
  // Bookings are released whether the chain finished or stopped early.
  dropTakeovers(p, index);
}

int moveToSoundOut(Plugin& p, int index) {
  VoiceTable& table = p.voices;
  if (p.render.renderingVoice || index < 0 || index >= kVoiceCount) return -1;
  int spare = -1;
  for (int i = kVoiceCount - 1; i >= 0 && spare < 0; --i)
    if (i != index && !(table.voices[i].frequencyAndState >= 0.0f)) spare = i;
  if (spare < 0) return -1;
  // Bookings left behind by the slot's earlier voices go first: the moved
  // record's own bookings follow it there.
  dropTakeovers(p, spare);
  Voice& from = table.voices[index];
  Voice& to = table.voices[spare];
  to = from;
  for (VoiceTakeover& t : table.takeovers)
    if (takenBy(t, index)) t.voice = spare + 1;
  p.stretchPlanTakes[spare] = p.stretchPlanTakes[index];
  p.stretchPlanTakes[index].operations = nullptr;
  // The slot keeps no arrays: the new note's start gives it its own.
  from.operations = nullptr;
  from.operationCount = 0;
  from.slotValuesLeft = from.slotValuesRight = nullptr;
  from.slotCount = 0;
  from.takeoversPending = 0;
  to.arpeggioCarrier = 0;  // the new note carries its press's arpeggio on
  // The end is left at the sample-time limit, with no fade.
  setSoundOut(to, kSampleTimeLimit, 0);
  return spare;
}

void setSoundOut(Voice& v, int64_t at, int64_t fadeSamples) {
  v.soundingOut = 1;
  v.fadeStart = at;
  // A negative fade counts as 0. With at 1000 and a fade of 480, the record ends at 1480.
  v.endTime = clampSampleTime(saturatingAdd(at, fadeSamples > 0 ? fadeSamples : 0));
}

void shiftVoiceTimes(Voice& v, int64_t d) {
  auto shift = [d](int64_t& t) { t = clampSampleTime(saturatingAdd(t, d)); };
  shift(v.triggerTime);
  shift(v.noteOnTime);
  shift(v.arpeggioNoteTime);
  shift(v.glideStartTime);
  shift(v.autophaseTime);
  // Optional times are shifted only when they are set, so their unset markers stay unchanged.
  if (v.releaseTime != kNoTime) shift(v.releaseTime);
  if (v.returnPending) shift(v.returnTime);
  if (v.pendingForcedRelease > 0.0f) shift(v.pendingReleaseTime);
  if (v.soundingOut) {
    shift(v.fadeStart);
    shift(v.endTime);
  }
}

void shiftTakeoverTimes(Plugin& p, int64_t d) {
  auto shift = [d](int64_t& t) { t = clampSampleTime(saturatingAdd(t, d)); };
  for (VoiceTakeover& t : p.voices.takeovers) {
    // Free entries hold no times to move.
    if (t.voice == 0) continue;
    shift(t.at);
    shift(t.note.time);
    shiftVoiceTimes(t.before, d);
  }
}

}  // namespace velostrin

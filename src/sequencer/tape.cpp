// The tape: its storage, the load's reset, row insertion and deletion, live
// recording of controller changes and notes, and snapshots.
#include <cmath>
#include <cstring>

#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "midi/note_queue.h"
#include "sequencer/program_step.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_jobs.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

constexpr uint32_t kHandoffMask = kTapeHandoffSize - 1;

// Queues a row for the audio thread; false when the queue is full, or (when
// `wait` is false) when another thread is writing to it.
bool handOff(Tape& t, const TapeHandoffEntry& e, bool wait = true) {
  TapeHandoff& h = t.handoff;
  while (h.producerBusy.test_and_set(std::memory_order_acquire)) {
    if (!wait) return false;
  }
  const uint32_t w = h.writeIndex.load(std::memory_order_relaxed);
  const bool room = w - h.readIndex.load(std::memory_order_acquire) < kTapeHandoffSize;
  if (room) {
    h.entries[w & kHandoffMask] = e;
    h.writeIndex.store(w + 1, std::memory_order_release);
  }
  h.producerBusy.clear(std::memory_order_release);
  return room;
}

}  // namespace

TapeChangeRoute tapeChangeRoute(Plugin& p) {
  if (!mustQueueNoteCall(p) || threadHoldsRender(p)) return kTapeChangeDirect;
  return p.flags.suspendRequest.load() == 0 ? kTapeChangeQueued : kTapeChangeHeld;
}

bool prepareSequencerStorage(Plugin& p) {
  makeSequencerBlock(p.tape.rows);
  makeSequencerBlock(p.tape.scratch);
  makeSequencerBlock(p.tape.scratchIndex);
  makeSequencerBlock(p.sequencerProgram.instructions);
  makeSequencerBlock(p.tape.recordQueue);
  makeSequencerBlock(p.tape.recordBatch);
  makeSequencerBlock(p.tape.recordSort);
  p.tape.owner = &p;
  return p.tape.rows && p.tape.scratch && p.tape.scratchIndex && p.sequencerProgram.instructions &&
         p.tape.recordQueue && p.tape.recordBatch && p.tape.recordSort;
}

void prepareSequencerRows(Plugin& p) {
  Tape& t = p.tape;
  if (t.rowsMapped || !prepareSequencerStorage(p)) return;
  platform::touchPages(t.rows.get(), sizeof(TapeRow) * kMaxTapeRows);
  t.rowsMapped = true;
}

void prepareSequencerScratch(Plugin& p) {
  Tape& t = p.tape;
  // The edits that add rows may fill the tape.
  prepareSequencerRows(p);
  if (t.scratchMapped || !prepareSequencerStorage(p)) return;
  platform::touchPages(t.scratch.get(), sizeof(TapeRow) * kMaxTapeRows);
  platform::touchPages(t.scratchIndex.get(), sizeof(int32_t) * kMaxTapeRows);
  t.scratchMapped = true;
}

void resetSequencerForLoad(Plugin& p) {
  prepareSequencerStorage(p);
  Tape& t = p.tape;
  t.status = kSequencerRewind;
  t.rowCount = 0;
  t.cursor = 0;
  t.origin = p.samplepos;
  t.recordFrom = kTapeTimeLimit;
  t.job.kind = kTapeJobNone;
  t.tidyAfterJob = false;
  t.lastTick = p.samplepos;
  t.recordedSamplesPerBar = -1.0f;
  t.recordLowChannel = 0;
  t.recordHighChannel = 15;
  t.countdownSeconds = 0;
  t.elapsedBars = 0.0f;
  t.seed = 0;
  t.seedFromClock = 0;
  t.playMode = 1;
  t.mergeMode = 0;
  t.lastDebugLogTime = 0;
  t.handoff.readIndex.store(t.handoff.writeIndex.load());
  t.handoff.statusReadIndex.store(t.handoff.statusWriteIndex.load());
  t.handoff.ownReadIndex = t.handoff.ownWriteIndex;
  t.recordRead = t.recordWrite;
  t.recordDropTold = false;
  t.resumeSlot = -1;
  t.waitingForFile = false;
  t.runsThisBlock = 0;
  SequencerProgram& prog = p.sequencerProgram;
  prog.instructionCount = 0;
  prog.stepCounter = 0;
  prog.stepBudget = kDefaultStepBudget;
  p.engine.sequencerVar = -1;
}

// ---- rows ----

void insertTapeRow(Tape& t, int at, const TapeRow& row) { insertTapeRows(t, at, &row, 1); }

void insertTapeRows(Tape& t, int at, const TapeRow* rows, int k) {
  if (k <= 0) return;
  if (at < 0) at = 0;
  if (at > t.rowCount) at = t.rowCount;
  std::memmove(&t.rows[at + k], &t.rows[at], sizeof(TapeRow) * static_cast<size_t>(t.rowCount - at));
  for (int i = 0; i < k; ++i) {
    TapeRow r = rows[i];
    r.onTime = clampTapeTime(r.onTime);
    r.offTime = clampTapeTime(r.offTime);
    t.rows[at + i] = r;
  }
  t.rowCount += k;
  // Rows that go in before the cursor count as played, as those around them.
  if (at < t.cursor) t.cursor += k;
  addTapeWork(t, t.rowCount - at);
}

void deleteTapeRow(Tape& t, int at) {
  if (at < 0 || at >= t.rowCount) return;
  std::memmove(&t.rows[at], &t.rows[at + 1], sizeof(TapeRow) * static_cast<size_t>(t.rowCount - at - 1));
  --t.rowCount;
  if (at < t.cursor) --t.cursor;
  addTapeWork(t, t.rowCount - at + 1);
}

void shiftTapeRows(Tape& t, int64_t by) {
  finishTapeJob(t);
  addTapeWork(t, t.rowCount);
  if (by == 0) return;
  for (int i = 0; i < t.rowCount; ++i) {
    t.rows[i].onTime = addTapeTime(t.rows[i].onTime, by);
    t.rows[i].offTime = addTapeTime(t.rows[i].offTime, by);
  }
}

int firstRowAtOrAfter(const Tape& t, int64_t time, int from) {
  // The rows are in time order: a binary search.
  int lo = from < 0 ? 0 : (from > t.rowCount ? t.rowCount : from);
  int hi = t.rowCount;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (t.rows[mid].onTime < time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int firstRowAfter(const Tape& t, int64_t time, int end) {
  int lo = 0, hi = end;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (t.rows[mid].onTime <= time)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int insertRowBefore(Tape& t, const TapeRow& row) {
  const int at = firstRowAtOrAfter(t, row.onTime);
  insertTapeRow(t, at, row);
  return at;
}

bool saneSamplesPerBar(float bar) { return bar >= 1.0f && bar <= 2147483648.0f; }

float samplesPerBar(const Plugin& p) {
  const float b = p.render.samplesPerBar;
  return saneSamplesPerBar(b) ? b : 0.0f;
}

int64_t wholeSamplesPerBar(const Plugin& p) {
  const float b = samplesPerBar(p);
  if (!(b >= 1.0f)) return 0;
  return truncToInt64(b);
}

int64_t tapeEndTime(const Plugin& p) {
  const Tape& t = p.tape;
  if (t.rowCount <= 0 || !t.rows) return t.origin;
  const int64_t last = t.rows[t.rowCount - 1].onTime;
  const int64_t b = wholeSamplesPerBar(p);
  if (b < 1) return last;
  const int64_t d = tapeTimeDistance(last, t.origin);
  return addTapeTime(t.origin, d - (d % b) + b);
}

// ---- recording ----

namespace {

// The audio thread, in its callback or in the sequencer's part of a block.
bool onAudioThread(const Plugin& p) { return insideAudioCallback(p) || p.tape.inSequencerBlock; }

// Puts a recorded row in the queue. On a full queue the audio thread drops
// the row (and says so once until the queue is taken); another thread
// (which holds the render off) puts the waiting rows on the tape first.
void queueRecording(Plugin& p, const TapeRow& row, bool note) {
  Tape& t = p.tape;
  if (!t.recordQueue) return;
  if (t.recordWrite - t.recordRead >= static_cast<uint32_t>(kTapeRecordQueueSize)) {
    if (onAudioThread(p)) {
      if (!t.recordDropTold && logLevel(p.log) >= 1)
        appendLog(p.log, "WARNING: TAPE recording queue full, recorded rows dropped\r\n");
      t.recordDropTold = true;
      return;
    }
    finishTapeJob(t);
  }
  TapeRecording& e = t.recordQueue[t.recordWrite & kRecordMask];
  e = TapeRecording{row, 0, -1, note ? 1 : 0, 0};
  e.row.onTime = clampTapeTime(e.row.onTime);
  e.row.offTime = clampTapeTime(e.row.offTime);
  ++t.recordWrite;
}

// A thread other than the audio thread (holding the render off, or with no
// audio thread playing) puts what it recorded on the tape at once.
void settleRecordingOffTheAudioThread(Plugin& p) {
  if (!onAudioThread(p)) finishTapeJob(p.tape);
}

// Queues a controller row when the tape takes it; false when it does not.
bool queueController(Plugin& p, int mcc, float value, int channel, int64_t time, bool force) {
  const Tape& t = p.tape;
  if (!t.rows || channel < t.recordLowChannel || channel > t.recordHighChannel ||
      mcc == p.engine.sequencerVar || (force && value == 0.0f))
    return false;
  queueRecording(p, TapeRow{time, time, 1000.0f + static_cast<float>(mcc), channel, value, 0.0f}, false);
  return true;
}

}  // namespace

void recordMccOnTape(Plugin& p, int mcc, float value, int channel, int64_t time, bool force,
                     int statusOverride) {
  Tape& t = p.tape;
  time = clampTapeTime(time);
  const int status = statusOverride < 0 ? t.status.load() : statusOverride;
  if (status != kSequencerMerge && !force) return;
  const TapeChangeRoute route = force ? kTapeChangeDirect : tapeChangeRoute(p);
  if (route == kTapeChangeHeld) {
    // Under a hold of this thread's own (see tapeChangeRoute), behind the
    // rows handed over before.
    const bool wasHeld = holdRender(p);
    const TapeHandoff& h = t.handoff;
    if (h.writeIndex.load(std::memory_order_acquire) != h.readIndex.load(std::memory_order_acquire)) {
      if (mcc != p.engine.sequencerVar) handOff(t, TapeHandoffEntry{time, value, mcc, channel});
    } else if (queueController(p, mcc, value, channel, time, false)) {
      finishTapeJob(t);
    }
    releaseRender(p, wasHeld);
    return;
  }
  if (route == kTapeChangeQueued) {
    // Recorded by the audio thread at its next block, with this time: only
    // the audio thread reads and moves the tape while it plays.
    if (mcc != p.engine.sequencerVar) handOff(t, TapeHandoffEntry{time, value, mcc, channel});
    return;
  }
  if (queueController(p, mcc, value, channel, time, force)) settleRecordingOffTheAudioThread(p);
}

void applyTapeHandoff(Plugin& p) {
  Tape& t = p.tape;
  TapeHandoff& h = t.handoff;
  const uint32_t end = h.writeIndex.load(std::memory_order_acquire);
  uint32_t r = h.readIndex.load(std::memory_order_relaxed);
  // What the recording queue has no room for waits here.
  for (; r != end && t.recordWrite - t.recordRead < static_cast<uint32_t>(kTapeRecordQueueSize); ++r) {
    const TapeHandoffEntry e = h.entries[r & kHandoffMask];
    h.readIndex.store(r + 1, std::memory_order_release);
    recordMccOnTape(p, e.mcc, e.value, e.channel, e.time, false, -1);
  }
}

void recordNoteRow(Plugin& p, int64_t onTime, int64_t offTime, float code, int channel, float velocity,
                   float offVelocity) {
  Tape& t = p.tape;
  if (!t.rows || t.status != kSequencerMerge || channel < t.recordLowChannel || channel > t.recordHighChannel)
    return;
  // The row waits for any pending job (the audio thread never finishes a
  // whole job for one note).
  queueRecording(p, TapeRow{onTime, offTime, code, channel, velocity, offVelocity}, true);
  settleRecordingOffTheAudioThread(p);
}

void takeSnapshot(Plugin& p) {
  Tape& t = p.tape;
  if (!t.rows) return;
  finishTapeJob(t);
  int64_t time;
  if (t.rowCount > 0) {
    time = t.cursor >= 0 && t.cursor < t.rowCount ? t.rows[t.cursor].onTime : tapeEndTime(p);
  } else {
    if (t.origin < p.samplepos) t.origin = p.samplepos;
    time = t.origin;
  }
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "SNAPSHOT taken at %I64d, saved in tape at %I64d\r\n",
              static_cast<long long>(p.samplepos), static_cast<long long>(time));
  // The rows go on the tape as one batch: at once off the audio thread, on
  // it at the next block start or before the program's next step.
  const MccSpace& s = p.mcc;
  const int low = t.recordLowChannel < 0 ? 0 : t.recordLowChannel;
  const int high = t.recordHighChannel > 15 ? 15 : t.recordHighChannel;
  static constexpr int kChannelMccs[] = {kMccChannelPressure, kMccProgram, kMccPitchBend, kMccBank};
  for (int ch = low; ch <= high; ++ch) {
    for (int mcc = 0; mcc <= 119; ++mcc) queueController(p, mcc, s.currentValue[ch][mcc], ch, time, true);
    for (int mcc : kChannelMccs) queueController(p, mcc, s.currentValue[ch][mcc], ch, time, true);
  }
  if (low <= high) {
    queueController(p, kMccTemperament, static_cast<float>(p.temperaments.current), low, time, true);
    for (int i = 0; i < kVstVarCount; ++i)
      queueController(p, kMccVstVar + i, loadVarValue(p.vstVars, i), low, time, true);
    for (int k = 0; k < s.keyswitchGroupCount && k < kKeyswitchGroups; ++k) {
      const int first = s.keyswitchFirstKey[k] & 127;
      int state = 0;
      if (s.keyswitchMode[k] != 0) {
        state = s.keyStates[first];
      } else {
        for (int key = first; key <= (s.keyswitchLastKey[k] & 127); ++key)
          if (s.keyStates[key] != 0) {
            state = key;
            break;
          }
      }
      queueController(p, kMccKeyswitchGroup + k, static_cast<float>(state), low, time, true);
    }
  }
  settleRecordingOffTheAudioThread(p);
}

}  // namespace velostrin

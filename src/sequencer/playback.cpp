// Tape playback: the render's per-block tick, the playing of controller and
// note rows, the reset that rewinds the tape, and the status transitions the
// sequencer VAR drives.
#include <atomic>
#include <cmath>

#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/random.h"
#include "core/sample_time.h"
#include "midi/note_off.h"
#include "midi/note_on.h"
#include "midi/note_queue.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

const char* const kStatusLines[] = {
    "SEQUENCER REWIND at samplepos %I64d\r\n",
    "SEQUENCER PAUSED at samplepos %I64d\r\n",
    "SEQUENCER STARTED (NOTES IGNORED) at samplepos %I64d\r\n",
    "SEQUENCER STARTED (NOTES PLAYED) at samplepos %I64d\r\n",
    "SEQUENCER STARTED (NOTES MERGED) at samplepos %I64d\r\n",
};

void applyStatus(Plugin& p, int s, bool inBlocks);

// The status the sequencer VAR holds now (0..4), -1 without a sequencer VAR.
int statusOfVar(Plugin& p) {
  const int var = p.engine.sequencerVar - kMccVstVar;
  if (var < 0 || var >= kVstVarCount) return -1;
  const int s = truncToInt(loadVarValue(p.vstVars, var) + 0.5f);
  return s < 0 ? 0 : (s > 4 ? 4 : s);
}

// Plays a row (a copy: playing it may queue what changes the tape) read as
// index `index`.
void playTapeMccRow(Plugin& p, const TapeRow r, int index) {
  // Codes far outside the controllers (from files or edits) name MCC -1.
  const double number = std::trunc(static_cast<double>(r.code)) - 1000.0;
  const int mcc = number >= 0.0 && number < kMccCount ? static_cast<int>(number) : -1;
  if (mcc == p.engine.sequencerVar) return;
  if (logLevel(p.log) >= 2)
    logFormat(
        p.log,
        "***** MIDI CC CHANGE FROM TAPE: slot #%d, ch %d, MCC #%d, val: %.2f, trig %I64d, now %I64d, s0 "
        "%I64d\r\n",
        index, r.channel, mcc, static_cast<double>(r.value), static_cast<long long>(r.onTime),
        static_cast<long long>(p.samplepos.load()), static_cast<long long>(p.tape.origin));
  if (mcc < 0 || mcc >= kMccCount || r.channel < 0 || r.channel > 15) return;
  mccSet(p, mcc, r.channel, r.value, r.onTime, kReasonTape, kSequencerRewind);
}

void playTapeNoteRow(Plugin& p, const TapeRow r, int index) {
  if (logLevel(p.log) >= 2)
    logFormat(
        p.log,
        "***** NOTE FROM TAPE: slot #%d, ch %d, KEYF: %.2f, V %.2f, OFFV %.2f, t %I64d, r%I64d, samplepos0 "
        "%I64d *****\r\n",
        index, r.channel, static_cast<double>(r.code), static_cast<double>(r.value),
        static_cast<double>(r.offVelocity), static_cast<long long>(r.onTime),
        static_cast<long long>(r.offTime), static_cast<long long>(p.tape.origin));
  // Only real keys and channels reach note on (rows from files may hold
  // anything below 1000).
  if (!(r.code >= 0.0f && r.code < 128.0f) || r.channel < 0 || r.channel > 15) return;
  const int key = truncToInt(r.code);
  const int detune = truncToInt((r.code - static_cast<float>(key)) * 100.0f);
  auto byte = [](float v) {
    const int i = truncToInt(v);
    return i < 0 ? 0 : (i > 127 ? 127 : i);
  };
  noteOn(p, key, byte(r.value), byte(r.offVelocity), r.channel, detune, r.onTime, r.offTime, p.tape.playMode);
}

// Whether some published LAYER plays key 60 at velocity 127 (the clicks).
bool clickLayerExists(Plugin& p) {
  const int sections = p.layers.sectionCounter.load();
  for (int k = 1; p.layers.records && k <= sections && k < p.layers.count; ++k) {
    const LayerRecord& l = p.layers.records[k];
    if (l.keyMin <= 60.0f && l.keyMax >= 60.0f && l.velocityMin <= 127.0f && l.velocityMax >= 127.0f)
      return true;
  }
  return false;
}

}  // namespace

namespace {

// The rewind and the tape clear that the status queue holds besides the
// statuses 0..4.
constexpr int32_t kQueuedRewind = -1;
constexpr int32_t kQueuedClear = -2;

// Statuses wait in the queue for the audio thread (those it kept aside
// included).
bool statusesWait(const Plugin& p) {
  const TapeHandoff& h = p.tape.handoff;
  return h.ownWriteIndex != h.ownReadIndex || h.statusWriteIndex.load(std::memory_order_acquire) !=
                                                  h.statusReadIndex.load(std::memory_order_relaxed);
}

// Whether a change on the calling thread goes through the status queue:
// another thread while the audio thread plays (the transition moves the
// tape); or the audio thread before the sequencer's part of its block (the
// host's parameter writes and transport jumps, counted in the block's work
// there), or while a job over many rows is pending or earlier changes wait
// for one (the change then waits for it too, behind them).
bool statusMustQueue(Plugin& p) {
  if (tapeChangeRoute(p) == kTapeChangeQueued) return true;
  if (!insideAudioCallback(p)) return false;
  const Tape& t = p.tape;
  return !t.inSequencerBlock || tapeWorkPending(t) || statusesWait(p);
}

// Puts a status (or kQueuedRewind, kQueuedClear) behind those waiting. The audio thread
// does not wait for another thread that writes to the queue: it keeps its
// status aside, marked to follow the statuses already written.
bool queueStatus(Plugin& p, int32_t s) {
  TapeHandoff& h = p.tape.handoff;
  if (insideAudioCallback(p)) {
    if (h.producerBusy.test_and_set(std::memory_order_acquire)) {
      const uint32_t w = h.ownWriteIndex;
      const bool full = w - h.ownReadIndex >= kTapeStatusQueueSize;
      // Full: the latest status replaces the last one waiting.
      const uint32_t at = (full ? w - 1 : w) & (kTapeStatusQueueSize - 1);
      h.ownStatuses[at] = s;
      h.ownAfter[at] = h.statusWriteIndex.load(std::memory_order_acquire);
      if (!full) h.ownWriteIndex = w + 1;
      return true;
    }
  } else {
    while (h.producerBusy.test_and_set(std::memory_order_acquire)) {
    }
  }
  const uint32_t w = h.statusWriteIndex.load(std::memory_order_relaxed);
  if (w - h.statusReadIndex.load(std::memory_order_acquire) < kTapeStatusQueueSize) {
    h.statuses[w & (kTapeStatusQueueSize - 1)] = s;
    h.statusWriteIndex.store(w + 1, std::memory_order_release);
  } else {
    // Full: the latest status replaces the last one waiting.
    h.statuses[(w - 1) & (kTapeStatusQueueSize - 1)] = s;
  }
  h.producerBusy.clear(std::memory_order_release);
  return true;
}

// Empties the tape (a pending job and the recorded rows that wait go on
// first, and go with it), then rewinds.
void clearTape(Plugin& p, bool inBlocks) {
  finishTapeJob(p.tape);
  p.tape.rowCount = 0;
  rewindTape(p, inBlocks);
}

// Applies a status, a rewind or a clear (`inBlocks`: on the audio thread).
void applyTapeChange(Plugin& p, int32_t s, bool inBlocks) {
  if (s == kQueuedRewind)
    rewindTape(p, inBlocks);
  else if (s == kQueuedClear)
    clearTape(p, inBlocks);
  else
    applyStatus(p, s, inBlocks);
}

// Makes a status change or a clear on the calling thread, or queues it for
// the audio thread (statusMustQueue). A thread that finds the render held
// off by a request not its own (a host's suspend, the audio thread's own
// cycle, another thread's hold) cannot tell whether the block that saw no
// request still runs, nor when the request ends: it holds the render itself
// and makes the change then, behind any that still wait in the queue.
// A thread that would change it directly before the audio thread's first
// block holds the render off too: that block may be starting right now.
void changeTape(Plugin& p, int32_t s) {
  const TapeChangeRoute route = tapeChangeRoute(p);
  if (route == kTapeChangeHeld ||
      (route == kTapeChangeDirect && !insideAudioCallback(p) && !threadHoldsRender(p))) {
    const bool wasHeld = holdRender(p);
    if (statusesWait(p))
      queueStatus(p, s);
    else
      applyTapeChange(p, s, false);
    releaseRender(p, wasHeld);
    return;
  }
  if (statusMustQueue(p) && queueStatus(p, s)) return;
  applyTapeChange(p, s, insideAudioCallback(p));
}

}  // namespace

void sequencerReset(Plugin& p) {
  // On the audio thread the rows of a big tape move as a job; before the
  // sequencer's part of the block the rewind waits for it in the status
  // queue, in order with the status changes.
  const bool audio = insideAudioCallback(p);
  if (audio && (!p.tape.inSequencerBlock || tapeWorkPending(p.tape)) && queueStatus(p, kQueuedRewind)) return;
  rewindTape(p, audio);
}

void clearTapeAndRewind(Plugin& p) { changeTape(p, kQueuedClear); }

bool hostDrivesSequencer(const Plugin& p) {
  const int var = p.engine.sequencerVar - kMccVstVar;
  if (var < 0 || var >= kVstVarCount) return false;
  return (p.engine.hostWrittenVars[var / 32].load(std::memory_order_relaxed) & (1u << (var % 32))) != 0;
}

namespace {

// Rewinds as sequencerReset does, except that the rows are not moved: the
// shift they need to start at the new origin is returned.
int64_t rewindWithoutMovingRows(Plugin& p) {
  Tape& t = p.tape;
  int64_t shift = 0;
  finishTapeJob(t);
  t.tidyAfterJob = false;
  t.recordFrom = kTapeTimeLimit;
  const int64_t now = p.samplepos;
  t.lastTick = now;
  if (logLevel(p.log) >= 3)
    logFormat(p.log, "sequencerReset() called at samplepos %I64d.\r\n", static_cast<long long>(now));
  t.cursor = 0;
  // A program run that waits for the next block or for a tape file is over.
  t.resumeSlot = -1;
  t.runEndTime = kTapeTimeLimit;
  t.waitingForFile = false;
  if (t.rowCount > 0 && t.rows) t.origin = t.rows[0].onTime;
  const int64_t start = addTapeTime(clampTapeTime(now),
                                    truncToInt64(static_cast<float>(t.countdownSeconds) * p.getSampleRate()));
  if (start != t.origin) {
    if (logLevel(p.log) >= 2)
      logFormat(p.log,
                "SEQUENCER RESET at samplepos %I64d\r\nTAPE origin set from %I64d to %I64d (diff: %I64d)\r\n",
                static_cast<long long>(now), static_cast<long long>(t.origin), static_cast<long long>(start),
                static_cast<long long>(tapeTimeDistance(start, t.origin)));
    shift = tapeTimeDistance(start, t.origin);
    t.origin = start;
  }
  p.sequencerProgram.stepCounter = 0;
  if (t.seedFromClock) {
    t.seed = static_cast<int32_t>(static_cast<uint32_t>(platform::tickCountMs()));
    if (logLevel(p.log) >= 2)
      logFormat(p.log, "SEQUENCER RANDOM SEED RESET to %d, at samplepos %I64d\r\n", t.seed,
                static_cast<long long>(now));
  }
  seedRandom(static_cast<uint32_t>(t.seed));
  if (p.sequencerProgram.instructionCount < 0) {
    p.sequencerProgram.instructionCount = -p.sequencerProgram.instructionCount;
    t.elapsedBars = 0.0f;
    if (logLevel(p.log) >= 2) appendLog(p.log, "\r\nSEQUENCER PROGRAM ENABLED AGAIN.\r\n\r\n");
  }
  return shift;
}

// Moves every row by `by`: at once, or (on the audio thread) as a job.
void shiftRows(Tape& t, int64_t by, bool inBlocks) {
  if (!t.rows) return;
  if (inBlocks)
    shiftTapeRowsInBlocks(t, by);
  else
    shiftTapeRows(t, by);
}

}  // namespace

void rewindTape(Plugin& p, bool inBlocks) {
  const int64_t shift = rewindWithoutMovingRows(p);
  if (shift != 0) shiftRows(p.tape, shift, inBlocks);
}

namespace {

// The end-of-tape program runs of one block: a run that stopped in an
// earlier block goes on first; then, while the cursor stands at the end,
// fresh runs, at most 10 per block, within the block's step budget and work.
// True when the tape may play this block (no run waits).
bool runProgramAtTapeEnd(Plugin& p, int64_t blockStart, int64_t blockEnd) {
  Tape& t = p.tape;
  SequencerProgram& prog = p.sequencerProgram;
  int steps = 0;
  t.runsThisBlock = 0;
  // While a save's copy is made the due rows play (that changes no row),
  // and so they do while recorded rows that all land before the cursor go
  // in, unless a run's tidying shift still waits for the rows.
  if (!settleTapeJob(p))
    return (t.job.kind == kTapeJobSaveCopy || t.job.kind == kTapeJobRescale || tapePlaysThroughJob(t)) &&
           t.resumeSlot < 0 && !t.tidyAfterJob && t.cursor < t.rowCount;
  if (t.resumeSlot >= 0) {
    if (t.waitingForFile) {
      awaitTapeFileWhenOffline(p);
      if (!takeLoadedTapeFile(p)) return false;
    }
    // A large file's rows go on over the next blocks first.
    if (t.job.kind != kTapeJobNone) return false;
    ++t.runsThisBlock;
    resumeSequencerProgram(p, steps);
    // A run that ended with the tape half moved (its tidying shifts every
    // row) plays from the next block on, when the rows are in place.
    if (t.resumeSlot >= 0 || t.job.kind != kTapeJobNone) return false;
  }
  if (t.cursor >= t.rowCount && prog.instructionCount > 0 && tapeEndTime(p) < blockEnd) {
    if (logLevel(p.log) >= 2)
      logFormat(p.log, "\r\nSEQUENCER: TAPE reached its end. Triggering the Program at %I64d\r\n\r\n",
                static_cast<long long>(blockStart));
    while (t.runsThisBlock < 10) {
      if (t.cursor < t.rowCount || steps > prog.stepBudget || t.rowCount >= kTapeFileLimit ||
          prog.instructionCount <= 0 || t.workThisBlock >= kTapeWorkPerBlock)
        break;
      ++t.runsThisBlock;
      // The run ends the bar that ended now: what it appends starts there.
      t.runEndTime = tapeEndTime(p);
      runSequencerProgram(p, false, 0, prog.instructionCount, steps);
      if (t.resumeSlot >= 0 || t.job.kind != kTapeJobNone || t.tidyAfterJob) return false;
    }
  }
  return true;
}

// Due rows: those that start before the block's end (a row on the block's
// end belongs to the next block), in tape order, as many as one block plays:
// rows up to kTapeRowsPerBlock, and note rows while the voices they started
// stay below the block's bound (tapeVoiceStartsPerBlock; a note that starts
// none counts as one, so that every block plays at least one due row). The
// due rows beyond these stay ahead of the cursor and play first in the next
// blocks, in tape order: note on moves a start that has passed to the block
// start and the note's end with it, so each note keeps its length and its
// end follows its start. A tape with thousands of notes on one beat thus
// plays them all, spread over as many blocks as they need, each block's
// share bounded by the work it takes rather than by its rows.
void playDueRows(Plugin& p, int64_t blockStart, int64_t blockEnd) {
  Tape& t = p.tape;
  if (t.cursor < 0) t.cursor = 0;
  const int startBound = tapeVoiceStartsPerBlock(p, tapeTimeDistance(blockEnd, blockStart));
  int starts = 0;
  int played = 0;
  bool carried = false;
  while (t.cursor < t.rowCount) {
    const int i = t.cursor;
    const TapeRow r = tapeRowToPlay(t, i);
    if (r.onTime >= blockEnd) break;
    const bool controller = isControllerRow(r);
    if (played >= kTapeRowsPerBlock || (!controller && starts >= startBound)) {
      carried = true;
      break;
    }
    // Past the row before it plays: what playing it changes (a status, a
    // rewind) finds the cursor on the next row.
    ++t.cursor;
    ++played;
    if (controller) {
      playTapeMccRow(p, r, i);
    } else {
      const uint32_t before = p.voices.startsMade;
      playTapeNoteRow(p, r, i);
      const uint32_t made = p.voices.startsMade - before;
      starts += made > 0 ? static_cast<int>(made < kVoiceCount ? made : kVoiceCount) : 1;
    }
  }
  t.rowsPlayedThisBlock = played;
  t.voiceStartsThisBlock = starts;
  if (carried) {
    if (t.rowsCarriedFrom < 0) {
      t.rowsCarriedFrom = blockStart;
      if (logLevel(p.log) >= 1)
        logFormat(p.log,
                  "SEQUENCER: more TAPE rows due at once than a block plays at samplepos %I64d: the rest "
                  "follow in the next blocks\r\n",
                  static_cast<long long>(blockStart));
    }
    ++t.blocksCarried;
  } else {
    t.rowsCarriedFrom = -1;
  }
}

}  // namespace

int tapeVoiceStartsPerBlock(const Plugin& p, int64_t frames) {
  const double rate = static_cast<double>(p.getSampleRate());
  const double share =
      rate > 0.0 && frames > 0 ? static_cast<double>(frames) * (kTapeVoiceStartsPerSecond / rate) : 0.0;
  if (!(share > kTapeVoiceStartsAtOnce)) return kTapeVoiceStartsAtOnce;
  return share < kVoiceCount ? static_cast<int>(share) : kVoiceCount;
}

void tickTape(Plugin& p, int64_t blockStart, int64_t blockEnd) {
  Tape& t = p.tape;
  t.rowsPlayedThisBlock = 0;
  t.voiceStartsThisBlock = 0;
  SequencerProgram& prog = p.sequencerProgram;
  const float perBar = samplesPerBar(p);
  const bool barKnown = perBar >= 1.0f;
  const bool rolls = t.status >= kSequencerSeqOnly && !t.stoppedByTransport;
  if (rolls && !(prog.instructionCount < 0 && t.cursor >= t.rowCount) && barKnown)
    t.elapsedBars +=
        static_cast<float>(static_cast<double>(tapeTimeDistance(blockStart, t.lastTick)) / perBar);
  t.lastTick = blockStart;

  if (t.status >= kSequencerSeqOnly && logLevel(p.log) >= 2 &&
      blockStart > t.lastDebugLogTime + truncToInt64(p.getSampleRate())) {
    t.lastDebugLogTime = blockStart;
    logFormat(
        p.log, "SEQUENCER DEBUG: STATUS = %d, TAPE started %.1f seconds ago, now samplepos is %I64d\r\n",
        t.status.load(), static_cast<double>(tapeTimeDistance(blockStart, t.origin)) / p.getSampleRate(),
        static_cast<long long>(blockStart));
  }
  if (!rolls || !t.rows) return;

  // Rows are rescaled only between two sane bar lengths: a tempo that is
  // not given (or absurd) for a while leaves them as they are.
  // The rescale waits for another pending job, and is one itself, which
  // takes the next tempo changes in too while nothing else waits for it to
  // end; the tape plays on meanwhile, each row at its rescaled time.
  if (saneSamplesPerBar(t.recordedSamplesPerBar) && barKnown && t.recordedSamplesPerBar != perBar) {
    const TapeHandoff& h = t.handoff;
    const bool othersWait = t.resumeSlot >= 0 || t.tidyAfterJob || t.cursor >= t.rowCount ||
                            h.ownWriteIndex != h.ownReadIndex ||
                            h.statusWriteIndex.load(std::memory_order_acquire) !=
                                h.statusReadIndex.load(std::memory_order_relaxed) ||
                            t.saveCopy.request.load(std::memory_order_acquire) != kSaveIdle;
    if (rescaleTapeRowsInBlocks(t, blockStart,
                                static_cast<double>(perBar) / static_cast<double>(t.recordedSamplesPerBar),
                                !othersWait))
      t.recordedSamplesPerBar = perBar;
  }

  if (!runProgramAtTapeEnd(p, blockStart, blockEnd)) return;

  playDueRows(p, blockStart, blockEnd);
}

void runSequencerBlock(Plugin& p, int64_t blockStart, int64_t blockEnd) {
  Tape& t = p.tape;
  t.workThisBlock = 0;
  t.inSequencerBlock = true;
  t.blockLength = tapeTimeDistance(blockEnd, blockStart);
  // A job over many rows goes on first, then the rows recorded since the
  // last block go on the tape: the host's requests that need the rows (a
  // save's copy, status changes) wait until that is done, and then come in
  // the order they were made.
  bool idle = continueTapeJob(t);
  if (idle && t.saveCopy.request.load(std::memory_order_acquire) == kSaveAsked) {
    copyTapeForSave(p);
    idle = !tapeWorkPending(t);
  }
  {
    // The queue's statuses, and among them those the audio thread kept
    // aside, each after the queue's statuses written before it.
    TapeHandoff& h = t.handoff;
    const uint32_t end = h.statusWriteIndex.load(std::memory_order_acquire);
    uint32_t r = h.statusReadIndex.load(std::memory_order_relaxed);
    while (idle) {
      int32_t s;
      const uint32_t own = h.ownReadIndex & (kTapeStatusQueueSize - 1);
      if (h.ownReadIndex != h.ownWriteIndex && static_cast<int32_t>(r - h.ownAfter[own]) >= 0) {
        s = h.ownStatuses[own];
        ++h.ownReadIndex;
      } else if (r != end) {
        s = h.statuses[r & (kTapeStatusQueueSize - 1)];
        h.statusReadIndex.store(++r, std::memory_order_release);
      } else {
        break;
      }
      applyTapeChange(p, s, true);
      // A snapshot the status took goes on before the next status.
      idle = !tapeWorkPending(t) || (t.job.kind == kTapeJobNone && continueTapeJob(t));
    }
  }
  // Other threads' controller changes join the recorded rows (they go on
  // the tape with them).
  if (t.handoff.writeIndex.load(std::memory_order_acquire) !=
      t.handoff.readIndex.load(std::memory_order_relaxed))
    applyTapeHandoff(p);
  if (t.status > kSequencerRewind) tickTape(p, blockStart, blockEnd);
  t.inSequencerBlock = false;
}

void sequencerStatusChanged(Plugin& p) {
  const int s = statusOfVar(p);
  if (s >= 0) changeTape(p, s);
}

void applySequencerStatusChange(Plugin& p) {
  const int s = statusOfVar(p);
  if (s >= 0) applyStatus(p, s, insideAudioCallback(p));
}

namespace {

// `inBlocks`: on the audio thread, where the rows of a big tape move as a
// job over the next blocks (then the first row to play lands after the
// job's end, not in the past).
void applyStatus(Plugin& p, int s, bool inBlocks) {
  Tape& t = p.tape;
  finishTapeJob(t);
  t.recordFrom = kTapeTimeLimit;
  const int current = t.status;
  const float sampleRate = p.getSampleRate();
  const int64_t blockStart = p.samplepos;
  // The rows' move of a rewind and of a start join into one.
  int64_t shift = 0;
  if (s == kSequencerRewind || current == kSequencerRewind) shift = rewindWithoutMovingRows(p);
  if (logLevel(p.log) >= 2 && s != current)
    logFormat(p.log, kStatusLines[s], static_cast<long long>(blockStart));
  if (logLevel(p.log) >= 3) logFormat(p.log, "SEQUENCER status set to: %d WITH VST VAR CHANGE\r\n", s);
  if (logLevel(p.log) >= 2 && s <= kSequencerPause) {
    logFormat(p.log,
              "SEQUENCER DEBUG: STATUS = %d, TAPE started %.1f seconds ago, now samplepos is %I64d\r\n", s,
              static_cast<double>(blockStart - t.origin) / sampleRate, static_cast<long long>(blockStart));
    if (t.cursor >= t.rowCount) {
      if (p.sequencerProgram.instructionCount == 0)
        logFormat(
            p.log,
            "\r\nSEQUENCER: TAPE reached its end, but the Program is EMPTY.\r\nsamplepos is %I64d\r\n\r\n",
            static_cast<long long>(blockStart));
      else if (p.sequencerProgram.instructionCount < 0)
        logFormat(
            p.log,
            "\r\nSEQUENCER: TAPE reached its end, but the Program is DISABLED.\r\nREWIND the sequencer TO "
            "ENABLE AGAIN THE PROGRAM.\r\nsamplepos is %I64d\r\n\r\n",
            static_cast<long long>(blockStart));
    }
  }
  if (current != kSequencerSeqOnly && s == kSequencerSeqOnly) {
    for (int i = 0; i < kVoiceCount; ++i) {
      const Voice& v = p.voices.voices[i];
      if (v.frequencyAndState > 0.0f && v.releaseTime == kNoTime)
        noteOff(p, v.key, 127, blockStart, 128, 0.0f, -1, 0.0f, v.channel, -1);
    }
  }
  if (current < kSequencerSeqOnly && s >= kSequencerSeqOnly) {
    const int64_t countdown = truncToInt64(static_cast<float>(t.countdownSeconds) * sampleRate);
    if (t.cursor == 0) {
      if (logLevel(p.log) >= 2 && t.countdownSeconds > 0)
        logFormat(p.log, "Countdown of %d seconds started\r\n", t.countdownSeconds);
      if (t.rowCount == 0) t.origin = blockStart + countdown;
      if (t.countdownSeconds >= 2 && clickLayerExists(p)) {
        // A click on every second of the count-in, the last one higher and
        // longer. Note on queues them when called off the audio thread.
        const float choke = p.engine.chokeTime;
        p.engine.chokeTime = 0.0f;
        for (int i = 1; i < t.countdownSeconds; ++i) {
          const bool last = i == t.countdownSeconds - 1;
          const int64_t on = blockStart + truncToInt64(static_cast<double>(i) * sampleRate);
          const int64_t off = on + truncToInt64((last ? 0.7 : 0.03) * sampleRate);
          noteOn(p, last ? 69 : 60, 127, 127, t.recordLowChannel, 0, on, off, 1);
        }
        p.engine.chokeTime = choke;
      }
    }
    if (t.rows && t.cursor >= 0 && t.cursor < t.rowCount) {
      const int64_t delay = inBlocks ? wholeTapeJobDelay(t) : 0;
      const int64_t target =
          addTapeTime(clampTapeTime(blockStart), (t.cursor == 0 ? countdown : 0) + 100 + delay);
      const int64_t d = tapeTimeDistance(target, addTapeTime(t.rows[t.cursor].onTime, shift));
      t.origin = addTapeTime(t.origin, d);
      shift += d;
    }
  }
  if (shift != 0) shiftRows(t, shift, inBlocks);
  if (current != kSequencerMerge && s == kSequencerMerge && t.rowCount == 0) takeSnapshot(p);
  // A status set anew while the host's transport stands still plays at once;
  // the same status written again (an automation lane) leaves the tape at
  // rest.
  if (s != current) t.stoppedByTransport = false;
  t.status = s;
}

}  // namespace

}  // namespace velostrin

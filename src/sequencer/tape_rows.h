// Row-level helpers the sequencer's files share: insertion and deletion in
// place, whole-tape shifts, the bar length and the row kinds.
#pragma once

#include <cstdint>

#include "sequencer/sequencer.h"

namespace velostrin {

// A controller row whose MCC applies to all channels (key states, VARs,
// keyswitch groups, the temperament): every channel filter lets it through.
inline bool isGlobalRow(const TapeRow& r) { return r.code >= 1400.0f || r.code == 1144.0f; }
inline bool isControllerRow(const TapeRow& r) { return r.code > 999.0f; }

// A time limited to the tape's range.
inline int64_t clampTapeTime(int64_t v) {
  return v < -kTapeTimeLimit ? -kTapeTimeLimit : (v > kTapeTimeLimit ? kTapeTimeLimit : v);
}
// a + b limited to the tape's range, without overflow for any operands.
inline int64_t addTapeTime(int64_t a, int64_t b) {
  int64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kTapeTimeLimit : -kTapeTimeLimit;
  return clampTapeTime(sum);
}
// a - b limited to twice the tape's range (the distance between two tape
// times), without overflow for any operands.
inline int64_t tapeTimeDistance(int64_t a, int64_t b) {
  int64_t d;
  if (__builtin_sub_overflow(a, b, &d)) return b < 0 ? 2 * kTapeTimeLimit : -2 * kTapeTimeLimit;
  return d < -2 * kTapeTimeLimit ? -2 * kTapeTimeLimit : (d > 2 * kTapeTimeLimit ? 2 * kTapeTimeLimit : d);
}
// A time computed in double precision, truncated toward zero and limited to
// the tape's range (not a number gives `fallback`).
inline int64_t tapeTimeFromDouble(double v, int64_t fallback = 0) {
  if (v != v) return fallback;
  if (v <= -static_cast<double>(kTapeTimeLimit)) return -kTapeTimeLimit;
  if (v >= static_cast<double>(kTapeTimeLimit)) return kTapeTimeLimit;
  return static_cast<int64_t>(v);
}

// Counts rows the sequencer touched in this block.
inline void addTapeWork(Tape& t, int64_t rows) { t.workThisBlock += rows; }

// Inserts a row at index at (0..rowCount); the caller checked the capacity.
void insertTapeRow(Tape& t, int at, const TapeRow& row);
// Inserts k rows at index at in one move of the rows behind them.
void insertTapeRows(Tape& t, int at, const TapeRow* rows, int k);
// Inserts before the first row that starts at or after the row's time.
int insertRowBefore(Tape& t, const TapeRow& row);
void deleteTapeRow(Tape& t, int at);
// Inserts k rows as if each in turn went before the first row at or after
// its time, in one pass when their times rise or fall (the list is
// reordered): then as a job that goes on over the next blocks, and the list
// must stay as it is until the job is done. The caller checked the
// capacity; `list` must not be the tape.
void insertRowsInOrder(Tape& t, TapeRow* list, int k);
// The same for the rows of a plan, made (plan.make) as the job goes on; the
// instruction the plan points to must stay where it is until the job is
// done.
void insertPlannedRows(Tape& t, const TapeRowPlan& plan);
// The notes a collect job takes at most.
constexpr int kMaxCollectedNotes = 1024;
// As a job: copies the notes of `channel` among the rows first .. last - 1
// (at most `limit`, no more than kMaxCollectedNotes, in time order) to the
// end of the scratch rows and asks `done` what follows; when it says so the
// collected notes are deleted (the cursor keeps its row, or goes to the
// next row that stays; kept when the plan says keepCollected) and the rows
// it planned inserted (insertPlannedRows).
void collectNotesInBlocks(Tape& t, int first, int last, int channel, TapeCollectDone done,
                          const TapeRowPlan& plan, int limit = kMaxCollectedNotes);
// Moves every row (both times) by `by` samples, saturating at the tape's
// range; origin is the caller's.
void shiftTapeRows(Tape& t, int64_t by);
// The same as a job (TapeJob) that goes on over the next blocks when this
// block's work is spent.
void shiftTapeRowsInBlocks(Tape& t, int64_t by);
// As a job: the rows from `from` on the channels lowChannel .. highChannel,
// and from `windowEnd` on also the global rows, which there also move by
// `by`, are put back in time order among the others with one merge (stable).
// The moving rows must be in time order among themselves, as the others.
// With `stretch` 1 (DOUBLE) or 2 (HALF) the window's moving rows are first
// stretched or squeezed around `windowStart` (stretchTapeRow).
void moveRowsInBlocks(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int64_t by,
                      int stretch = 0, int64_t windowStart = 0);
// DOUBLE (stretch 1) doubles the row's distance from `start` and its length,
// HALF (stretch 2) halves both; times stay within the tape's range.
void stretchTapeRow(TapeRow& r, int64_t start, int stretch);
// As a job: puts `total` rows, sorted by time (stable), on the tape, each
// after the tape's rows of its time, leaving out those whose place[i] is
// `count` or more (exactly `count` rows go on). Nothing here allocates; the
// rows must stay where they are until the job is done. The cursor ends on
// the first new row.
void insertSortedRowsInBlocks(Tape& t, const TapeRow* sorted, const int32_t* place, int total, int count);
// As a job: inserts k (at most 16) rows at index at, as insertTapeRows.
void insertTapeRowsInBlocks(Tape& t, int at, const TapeRow* rows, int k);
// As a job: deletes the rows of from .. windowEnd - 1 that pass the channel
// range lowChannel .. highChannel or are global (parity < 0), or that are
// global or on the range in the odd (parity 1) or even (parity 0) bars of
// barLength samples counted from barOrigin. The cursor keeps its row, or
// goes to the next row that stays.
void deleteRowsInBlocks(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int parity,
                        int64_t barLength, int64_t barOrigin);
// As a job: puts the rows back in time order after an edit changed the
// times of the rows first .. last - 1, whose onTimes now lie in least ..
// most (stable; lowers `origin` to the first row when that lies before it).
// The sort keeps to the rows among which they now lie.
void sortRowsInBlocks(Tape& t, int first, int last, int64_t least, int64_t most);
// As a job: `edit` edits each row of first .. last - 1 in turn (the
// instruction `ins` and the bar length `bar` in the job), drawing from the
// calling thread's generator as it goes on; rows whose time moved are then
// put back in order. The instruction must stay where it is until the job is
// done.
void editRowsInBlocks(Tape& t, int first, int last, TapeRowEdit edit, const SequencerInstruction& ins,
                      float bar, int64_t windowStart = 0, int64_t windowStop = 0);
// As a job: copies the rows from `first` on that start before `stop` and
// pass the channel filter of `ins`, moved by `by`, behind the tape's end
// while there is room (the copies too, when they start before `stop`), then
// puts the rows back in order when `by` is not 0. The instruction must stay
// where it is until the job is done.
void appendRowsInBlocks(Tape& t, int first, int64_t stop, int64_t by, const SequencerInstruction& ins);
// As a job: scales every row's times by `ratio` around `around`. A rescale
// job that is pending takes the change as one more of its own (the tape
// plays on while it goes on); false, with nothing changed, when other work
// is pending or the rescale job holds as many changes as it can.
// `join` false: a pending rescale job takes no further change (something
// waits for it to end).
bool rescaleTapeRowsInBlocks(Tape& t, int64_t around, double ratio, bool join = true);
// A row's time scaled by `ratio` around `around`, within the tape's range.
int64_t scaledTapeTime(int64_t time, int64_t around, double ratio);
// As a job: copies the rows for the save that asked for them (saveCopy),
// then marks the copy made.
void copyTapeForSaveInBlocks(Tape& t);
// A thread that holds the render off makes the rest of a pending save copy
// (not counted in the audio thread's block work).
void finishSaveCopy(Tape& t);
// Samples from the current block start to the start of the block in which a
// job over every row, started now, ends (0 when it ends in this block).
int64_t wholeTapeJobDelay(const Tape& t);
// Goes on with the pending job within the block's work, and then puts the
// recorded rows that wait on the tape (a record job when they are many);
// true when nothing is left.
bool continueTapeJob(Tape& t);
// Finishes the pending job and puts the waiting recorded rows on the tape
// now: before anything else reads or changes the rows.
void finishTapeJob(Tape& t);
// A job is pending or recorded rows wait for the tape.
inline bool tapeWorkPending(const Tape& t) {
  return t.job.kind != kTapeJobNone || t.recordWrite != t.recordRead;
}
// The record job that lets the tape play while it merges (see TapeJob).
inline bool tapePlaysThroughJob(const Tape& t) {
  return t.job.kind == kTapeJobRecord && t.job.playsThrough;
}
// The tempo changes of a rescale job from `first` on, in order, as one map:
// time -> offset + (time - from) * factor (one change: exactly its own
// scaledTapeTime).
struct TapeRescaleMap {
  int64_t from;
  double factor;
  double offset;
};
inline TapeRescaleMap composeRescales(const TapeJob& j, int first) {
  TapeRescaleMap m{j.rescales[first].around, j.rescales[first].ratio,
                   static_cast<double>(j.rescales[first].around)};
  for (int k = first + 1; k < j.rescaleCount; ++k) {
    const TapeRescale& c = j.rescales[k];
    m.offset = static_cast<double>(c.around) + (m.offset - static_cast<double>(c.around)) * c.ratio;
    m.factor *= c.ratio;
  }
  return m;
}
inline int64_t rescaledTapeTime(int64_t time, const TapeRescaleMap& m) {
  return tapeTimeFromDouble(m.offset + static_cast<double>(tapeTimeDistance(time, m.from)) * m.factor);
}
// The first tempo change still pending for row i of a rescale job: the
// first that came after the sweep last visited the row (0 for a row the
// sweep has not reached since the job began).
inline int pendingRescaleStart(const TapeJob& j, int i) {
  const int64_t n = j.rowCount;
  if (n <= 0 || j.progress <= 0) return 0;
  const int64_t back = ((j.progress - 1 - i) % n + n) % n;
  const int64_t lastVisit = j.progress - 1 - back;
  int k = 0;
  while (k < j.rescaleCount && j.rescales[k].addedAt <= lastVisit) ++k;
  return k;
}
// The row the cursor reads as index i, with its times as they are to play:
// during a record job that plays through, a row the merge has passed sits
// insertCount places further on; during a rescale, the tempo changes since
// the sweep last visited the row apply to its times (as the sweep will
// apply them).
inline TapeRow tapeRowToPlay(const Tape& t, int i) {
  if (tapePlaysThroughJob(t) && i > t.job.keptLeft) return t.rows[i + t.job.insertCount];
  TapeRow r = t.rows[i];
  if (t.job.kind != kTapeJobRescale) return r;
  const int first = pendingRescaleStart(t.job, i);
  if (first >= t.job.rescaleCount) return r;
  const TapeRescaleMap m = composeRescales(t.job, first);
  r.onTime = rescaledTapeTime(r.onTime, m);
  r.offTime = rescaledTapeTime(r.offTime, m);
  return r;
}
// The first row at or after `from` whose onTime is at or after `time`.
int firstRowAtOrAfter(const Tape& t, int64_t time, int from = 0);

// The bar length in whole samples; below 1 when the host gave no usable
// tempo yet.
int64_t wholeSamplesPerBar(const Plugin& p);
// The bar length in samples, 0 when it is not known or not sane: a tempo
// that is not finite and positive gives a bar that is infinite, 0 or not a
// number, and a bar outside 1 .. 2^31 samples (12 hours at 48 kHz) comes
// from no musical tempo.
float samplesPerBar(const Plugin& p);
bool saneSamplesPerBar(float bar);

// How a change made on the calling thread reaches the tape. The audio
// thread, a thread that holds the render off, and any thread before the
// audio thread first played change it directly. While the audio thread
// plays, another thread queues the change for its next block. While a
// request that is not the calling thread's own holds the render off (a
// host's suspend, the audio thread's own cycle, an editor rebuild), the
// block that saw no request may still run and the request may end any
// moment: the thread takes a hold of its own and changes the tape under it.
enum TapeChangeRoute : int32_t { kTapeChangeDirect = 0, kTapeChangeQueued = 1, kTapeChangeHeld = 2 };
TapeChangeRoute tapeChangeRoute(Plugin& p);

// Records the controller changes other threads handed over (audio thread).
void applyTapeHandoff(Plugin& p);

// Audio thread, at the block start: goes on with the pending job and, once
// it is done, the tidying of the run that started it. True when nothing is
// left to do (the tape may play).
bool settleTapeJob(Plugin& p);
// Rewinds as sequencerReset does; `inBlocks` (a player run) shifts the rows
// as a job.
void rewindTape(Plugin& p, bool inBlocks);

// Goes on with a player run that stopped in an earlier block.
void resumeSequencerProgram(Plugin& p, int& steps);
// LOADTAPE in a player run: hands the file to the worker; false when there
// is no worker or it is busy (the instruction then does nothing).
bool requestTapeFile(Plugin& p, const char* name, int lowChannel, int highChannel, int64_t start);
// Audio thread: once the worker has read the file, puts its rows on the tape
// with the cursor on the first of them and returns true; false while it
// still reads.
bool takeLoadedTapeFile(Plugin& p);
// Audio thread, while a run waits for a file: when the host renders offline
// (it says so, or its blocks have come far faster than real time since the
// request) waits for the reader, at most kOfflineTapeFileWaitMs for one file,
// so that an offline render takes the rows at the same block every time.
constexpr int64_t kOfflineTapeFileWaitMs = 2000;
void awaitTapeFileWhenOffline(Plugin& p);

}  // namespace velostrin

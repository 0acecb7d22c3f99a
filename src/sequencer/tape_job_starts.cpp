// The starts of the tape's jobs over many rows: each sets a job up and
// works on it as far as the block's share allows.
#include <climits>
#include <cstdint>

#include "core/plugin.h"
#include "core/random.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_jobs.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

// A fresh job of the kind on the tape as it is now.
TapeJob& newTapeJob(Tape& t, int32_t kind) {
  // Clearing the whole job first means no progress field from the previous job carries over. The
  // row count snapshot lets jobStillApplies drop the job once the tape's count no longer matches.
  t.job = TapeJob{};
  t.job.kind = kind;
  t.job.rowCount = t.rowCount;
  return t.job;
}

void shiftTapeRowsInBlocks(Tape& t, int64_t by) {
  // Each start first runs any pending job and recorded batch to the end, so the new job begins on
  // settled rows.
  finishTapeJob(t);
  // A zero shift or an empty tape sets up no job.
  if (by == 0 || t.rowCount <= 0 || !t.rows) return;
  newTapeJob(t, kTapeJobShift).by = by;
  continueTapeJob(t);
}

void moveRowsInBlocks(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int64_t by,
                      int stretch, int64_t windowStart) {
  finishTapeJob(t);
  if (from >= t.rowCount || !t.rows) return;
  TapeJob& j = newTapeJob(t, kTapeJobMerge);
  j.by = by;
  j.next = from;
  j.from = from;
  j.windowEnd = windowEnd;
  j.lowChannel = lowChannel;
  j.highChannel = highChannel;
  j.stretch = stretch;
  j.windowStart = windowStart;
  continueTapeJob(t);
}

void insertSortedRowsInBlocks(Tape& t, const TapeRow* sorted, const int32_t* place, int total, int count) {
  finishTapeJob(t);
  if (count <= 0 || total <= 0 || !t.rows || !sorted || !place) return;
  if (count > total) count = total;
  // The insert is cut so the tape stays below kMaxTapeRows: with room for 3 more rows and count 5,
  // only 3 go in.
  if (count > kMaxTapeRows - 1 - t.rowCount) count = kMaxTapeRows - 1 - t.rowCount;
  if (count <= 0) return;
  TapeJob& j = newTapeJob(t, kTapeJobInsert);
  j.insertRows = sorted;
  j.insertPlace = place;
  j.insertCount = count;
  // The merge runs from the back. With 4 rows and 2 to insert, the old rows are read from 3 down
  // and written from slot 5 down. Sorted rows whose place is at or past count are skipped.
  j.next = total - 1;
  j.keptLeft = t.rowCount - 1;
  j.write = t.rowCount + count - 1;
  continueTapeJob(t);
}

// Turns the pending job (an edit that just ended) into the sort of from ..
// to - 1, or ends it when there is nothing to sort.
void startSortJob(Tape& t, int from, int to) {
  // Fewer than two rows are already in order, but the origin still moves back to an earlier first
  // row.
  if (to - from < 2 || !t.scratch) {
    if (t.rowCount > 0 && t.rows[0].onTime < t.origin) t.origin = t.rows[0].onTime;
    t.job.kind = kTapeJobNone;
    return;
  }
  TapeJob& j = newTapeJob(t, kTapeJobSort);
  j.sortFrom = from;
  j.sortTo = to;
  // mid 1 makes stage 0 scan the first run from the pair of rows 0 and 1.
  j.mid = 1;
}

void sortRowsInBlocks(Tape& t, int first, int last, int64_t least, int64_t most) {
  finishTapeJob(t);
  if (!t.rows || !t.scratch || last <= first) return;
  startSortJob(t, firstRowAfter(t, least, first), firstRowAtOrAfter(t, most, last));
  continueTapeJob(t);
}

void editRowsInBlocks(Tape& t, int first, int last, TapeRowEdit edit, const SequencerInstruction& ins,
                      float bar, int64_t windowStart, int64_t windowStop) {
  finishTapeJob(t);
  if (!t.rows || !edit || last <= first) return;
  TapeJob& j = newTapeJob(t, kTapeJobEdit);
  j.next = first;
  j.from = first;
  j.windowEnd = last;
  j.editRow = edit;
  j.edit = &ins;
  j.editBar = bar;
  j.windowStart = windowStart;
  j.windowStop = windowStop;
  // The edit job reseeds from this state for each piece, so draws go on in sequence across blocks.
  j.randomState = currentRandomState();
  // least and most start at the first row's time and are widened as rows are edited. They bound
  // the sort that follows.
  j.least = t.rows[first].onTime;
  j.most = j.least;
  continueTapeJob(t);
}

void appendRowsInBlocks(Tape& t, int first, int64_t stop, int64_t by, const SequencerInstruction& ins) {
  finishTapeJob(t);
  if (!t.rows || first < 0 || first >= t.rowCount) return;
  TapeJob& j = newTapeJob(t, kTapeJobAppend);
  j.next = first;
  // Copies are written behind the old last row. from keeps that boundary for the later sort.
  j.from = t.rowCount;
  j.write = t.rowCount;
  j.windowStop = stop;
  j.by = by;
  j.edit = &ins;
  // The extreme starting values let the first copy set both bounds.
  j.least = INT64_MAX;
  j.most = INT64_MIN;
  continueTapeJob(t);
}

int64_t scaledTapeTime(int64_t time, int64_t around, double ratio) {
  // When the distance is time minus around, time 150, around 100 and ratio 2 give 100 + 50 × 2 =
  // 200.
  return tapeTimeFromDouble(static_cast<double>(around) +
                            static_cast<double>(tapeTimeDistance(time, around)) * ratio);
}

bool rescaleTapeRowsInBlocks(Tape& t, int64_t around, double ratio, bool join) {
  // A change joins the running rescale only if no recorded rows wait. Its addedAt is the current
  // progress, so it makes its own full lap of the rows from there.
  if (t.job.kind == kTapeJobRescale && jobStillApplies(t) && t.recordWrite == t.recordRead) {
    TapeJob& j = t.job;
    // A false return means nothing was queued: joining was not asked for, or the queue is full.
    if (!join || j.rescaleCount >= kMaxPendingRescales) return false;
    j.rescales[j.rescaleCount++] = TapeRescale{around, ratio, j.progress};
    continueTapeJob(t);
    return true;
  }
  // Other pending work refuses the rescale. An empty tape counts as done.
  if (tapeWorkPending(t)) return false;
  if (t.rowCount <= 0 || !t.rows) return true;
  TapeJob& j = newTapeJob(t, kTapeJobRescale);
  j.rescales[0] = TapeRescale{around, ratio, 0};
  j.rescaleCount = 1;
  continueTapeJob(t);
  return true;
}

void finishSaveCopy(Tape& t) {
  if (t.job.kind != kTapeJobSaveCopy) return;
  // The rest of the copy is made at once and is not counted in the block's work.
  if (jobStillApplies(t)) workOnSaveCopy(t, INT_MAX, false);
  t.job.kind = kTapeJobNone;
}

void copyTapeForSaveInBlocks(Tape& t) {
  finishTapeJob(t);
  if (!t.rows || !t.saveCopy.rows) return;
  // The count is clamped into 0 .. kTapeRowLimit before the copy reads it.
  if (t.rowCount < 0) t.rowCount = 0;
  if (t.rowCount > kTapeRowLimit) t.rowCount = kTapeRowLimit;
  newTapeJob(t, kTapeJobSaveCopy);
  continueTapeJob(t);
}

// Longer blocks than a host hands over (frames are 32-bit counts).
constexpr int64_t kMaxBlockLength = int64_t{1} << 31;

int64_t wholeTapeJobDelay(const Tape& t) {
  const int64_t left = kTapeWorkPerBlock - t.workThisBlock;
  if (t.rowCount <= left || t.blockLength <= 0) return 0;
  // The result rounds up the blocks needed after this one's remaining share. With 1000 per block,
  // 200 left and 2500 rows, that gives (2300 + 999) / 1000 = 3 blocks.
  const int64_t later = (t.rowCount - (left > 0 ? left : 0) + kTapeWorkPerBlock - 1) / kTapeWorkPerBlock;
  // The blocks are scaled by the block length, capped at 2^31.
  return later * (t.blockLength < kMaxBlockLength ? t.blockLength : kMaxBlockLength);
}

void insertTapeRowsInBlocks(Tape& t, int at, const TapeRow* rows, int k) {
  finishTapeJob(t);
  if (k <= 0 || !t.rows) return;
  // At most 16 rows are opened, and the place is clamped into 0 .. rowCount.
  if (k > 16) k = 16;
  if (at < 0) at = 0;
  if (at > t.rowCount) at = t.rowCount;
  TapeJob& j = newTapeJob(t, kTapeJobOpen);
  j.from = at;
  // Rows from `at` to the last are moved up by k from the back.
  j.next = t.rowCount - 1;
  j.openCount = k;
  for (int i = 0; i < k; ++i) j.openRows[i] = rows[i];
  continueTapeJob(t);
}

// A fresh close job over from .. windowEnd - 1 (the filter: see
// closeJobTakes).
TapeJob& newCloseJob(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int parity) {
  TapeJob& j = newTapeJob(t, kTapeJobClose);
  j.next = from;
  j.write = from;
  j.windowEnd = windowEnd;
  j.lowChannel = lowChannel;
  j.highChannel = highChannel;
  j.parity = parity;
  // The close job overwrites this with the write slot when its read reaches the cursor.
  j.cursorAfter = t.cursor;
  return j;
}

void deleteRowsInBlocks(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int parity,
                        int64_t barLength, int64_t barOrigin) {
  finishTapeJob(t);
  if (!t.rows || from < 0 || from >= windowEnd || from >= t.rowCount) return;
  // Parity filters divide by the bar length, so a length below 1 is refused.
  if (parity >= 0 && barLength < 1) return;
  TapeJob& j = newCloseJob(t, from, windowEnd, lowChannel, highChannel, parity);
  j.barLength = barLength;
  j.barOrigin = barOrigin;
  continueTapeJob(t);
}

void startMakeJob(Tape& t, const TapeRowPlan& plan) {
  // An empty plan ends the pending job rather than starting a make.
  if (plan.count <= 0 || !plan.list) {
    t.job.kind = kTapeJobNone;
    return;
  }
  TapeJob& j = newTapeJob(t, kTapeJobMake);
  j.plan = plan;
  // Both stay true until the make pass finds a pair of rows that breaks them.
  j.rising = true;
  j.falling = true;
}

// Merge from the back, as a job. The cursor follows the row it stood on; at
// the end it stays behind the last old row: new rows after it play.
void startInsertBeforeJob(Tape& t, TapeRow* list, int k) {
  TapeJob& j = newTapeJob(t, kTapeJobInsertBefore);
  j.insertRows = list;
  j.insertCount = k;
  j.keptLeft = t.rowCount - 1;
  j.next = k - 1;
  j.write = t.rowCount + k - 1;
  // A cursor past the end follows the last old row with offset 1, so it lands just behind it. A
  // cursorAfter of -1 leaves the cursor unchanged.
  j.followRow = t.cursor >= t.rowCount ? t.rowCount - 1 : t.cursor;
  j.followOffset = t.cursor >= t.rowCount ? 1 : 0;
  j.cursorAfter = -1;
}

void insertPlannedRows(Tape& t, const TapeRowPlan& plan) {
  finishTapeJob(t);
  if (!t.rows) return;
  startMakeJob(t, plan);
  continueTapeJob(t);
}

void insertRowsInOrder(Tape& t, TapeRow* list, int k) {
  // Without a maker, the plan copies the list's rows as they are, each counted as one.
  TapeRowPlan plan{};
  plan.list = list;
  plan.count = k;
  insertPlannedRows(t, plan);
}

void collectNotesInBlocks(Tape& t, int first, int last, int channel, TapeCollectDone done,
                          const TapeRowPlan& plan, int limit) {
  finishTapeJob(t);
  if (!t.rows || !t.scratch || !t.scratchIndex || !done) return;
  TapeJob& j = newTapeJob(t, kTapeJobCollect);
  j.next = first < 0 ? 0 : first;
  j.windowEnd = last > t.rowCount ? t.rowCount : last;
  j.lowChannel = channel;
  // The limit is clamped into 1 .. kMaxCollectedNotes.
  j.collectLimit = limit < 1 ? 1 : (limit > kMaxCollectedNotes ? kMaxCollectedNotes : limit);
  j.collectDone = done;
  // Found notes and their places go in the last kMaxCollectedNotes slots of the scratch arrays.
  j.collected = t.scratch.get() + (kMaxTapeRows - kMaxCollectedNotes);
  j.collectedAt = t.scratchIndex.get() + (kMaxTapeRows - kMaxCollectedNotes);
  j.randomState = currentRandomState();
  j.plan = plan;
  continueTapeJob(t);
}

}  // namespace velostrin

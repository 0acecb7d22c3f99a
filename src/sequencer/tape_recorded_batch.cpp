// Recorded rows onto the tape: the batch of waiting rows, sorted by time,
// and the record job that merges it in.
#include <utility>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_jobs.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

// Says where each row of the batch just put on the tape landed, in the order
// the rows were recorded.
void logRecordedBatch(Tape& t) {
  Plugin* p = t.owner;
  const TapeJob& j = t.job;
  if (!p || logLevel(p->log) < 2) return;
  TapeRecording* inOrder = j.recorded == t.recordBatch.get() ? t.recordSort.get() : t.recordBatch.get();
  for (int s = 0; s < j.insertCount; ++s) inOrder[j.recorded[s].order] = j.recorded[s];
  for (int o = 0; o < j.insertCount; ++o) {
    const TapeRecording& e = inOrder[o];
    const TapeRow& r = e.row;
    if (e.note == 0) {
      logFormat(p->log, "ON TAPE: slot #%d, MCC #%d, ch %d, value: %.2f, tri %I64d, samplepos0 %I64d\r\n",
                e.slot, truncToInt(r.code) - 1000, r.channel, static_cast<double>(r.value),
                static_cast<long long>(r.onTime), static_cast<long long>(t.origin));
    } else if (logLevel(p->log) > 2) {
      logFormat(p->log,
                "MERGE MODE: NEW NOTE ON TAPE\r\nslot #%d, pitch %d vel %d, ch %d, offvel %d, tri %I64d, rel "
                "%I64d, samplepos0 %I64d\r\n",
                e.slot, truncToInt(r.code), truncToInt(r.value), r.channel, truncToInt(r.offVelocity),
                static_cast<long long>(r.onTime), static_cast<long long>(r.offTime),
                static_cast<long long>(t.origin));
    }
  }
}

}  // namespace

// The record job's merge from the back for at most `rows` rows; true when
// the batch is on the tape.
bool workOnRecordJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  TapeRecording* b = j.recorded;
  int i = j.keptLeft, s = j.next, w = j.write;
  int left = rows;
  for (; s >= 0 && left > 0; --left) {
    if (j.by == 0 && i >= 0 && a[i].onTime > b[s].row.onTime) {
      // The tape's rows that start after the batch row move up in one
      // piece (found by halving: the rows are in time order).
      int lo = i - left + 1 > 0 ? i - left + 1 : 0, hi = i;
      while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (a[mid].onTime > b[s].row.onTime)
          hi = mid;
        else
          lo = mid + 1;
      }
      const int count = i - lo + 1;
      if (j.followRow >= lo && j.followRow <= i) j.cursorAfter = j.followRow + (w - i);
      std::memmove(&a[w - count + 1], &a[lo], sizeof(TapeRow) * static_cast<size_t>(count));
      i -= count;
      w -= count;
      left -= count - 1;
      continue;
    }
    // Of equal times the tape's row stays first.
    if (i >= 0 && (j.by == 0 ? a[i].onTime : addTapeTime(a[i].onTime, j.by)) > b[s].row.onTime) {
      TapeRow r = a[i];
      if (j.by != 0) {
        r.onTime = addTapeTime(r.onTime, j.by);
        r.offTime = addTapeTime(r.offTime, j.by);
      }
      if (i == j.followRow) j.cursorAfter = w;
      a[w--] = r;
      --i;
    } else {
      if (j.firstInserted < 0) j.firstInserted = w + 1;
      b[s].slot = w;
      a[w--] = b[s--].row;
    }
  }
  if (!keepMergePlace(t, i, s, w, rows - left)) return false;
  t.origin = j.recordOrigin;
  t.recordFrom = j.recordFromAfter;
  // Each new row counts as played, and so does every row before it; the
  // rows after the cursor's row that no new row passed still play.
  if (j.playsThrough)
    t.cursor += j.insertCount;
  else
    t.cursor = j.cursorAfter > j.firstInserted ? j.cursorAfter : j.firstInserted;
  if (t.cursor < 0) t.cursor = 0;
  if (t.cursor > t.rowCount) t.cursor = t.rowCount;
  logRecordedBatch(t);
  return true;
}

namespace {

// A stable sort of the batch's k rows by time: a merge of ever longer runs
// between the batch and its other half (nothing allocates). Returns where
// the sorted rows are.
TapeRecording* sortRecordedBatch(Tape& t, int k) {
  TapeRecording* src = t.recordBatch.get();
  TapeRecording* dst = t.recordSort.get();
  for (int width = 1; width < k; width *= 2) {
    for (int lo = 0; lo < k; lo += 2 * width) {
      const int mid = k - lo > width ? lo + width : k;
      const int hi = k - mid > width ? mid + width : k;
      int x = lo, y = mid, w = lo;
      while (x < mid && y < hi) dst[w++] = src[y].row.onTime < src[x].row.onTime ? src[y++] : src[x++];
      while (x < mid) dst[w++] = src[x++];
      while (y < hi) dst[w++] = src[y++];
    }
    std::swap(src, dst);
    addTapeWork(t, k);
  }
  return src;
}

}  // namespace

// Takes every waiting recorded row into one batch and starts the record job
// that puts it on the tape: the tape and cursor it leaves are those that
// putting the rows on one by one, in the order they were recorded, leaves.
// Each row goes after the rows of its time; a row before the tape's start
// is refused, unless a row held since before the first recorded row moved
// it there; a row landing before every row starts the tape, and when it
// lies after the tape's start every row on the tape moves along by the
// distance. That move happens at most once in a batch: afterwards the
// tape's start is its first row, and no later row lands between them.
void startRecordedBatch(Tape& t) {
  const uint32_t from = t.recordRead;
  const uint32_t n = t.recordWrite - from;
  t.recordRead = t.recordWrite;
  t.recordDropTold = false;
  if (!t.rows || !t.recordQueue || !t.recordBatch || !t.recordSort || t.rowCount < 0 ||
      n > static_cast<uint32_t>(kTapeRecordQueueSize))
    return;
  addTapeWork(t, n);
  TapeRecording* b = t.recordBatch.get();
  int64_t origin = t.origin;
  int64_t recordFrom = t.recordFrom;
  int64_t shift = 0;
  int64_t first = t.rowCount > 0 ? t.rows[0].onTime : 0;
  int count = t.rowCount;
  int k = 0;
  bool sorted = true;
  for (uint32_t q = 0; q < n; ++q) {
    const TapeRecording& e = t.recordQueue[(from + q) & kRecordMask];
    const int64_t time = e.row.onTime;
    // Rows before the tape's start are not recorded (a count-in), except
    // those after the start the first recorded row moved.
    if (count >= kTapeRowLimit || !(time >= origin || time >= recordFrom)) continue;
    const bool landsFirst = count == 0 || time < first;
    if (landsFirst && time < origin) {
      // A note held since before the first recorded row moved the start:
      // the tape starts with it, the rows stay.
      origin = time;
    } else if (landsFirst && time != origin) {
      if (count == 0 && origin < recordFrom) recordFrom = origin;
      const int64_t by = tapeTimeDistance(time, origin);
      for (int i = 0; i < k; ++i) {
        b[i].row.onTime = addTapeTime(b[i].row.onTime, by);
        b[i].row.offTime = addTapeTime(b[i].row.offTime, by);
      }
      addTapeWork(t, k);
      if (t.rowCount > 0) shift = by;
      origin = time;
    }
    b[k] = e;
    b[k].order = k;
    b[k].slot = -1;
    if (k > 0 && b[k - 1].row.onTime > time) sorted = false;
    if (landsFirst) first = time;
    ++count;
    ++k;
  }
  if (k == 0) return;
  TapeRecording* rows = sorted ? b : sortRecordedBatch(t, k);
  const int c = t.cursor < 0 ? 0 : (t.cursor > t.rowCount ? t.rowCount : t.cursor);
  // The first row that starts after every new row: the rows from there on
  // still play, and the cursor skips the rows before it (each new row
  // counts as played, and so does every row before it).
  const int after = firstRowAfter(t, rows[k - 1].row.onTime, t.rowCount);
  const int play = after > c ? after : c;
  TapeJob& j = newTapeJob(t, kTapeJobRecord);
  j.recorded = rows;
  j.insertCount = k;
  j.next = k - 1;
  j.keptLeft = t.rowCount - 1;
  j.write = t.rowCount + k - 1;
  j.by = shift;
  j.followRow = c;
  // The cursor's row stays where it is unless the merge moves it; a cursor
  // at the end stays at the end.
  j.cursorAfter = c == t.rowCount ? t.rowCount + k : c;
  j.firstInserted = -1;
  j.recordOrigin = origin;
  j.recordFromAfter = recordFrom;
  j.playsThrough = shift == 0 && play < t.rowCount;
  t.cursor = j.playsThrough ? play : c;
}

}  // namespace velostrin

// The tape's jobs over many rows: each job's work in pieces, a block's
// share at a time, and the loop that runs the pending job.
#include <climits>
#include <cstring>
#include <utility>

#include "core/plugin.h"
#include "core/random.h"
#include "sequencer/program_step.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_jobs.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

// Rows a job works on between two looks at the block's work.
constexpr int kTapeJobPiece = 4096;

bool jobMoves(const TapeJob& j, int i, const TapeRow& r) {
  const bool onChannels = r.channel >= j.lowChannel && r.channel <= j.highChannel;
  return i < j.windowEnd ? onChannels : onChannels || isGlobalRow(r);
}

// The insert job's merge from the back for at most `rows` rows; true when
// it is done.
bool workOnInsertJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  int i = j.keptLeft, s = j.next, w = j.write;
  int left = rows;
  for (; s >= 0 && left > 0; --left) {
    if (j.insertPlace[s] >= j.insertCount) {  // no room for it
      --s;
      continue;
    }
    const TapeRow& r = j.insertRows[s];
    if (i >= 0 && a[i].onTime > r.onTime) {
      a[w--] = a[i--];
    } else {
      a[w--] = r;
      j.firstInserted = w + 1;
      j.earliestInserted = r.onTime;
      --s;
    }
  }
  addTapeWork(t, rows - left);
  j.keptLeft = i;
  j.next = s;
  j.write = w;
  if (s >= 0) return false;
  // The rows before the first new one stayed in place.
  if (j.firstInserted == 0 || j.earliestInserted < t.origin) t.origin = j.earliestInserted;
  t.rowCount += j.insertCount;
  t.cursor = j.firstInserted;
  return true;
}

// The open job for at most `rows` rows: the rows behind the gap move up in
// pieces from the back (each piece's target lies behind the next one's
// source); true when the new rows are in.
bool workOnOpenJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  const int stop = j.next - j.from + 1 > rows ? j.next - rows + 1 : j.from;
  const int n = j.next - stop + 1;
  if (n > 0) std::memmove(&a[stop + j.openCount], &a[stop], sizeof(TapeRow) * static_cast<size_t>(n));
  addTapeWork(t, n > 0 ? n : 0);
  j.next = stop - 1;
  if (j.next >= j.from) return false;
  for (int i = 0; i < j.openCount; ++i) {
    TapeRow r = j.openRows[i];
    r.onTime = clampTapeTime(r.onTime);
    r.offTime = clampTapeTime(r.offTime);
    a[j.from + i] = r;
  }
  t.rowCount += j.openCount;
  // Rows that go in before the cursor count as played, as those around them.
  if (j.from < t.cursor) t.cursor += j.openCount;
  return true;
}

bool closeJobTakes(const TapeJob& j, const TapeRow& r) {
  if (j.parity == -2) return r.channel == j.lowChannel && r.code < 128.0f;
  const bool onChannels = r.channel >= j.lowChannel && r.channel <= j.highChannel;
  if (j.parity < 0) return onChannels || isGlobalRow(r);
  const int32_t bar = static_cast<int32_t>(tapeTimeDistance(r.onTime, j.barOrigin) / j.barLength);
  return isGlobalRow(r) || (onChannels && (bar % 2 != 0) == (j.parity == 1));
}

// The close job for at most `rows` rows; true when it is done. Once the
// window is read and nothing went, the rows behind it stay where they are.
bool workOnCloseJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  int read = j.next, write = j.write;
  const int end = t.rowCount - read > rows ? read + rows : t.rowCount;
  for (; read < end; ++read) {
    if (read >= j.windowEnd && write == read) {
      read = t.rowCount;
      break;
    }
    if (read == t.cursor) j.cursorAfter = write;
    if (read < j.windowEnd && closeJobTakes(j, a[read])) continue;
    a[write++] = a[read];
  }
  addTapeWork(t, end - j.next);
  j.next = read;
  j.write = write;
  if (read < t.rowCount) return false;
  if (write == read) return true;
  t.cursor = t.cursor >= t.rowCount ? write : j.cursorAfter;
  t.rowCount = write;
  return true;
}

}  // namespace

// The save's copy for at most `rows` rows; true when it is made. The rows
// copied are counted in the block's work when `counted`.
bool workOnSaveCopy(Tape& t, int rows, bool counted) {
  TapeJob& j = t.job;
  TapeSaveCopy& c = t.saveCopy;
  const int n = t.rowCount - j.next > rows ? rows : t.rowCount - j.next;
  if (n > 0) std::memcpy(&c.rows[j.next], &t.rows[j.next], sizeof(TapeRow) * static_cast<size_t>(n));
  if (counted) addTapeWork(t, n);
  j.next += n;
  if (j.next < t.rowCount) return false;
  c.rowCount = t.rowCount;
  c.origin = t.origin;
  c.samplesPerBar = t.recordedSamplesPerBar;
  c.request.store(kSaveCopied, std::memory_order_release);
  return true;
}

namespace {

// The sort for at most `rows` rows; true when the rows are in order.
bool workOnSortJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  const int n = j.sortTo - j.sortFrom;
  TapeRow* src = j.inScratch ? t.scratch.get() : t.rows.get() + j.sortFrom;
  TapeRow* dst = j.inScratch ? t.rows.get() + j.sortFrom : t.scratch.get();
  int left = rows;
  bool done = false;
  while (left > 0 && !done) {
    --left;  // every stage step counts, so that each piece ends
    switch (j.stage) {
      case 0:  // the first run's end
        while (left > 0 && j.mid < n && src[j.mid - 1].onTime <= src[j.mid].onTime) {
          ++j.mid;
          --left;
        }
        if (j.mid < n && left <= 0) break;
        if (j.mid >= n) {
          if (j.start == 0) {
            // One run: in order. Back from the scratch rows when it is there.
            if (j.inScratch) {
              j.stage = 4;
              j.i = 0;
            } else {
              done = true;
            }
          } else {
            j.stage = 3;
            j.i = j.start;
          }
        } else {
          j.end = j.mid + 1;
          j.stage = 1;
        }
        break;
      case 1:  // the second run's end
        while (left > 0 && j.end < n && src[j.end - 1].onTime <= src[j.end].onTime) {
          ++j.end;
          --left;
        }
        if (j.end < n && left <= 0) break;
        j.stage = 2;
        j.i = j.start;
        j.k = j.mid;
        j.write = j.start;
        break;
      case 2:  // merge; of equal times the first run's row goes first
        while (left > 0 && (j.i < j.mid || j.k < j.end)) {
          if (j.k >= j.end || (j.i < j.mid && src[j.i].onTime <= src[j.k].onTime))
            dst[j.write++] = src[j.i++];
          else
            dst[j.write++] = src[j.k++];
          --left;
        }
        if (j.i < j.mid || j.k < j.end) break;
        j.start = j.end;
        if (j.start >= n) {
          j.inScratch = !j.inScratch;
          std::swap(src, dst);
          j.start = 0;
        }
        j.mid = j.start + 1;
        j.stage = 0;
        break;
      case 3: {  // a last lone run: copied as it is
        const int m = n - j.i < left ? n - j.i : left;
        std::memcpy(&dst[j.i], &src[j.i], sizeof(TapeRow) * static_cast<size_t>(m));
        j.i += m;
        left -= m;
        if (j.i < n) break;
        j.inScratch = !j.inScratch;
        std::swap(src, dst);
        j.start = 0;
        j.mid = 1;
        j.stage = 0;
        break;
      }
      default: {  // back from the scratch rows
        const int m = n - j.i < left ? n - j.i : left;
        std::memcpy(&dst[j.i], &src[j.i], sizeof(TapeRow) * static_cast<size_t>(m));
        j.i += m;
        left -= m;
        done = j.i >= n;
        break;
      }
    }
  }
  addTapeWork(t, rows - left);
  if (!done) return false;
  if (t.rows[0].onTime < t.origin) t.origin = t.rows[0].onTime;
  return true;
}

// The edit for at most `rows` of work; true when it (and the sort after it)
// is done.
bool workOnEditJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  seedRandom(j.randomState);
  int64_t work = 0;
  int i = j.next;
  for (; i < j.windowEnd && work < rows; ++i) {
    TapeRow& r = t.rows[i];
    const int64_t before = r.onTime;
    work += 1 + j.editRow(t, j, r);
    if (r.onTime != before) j.timeMoved = true;
    j.least = r.onTime < j.least ? r.onTime : j.least;
    j.most = r.onTime > j.most ? r.onTime : j.most;
  }
  j.randomState = currentRandomState();
  addTapeWork(t, work);
  j.next = i;
  if (i < j.windowEnd) return false;
  // A run that waits for the job goes on with the draws after it.
  t.resumeRandomState = j.randomState;
  if (!j.timeMoved) return true;
  // The rows before the window that start no later than every edited row,
  // and those behind it that start no earlier than every edited one, are
  // where a sort of the whole tape leaves them.
  const int from = firstRowAfter(t, j.least, j.from);
  const int to = firstRowAtOrAfter(t, j.most, j.windowEnd);
  startSortJob(t, from, to);
  return t.job.kind == kTapeJobNone;
}

// The append job's copy for at most `rows` rows read; true when it (and the
// sort after it) is done.
bool workOnAppendJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  int i = j.next, w = j.write;
  int left = rows;
  auto more = [&] { return i < w && a[i].onTime < j.windowStop && w < kTapeRowLimit; };
  for (; left > 0 && more(); ++i, --left) {
    if (!passesChannelFilter(*j.edit, a[i])) continue;
    TapeRow copy = a[i];
    copy.onTime = addTapeTime(copy.onTime, j.by);
    copy.offTime = addTapeTime(copy.offTime, j.by);
    j.least = copy.onTime < j.least ? copy.onTime : j.least;
    j.most = copy.onTime > j.most ? copy.onTime : j.most;
    a[w++] = copy;
  }
  addTapeWork(t, rows - left);
  j.next = i;
  j.write = w;
  if (more()) return false;
  t.rowCount = w;
  // A copy that saturated at the range's end may land before rows it
  // followed: the order is put back.
  if (w <= j.from || j.by == 0 || w < 2) return true;
  startSortJob(t, firstRowAfter(t, j.least, j.from), firstRowAtOrAfter(t, j.most, w));
  return t.job.kind == kTapeJobNone;
}
}  // namespace

// Where a merge of new rows from the back stands after `worked` rows (the
// tape's row i, the new row s, the place w to fill); true, with the new rows
// counted on the tape, once every new row is placed.
bool keepMergePlace(Tape& t, int i, int s, int w, int worked) {
  TapeJob& j = t.job;
  addTapeWork(t, worked);
  j.keptLeft = i;
  j.next = s;
  j.write = w;
  if (s >= 0) return false;
  t.rowCount += j.insertCount;
  return true;
}

namespace {

// The insert-before job's merge from the back for at most `rows` rows; true
// when it is done. An old row stays behind a new one of the same time.
bool workOnInsertBeforeJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  const TapeRow* list = j.insertRows;
  int i = j.keptLeft, s = j.next, w = j.write;
  // Each row of the merge is read and written apart: it counts as two, as in
  // the merge job's merge from the back.
  const int moves = rows > 1 ? rows / 2 : 1;
  int left = moves;
  for (; s >= 0 && left > 0; --left) {
    if (i >= 0 && a[i].onTime >= list[s].onTime) {
      if (i == j.followRow) j.cursorAfter = w + j.followOffset;
      a[w--] = a[i--];
    } else {
      a[w--] = list[s--];
    }
  }
  if (!keepMergePlace(t, i, s, w, 2 * (moves - left))) return false;
  // A cursor at or before the first row kept in place stays.
  if (j.cursorAfter >= 0) t.cursor = j.cursorAfter;
  if (t.cursor < 0) t.cursor = 0;
  return true;
}

// The collect job's scan for at most `rows` rows; true when it (and
// whatever its end started) is done.
bool workOnCollectJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  const TapeRow* a = t.rows.get();
  int i = j.next;
  const int end = j.windowEnd - i > rows ? i + rows : j.windowEnd;
  for (; i < end && j.moved < j.collectLimit; ++i) {
    if (a[i].channel != j.lowChannel || !(a[i].code < 128.0f)) continue;
    if (j.moved == 0) j.firstFound = i;
    j.endFound = i + 1;
    j.collectedAt[j.moved] = i;
    j.collected[j.moved++] = a[i];
  }
  addTapeWork(t, i - j.next);
  j.next = i;
  if (i < j.windowEnd && j.moved < j.collectLimit) return false;
  // The end's own work: the found notes are read once more or sorted.
  addTapeWork(t, 2 * j.moved);
  TapeRowPlan insert{};
  // The end draws (RND) from where the generator stood when the job began,
  // and a run that waits for the job goes on with the draws after them.
  seedRandom(j.randomState);
  const bool replace = j.collectDone(t, j.plan, j.collected, j.collectedAt, j.moved, insert);
  t.resumeRandomState = currentRandomState();
  if (!replace) return true;
  if (j.moved == 0 || insert.keepCollected) {
    startMakeJob(t, insert);
  } else {
    // The collected notes go (the close job's filter takes exactly them),
    // then the new rows come.
    const int channel = j.lowChannel;
    newCloseJob(t, j.firstFound, j.endFound, channel, channel, -2).plan = insert;
  }
  return t.job.kind == kTapeJobNone;
}

// The make job for at most `rows` rows; true when it (and the insert that
// follows) is done.
bool workOnMakeJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  TapeRow* list = j.plan.list;
  const int n = j.plan.count;
  int left = rows;
  if (j.phase == 0) {
    // A made row costs its maker's arithmetic (conversions to sample times,
    // divisions) besides its write: it counts as three rows moved, or more
    // where the plan says so. A row copied from a list counts as one.
    const int cost = !j.plan.make ? 1 : (j.plan.cost > 3 ? j.plan.cost : 3);
    int k = j.next;
    for (; k < n && left > 0; ++k, left -= cost) {
      if (j.plan.make) list[k] = j.plan.make(j.plan, k);
      list[k].onTime = clampTapeTime(list[k].onTime);
      list[k].offTime = clampTapeTime(list[k].offTime);
      if (k > 0) {
        j.rising &= list[k - 1].onTime <= list[k].onTime;
        j.falling &= list[k - 1].onTime >= list[k].onTime;
      }
    }
    addTapeWork(t, static_cast<int64_t>(rows) - left);
    j.next = k;
    if (k < n) return false;
    if (!j.rising && !j.falling) {
      // Not in order either way: one insertion after the other.
      for (int m = 0; m < n; ++m) insertRowBefore(t, list[m]);
      return true;
    }
    // One after the other, each new row goes before the rows at its time,
    // the new ones included: in time order, rows of equal times end up in
    // the reverse of the order they came in.
    j.phase = 1;
    // stage 1 swaps the group start .. end - 1 from both ends, stage 0
    // finds the next group (a falling list is one group).
    j.stage = j.falling ? 1 : 0;
    j.start = 0;
    j.end = j.falling ? n : 1;
    j.i = 0;
    j.k = n - 1;
    left = rows;
  }
  const int before = left;
  while (left > 0) {
    --left;  // every stage step counts, so that each piece ends
    if (j.stage == 1) {
      if (j.i < j.k) {
        std::swap(list[j.i++], list[j.k--]);
        continue;
      }
      j.stage = 0;
      j.start = j.end;
      j.end = j.start + 1;
    }
    if (j.start >= n) break;
    while (j.end < n && left > 0 && list[j.end].onTime == list[j.start].onTime) {
      ++j.end;
      --left;
    }
    if (j.end < n && left <= 0) break;  // the group may go on
    j.stage = 1;
    j.i = j.start;
    j.k = j.end - 1;
  }
  addTapeWork(t, before - left);
  if (j.stage == 1 || j.start < n) return false;
  startInsertBeforeJob(t, list, n);
  return t.job.kind == kTapeJobNone;
}

// A row rescaled counts as this many rows of a block's work: its two times
// go through double precision and back.
constexpr int64_t kRescaleWorkPerRow = 3;

// The rescale's sweep for at most `rows` of work; true when every tempo
// change has made its lap.
bool workOnRescaleJob(Tape& t, int64_t rows) {
  TapeJob& j = t.job;
  TapeRow* a = t.rows.get();
  const int64_t n = t.rowCount;
  int64_t left = rows;
  int64_t work = 0;
  bool done = false;
  for (;;) {
    // The changes that made their lap are done.
    int drop = 0;
    while (drop < j.rescaleCount && j.rescales[drop].addedAt + n <= j.progress) ++drop;
    if (drop > 0) {
      for (int k = drop; k < j.rescaleCount; ++k) j.rescales[k - drop] = j.rescales[k];
      j.rescaleCount -= drop;
    }
    if (j.rescaleCount <= 0 || n <= 0) {
      done = true;
      break;
    }
    if (left < kRescaleWorkPerRow) break;
    // A run of rows up to the tape's end or the next change's lap end, all
    // under the same changes.
    const int from = static_cast<int>(j.progress % n);
    int64_t count = n - from;
    const int64_t lapEnd = j.rescales[0].addedAt + n - j.progress;
    if (count > lapEnd) count = lapEnd;
    if (count > left / kRescaleWorkPerRow) count = left / kRescaleWorkPerRow;
    const TapeRescaleMap m = composeRescales(j, 0);
    const int end = from + static_cast<int>(count);
    for (int i = from; i < end; ++i) {
      a[i].onTime = rescaledTapeTime(a[i].onTime, m);
      a[i].offTime = rescaledTapeTime(a[i].offTime, m);
    }
    j.progress += count;
    work += count * kRescaleWorkPerRow;
    left -= count * kRescaleWorkPerRow;
  }
  addTapeWork(t, work);
  return done;
}

// Works on the job for at most `rows` rows; true when it is done.
bool workOnTapeJob(Tape& t, int rows) {
  TapeJob& j = t.job;
  if (j.kind == kTapeJobCollect) return workOnCollectJob(t, rows);
  if (j.kind == kTapeJobMake) return workOnMakeJob(t, rows);
  if (j.kind == kTapeJobClose && j.plan.list) {
    if (!workOnCloseJob(t, rows)) return false;
    startMakeJob(t, TapeRowPlan{j.plan});
    return t.job.kind == kTapeJobNone;
  }
  if (j.kind == kTapeJobSort) return workOnSortJob(t, rows);
  if (j.kind == kTapeJobEdit) return workOnEditJob(t, rows);
  if (j.kind == kTapeJobAppend) return workOnAppendJob(t, rows);
  if (j.kind == kTapeJobInsertBefore) return workOnInsertBeforeJob(t, rows);
  if (j.kind == kTapeJobSaveCopy) return workOnSaveCopy(t, rows);
  if (j.kind == kTapeJobInsert) return workOnInsertJob(t, rows);
  if (j.kind == kTapeJobOpen) return workOnOpenJob(t, rows);
  if (j.kind == kTapeJobRecord) return workOnRecordJob(t, rows);
  if (j.kind == kTapeJobClose) return workOnCloseJob(t, rows);
  TapeRow* a = t.rows.get();
  if (j.kind == kTapeJobRescale) return workOnRescaleJob(t, rows);
  if (j.kind == kTapeJobShift || j.phase == 0) {
    const int end = t.rowCount - j.next > rows ? j.next + rows : t.rowCount;
    if (j.kind == kTapeJobShift) {
      for (int i = j.next; i < end; ++i) {
        a[i].onTime = addTapeTime(a[i].onTime, j.by);
        a[i].offTime = addTapeTime(a[i].offTime, j.by);
      }
    } else {
      // The rows that stay close up in place, the moving ones go aside;
      // each remembers its place, so that rows of equal times keep their
      // order: the places of those that stay fill the index from the
      // bottom, the others' from the top down.
      TapeRow* m = t.scratch.get();
      int32_t* index = t.scratchIndex.get();
      const int n = t.rowCount - j.from;
      for (int i = j.next; i < end; ++i) {
        TapeRow r = a[i];
        if (jobMoves(j, i, r)) {
          if (i >= j.windowEnd) {
            r.onTime = addTapeTime(r.onTime, j.by);
            r.offTime = addTapeTime(r.offTime, j.by);
          } else if (j.stretch != 0) {
            stretchTapeRow(r, j.windowStart, j.stretch);
          }
          m[j.moved] = r;
          index[n - 1 - j.moved++] = i;
        } else {
          index[j.kept] = i;
          a[j.from + j.kept++] = r;
        }
      }
    }
    // A row the merge sets aside is copied twice and indexed: it counts as
    // two, as does each row of the merge from the back.
    addTapeWork(t, (end - j.next) * (j.kind == kTapeJobMerge ? 2 : 1));
    j.next = end;
    if (end < t.rowCount) return false;
    if (j.kind != kTapeJobMerge) return true;
    j.phase = 1;
    j.keptLeft = j.kept - 1;
    j.movedLeft = j.moved - 1;
    j.write = t.rowCount - 1;
    return false;
  }
  // Merge from the back: the later (time, place) first.
  const TapeRow* m = t.scratch.get();
  const int32_t* index = t.scratchIndex.get();
  const int n = t.rowCount - j.from;
  int i = j.keptLeft, k = j.movedLeft, w = j.write;
  for (int left = rows; k >= 0 && left > 0; --left) {
    if (i >= 0 && (a[j.from + i].onTime > m[k].onTime ||
                   (a[j.from + i].onTime == m[k].onTime && index[i] > index[n - 1 - k])))
      a[w--] = a[j.from + i--];
    else
      a[w--] = m[k--];
  }
  addTapeWork(t, 2 * (j.write - w));
  j.keptLeft = i;
  j.movedLeft = k;
  j.write = w;
  if (k >= 0) return false;
  if (a[0].onTime < t.origin) t.origin = a[0].onTime;
  return true;
}

}  // namespace

// A job whose tape changed under it (only a load does that) is dropped.
bool jobStillApplies(const Tape& t) {
  return t.rows && t.job.rowCount == t.rowCount && (t.job.kind != kTapeJobSaveCopy || t.saveCopy.rows) &&
         (t.job.kind != kTapeJobSort || t.scratch) &&
         (t.job.kind != kTapeJobEdit || (t.job.editRow && t.job.edit)) &&
         (t.job.kind != kTapeJobAppend || t.job.edit) &&
         (t.job.kind != kTapeJobInsertBefore || t.job.insertRows) &&
         (t.job.kind != kTapeJobMerge || (t.scratch && t.scratchIndex)) &&
         (t.job.kind != kTapeJobInsert || (t.job.insertRows && t.job.insertPlace)) &&
         (t.job.kind != kTapeJobCollect || (t.job.collectDone && t.job.collected && t.job.collectedAt)) &&
         (t.job.kind != kTapeJobMake || t.job.plan.list) && (t.job.kind != kTapeJobRecord || t.job.recorded);
}

bool continueTapeJob(Tape& t) {
  for (;;) {
    if (t.job.kind == kTapeJobNone) {
      // The recorded rows go on once the job is done, as one batch.
      if (t.recordWrite == t.recordRead) return true;
      if (t.workThisBlock >= kTapeWorkPerBlock) return false;
      startRecordedBatch(t);
      continue;
    }
    if (!jobStillApplies(t)) {
      t.job.kind = kTapeJobNone;
      continue;
    }
    if (t.workThisBlock >= kTapeWorkPerBlock) return false;
    if (workOnTapeJob(t, kTapeJobPiece)) t.job.kind = kTapeJobNone;
  }
}

void finishTapeJob(Tape& t) {
  for (;;) {
    while (t.job.kind != kTapeJobNone) {
      if (!jobStillApplies(t) || workOnTapeJob(t, INT_MAX)) t.job.kind = kTapeJobNone;
    }
    if (t.recordWrite == t.recordRead) return;
    startRecordedBatch(t);
  }
}
}  // namespace velostrin

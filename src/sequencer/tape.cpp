// The tape: its storage, the load's reset, row insertion and deletion, live
// recording of controller changes and notes, and snapshots.
#include <cmath>
#include <climits>
#include <cstring>
#include <utility>

#include "core/float_conv.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/plugin.h"
#include "core/random.h"
#include "midi/note_queue.h"
#include "sequencer/program_step.h"
#include "sequencer/sequencer.h"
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

namespace {

// The first row before `end` whose onTime is after `time`.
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

}  // namespace

// ---- jobs over many rows ----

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

// The save's copy for at most `rows` rows; true when it is made. The rows
// copied are counted in the block's work when `counted`.
bool workOnSaveCopy(Tape& t, int rows, bool counted = true) {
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

void startSortJob(Tape& t, int from, int to);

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
      logFormat(p->log, "ON TAPE: slot #%d, MCC #%d, ch %d, value: %.2f, tri %I64d, samplepos0 %I64d\r\n", e.slot,
                truncToInt(r.code) - 1000, r.channel, static_cast<double>(r.value),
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

TapeJob& newTapeJob(Tape& t, int32_t kind);
TapeJob& newCloseJob(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int parity);
void startMakeJob(Tape& t, const TapeRowPlan& plan);
void startInsertBeforeJob(Tape& t, TapeRow* list, int k);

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

// A job whose tape changed under it (only a load does that) is dropped.
bool jobStillApplies(const Tape& t) {
  return t.rows && t.job.rowCount == t.rowCount && (t.job.kind != kTapeJobSaveCopy || t.saveCopy.rows) &&
         (t.job.kind != kTapeJobSort || t.scratch) && (t.job.kind != kTapeJobEdit || (t.job.editRow && t.job.edit)) &&
         (t.job.kind != kTapeJobAppend || t.job.edit) &&
         (t.job.kind != kTapeJobInsertBefore || t.job.insertRows) &&
         (t.job.kind != kTapeJobMerge || (t.scratch && t.scratchIndex)) &&
         (t.job.kind != kTapeJobInsert || (t.job.insertRows && t.job.insertPlace)) &&
         (t.job.kind != kTapeJobCollect || (t.job.collectDone && t.job.collected && t.job.collectedAt)) &&
         (t.job.kind != kTapeJobMake || t.job.plan.list) && (t.job.kind != kTapeJobRecord || t.job.recorded);
}

void startRecordedBatch(Tape& t);

}  // namespace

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

namespace {

// A fresh job of the kind on the tape as it is now.
TapeJob& newTapeJob(Tape& t, int32_t kind) {
  t.job = TapeJob{};
  t.job.kind = kind;
  t.job.rowCount = t.rowCount;
  return t.job;
}

constexpr uint32_t kRecordMask = kTapeRecordQueueSize - 1;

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

}  // namespace

void shiftTapeRowsInBlocks(Tape& t, int64_t by) {
  finishTapeJob(t);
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
  if (count > kMaxTapeRows - 1 - t.rowCount) count = kMaxTapeRows - 1 - t.rowCount;
  if (count <= 0) return;
  TapeJob& j = newTapeJob(t, kTapeJobInsert);
  j.insertRows = sorted;
  j.insertPlace = place;
  j.insertCount = count;
  j.next = total - 1;
  j.keptLeft = t.rowCount - 1;
  j.write = t.rowCount + count - 1;
  continueTapeJob(t);
}

namespace {

// Turns the pending job (an edit that just ended) into the sort of from ..
// to - 1, or ends it when there is nothing to sort.
void startSortJob(Tape& t, int from, int to) {
  if (to - from < 2 || !t.scratch) {
    if (t.rowCount > 0 && t.rows[0].onTime < t.origin) t.origin = t.rows[0].onTime;
    t.job.kind = kTapeJobNone;
    return;
  }
  TapeJob& j = newTapeJob(t, kTapeJobSort);
  j.sortFrom = from;
  j.sortTo = to;
  j.mid = 1;
}

}  // namespace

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
  j.randomState = currentRandomState();
  j.least = t.rows[first].onTime;
  j.most = j.least;
  continueTapeJob(t);
}

void appendRowsInBlocks(Tape& t, int first, int64_t stop, int64_t by, const SequencerInstruction& ins) {
  finishTapeJob(t);
  if (!t.rows || first < 0 || first >= t.rowCount) return;
  TapeJob& j = newTapeJob(t, kTapeJobAppend);
  j.next = first;
  j.from = t.rowCount;
  j.write = t.rowCount;
  j.windowStop = stop;
  j.by = by;
  j.edit = &ins;
  j.least = INT64_MAX;
  j.most = INT64_MIN;
  continueTapeJob(t);
}

int64_t scaledTapeTime(int64_t time, int64_t around, double ratio) {
  return tapeTimeFromDouble(static_cast<double>(around) +
                            static_cast<double>(tapeTimeDistance(time, around)) * ratio);
}

bool rescaleTapeRowsInBlocks(Tape& t, int64_t around, double ratio, bool join) {
  if (t.job.kind == kTapeJobRescale && jobStillApplies(t) && t.recordWrite == t.recordRead) {
    TapeJob& j = t.job;
    if (!join || j.rescaleCount >= kMaxPendingRescales) return false;
    j.rescales[j.rescaleCount++] = TapeRescale{around, ratio, j.progress};
    continueTapeJob(t);
    return true;
  }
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
  if (jobStillApplies(t)) workOnSaveCopy(t, INT_MAX, false);
  t.job.kind = kTapeJobNone;
}

void copyTapeForSaveInBlocks(Tape& t) {
  finishTapeJob(t);
  if (!t.rows || !t.saveCopy.rows) return;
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
  const int64_t later = (t.rowCount - (left > 0 ? left : 0) + kTapeWorkPerBlock - 1) / kTapeWorkPerBlock;
  return later * (t.blockLength < kMaxBlockLength ? t.blockLength : kMaxBlockLength);
}

void insertTapeRowsInBlocks(Tape& t, int at, const TapeRow* rows, int k) {
  finishTapeJob(t);
  if (k <= 0 || !t.rows) return;
  if (k > 16) k = 16;
  if (at < 0) at = 0;
  if (at > t.rowCount) at = t.rowCount;
  TapeJob& j = newTapeJob(t, kTapeJobOpen);
  j.from = at;
  j.next = t.rowCount - 1;
  j.openCount = k;
  for (int i = 0; i < k; ++i) j.openRows[i] = rows[i];
  continueTapeJob(t);
}

namespace {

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
  j.cursorAfter = t.cursor;
  return j;
}

}  // namespace

void deleteRowsInBlocks(Tape& t, int from, int windowEnd, int lowChannel, int highChannel, int parity,
                        int64_t barLength, int64_t barOrigin) {
  finishTapeJob(t);
  if (!t.rows || from < 0 || from >= windowEnd || from >= t.rowCount) return;
  if (parity >= 0 && barLength < 1) return;
  TapeJob& j = newCloseJob(t, from, windowEnd, lowChannel, highChannel, parity);
  j.barLength = barLength;
  j.barOrigin = barOrigin;
  continueTapeJob(t);
}

namespace {

void startMakeJob(Tape& t, const TapeRowPlan& plan) {
  if (plan.count <= 0 || !plan.list) {
    t.job.kind = kTapeJobNone;
    return;
  }
  TapeJob& j = newTapeJob(t, kTapeJobMake);
  j.plan = plan;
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
  j.followRow = t.cursor >= t.rowCount ? t.rowCount - 1 : t.cursor;
  j.followOffset = t.cursor >= t.rowCount ? 1 : 0;
  j.cursorAfter = -1;
}

}  // namespace

void insertPlannedRows(Tape& t, const TapeRowPlan& plan) {
  finishTapeJob(t);
  if (!t.rows) return;
  startMakeJob(t, plan);
  continueTapeJob(t);
}

void insertRowsInOrder(Tape& t, TapeRow* list, int k) {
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
  j.collectLimit = limit < 1 ? 1 : (limit > kMaxCollectedNotes ? kMaxCollectedNotes : limit);
  j.collectDone = done;
  j.collected = t.scratch.get() + (kMaxTapeRows - kMaxCollectedNotes);
  j.collectedAt = t.scratchIndex.get() + (kMaxTapeRows - kMaxCollectedNotes);
  j.randomState = currentRandomState();
  j.plan = plan;
  continueTapeJob(t);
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
  if (!t.rows || channel < t.recordLowChannel || channel > t.recordHighChannel || mcc == p.engine.sequencerVar ||
      (force && value == 0.0f))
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
    for (int i = 0; i < kVstVarCount; ++i) queueController(p, kMccVstVar + i, loadVarValue(p.vstVars, i), low, time, true);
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

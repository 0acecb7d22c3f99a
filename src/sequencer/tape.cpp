// The tape: its storage, the load's reset, row insertion and deletion, live
// recording of controller changes and notes, and snapshots.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "midi/note_queue.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

constexpr uint32_t kHandoffMask = kTapeHandoffSize - 1;

// A thread other than the audio thread while the audio thread plays and the
// render is not held off: it must not move the tape.
bool mustHandOff(Plugin& p) { return mustQueueNoteCall(p) && p.flags.suspendRequest.load() == 0; }

bool handOff(Tape& t, const TapeHandoffEntry& e) {
  TapeHandoff& h = t.handoff;
  while (h.producerBusy.test_and_set(std::memory_order_acquire)) {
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

bool prepareSequencerStorage(Plugin& p) {
  if (!p.tape.rows) p.tape.rows.reset(static_cast<TapeRow*>(std::calloc(kMaxTapeRows, sizeof(TapeRow))));
  if (!p.tape.scratch)
    p.tape.scratch.reset(static_cast<TapeRow*>(std::calloc(kMaxTapeRows, sizeof(TapeRow))));
  if (!p.tape.scratchIndex)
    p.tape.scratchIndex.reset(static_cast<int32_t*>(std::calloc(kMaxTapeRows, sizeof(int32_t))));
  if (!p.sequencerProgram.instructions)
    p.sequencerProgram.instructions.reset(static_cast<SequencerInstruction*>(
        std::calloc(kMaxSequencerInstructions, sizeof(SequencerInstruction))));
  return p.tape.rows && p.tape.scratch && p.tape.scratchIndex && p.sequencerProgram.instructions;
}

void resetSequencerForLoad(Plugin& p) {
  prepareSequencerStorage(p);
  Tape& t = p.tape;
  t.status = kSequencerRewind;
  t.rowCount = 0;
  t.cursor = 0;
  t.origin = p.samplepos;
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

int insertRowFromCursor(Tape& t, const TapeRow& row) {
  const int64_t time = row.onTime;
  int at = t.cursor < 0 ? 0 : (t.cursor > t.rowCount ? t.rowCount : t.cursor);
  while (at > 0 && t.rows[at - 1].onTime > time) --at;
  while (at < t.rowCount && t.rows[at].onTime <= time) ++at;
  if ((at == 0 || t.rowCount == 0) && time != t.origin) {
    shiftTapeRows(t, tapeTimeDistance(time, t.origin));
    t.origin = time;
  }
  const int cursor = t.cursor < 0 ? 0 : t.cursor;
  insertTapeRow(t, at, row);
  // The new row counts as played, and so does every earlier row; a row that
  // goes in among the played ones does not make them play again.
  t.cursor = at < cursor ? cursor + 1 : at + 1;
  if (t.cursor > t.rowCount) t.cursor = t.rowCount;
  return at;
}

void restoreTapeOrder(Tape& t) {
  TapeRow* tmp = t.scratch.get();
  if (t.rowCount < 2 || !tmp) return;
  // The rows before the first one out of order that start no later than
  // every row from there on stay where they are.
  int descent = 1;
  while (descent < t.rowCount && t.rows[descent - 1].onTime <= t.rows[descent].onTime) ++descent;
  addTapeWork(t, descent);
  if (descent >= t.rowCount) return;
  int64_t least = t.rows[descent].onTime;
  for (int i = descent + 1; i < t.rowCount; ++i)
    if (t.rows[i].onTime < least) least = t.rows[i].onTime;
  int from = 0;
  {
    int hi = descent;
    while (from < hi) {
      const int mid = from + (hi - from) / 2;
      if (t.rows[mid].onTime <= least)
        from = mid + 1;
      else
        hi = mid;
    }
  }
  // Likewise the rows after the last one out of order that start no earlier
  // than every row before it.
  int lastDescent = t.rowCount - 1;
  while (t.rows[lastDescent - 1].onTime <= t.rows[lastDescent].onTime) --lastDescent;
  int64_t most = t.rows[from].onTime;
  for (int i = from + 1; i < lastDescent; ++i)
    if (t.rows[i].onTime > most) most = t.rows[i].onTime;
  int to = lastDescent;
  {
    int hi = t.rowCount;
    while (to < hi) {
      const int mid = to + (hi - to) / 2;
      if (t.rows[mid].onTime < most)
        to = mid + 1;
      else
        hi = mid;
    }
  }
  addTapeWork(t, t.rowCount - descent);
  TapeRow* a = t.rows.get() + from;
  const int n = to - from;
  // Natural merge sort: merges neighbouring runs of rows in time order until
  // one run is left. Stable, so rows with equal times keep their order.
  for (;;) {
    int runs = 0;
    int start = 0;
    while (start < n) {
      int mid = start + 1;
      while (mid < n && a[mid - 1].onTime <= a[mid].onTime) ++mid;
      ++runs;
      if (mid >= n) break;
      int end = mid + 1;
      while (end < n && a[end - 1].onTime <= a[end].onTime) ++end;
      ++runs;
      int i = start, j = mid, k = 0;
      while (i < mid && j < end) tmp[k++] = a[j].onTime < a[i].onTime ? a[j++] : a[i++];
      while (i < mid) tmp[k++] = a[i++];
      while (j < end) tmp[k++] = a[j++];
      std::memcpy(&a[start], tmp, sizeof(TapeRow) * static_cast<size_t>(k));
      start = end;
    }
    addTapeWork(t, n);
    if (runs <= 1) break;
  }
  if (t.rows[0].onTime < t.origin) t.origin = t.rows[0].onTime;
}

void mergeMovedRows(Tape& t, int from, const std::function<bool(int, const TapeRow&)>& moved) {
  TapeRow* a = t.rows.get();
  TapeRow* m = t.scratch.get();
  int32_t* index = t.scratchIndex.get();
  if (!m || !index || from >= t.rowCount) return restoreTapeOrder(t);
  // The rows that stayed close up in place, the moved ones go aside; each
  // remembers its place, so that rows of equal times keep their order.
  const int n = t.rowCount - from;
  int32_t* stayedAt = index;  // first half: places of the rows that stayed
  int kept = 0, out = 0;
  for (int i = from; i < t.rowCount; ++i) {
    if (moved(i, a[i])) {
      m[out] = a[i];
      index[n - 1 - out] = i;  // second half, from the top down
      ++out;
    } else {
      stayedAt[kept] = i;
      a[from + kept++] = a[i];
    }
  }
  // Merge from the back: the later (time, place) first.
  int i = kept - 1, j = out - 1, w = t.rowCount - 1;
  while (j >= 0) {
    const int32_t movedAt = index[n - 1 - j];
    if (i >= 0 && (a[from + i].onTime > m[j].onTime ||
                   (a[from + i].onTime == m[j].onTime && stayedAt[i] > movedAt)))
      a[w--] = a[from + i--];
    else
      a[w--] = m[j--];
  }
  addTapeWork(t, 2 * static_cast<int64_t>(n));
  if (a[0].onTime < t.origin) t.origin = a[0].onTime;
}

void deleteTapeRows(Tape& t, const int* sorted, int n) {
  if (n <= 0) return;
  addTapeWork(t, t.rowCount - sorted[0]);
  int write = sorted[0];
  int k = 0;
  int beforeCursor = 0;
  for (int read = sorted[0]; read < t.rowCount; ++read) {
    if (k < n && sorted[k] == read) {
      ++k;
      if (read < t.cursor) ++beforeCursor;
      continue;
    }
    t.rows[write++] = t.rows[read];
  }
  t.rowCount = write;
  t.cursor -= beforeCursor;
}

void insertRowsInOrder(Tape& t, TapeRow* list, int k) {
  if (k <= 0) return;
  bool rising = true, falling = true;
  for (int i = 1; i < k; ++i) {
    rising &= list[i - 1].onTime <= list[i].onTime;
    falling &= list[i - 1].onTime >= list[i].onTime;
  }
  if (!rising && !falling) {
    for (int i = 0; i < k; ++i) insertRowBefore(t, list[i]);
    return;
  }
  // One after the other, each new row goes before the rows at its time, the
  // new ones included: in time order, rows of equal times end up in the
  // reverse of the order they came in.
  auto reverse = [&](int from, int to) {
    for (int a = from, b = to - 1; a < b; ++a, --b) std::swap(list[a], list[b]);
  };
  if (falling) {
    reverse(0, k);
  } else {
    for (int i = 0; i < k;) {
      int j = i + 1;
      while (j < k && list[j].onTime == list[i].onTime) ++j;
      reverse(i, j);
      i = j;
    }
  }
  // Merge from the back: an existing row stays behind a new one of the same
  // time.
  for (int n = 0; n < k; ++n) {
    list[n].onTime = clampTapeTime(list[n].onTime);
    list[n].offTime = clampTapeTime(list[n].offTime);
  }
  const int lowest = firstRowAtOrAfter(t, list[0].onTime);
  addTapeWork(t, t.rowCount - lowest + k);
  // The cursor follows the row it stood on (or stays at the end).
  int i = t.rowCount - 1, j = k - 1, w = t.rowCount + k - 1;
  // At the end, it stays behind the last old row: new rows after it play.
  const int follow = t.cursor >= t.rowCount ? t.rowCount - 1 : t.cursor;
  const int offset = t.cursor >= t.rowCount ? 1 : 0;
  int cursor = -1;
  while (j >= 0) {
    if (i >= 0 && t.rows[i].onTime >= list[j].onTime) {
      if (i == follow) cursor = w + offset;
      t.rows[w--] = t.rows[i--];
    } else {
      t.rows[w--] = list[j--];
    }
  }
  if (cursor < 0) cursor = t.cursor;  // at or before the first row kept in place
  t.rowCount += k;
  t.cursor = cursor < 0 ? 0 : cursor;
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

void recordMccOnTape(Plugin& p, int mcc, float value, int channel, int64_t time, bool force,
                     int statusOverride) {
  Tape& t = p.tape;
  time = clampTapeTime(time);
  const int status = statusOverride < 0 ? t.status.load() : statusOverride;
  if (status != kSequencerMerge && !force) return;
  if (!force && mustHandOff(p)) {
    // Recorded by the audio thread at its next block, with this time: only
    // the audio thread reads and moves the tape while it plays.
    if (mcc != p.engine.sequencerVar) handOff(t, TapeHandoffEntry{time, value, mcc, channel});
    return;
  }
  if (!t.rows || t.rowCount >= kTapeRowLimit || channel < t.recordLowChannel ||
      channel > t.recordHighChannel || mcc == p.engine.sequencerVar || time < t.origin ||
      (force && value == 0.0f))
    return;
  const int at =
      insertRowFromCursor(t, TapeRow{time, time, static_cast<float>(1000 + mcc), channel, value, 0.0f});
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "ON TAPE: slot #%d, MCC #%d, ch %d, value: %.2f, tri %I64d, samplepos0 %I64d\r\n", at,
              mcc, channel, static_cast<double>(value), static_cast<long long>(time),
              static_cast<long long>(t.origin));
}

void applyTapeHandoff(Plugin& p) {
  Tape& t = p.tape;
  TapeHandoff& h = t.handoff;
  const uint32_t end = h.writeIndex.load(std::memory_order_acquire);
  uint32_t r = h.readIndex.load(std::memory_order_relaxed);
  for (; r != end; ++r) {
    const TapeHandoffEntry e = h.entries[r & kHandoffMask];
    h.readIndex.store(r + 1, std::memory_order_release);
    recordMccOnTape(p, e.mcc, e.value, e.channel, e.time, false, -1);
  }
}

void recordNoteRow(Plugin& p, int64_t onTime, int64_t offTime, float code, int channel, float velocity,
                   float offVelocity) {
  Tape& t = p.tape;
  onTime = clampTapeTime(onTime);
  offTime = clampTapeTime(offTime);
  if (!t.rows || t.status != kSequencerMerge || t.rowCount >= kTapeRowLimit || t.rowCount < 0 ||
      channel < t.recordLowChannel || channel > t.recordHighChannel || onTime < t.origin)
    return;
  const int at = insertRowFromCursor(t, TapeRow{onTime, offTime, code, channel, velocity, offVelocity});
  if (logLevel(p.log) > 2)
    logFormat(p.log,
              "MERGE MODE: NEW NOTE ON TAPE\r\nslot #%d, pitch %d vel %d, ch %d, offvel %d, tri %I64d, rel "
              "%I64d, samplepos0 %I64d\r\n",
              at, truncToInt(code), truncToInt(velocity), channel, truncToInt(offVelocity),
              static_cast<long long>(onTime), static_cast<long long>(offTime),
              static_cast<long long>(t.origin));
}

void takeSnapshot(Plugin& p) {
  Tape& t = p.tape;
  if (!t.rows) return;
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
  const MccSpace& s = p.mcc;
  const int low = t.recordLowChannel < 0 ? 0 : t.recordLowChannel;
  const int high = t.recordHighChannel > 15 ? 15 : t.recordHighChannel;
  static constexpr int kChannelMccs[] = {kMccChannelPressure, kMccProgram, kMccPitchBend, kMccBank};
  for (int ch = low; ch <= high; ++ch) {
    for (int mcc = 0; mcc <= 119; ++mcc) recordMccOnTape(p, mcc, s.currentValue[ch][mcc], ch, time, true, -1);
    for (int mcc : kChannelMccs) recordMccOnTape(p, mcc, s.currentValue[ch][mcc], ch, time, true, -1);
  }
  if (low > high) return;
  recordMccOnTape(p, kMccTemperament, static_cast<float>(p.temperaments.current), low, time, true, -1);
  for (int i = 0; i < kVstVarCount; ++i)
    recordMccOnTape(p, kMccVstVar + i, loadVarValue(p.vstVars, i), low, time, true, -1);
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
    recordMccOnTape(p, kMccKeyswitchGroup + k, static_cast<float>(state), low, time, true, -1);
  }
}

}  // namespace velostrin

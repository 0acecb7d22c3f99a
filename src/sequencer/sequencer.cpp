/*
 * Moves, records and snapshots rows on the tape. sequencerReset puts the first row at the current
 * position plus the count-in by shifting every row. recordMccOnTape places a controller row in
 * time order and may move the tape's start. takeSnapshot sends the current controller values
 * through recordMccOnTape as forced rows, all at one time. All three build on the file-local
 * shiftRows and insertRow.
 */
#include "sequencer/sequencer.h"

#include <cstring>

#include "core/float_conv.h"
#include "core/mcc_set.h"
#include "core/plugin.h"
#include "core/random.h"
#include "platform/platform.h"

namespace velostrin {

namespace {

// Moves both times of every row by the same amount, so notes keep their lengths and controller
// rows keep onTime equal to offTime.
void shiftRows(Tape& t, int64_t by) {
  for (int i = 0; i < t.rowCount; ++i) {
    t.rows[i].onTime += by;
    t.rows[i].offTime += by;
  }
}

// Inserts a row at p; the new row and every earlier one count as played.
void insertRow(Tape& t, int p, const TapeRow& row) {
  // Needs rowCount below kMaxTapeRows for the slot past the end; the caller here stops at
  // kTapeRowLimit. Rows from p on move up one place before the new row is written.
  std::memmove(&t.rows[p + 1], &t.rows[p], sizeof(TapeRow) * static_cast<size_t>(t.rowCount - p));
  t.rows[p] = row;
  ++t.rowCount;
  t.cursor = p + 1;
}

}  // namespace

void sequencerReset(Plugin& p) {
  Tape& t = p.tape;
  t.lastTick = p.samplepos;
  if (logLevel(p.log) >= 3)
    logFormat(p.log, "sequencerReset() called at samplepos %I64d.\r\n", static_cast<long long>(p.samplepos));
  t.cursor = 0;
  // The first row's start becomes the origin, so the shift below puts that row at the start time.
  // Example: a 2 s countdown at 48000 Hz with samplepos 1000 gives start 97000; a first row at 500
  // moves by 96500, and every other row moves with it.
  if (t.rowCount > 0) t.origin = t.rows[0].onTime;
  const int64_t start =
      p.samplepos + truncToInt64(static_cast<float>(t.countdownSeconds) * p.getSampleRate());
  if (start != t.origin) {
    if (logLevel(p.log) >= 2)
      logFormat(p.log,
                "SEQUENCER RESET at samplepos %I64d\r\nTAPE origin set from %I64d to %I64d (diff: %I64d)\r\n",
                static_cast<long long>(p.samplepos), static_cast<long long>(t.origin),
                static_cast<long long>(start), static_cast<long long>(start - t.origin));
    shiftRows(t, start - t.origin);
    t.origin = start;
  }
  p.sequencerProgram.stepCounter = 0;
  if (t.seedFromClock) {
    t.seed = static_cast<int32_t>(static_cast<uint32_t>(platform::tickCountMs()));
    if (logLevel(p.log) >= 2)
      logFormat(p.log, "SEQUENCER RANDOM SEED RESET to %d, at samplepos %I64d\r\n", t.seed,
                static_cast<long long>(p.samplepos));
  }
  // Seeded after the optional clock draw, so with a fixed seed every reset replays the same random
  // choices.
  seedRandom(static_cast<uint32_t>(t.seed));
  // A negative count is the program that EXIT disabled; flipping the sign brings back its slots.
  if (p.sequencerProgram.instructionCount < 0) {
    p.sequencerProgram.instructionCount = -p.sequencerProgram.instructionCount;
    t.elapsedBars = 0.0f;
    if (logLevel(p.log) >= 2) appendLog(p.log, "\r\nSEQUENCER PROGRAM ENABLED AGAIN.\r\n\r\n");
  }
}

void recordMccOnTape(Plugin& p, int mcc, float value, int channel, int64_t time, bool force,
                     int statusOverride) {
  Tape& t = p.tape;
  const int status = statusOverride < 0 ? t.status : statusOverride;
  // Outside MERGE only forced rows, such as a snapshot's, are recorded.
  if (status != kSequencerMerge && !force) return;
  if (t.rowCount >= kTapeRowLimit || channel < t.recordLowChannel || channel > t.recordHighChannel ||
      mcc == p.engine.sequencerVar || time < t.origin || (force && value == 0.0f))
    return;
  // The search starts at the clamped cursor, walks back past later rows, then forward past rows of
  // equal or earlier time, so a new row lands after the rows of its own time.
  int at = t.cursor < 0 ? 0 : (t.cursor > t.rowCount ? t.rowCount : t.cursor);
  while (at > 0 && at - 1 < t.rowCount && t.rows[at - 1].onTime > time) --at;
  while (at < t.rowCount && t.rows[at].onTime <= time) ++at;
  // A row ahead of every other, or on an empty tape, becomes the tape's start. Example: origin
  // 100, a row at 200 and a new one at 150 give a shift of 50, leaving the old row at 250 and the
  // origin at 150.
  if ((at == 0 || t.rowCount == 0) && time != t.origin) {
    shiftRows(t, time - t.origin);
    t.origin = time;
  }
  insertRow(t, at, TapeRow{time, time, static_cast<float>(1000 + mcc), channel, value, 0.0f});
  if (logLevel(p.log) >= 2)
    logFormat(p.log, "ON TAPE: slot #%d, MCC #%d, ch %d, value: %.2f, tri %I64d, samplepos0 %I64d\r\n", at,
              mcc, channel, static_cast<double>(value), static_cast<long long>(time),
              static_cast<long long>(t.origin));
}

void takeSnapshot(Plugin& p) {
  Tape& t = p.tape;
  int64_t time;
  if (t.rowCount > 0) {
    // A cursor outside the rows falls back to the last row's time.
    time = t.rows[t.cursor >= 0 && t.cursor < t.rowCount ? t.cursor : t.rowCount - 1].onTime;
  } else {
    // On an empty tape the origin is first raised to the current position if it lies behind it.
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
    // Forced rows skip zero values, so only nonzero controllers are recorded.
    for (int mcc = 0; mcc <= 119; ++mcc) recordMccOnTape(p, mcc, s.currentValue[ch][mcc], ch, time, true, -1);
    for (int mcc : kChannelMccs) recordMccOnTape(p, mcc, s.currentValue[ch][mcc], ch, time, true, -1);
  }
  // Global rows go on the low channel, and none are recorded when the clamped range is empty.
  if (low > high) return;
  recordMccOnTape(p, kMccTemperament, static_cast<float>(p.temperaments.current), low, time, true, -1);
  for (int i = 0; i < kVstVarCount; ++i)
    recordMccOnTape(p, kMccVstVar + i, p.vstVars.value[i], low, time, true, -1);
  for (int k = 0; k < s.keyswitchGroupCount && k < kKeyswitchGroups; ++k) {
    const int first = s.keyswitchFirstKey[k] & 127;
    int state = 0;
    // A nonzero mode records the first key's state; otherwise the number of the first held key in
    // the group's range, or 0 when none is held.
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

void loadTapeFile(Plugin& /*p*/, const char* /*path*/, int /*lowChannel*/, int /*highChannel*/,
                  int64_t /*start*/) {
  // The tape file reader comes with the sequencer; until then a saved tape
  // file restores nothing.
}

}  // namespace velostrin

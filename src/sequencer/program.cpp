// The sequencer program interpreter: the run loop with its step budget, time
// anchors and random draws, the tidying of the tape after a run, and the
// control instructions (DEBUG, LOADTAPE, IF, RESET, CLEAR, MOVE, SNAPSHOT,
// STATUS, EXIT, GOTO, BRANCH).
#include <cstring>
#include <string>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/mcc_space.h"
#include "core/plugin.h"
#include "core/random.h"
#include "platform/platform.h"
#include "sequencer/program_step.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

float randomFraction() {
  const int g1 = nextRandom();
  const int g2 = nextRandom();
  return static_cast<float>(g1 + 32768 * g2) * 9.31322574615478515625e-10f;  // 2^-30
}

int randomWhole(int a, int b) {
  return truncToInt(
      static_cast<float>(a) +
      static_cast<float>((static_cast<float>(b) + 0.9999f - static_cast<float>(a)) * randomFraction()));
}

int64_t barOffset(const ProgramStep& s, float bars) {
  return addTapeTime(s.anchorTime, tapeTimeFromDouble(static_cast<double>(bars * s.bar)));
}

bool passesChannelFilter(const SequencerInstruction& ins, const TapeRow& r) {
  return (r.channel >= ins.lowChannel && r.channel <= ins.highChannel) || isGlobalRow(r);
}

namespace {

const char* opcodeName(int opcode) {
  static const char* const kNames[] = {
      "DEBUG",  "LOADTAPE", "IF",     "RESET", "CLEAR",  "MOVE",     "SNAPSHOT",    "STATUS", "EXIT",
      "GOTO",   "BRANCH",   "APPEND", "DEL",   "DELODD", "DELEVEN",  "DOUBLE",      "HALF",   "ADD",
      "ADDMCC", "SET",      "SETMCC", "MOD",   "MODCC",  "QUANTIZE", "QUANTIZEMCC", "INTERP", "INTERPMCC",
      "ROLLS",  "C2A",      "A2C",    "REV",   "INV",    "RND",      "SHIFT",       "ROT",    "FREEZE"};
  return opcode >= -1 && opcode <= 34 ? kNames[opcode + 1] : "";
}

// The first bar line after the row before the cursor (LOADTAPE and MOVE), or
// the tape's start when the cursor is 0.
int64_t startAfterPlayed(ProgramStep& s) {
  const Tape& t = s.p.tape;
  if (t.cursor <= 0) return t.origin;
  if (s.wholeBar < 1) return addTapeTime(t.rows[t.cursor - 1].onTime, 1);
  const int64_t k = tapeTimeDistance(t.rows[t.cursor - 1].onTime, t.origin) + 1;
  return addTapeTime(t.origin, k - (k % s.wholeBar) + s.wholeBar);
}

void writeStatus(Plugin& p, int status) {
  const int var = p.engine.sequencerVar - kMccVstVar;
  if (var >= 0 && var < kVstVarCount) p.setParameter(var, static_cast<float>(status) * 0.25f);
}

void loadTape(ProgramStep& s) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  if (t.rowCount >= kTapeFileLimit) {
    if (logLevel(p.log) >= 2) appendLog(p.log, "WARNING: TAPE full\r\n");
    return;
  }
  const int64_t start = startAfterPlayed(s);
  if (!s.immediate) {
    // The player's run: the file is read on the worker, and the run goes on
    // once its rows are on the tape.
    if (requestTapeFile(p, s.ins.text, s.ins.lowChannel, s.ins.highChannel, start)) s.pauseRun = true;
    return;
  }
  const std::string name = s.ins.text;
  const std::string candidates[] = {platform::joinPath(p.names.instrumentFolder, name),
                                    platform::joinPath(p.names.dataFolder, name),
                                    platform::joinPath(p.names.documentsFolder, name), name};
  for (const std::string& c : candidates) {
    if (name.empty() || !platform::fileExists(c)) continue;
    if (s.immediate && logLevel(p.log) >= 2) logFormat(p.log, "LOADTAPE: loading file \"%s\"\r\n", c.c_str());
    loadTapeFile(p, c.c_str(), s.ins.lowChannel, s.ins.highChannel, start);
    return;
  }
  logFormat(p.log, "************ ERROR: LOADTAPE. File \"%s\" not found\r\n", name.c_str());
}

bool compare(float a, float b, int code) {
  switch (code) {
    case 1:
      return a == b;
    case 2:
      return a < b;
    case 3:
      return a > b;
    case 4:
      return a <= b;
    case 5:
      return a >= b;
    case 6:
      return a != b;
    default:
      return false;
  }
}

void ifInstruction(ProgramStep& s) {
  Plugin& p = s.p;
  const SequencerInstruction& ins = s.ins;
  float a = ins.floatArgs[0];
  float b = ins.floatArgs[1];
  const int channel = ins.lowChannel < 0 ? 0 : (ins.lowChannel > 15 ? 15 : ins.lowChannel);
  if (ins.intArgs[0]) a = getMcc(p, truncToInt(a + 0.5f), p.samplepos, channel);
  if (ins.intArgs[1]) b = getMcc(p, truncToInt(b + 0.5f), p.samplepos, channel);
  if (!compare(a, b, ins.intArgs[2])) s.next = s.slot + 2;
}

void resetWithoutCountIn(Plugin& p) {
  const int32_t countdown = p.tape.countdownSeconds;
  p.tape.countdownSeconds = 0;
  rewindTape(p, true);
  p.tape.countdownSeconds = countdown;
}

void clearInstruction(ProgramStep& s) {
  Plugin& p = s.p;
  resetWithoutCountIn(p);
  if (logLevel(p.log) >= 2) appendLog(p.log, "SEQUENCER: TAPE CLEARED WITH CLEAR[F] INSTRUCTION\r\n");
  p.tape.rowCount = 0;
  p.tape.cursor = 0;
  p.tape.job.kind = kTapeJobNone;
  if (s.ins.anchor != 1) return;
  if (logLevel(p.log) >= 2)
    appendLog(
        p.log,
        "SEQUENCER: TAPE REWIND AND TAPE FILE NAME CLEARED WITH CLEARF INSTRUCTION. PROGRAM NOT DELETED\r\n");
  writeStatus(p, kSequencerRewind);
  forgetSavedTapeFilePath(p);
  p.ui.rebuildRequest = 25;
}

void moveInstruction(ProgramStep& s) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  if (t.rowCount <= 0) return;
  const int64_t start = startAfterPlayed(s);
  const int n = randomWhole(s.ins.intArgs[0], s.ins.intArgs[1]);
  const int64_t d = tapeTimeFromDouble(static_cast<double>(static_cast<float>(n) * s.bar));
  int c = firstRowAtOrAfter(t, addTapeTime(start, d - 100), 0);
  t.cursor = c;
  int64_t shift = -d;
  if (c == 0 || c >= t.rowCount - 1) {
    const int64_t at = c < t.rowCount ? t.rows[c].onTime : s.endTime;
    if (s.wholeBar >= 1) {
      shift = tapeTimeDistance(addTapeTime(start, tapeTimeDistance(at, t.origin) % s.wholeBar), at);
    } else {
      if (logLevel(p.log) >= 1)
        appendLog(p.log, "SEQUENCER: MOVE without a bar length. Bar step skipped\r\n");
      shift = tapeTimeDistance(start, at);
    }
  }
  t.origin = addTapeTime(t.origin, shift);
  shiftTapeRowsInBlocks(t, shift);
}

void exitInstruction(ProgramStep& s) {
  Plugin& p = s.p;
  if (!(p.tape.elapsedBars > s.ins.floatArgs[0])) return;
  SequencerProgram& prog = p.sequencerProgram;
  if (prog.instructionCount > 0) prog.instructionCount = -prog.instructionCount;
  if (logLevel(p.log) >= 2)
    appendLog(
        p.log,
        "\r\nEXIT TRIGGERED.\r\nSEQUENCER PROGRAM DISABLED.\r\nREWIND the sequencer TO ENABLE AGAIN THE "
        "PROGRAM.\r\n\r\n");
  s.steps = prog.stepBudget + 1;
  p.tape.cursor = p.tape.rowCount;
  writeStatus(p, kSequencerPause);
  s.stopRun = true;
}

void jumpInstruction(ProgramStep& s, bool branch) {
  Plugin& p = s.p;
  int t = static_cast<int16_t>(randomWhole(s.ins.intArgs[0], s.ins.intArgs[1]));
  if (branch) t = static_cast<int16_t>(s.slot + t);
  const int count = p.sequencerProgram.instructionCount;
  if (t < 0) t = 0;
  if (t > count) t = count;
  if (s.immediate) t = t < s.first ? s.first : (t > s.end ? s.end : t);
  if (logLevel(p.log) >= 2)
    logFormat(
        p.log,
        branch ? "Slot #%d, Prob %.3f: BRANCH effective address: %d\r\n" : "Slot #%d, Prob %.3f: GOTO %d\r\n",
        s.slot, static_cast<double>(s.ins.probability), t);
  s.next = t;
}

void runControlInstruction(ProgramStep& s) {
  Plugin& p = s.p;
  switch (s.ins.opcode) {
    case kSeqDebug:
      if (logLevel(p.log) >= 1)
        logFormat(
            p.log,
            "\r\nDEBUG MESSAGE at samplepos %I64d, Program slot %d of %d, immediate mode %d:\r\n%s\r\n\r\n",
            static_cast<long long>(p.samplepos.load()), s.slot, s.end, s.immediate ? 1 : 0, s.ins.text);
      break;
    case kSeqLoadTape:
      loadTape(s);
      break;
    case kSeqIf:
      ifInstruction(s);
      break;
    case kSeqReset:
      resetWithoutCountIn(p);
      break;
    case kSeqClear:
      clearInstruction(s);
      break;
    case kSeqMove:
      moveInstruction(s);
      break;
    case kSeqSnapshot:
      takeSnapshot(p);
      break;
    case kSeqStatus:
      p.engine.restoreVSTs = 1;
      writeStatus(p, s.ins.intArgs[0] < 0 ? 0 : (s.ins.intArgs[0] > 4 ? 4 : s.ins.intArgs[0]));
      break;
    case kSeqExit:
      exitInstruction(s);
      break;
    case kSeqGoto:
      jumpInstruction(s, false);
      break;
    case kSeqBranch:
      jumpInstruction(s, true);
      break;
    default:
      break;
  }
}

// After a run: the next row to play, or the tape's end, lands on the current
// block start, or in a player run on the bar line the run was started for
// when that lies within or after the block; in a player run whose shift of a
// big tape goes on over later blocks (the tape plays nothing until it ends),
// no earlier than the start of the block in which it should end, so that no
// row plays late.
void tidyTape(Plugin& p, bool immediate) {
  Tape& t = p.tape;
  t.recordFrom = kTapeTimeLimit;
  if (t.rowCount < 0) t.rowCount = 0;
  if (t.cursor < 0) t.cursor = 0;
  if (t.cursor > t.rowCount) t.cursor = t.rowCount;
  t.origin = t.rowCount > 0 ? t.rows[0].onTime : p.samplepos.load();
  // The end is computed afresh: an instruction may have inserted or deleted
  // rows since the end slot was written.
  const int64_t at = t.cursor < t.rowCount ? t.rows[t.cursor].onTime : tapeEndTime(p);
  int64_t target = clampTapeTime(p.samplepos);
  if (!immediate) {
    target = addTapeTime(target, wholeTapeJobDelay(t));
    if (t.runEndTime != kTapeTimeLimit && t.runEndTime > target) target = t.runEndTime;
  }
  const int64_t shift = tapeTimeDistance(target, at);
  t.origin = addTapeTime(t.origin, shift);
  shiftTapeRowsInBlocks(t, shift);
}

// Stops a player run for this block: it goes on at `slot` with the steps it
// has made and its generator state.
void pauseRun(Tape& t, int slot, int steps) {
  t.resumeSlot = slot;
  t.resumeSteps = steps;
  t.resumeRandomState = currentRandomState();
}

// Runs from `slot` until the run ends (tidied) or, in a player run, stops
// for this block (not tidied: it goes on at `resumeSlot`).
void runFrom(Plugin& p, bool immediate, int first, int end, int slot16, int& steps) {
  Tape& t = p.tape;
  SequencerProgram& prog = p.sequencerProgram;
  if (end > kMaxSequencerInstructions) end = kMaxSequencerInstructions;
  int16_t slot = static_cast<int16_t>(slot16);
  bool toldNoBar = false;
  while (slot < end) {
    if (slot < 0) break;
    // Every step sees the whole tape: a job the last step started is done
    // first. In a player run that waits while this block's work is spent:
    // the run goes on at this slot next block.
    if (immediate) {
      finishTapeJob(t);
    } else if (!continueTapeJob(t) || t.workThisBlock >= kTapeWorkPerBlock) {
      pauseRun(t, slot, steps);
      return;
    }
    if (++steps > prog.stepBudget) break;
    ++prog.stepCounter;
    addTapeWork(t, kTapeWorkPerStep);

    const int64_t b = wholeSamplesPerBar(p);
    const int64_t endTime = tapeEndTime(p);
    // Without a bar length the tape's end and the anchors fall back to the
    // last row's start instead of the next bar line (said once per run).
    if (b < 1 && t.rowCount > 0 && !toldNoBar) {
      toldNoBar = true;
      if (logLevel(p.log) >= 1)
        appendLog(p.log,
                  "SEQUENCER: no bar length (tempo or numerator 0). The TAPE ends at its last row\r\n");
    }
    if (t.rowCount < kMaxTapeRows) t.rows[t.rowCount].onTime = endTime;
    if (t.cursor < 0) t.cursor = 0;
    if (t.cursor > t.rowCount) t.cursor = t.rowCount;
    SequencerInstruction& ins = prog.instructions[slot];
    int64_t anchor;
    if (ins.anchor == kAnchorStart && ins.opcode != kSeqClear)
      anchor = t.origin;
    else if (ins.anchor == kAnchorEnd)
      anchor = endTime;
    else if (t.cursor == 0)
      anchor = t.origin;
    else if (t.cursor >= t.rowCount)
      anchor = endTime;
    else if (b >= 1) {
      const int64_t c = tapeTimeDistance(t.rows[t.cursor].onTime, t.origin);
      anchor = addTapeTime(t.origin, c - (c % b) + b);
    } else {
      anchor = t.rows[t.cursor].onTime;
    }
    ProgramStep s{p,      ins,     slot, immediate,        first,    end,   steps,
                  anchor, endTime, b,    samplesPerBar(p), slot + 1, false, false};
    const float r = randomFraction();
    const bool perRowChance = ins.opcode >= kSeqSet && ins.opcode <= kSeqQuantizeMcc;
    if ((r <= ins.probability || perRowChance) && ins.opcode >= -1 && ins.opcode <= 34) {
      if (logLevel(p.log) >= 2 && ins.opcode != kSeqDebug && ins.opcode != kSeqGoto &&
          ins.opcode != kSeqBranch)
        logFormat(p.log, "Slot #%d, Prob %.3f: %s\r\n", static_cast<int>(slot),
                  static_cast<double>(ins.probability), opcodeName(ins.opcode));
      if (ins.opcode < kSeqAppend)
        runControlInstruction(s);
      else
        runEditingInstruction(s);
    }
    if (s.stopRun) break;
    slot = static_cast<int16_t>(s.next);
    if (s.pauseRun) {
      pauseRun(t, slot, steps);
      return;
    }
  }
  if (immediate) {
    finishTapeJob(t);
  } else if (!continueTapeJob(t)) {
    t.tidyAfterJob = true;
    return;
  }
  tidyTape(p, immediate);
  if (immediate) finishTapeJob(t);
}

}  // namespace

void runSequencerProgram(Plugin& p, bool immediate, int first, int end, int& steps) {
  Tape& t = p.tape;
  SequencerProgram& prog = p.sequencerProgram;
  if (!t.rows || !t.scratch || !prog.instructions) return;
  t.resumeSlot = -1;
  // Rows laid before the host's tempo was first read (at load) remember the
  // bar length they were laid at: the first block rescales them to the real
  // one.
  if (t.recordedSamplesPerBar < 0.0f && samplesPerBar(p) > 0.0f) t.recordedSamplesPerBar = samplesPerBar(p);
  seedRandom(static_cast<uint32_t>(t.seed) + static_cast<uint32_t>(prog.stepCounter));
  runFrom(p, immediate, first, end, first, steps);
}

bool settleTapeJob(Plugin& p) {
  Tape& t = p.tape;
  if (!continueTapeJob(t)) return false;
  if (!t.tidyAfterJob) return true;
  t.tidyAfterJob = false;
  tidyTape(p, false);
  return continueTapeJob(t);
}

void resumeSequencerProgram(Plugin& p, int& steps) {
  Tape& t = p.tape;
  SequencerProgram& prog = p.sequencerProgram;
  const int slot = t.resumeSlot;
  t.resumeSlot = -1;
  if (slot < 0 || !t.rows || !t.scratch || !prog.instructions) return;
  // The draws go on from where the run stopped, whatever else drew since,
  // and so does the count of its steps.
  seedRandom(t.resumeRandomState);
  if (steps < t.resumeSteps) steps = t.resumeSteps;
  runFrom(p, false, 0, prog.instructionCount, slot, steps);
}

}  // namespace velostrin

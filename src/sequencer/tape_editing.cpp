// The tape editing instructions: copy, delete, stretch, insert, vary,
// quantize, interpolate and rearrange the rows of a time window measured in
// bars from the step's anchor. They work in place inside the tape; the
// collections live in the tape's scratch rows.
#include <cmath>
#include <cstring>
#include <utility>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/plugin.h"
#include "sequencer/program_step.h"
#include "sequencer/sequencer.h"
#include "sequencer/tape_rows.h"

namespace velostrin {

namespace {

constexpr int kMaxCollected = kMaxCollectedNotes;
// Times derived here stay within the tape's range (not a number gives the
// lower limit, as before).
int64_t clampTime(double v) {
  if (!(v > -static_cast<double>(kTapeTimeLimit))) return -kTapeTimeLimit;
  return tapeTimeFromDouble(v);
}

// trunc(x * P) samples, the product in single precision.
int64_t barsToSamplesAt(float bar, float bars) {
  const float product = bars * bar;
  return std::isfinite(product) ? clampTime(static_cast<double>(product)) : 0;
}
int64_t barsToSamples(const ProgramStep& s, float bars) { return barsToSamplesAt(s.bar, bars); }

int64_t at(const ProgramStep& s, float bars) {
  return clampTime(static_cast<double>(s.anchorTime) + static_cast<double>(barsToSamples(s, bars)));
}

void tapeFull(Plugin& p) {
  if (logLevel(p.log) >= 2) appendLog(p.log, "WARNING: TAPE full\r\n");
}

bool noBar(ProgramStep& s) {
  if (s.wholeBar >= 1) return false;
  if (logLevel(s.p.log) >= 1)
    appendLog(s.p.log, "SEQUENCER: no bar length (tempo or numerator 0). Instruction skipped\r\n");
  return true;
}

bool inRange(const SequencerInstruction& ins, const TapeRow& r) {
  return r.channel >= ins.lowChannel && r.channel <= ins.highChannel;
}
bool isNote(const TapeRow& r) { return r.code < 128.0f; }

// The rows of the window: first index at or after `start`, and the index
// after the last one before `end` (exclusive) or at `end` (inclusive).
struct Window {
  int first;
  int last;  // one past
};
// The window found by its bounds alone (the rows are in time order).
Window windowBounds(const Tape& t, int64_t start, int64_t end, bool inclusive) {
  Window w{firstRowAtOrAfter(t, start), 0};
  w.last = w.first;
  if (w.first < t.rowCount && (inclusive ? end >= start : end > start))
    w.last = inclusive && end >= kTapeTimeLimit ? t.rowCount
                                                : firstRowAtOrAfter(t, inclusive ? end + 1 : end, w.first);
  return w;
}

// What SHIFT, ROT, INV and RND move between notes; each keeps its onTime.
struct NoteContent {
  float code;
  int32_t channel;
  float value;
  float offVelocity;
  int64_t length;
};
NoteContent contentOf(const TapeRow& r) {
  return {r.code, r.channel, r.value, r.offVelocity, r.offTime - r.onTime};
}
void giveContent(TapeRow& r, const NoteContent& c) {
  r.code = c.code;
  r.channel = c.channel;
  r.value = c.value;
  r.offVelocity = c.offVelocity;
  r.offTime = addTapeTime(r.onTime, c.length);
}

// C2A and A2C: the collected notes ordered by code (of equal codes the
// earlier collected first), reduced to distinct keys (of equal keys the
// latest collected stays), written to `out`; the rows from out + 2 *
// kMaxCollected on serve as working space. Returns the count.
int distinctKeys(const TapeRow* collected, int n, TapeRow* out) {
  TapeRow* sorted = out + 2 * kMaxCollected;
  TapeRow* other = sorted + kMaxCollected;
  std::memcpy(sorted, collected, sizeof(TapeRow) * static_cast<size_t>(n));
  // A merge sort, stable: runs of `width` rows merged in pairs, between the
  // two working areas.
  for (int width = 1; width < n; width *= 2) {
    for (int lo = 0; lo < n; lo += 2 * width) {
      const int mid = lo + width < n ? lo + width : n;
      const int hi = lo + 2 * width < n ? lo + 2 * width : n;
      int i = lo, k = mid, w = lo;
      while (i < mid || k < hi) other[w++] = k >= hi || (i < mid && sorted[i].code <= sorted[k].code) ? sorted[i++] : sorted[k++];
    }
    std::swap(sorted, other);
  }
  int j = 0;
  for (int k = 0; k < n; ++k)
    if (k == n - 1 || std::fabs(sorted[k + 1].code - sorted[k].code) > 0.01f) out[j++] = sorted[k];
  return j;
}

void append(ProgramStep& s) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  if (t.rowCount >= kTapeFileLimit) return tapeFull(p);
  if (noBar(s)) return;
  const SequencerInstruction& ins = s.ins;
  int64_t L = randomWhole(ins.intArgs[0], ins.intArgs[1]);
  const int64_t N = randomWhole(ins.intArgs[2], ins.intArgs[3]);
  const int64_t T = s.anchorTime, E = s.endTime, b = s.wholeBar;
  if (static_cast<double>(T) + static_cast<double>(L) * static_cast<double>(b) <
      static_cast<double>(t.origin))
    L = (t.origin - T) / b;
  if (static_cast<double>(T) + static_cast<double>(L) * static_cast<double>(b) > static_cast<double>(E))
    L = (E - T) / b;
  const int64_t ss = clampTime(static_cast<double>(T) + std::trunc(static_cast<float>(L) * s.bar));
  const int64_t se = clampTime(static_cast<double>(ss) + std::trunc(static_cast<float>(N) * s.bar));
  appendRowsInBlocks(t, firstRowAtOrAfter(t, ss), se, tapeTimeDistance(E, ss), ins);
}

void del(ProgramStep& s, int parity) {
  Tape& t = s.p.tape;
  if (parity >= 0 && noBar(s)) return;
  const SequencerInstruction& ins = s.ins;
  const int64_t start = at(s, ins.floatArgs[0]), end = at(s, ins.floatArgs[1]);
  // One pass, as a job: the rows that stay move down over the deleted ones.
  const int first = firstRowAtOrAfter(t, start);
  const int windowEnd = first < t.rowCount ? firstRowAtOrAfter(t, end, first) : first;
  deleteRowsInBlocks(t, first, windowEnd, ins.lowChannel, ins.highChannel, parity, s.wholeBar, t.origin);
}

void stretch(ProgramStep& s, bool doubling) {
  Tape& t = s.p.tape;
  const SequencerInstruction& ins = s.ins;
  const int64_t S = at(s, ins.floatArgs[0]), W = at(s, ins.floatArgs[1]);
  const Window w = windowBounds(t, S, W, false);
  const int64_t span = tapeTimeDistance(W, S);
  // The window's rows on the channel range are stretched or squeezed as
  // they go aside, the rows behind the window that pass the channel filter
  // move by the change of its length. The moved rows are in order among
  // themselves, and so are the others: one merge, over as many blocks as it
  // takes.
  moveRowsInBlocks(t, w.first, w.last, ins.lowChannel, ins.highChannel, doubling ? span : -(span / 2),
                   doubling ? 1 : 2, S);
}

// ADD and ADDMCC: rows at one time, one per channel, before the first row at
// or after it. Stops when the tape is full.
void addRows(ProgramStep& s, const TapeRow& model, int lowChannel, int highChannel) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  if (t.rowCount >= kTapeFileLimit) return tapeFull(p);
  const int pos = firstRowAtOrAfter(t, model.onTime);
  if (pos == 0 || t.rowCount == 0 || model.onTime < t.origin) t.origin = model.onTime;
  // All channels' rows go in with one move of the rows behind them.
  TapeRow rows[16]{};
  int k = 0;
  for (int ch = lowChannel; ch <= highChannel && k < 16; ++ch) {
    if (t.rowCount + k >= kTapeRowLimit) break;
    rows[k] = model;
    rows[k].channel = ch;
    ++k;
  }
  insertTapeRowsInBlocks(t, pos, rows, k);
  if (k < highChannel - lowChannel + 1) tapeFull(p);
}

void add(ProgramStep& s) {
  const float* f = s.ins.floatArgs;
  const int64_t time = at(s, f[0]);
  const int64_t off = clampTime(static_cast<double>(time) + static_cast<double>(barsToSamples(s, f[2])));
  addRows(s, TapeRow{time, off, f[1], 0, f[3], f[4]}, s.ins.lowChannel, s.ins.highChannel);
}

void addMcc(ProgramStep& s) {
  float* f = s.ins.floatArgs;
  f[1] = std::isfinite(f[1]) ? std::trunc(f[1]) : 0.0f;
  const int mcc = truncToInt(f[1]);
  const int64_t time = at(s, f[0]);
  const TapeRow model{time, time, static_cast<float>(1000 + mcc), 0, f[2], 0.0f};
  if (mcc == 144 || mcc >= 400)
    addRows(s, model, s.ins.lowChannel, s.ins.lowChannel);
  else
    addRows(s, model, s.ins.lowChannel, s.ins.highChannel);
}

bool chance(const SequencerInstruction& ins) { return randomFraction() <= ins.probability; }


bool inMccRange(const TapeRow& r, float low, float high) {
  return r.code >= 1000.0f + low && r.code <= 1000.0f + high;
}

// The row edits of SET, SETMCC, MOD, MODMCC, QUANTIZE and QUANTIZEMCC, run
// as a job over the window's rows (editRowsInBlocks): each draws the row's
// chance, then edits it when it passes; they return the work besides the
// row itself.
int64_t setNoteRow(Tape&, const TapeJob& j, TapeRow& r) {
  const SequencerInstruction& ins = *j.edit;
  const float* f = ins.floatArgs;
  if (!chance(ins) || !inRange(ins, r) || !isNote(r)) return kTapeWorkPerDraw;
  if (f[1] >= 0.0f) r.code = f[1];
  if (f[2] >= 0.0f)
    r.offTime = clampTime(static_cast<double>(r.onTime) + static_cast<double>(barsToSamplesAt(j.editBar, f[2])));
  if (f[3] >= 0.0f) r.value = f[3];
  if (f[4] >= 0.0f) r.offVelocity = f[4];
  return kTapeWorkPerDraw;
}

int64_t setMccRow(Tape&, const TapeJob& j, TapeRow& r) {
  const SequencerInstruction& ins = *j.edit;
  const float* f = ins.floatArgs;
  if (chance(ins) && passesChannelFilter(ins, r) && inMccRange(r, f[1], f[3])) r.value = f[2];
  return kTapeWorkPerDraw;
}

void set(ProgramStep& s, bool mcc) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  const Window w = windowBounds(t, at(s, f[0]), at(s, f[5]), false);
  editRowsInBlocks(t, w.first, w.last, mcc ? setMccRow : setNoteRow, s.ins, s.bar);
}

float limit128(float v) { return v < 0.0f ? 0.0f : (v > 128.0f ? 128.0f : v); }

int64_t modRow(Tape& t, const TapeJob& j, TapeRow& r) {
  const SequencerInstruction& ins = *j.edit;
  const float* f = ins.floatArgs;
  if (!chance(ins) || !inRange(ins, r) || !isNote(r)) return kTapeWorkPerDraw;
  const float dt = f[2] + (f[3] - f[2]) * randomFraction();
  const float dl = f[4] + (f[5] - f[4]) * randomFraction();
  const float dk = f[6] + (f[7] - f[6]) * randomFraction();
  const float dv = f[8] + (f[9] - f[8]) * randomFraction();
  const float dr = f[10] + (f[11] - f[10]) * randomFraction();
  r.code = limit128(r.code + dk);
  r.value = limit128(r.value + dv);
  r.offVelocity = limit128(r.offVelocity + dr);
  r.onTime = clampTime(static_cast<double>(r.onTime) + static_cast<double>(barsToSamplesAt(j.editBar, dt)));
  r.offTime =
      clampTime(static_cast<double>(r.offTime) + static_cast<double>(barsToSamplesAt(j.editBar, dt + dl)));
  if (r.onTime < t.origin) t.origin = r.onTime;
  return 6 * kTapeWorkPerDraw;
}

void mod(ProgramStep& s) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  const Window w = windowBounds(t, at(s, f[0]), at(s, f[1]), true);
  editRowsInBlocks(t, w.first, w.last, modRow, s.ins, s.bar);
}

// MODMCC and QUANTIZEMCC change the controller rows of the inclusive
// window f[0] .. f[1] (bars) that win their chance, pass the channel filter
// and lie in the MCC range f[2] .. f[3].
bool controllerRowPasses(const SequencerInstruction& ins, const TapeRow& r) {
  const float* f = ins.floatArgs;
  return chance(ins) && passesChannelFilter(ins, r) && inMccRange(r, f[2], f[3]);
}

int64_t modMccRow(Tape&, const TapeJob& j, TapeRow& r) {
  const float* f = j.edit->floatArgs;
  if (!controllerRowPasses(*j.edit, r)) return kTapeWorkPerDraw;
  r.value += f[4] + (f[5] - f[4]) * randomFraction();
  return 2 * kTapeWorkPerDraw;
}

void editControllersInWindow(ProgramStep& s, TapeRowEdit edit) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  const Window w = windowBounds(t, at(s, f[0]), at(s, f[1]), true);
  editRowsInBlocks(t, w.first, w.last, edit, s.ins, s.bar);
}

void modMcc(ProgramStep& s) { editControllersInWindow(s, modMccRow); }

// The number of samples in one grid step of `divisions` per bar; 0 when the
// grid is finer than a sample (the grid is then not applied).
int64_t gridStep(float bar, float divisions) {
  const float g = bar / divisions;
  return std::isfinite(g) && g >= 1.0f ? clampTime(static_cast<double>(g)) : 0;
}

int64_t quantizeRow(Tape& t, const TapeJob& j, TapeRow& r) {
  const SequencerInstruction& ins = *j.edit;
  const float* f = ins.floatArgs;
  const float strength = f[5];
  if (!chance(ins) || !inRange(ins, r) || !isNote(r)) return kTapeWorkPerDraw;
  if (f[2] > 0.01f) {
    if (const int64_t g = gridStep(j.editBar, f[2])) {
      const float steps = std::trunc(static_cast<float>(r.onTime - t.origin) / static_cast<float>(g) + 0.5f);
      const int64_t q =
          clampTime(static_cast<double>(t.origin) + static_cast<double>(steps) * static_cast<double>(g));
      r.onTime =
          clampTime((1.0 - strength) * static_cast<double>(r.onTime) + strength * static_cast<double>(q));
      if (q < t.origin) t.origin = q;
    }
  }
  if (f[3] > 0.01f) {
    if (const int64_t g = gridStep(j.editBar, f[3])) {
      int64_t l = r.offTime - r.onTime - 1;
      if (l < 1) l = 1;
      const int64_t L = l - (l % g) + g;
      r.offTime =
          clampTime(static_cast<double>(r.onTime) + std::trunc((1.0 - strength) * static_cast<double>(l) +
                                                               strength * static_cast<double>(L)));
    }
  }
  if (f[4] > 0.01f) r.code = std::trunc(r.code / f[4] + 0.5f) * f[4] * strength + (1.0f - strength) * r.code;
  return kTapeWorkPerDraw;
}

void quantize(ProgramStep& s) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  const Window w = windowBounds(t, at(s, f[0]), at(s, f[1]), true);
  editRowsInBlocks(t, w.first, w.last, quantizeRow, s.ins, s.bar);
}

int64_t quantizeMccRow(Tape&, const TapeJob& j, TapeRow& r) {
  const float* f = j.edit->floatArgs;
  if (controllerRowPasses(*j.edit, r) && f[4] > 0.00001f)
    r.value = std::trunc(r.value / f[4] + 0.5f) * f[4] * f[5] + r.value * (1.0f - f[5]);
  return kTapeWorkPerDraw;
}

void quantizeMcc(ProgramStep& s) { editControllersInWindow(s, quantizeMccRow); }

bool roomFor(Tape& t, Plugin& p, double rows) {
  if (static_cast<double>(t.rowCount) < 524285.0 - rows) return true;
  tapeFull(p);
  return false;
}

// INTERP's rows between two notes: row i is the (i + 1)-th of the points
// from the first note (model) to the second (model2).
TapeRow interpRow(const TapeRowPlan& plan, int i) {
  const TapeRow& first = plan.model;
  const TapeRow& second = plan.model2;
  const int k = i + 1;
  const float span = static_cast<float>(plan.points - 1);
  const float fk = static_cast<float>(k);
  const float w0 = static_cast<float>(plan.points - 1 - k);
  float key = (second.code * fk + first.code * w0) / span;
  if (plan.mode == 1) key = std::round(key);
  const float velocity = (second.value * fk + first.value * w0) / span;
  const float release = (second.offVelocity * fk + first.offVelocity * w0) / span;
  const int64_t time =
      clampTime(static_cast<double>(first.onTime) + static_cast<double>(k) * static_cast<double>(plan.step));
  return TapeRow{time, addTapeTime(time, plan.length), key, first.channel, velocity, release};
}

// INTERP once its two notes are found (the first two of its channel from
// its start on, looked for as a job over the rows): both take the length of
// a step and the points between them come in behind them.
bool interpCollected(Tape& t, const TapeRowPlan& plan, const TapeRow*, const int32_t* places, int found,
                     TapeRowPlan& insert) {
  if (found < 2) return false;
  TapeRow& a = t.rows[places[0]];
  TapeRow& b = t.rows[places[1]];
  const float* f = plan.ins->floatArgs;
  const int n = plan.points;
  const int64_t step = (b.offTime - a.onTime) / (n - 1);
  const int64_t length = clampTime(std::trunc(static_cast<double>(step) * static_cast<double>(f[3])));
  a.offTime = addTapeTime(a.onTime, length);
  b.offTime = addTapeTime(b.onTime, length);
  insert = plan;
  insert.list = t.scratch.get();
  insert.count = n - 2;
  insert.make = interpRow;
  insert.model = a;
  insert.model2 = plan.mode <= 0 ? a : b;
  insert.step = step;
  insert.length = length;
  insert.keepCollected = true;
  return true;
}

void interp(ProgramStep& s) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  float* f = s.ins.floatArgs;
  if (!(f[1] >= 3.0f)) return;
  f[1] = std::trunc(f[1]);
  f[2] = std::isfinite(f[2]) ? std::trunc(f[2]) : 0.0f;
  if (!roomFor(t, p, static_cast<double>(f[1]) - 2.0)) return;
  TapeRowPlan plan{};
  plan.ins = &s.ins;
  plan.points = truncToInt(f[1]);
  plan.mode = truncToInt(f[2]);
  const int first = firstRowAtOrAfter(t, at(s, f[0]));
  collectNotesInBlocks(t, first, t.rowCount, s.ins.lowChannel, interpCollected, plan, 2);
}

// INTERPMCC's k-th point of `points` + 1 from `start`, the value along the
// instruction's curve.
TapeRow interpMccRow(const TapeRowPlan& plan, int k) {
  const float* f = plan.ins->floatArgs;
  const int k1 = plan.points;
  const int64_t time =
      clampTime(static_cast<double>(plan.start) + static_cast<double>(k) * static_cast<double>(plan.step));
  const float w = static_cast<float>(k1) * std::pow(static_cast<float>(k) / static_cast<float>(k1), f[3]);
  const float value = ((static_cast<float>(k1) - w) * f[5] + w * f[6]) / static_cast<float>(k1);
  return TapeRow{time, time, 1000.0f + f[4], plan.ins->lowChannel, value, 0.0f};
}

void interpMcc(ProgramStep& s) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  const float* f = s.ins.floatArgs;
  if (!(f[2] >= 3.0f)) return;
  const float points = std::trunc(f[2]);
  if (!roomFor(t, p, static_cast<double>(points))) return;
  const int k1 = truncToInt(points) - 1;
  const int64_t S = at(s, f[0]);
  const int64_t step = (barsToSamples(s, f[1]) - barsToSamples(s, f[0])) / k1;
  TapeRowPlan plan{};
  plan.list = t.scratch.get();
  plan.count = k1 + 1;
  plan.make = interpMccRow;
  plan.cost = 6;  // a power per row
  plan.ins = &s.ins;
  plan.start = S;
  plan.step = step;
  plan.points = k1;
  insertPlannedRows(t, plan);
}

// ROLLS and REV change the window's notes in place, as a job over its rows
// (editRowsInBlocks); neither moves a row.
int64_t rollsRow(Tape&, const TapeJob& j, TapeRow& r) {
  if (!inRange(*j.edit, r) || !isNote(r)) return 0;
  const float x = static_cast<float>(r.onTime - j.windowStart) /
                  static_cast<float>(j.windowStop - j.windowStart) * 127.0f;
  r.value = j.edit->floatArgs[2] <= 0.5f ? x : 127.0f - x;
  return 0;
}

void rolls(ProgramStep& s) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  const int64_t S = at(s, f[0]), W = at(s, f[1]);
  if (W == S) return;
  const Window w = windowBounds(t, S, W, true);
  editRowsInBlocks(t, w.first, w.last, rollsRow, s.ins, s.bar, S, W);
}

// C2A and A2C once their window's notes are collected: the distinct keys,
// as a chord at the window's start or an arpeggio over the window, replace
// them.
bool arrangeCollected(Tape& t, const TapeRowPlan& plan, const TapeRow* collected, const int32_t*, int found,
                      TapeRowPlan& insert) {
  const bool toChord = plan.mode != 0;
  const int64_t S = plan.start, W = plan.stop;
  TapeRow* distinct = t.scratch.get();
  const int j = distinctKeys(collected, found, distinct);
  if (j < 2 || t.rowCount > 524284 - (toChord ? j : 2 * j)) return false;
  insert.list = distinct;
  if (toChord) {
    for (int k = 0; k < j; ++k) {
      TapeRow& r = distinct[k];
      const int64_t length = r.offTime - r.onTime;
      r.onTime = S;
      r.offTime = addTapeTime(S, length);
    }
    insert.count = j;
    return true;
  }
  float* f = const_cast<SequencerInstruction*>(plan.ins)->floatArgs;
  f[2] = std::isfinite(f[2]) ? std::trunc(f[2]) : 0.0f;
  const int pattern = truncToInt(f[2]);
  TapeRow* order = distinct + kMaxCollected;
  int steps = 0;
  switch (pattern) {
    case 1:
      for (int k = j - 1; k >= 0; --k) order[steps++] = distinct[k];
      break;
    case 2:
      for (int k = 0; k < j; ++k) order[steps++] = distinct[k];
      for (int k = j - 2; k >= 1; --k) order[steps++] = distinct[k];
      break;
    case 3:
      for (int k = j - 1; k >= 0; --k) order[steps++] = distinct[k];
      for (int k = 1; k <= j - 2; ++k) order[steps++] = distinct[k];
      break;
    default:
      for (int k = 0; k < j; ++k) order[steps++] = distinct[k];
      if (pattern == 4 && j >= 3) {
        const TapeRow keep = order[1];
        order[1] = order[2];
        order[2] = keep;
      }
      break;
  }
  const int64_t step = (W - S) / steps;
  for (int k = 0; k < steps; ++k) {
    TapeRow& r = order[k];
    const int64_t length = r.offTime - r.onTime;
    r.onTime = addTapeTime(S, k * step);
    r.offTime = addTapeTime(r.onTime, length);
  }
  insert.list = order;
  insert.count = steps;
  return true;
}

// The window's notes are collected as a job over its rows (a window may
// hold the whole tape), then arranged.
void chordToArpeggio(ProgramStep& s, bool toChord) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  TapeRowPlan plan{};
  plan.ins = &s.ins;
  plan.start = at(s, f[0]);
  plan.stop = at(s, f[1]);
  plan.mode = toChord ? 1 : 0;
  const Window w = windowBounds(t, plan.start, plan.stop, false);
  collectNotesInBlocks(t, w.first, w.last, s.ins.lowChannel, arrangeCollected, plan);
}

int64_t reverseKeyRow(Tape&, const TapeJob& j, TapeRow& r) {
  if (!inRange(*j.edit, r) || !isNote(r)) return 0;
  const float code = 2.0f * j.edit->floatArgs[2] - r.code;
  r.code = code < 0.0f ? 0.0f : (code > 127.0f ? 127.0f : code);
  return 0;
}

void reverseKeys(ProgramStep& s) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  const Window w = windowBounds(t, at(s, f[0]), at(s, f[1]), false);
  editRowsInBlocks(t, w.first, w.last, reverseKeyRow, s.ins, s.bar);
}

// INV, RND, SHIFT and ROT, once the window's notes are collected: the notes
// keep their onTime and exchange what they play, in place (nothing is
// deleted or inserted).
bool rearrangeCollected(Tape& t, const TapeRowPlan& plan, const TapeRow* collected, const int32_t* idx, int n,
                        TapeRowPlan&) {
  if (n < 2) return false;
  const SequencerInstruction& ins = *plan.ins;
  const float* f = ins.floatArgs;
  NoteContent c[kMaxCollected];
  for (int k = 0; k < n; ++k) c[k] = contentOf(collected[k]);
  switch (ins.opcode) {
    case kSeqInv:
      if (t.rowCount > 524284 - n) return false;
      for (int k = 0; k < n; ++k) giveContent(t.rows[idx[k]], c[n - 1 - k]);
      break;
    case kSeqRnd: {
      const int exchanges = truncToInt(static_cast<float>(n) * randomFraction() + 5.0f);
      for (int e = 0; e < exchanges; ++e) {
        int a = truncToInt(static_cast<float>(n) * randomFraction());
        int b = truncToInt(static_cast<float>(n) * randomFraction());
        a = a > n - 1 ? n - 1 : a;
        b = b > n - 1 ? n - 1 : b;
        if (a == b) continue;
        const NoteContent ca = contentOf(t.rows[idx[a]]);
        giveContent(t.rows[idx[a]], contentOf(t.rows[idx[b]]));
        giveContent(t.rows[idx[b]], ca);
      }
      addTapeWork(t, 2 * static_cast<int64_t>(exchanges));
      break;
    }
    default: {
      const bool wrap = ins.opcode == kSeqRot;
      if (f[2] <= 0.0f) {
        for (int k = n - 1; k >= 1; --k) giveContent(t.rows[idx[k]], c[k - 1]);
        if (wrap) giveContent(t.rows[idx[0]], c[n - 1]);
      } else {
        for (int k = 0; k < n - 1; ++k) giveContent(t.rows[idx[k]], c[k + 1]);
        if (wrap) giveContent(t.rows[idx[n - 1]], c[0]);
      }
      break;
    }
  }
  return false;
}

// The window's notes are collected as a job over its rows (a window may
// hold the whole tape), then rearranged.
void rearrange(ProgramStep& s) {
  Tape& t = s.p.tape;
  const float* f = s.ins.floatArgs;
  TapeRowPlan plan{};
  plan.ins = &s.ins;
  const Window w = windowBounds(t, at(s, f[0]), at(s, f[1]), false);
  collectNotesInBlocks(t, w.first, w.last, s.ins.lowChannel, rearrangeCollected, plan);
}

// FREEZE's k-th row: the first collected note repeated every `step`
// samples from `start`.
TapeRow freezeRow(const TapeRowPlan& plan, int k) {
  TapeRow r = plan.model;
  const double offset = static_cast<double>(k) * static_cast<double>(plan.step);
  r.onTime = clampTime(static_cast<double>(plan.start) + offset);
  r.offTime = clampTime(static_cast<double>(plan.start) + static_cast<double>(plan.length) + offset);
  return r;
}

bool freezeCollected(Tape& t, const TapeRowPlan& plan, const TapeRow* collected, const int32_t*, int found,
                     TapeRowPlan& insert) {
  if (found == 0) return false;
  insert = plan;
  insert.model = collected[0];
  insert.list = t.scratch.get();
  return true;
}

// The window's notes are collected, deleted and replaced by `n` copies of
// the first one, each step a job over as many blocks as it takes.
void freeze(ProgramStep& s) {
  Plugin& p = s.p;
  Tape& t = p.tape;
  float* f = s.ins.floatArgs;
  if (!(f[4] >= 1.0f)) return;
  f[4] = std::trunc(f[4]);
  if (!roomFor(t, p, static_cast<double>(f[4]))) return;
  const int n = truncToInt(f[4]);
  const float a = f[0] + (f[1] - f[0]) * randomFraction();
  const float l = f[2] + (f[3] - f[2]) * randomFraction();
  const int64_t start = at(s, a);
  const int64_t end = at(s, a + l);
  TapeRowPlan plan{};
  plan.ins = &s.ins;
  plan.count = n;
  plan.make = freezeRow;
  plan.start = start;
  plan.step = barsToSamples(s, l) / n;
  const float lengthProduct = f[5] * s.bar * l / static_cast<float>(n);
  plan.length = std::isfinite(lengthProduct) ? clampTime(lengthProduct) : 0;
  const Window w = windowBounds(t, start, end, false);
  collectNotesInBlocks(t, w.first, w.last, s.ins.lowChannel, freezeCollected, plan);
}

}  // namespace

void stretchTapeRow(TapeRow& r, int64_t start, int stretch) {
  if (stretch == 1) {
    r.onTime = clampTime(static_cast<double>(start) + 2.0 * static_cast<double>(r.onTime - start));
    r.offTime = clampTime(static_cast<double>(start) + 2.0 * static_cast<double>(r.offTime - start));
  } else {
    const int64_t length = tapeTimeDistance(r.offTime, r.onTime) / 2;
    r.onTime = addTapeTime(start, tapeTimeDistance(r.onTime, start) / 2);
    r.offTime = addTapeTime(r.onTime, length);
  }
}

void runEditingInstruction(ProgramStep& s) {
  Tape& t = s.p.tape;
  const int op = s.ins.opcode;
  if (t.rowCount <= 0 && op != kSeqAdd && op != kSeqAddMcc && op != kSeqInterpMcc) return;
  switch (op) {
    case kSeqAppend:
      append(s);
      break;
    case kSeqDel:
      del(s, -1);
      break;
    case kSeqDelOdd:
      del(s, 1);
      break;
    case kSeqDelEven:
      del(s, 0);
      break;
    case kSeqDouble:
      stretch(s, true);
      break;
    case kSeqHalf:
      stretch(s, false);
      break;
    case kSeqAdd:
      add(s);
      break;
    case kSeqAddMcc:
      addMcc(s);
      break;
    case kSeqSet:
      set(s, false);
      break;
    case kSeqSetMcc:
      set(s, true);
      break;
    case kSeqMod:
      mod(s);
      break;
    case kSeqModMcc:
      modMcc(s);
      break;
    case kSeqQuantize:
      quantize(s);
      break;
    case kSeqQuantizeMcc:
      quantizeMcc(s);
      break;
    case kSeqInterp:
      interp(s);
      break;
    case kSeqInterpMcc:
      interpMcc(s);
      break;
    case kSeqRolls:
      rolls(s);
      break;
    case kSeqC2A:
      chordToArpeggio(s, false);
      break;
    case kSeqA2C:
      chordToArpeggio(s, true);
      break;
    case kSeqRev:
      reverseKeys(s);
      break;
    case kSeqInv:
    case kSeqRnd:
    case kSeqShift:
    case kSeqRot:
      rearrange(s);
      break;
    case kSeqFreeze:
      freeze(s);
      break;
    default:
      break;
  }
}

}  // namespace velostrin

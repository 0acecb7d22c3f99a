// The reading positions of an OSCG stretch of a recorded slot: each
// sample's reading placed with its kernel weights, the reading state moved on
// as the per-sample player moves it, for both channels at one position, one
// channel beside a parked one, or two channels read apart.
#pragma once

#include <cmath>
#include <cstdint>

#include "engine/ops_sample_osc.h"
#include "engine/ops_sample_shared.h"
#include "engine/oscg_stretch_gains.h"
#include "samples/sample_slot.h"

namespace velostrin::sample_osc {

// What the steady walk of a stretch places: the kernel's phase rows and
// where the taps fall in the data.
struct SteadyRowWalk {
  int64_t loopStart;
  int64_t loopEnd;
  int64_t loopLength;
  int K;
  uint64_t tapSpan;  // frames i with all taps inside the data: i - K below it
  float kernelScale;
  float rowCount;
  float rowMargin;
  float rowLimit;
  const float* phaseRows;
  ptrdiff_t rowStride;
};

// A stretch walk's settings and reading state (StretchWalk below), what
// the walk of a second channel starts from.
struct WalkSettings {
  explicit WalkSettings(const SampleSlot& s) : slot(s) {}

  // The slot, the kernel and the stretch.
  const SampleSlot& slot;
  const QualityState* quality = nullptr;
  int K;
  const float* phaseRows;
  float kernelScale;
  float rowCount;
  float rowMargin;
  float rowLimit;
  int rowStride;
  // Frames i with all taps inside the data: 0 <= i - K < limit - 2 K.
  uint64_t tapSpan;
  float increment;
  // Each sample's step where the pitch moves over the stretch (null: the
  // one increment throughout).
  const float* increments = nullptr;
  float modulationValue;
  double modulation;
  float sr;
  int count;
  int64_t firstNow;
  int64_t triggerTime;
  int64_t releaseTime;
  bool restartFlag;
  float silence;
  const float* gains;
  bool looping;
  int64_t loopStart;
  int64_t loopEnd;
  int64_t loopLength;
  int32_t loopCount;
  // The other channel is parked (ParkedChannel): the walk is the sounding
  // channel's, and the events that need both channels past a frame (the
  // loop entered, the release point passed) do not happen.
  bool parked = false;

  // The reading state.
  double position;
  int32_t anchor;
  int runFlag;
  int layout;
  int32_t loopCounter;
  bool keepAlive = false;
};

// The reading positions of each sample of a stretch and one more (the
// reading ahead the per-sample run leaves), each placed with its kernel
// weights as it is known: readings with a phase row (their first tap and
// weights), and the others. The reading state moves on as the per-sample
// run moves it.
struct StretchWalk : WalkSettings {
  explicit StretchWalk(const SampleSlot& s) : WalkSettings(s) {}
  // A walk of its own from another one's settings and state, nothing placed.
  explicit StretchWalk(const WalkSettings& from) : WalkSettings(from) {}

  // Readings with a phase row (their first tap and weights), and the others.
  int64_t firstTaps[kOscgStretchLongest + 1];
  const float* weights[kOscgStretchLongest + 1];
  int rowed[kOscgStretchLongest + 1];
  int rowedCount = 0;
  double slowReads[kOscgStretchLongest + 1];
  int64_t slowFrames[kOscgStretchLongest + 1];
  int slowAt[kOscgStretchLongest + 1];
  int slowCount = 0;
  // The readings placed before the first one without a phase row are
  // readings 0, 1, ...: their numbers are kept from there on only.
  int rowedBeforeSlow = kOscgStretchLongest + 1;
  // Weights of readings whose taps fall inside the data but whose fraction
  // has no phase row (a fraction next to a row's edge, or a whole frame:
  // a channel restarted at each sample reads one frame at a whole
  // position), each made once per fraction as the one-at-a-time reading
  // makes it (kernelWeights): such a reading is placed with a phase row of
  // its own, summed as the others.
  static constexpr int kOwnRows = 4;
  float ownFractions[kOwnRows];
  int ownRowCount = 0;
  alignas(16) float ownRows[kOwnRows][kTabledTaps];
  // The reading ahead.
  double aheadRead = 0.0;
  int64_t aheadFrame = 0;

  void placeRowed(int s, int64_t i, const float* row) {
    firstTaps[rowedCount] = i - K;
    weights[rowedCount] = row;
    if (slowCount > 0) rowed[rowedCount] = s;
    ++rowedCount;
  }

  // The weights of fraction frac as kernelWeights makes them, kept for the
  // stretch; null when the kernel has no table for them or the rows are
  // taken.
  const float* ownRow(float frac) {
    for (int k = 0; k < ownRowCount; ++k)
      if (sameBits(ownFractions[k], frac)) return ownRows[k];
    if (quality == nullptr || K > kMaxTabledHalfWidth || ownRowCount == kOwnRows) return nullptr;
    kernelWeights(*quality, K, frac, ownRows[ownRowCount]);
    ownFractions[ownRowCount] = frac;
    return ownRows[ownRowCount++];
  }

  void place(int s, double read, int64_t i) {
    if (static_cast<uint64_t>(i - K) < tapSpan) {
      const float frac = static_cast<float>(read - static_cast<double>(i));
      const float x = frac * kernelScale;
      if (x >= 0.0f && x < rowCount) {
        const int b = static_cast<int>(x);
        const float r = x - static_cast<float>(b);
        if (r >= rowMargin && r <= rowLimit) {
          placeRowed(s, i, phaseRows + b * rowStride);
          return;
        }
      }
      if (const float* own = ownRow(frac)) {
        placeRowed(s, i, own);
        return;
      }
    }
    if (slowCount == 0) rowedBeforeSlow = rowedCount;
    slowReads[slowCount] = read;
    slowFrames[slowCount] = i;
    slowAt[slowCount++] = s;
  }

  // What the row walks place.
  SteadyRowWalk rowWalk() const {
    SteadyRowWalk rows;
    rows.loopStart = loopStart;
    rows.loopEnd = loopEnd;
    rows.loopLength = loopLength;
    rows.K = K;
    rows.tapSpan = tapSpan;
    rows.kernelScale = kernelScale;
    rows.rowCount = rowCount;
    rows.rowMargin = rowMargin;
    rows.rowLimit = rowLimit;
    rows.phaseRows = phaseRows;
    rows.rowStride = rowStride;
    return rows;
  }
  bool wholeRows() const { return rowCount == kernelScale && kernelScale > 0.0f && rowMargin > 0.0f; }

  // Whether no position of the stretch can reach the runaway range: each
  // sample moves the position by the step and at most one loop length.
  // A moving pitch's largest step stands for every step (a NaN step never
  // reaches a walk: such a stretch declines).
  bool bounded() const {
    float largest = std::fabs(increment);
    if (increments)
      for (int s = 0; s < count; ++s) {
        const float x = std::fabs(increments[s]);
        largest = x > largest ? x : largest;
      }
    const double step = static_cast<double>(largest);
    const double reach = (step + static_cast<double>(loopLength)) * count + std::fabs(modulation);
    return std::fabs(position) + reach < 1e11;
  }

  // The frame below which a stretch without restart or release, its loop
  // not entered, has nothing happen but the position's step and (parked)
  // the wrap at the loop's end; -1 when something else may happen anyway
  // (a loop count, a layout that changes at once). kFreeWalkAnyFrame when
  // nothing else can happen at any frame.
  static constexpr int64_t kFreeWalkAnyFrame = INT64_MAX;
  int64_t freeWalkStop() const {
    const bool released = firstNow >= releaseTime;
    if (layout >= kLayoutLooped && looping) {
      if (loopCount > 0 || runFlag) return -1;
      return parked ? kFreeWalkAnyFrame : (loopStart < loopEnd ? loopStart : loopEnd);
    }
    if (layout == kLayoutLooped && released && loopCount > 0) return -1;
    if (layout == kLayoutOneShotRelease && !released && !parked) return int64_t{slot.releaseIndex} + 1;
    return kFreeWalkAnyFrame;
  }

  // The free walk (freeRowWalk) from the first sample, as far as it goes;
  // returns the samples placed.
  int freeWalk(int64_t stop, int samples);

  // The steady walk: a looped layout whose loop runs without a count and has
  // been entered, so that neither the layout nor the in-loop flag can
  // change, and no event falls in the stretch; the steps are `increments`
  // where the pitch moves. Reading s is entry s as long
  // as every reading before it has a phase row, so those are placed
  // straight there; from the first one without, on as place() does. With kBounded, no
  // position of the stretch can reach the runaway range, so the frame
  // number is the plain truncation frameIndex() gives such positions.
  template <bool kBounded>
  void steadyWalk();

  // The approach: a stretch without events whose readings all stay below
  // the loop (not yet entered), the release point when that can end the
  // release layout, and the runaway range, with nothing that moves the
  // layout at every sample. Then no sample wraps, enters the loop or
  // changes the layout, and the walk is the steady one's without the loop:
  // the same steps, readings, frames and placements as walk<false> (with a
  // moving pitch, as walk<true> without events, its steps `increments`).
  bool approachCovers() const;
  void approachWalk();

  // The steady rows of `rows` from the stretch's start, with the phase rows
  // whole or not and the steps constant or from `increments`: the samples
  // walked, the last reading and frame in read and idx.
  template <bool kBounded>
  int walkRows(const SteadyRowWalk& rows, double& read, int64_t& idx);

  // kEvents: a restart, a silent gain or the release sample may fall in the
  // stretch (else the release state is the same at every sample).
  template <bool kEvents>
  void walk(int from = 0);

  // Walks the stretch and places the reading ahead; `anySilent`: a gain of
  // the stretch falls below the silence threshold.
  void run(bool anySilent);
};

// The walk of two channels whose readings lie apart (their positions,
// anchors or loop counts differ, or their gains restart them at different
// samples), each in a walk of its own (a and b, left and right), in step as
// the per-sample player of channels apart moves them: the loop-entered flag
// needs both channels in the loop, the loop's count both counters, the
// release point both positions. Their readings are placed without the
// reading ahead. Returns false when the two would read at one position at
// some sample (the per-sample player then reads them as one, keeping a
// reading ahead), having changed nothing but the two walks.
bool walkApart(StretchWalk& a, StretchWalk& b, const SampleSlot& slot, int& runFlag, int& layout);

// walkApart's common case, two free walks (freeRowWalk): neither channel
// restarts, the release does not fall in the stretch, and every reading
// has a phase row below the frames where the layout's events could start.
// Both positions take the same steps, so the first one stays at or below
// the second one (rounding is monotonic); once at one position they stay
// so: if the two would read at one position before some sample (with
// their anchors and loop counters the same, which the free walk does not
// change), they do before the last one, where this is checked. Returns
// false, having left the walks as they were, where walkApart is needed.
bool freeWalkApart(StretchWalk& a, StretchWalk& b, const StretchGains& g);

// walkApart's case inside the loop: both channels in a loop that runs
// without a count and has been entered, neither restarting, and the release
// not falling in the stretch. Then each channel's walk is the steady one
// (StretchWalk::steadyWalk), the layout and the loop-entered flag stay as
// they are, and the channels' steps depend on their own positions alone:
// two channels at one position (with one anchor and loop count) at the
// start of some sample stay so at the start of every later one and at the
// stretch's end, so that apart at the end they were apart throughout (they
// are at its start). Returns false, having left the walks as they were,
// where walkApart is needed.
bool steadyWalkApart(StretchWalk& a, StretchWalk& b, const StretchGains& g);

}  // namespace velostrin::sample_osc

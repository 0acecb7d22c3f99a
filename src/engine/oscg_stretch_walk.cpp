#include "engine/oscg_stretch_walk.h"

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velostrin::sample_osc {

namespace {

// The steady walk's samples from the first on, as long as each reading has
// a phase row: the position moves by the step and wraps through the loop,
// and reading s's first tap and weights go to entry s. Returns the number
// of samples so placed; when that is below `count`, the sample of that
// number has been stepped but not placed, its reading and frame left in
// `read` and `idx`. With kBounded, no position of the stretch can reach
// the runaway range, so the frame number is the plain truncation
// frameIndex() gives. With kWholeRows, the rows span the kernel's scale
// (rowCount equals a positive kernelScale, rowMargin above 0): a reading
// whose taps fall in the data lies at or past its frame and below the
// next, so its scaled fraction x lies in [0, rowCount], and x = rowCount
// leaves a remainder of 0, below the margin; the margin test alone decides.
// With kMoving, sample s's step is steps[s] (a pitch that moves), else
// `increment` throughout.
template <bool kBounded, bool kWholeRows, bool kMoving = false>
int steadyRowWalk(const SteadyRowWalk& w, double increment, double modulation, int count, double& position,
                  int32_t& anchor, bool& keepAlive, int64_t* firstTaps, const float** weights, double& read,
                  int64_t& idx, const float* steps = nullptr) {
  double at = position;
  int32_t frameAnchor = anchor;
  // The lowest reading before its wrap (a NaN never becomes it, and is
  // never below 1000 either).
  double lowest = 1000.0;
  int s = 0;
  for (; s < count; ++s) {
    if constexpr (kMoving)
      at += steps[s];
    else
      at += increment;
    double r = at + modulation;
    // Bounded, no reading is a NaN, so the minimum may keep itself in the
    // first operand (one instruction); else a NaN reading is passed over.
    if constexpr (kBounded)
      lowest = lowest < r ? lowest : r;
    else
      lowest = r < lowest ? r : lowest;
    int64_t i = kBounded ? static_cast<int64_t>(r) : frameIndex(r);
    if (i >= w.loopEnd) {
      r -= w.loopLength;
      i -= w.loopLength;
      at -= w.loopLength;
      frameAnchor = anchorFrame(int64_t{frameAnchor} - w.loopLength);
    } else if (i < w.loopStart) {
      // Backward through the loop.
      r += w.loopLength;
      i += w.loopLength;
      at += w.loopLength;
      frameAnchor = anchorFrame(int64_t{frameAnchor} + w.loopLength);
    }
    if (static_cast<uint64_t>(i - w.K) < w.tapSpan) {
      const float x = static_cast<float>(r - static_cast<double>(i)) * w.kernelScale;
      if (kWholeRows || (x >= 0.0f && x < w.rowCount)) {
        const int b = static_cast<int>(x);
        const float f = x - static_cast<float>(b);
        if (f >= w.rowMargin && f <= w.rowLimit) {
          firstTaps[s] = i - w.K;
          weights[s] = w.phaseRows + b * w.rowStride;
          continue;
        }
      }
    }
    read = r;
    idx = i;
    break;
  }
  position = at;
  anchor = frameAnchor;
  if (lowest < 1000.0) keepAlive = true;
  return s;
}

// The free walk of a stretch in which nothing but the position can change
// below frame `stop` (no restart, no release, no loop count, the
// loop-entered flag clear and staying so): the position moves by the step,
// wrapping at the loop's end when `wrap` (the flag can never be set: the
// other channel is parked), and reading s's first tap and weights go to
// entry s. It stops before the first sample whose frame reaches `stop` or
// whose reading has no phase row, leaving that sample and the state after
// it as they were; returns the number of samples placed. No position of
// the stretch can reach the runaway range (frameIndex() is the plain
// truncation); kWholeRows as for steadyRowWalk.
template <bool kWholeRows>
int freeRowWalk(const SteadyRowWalk& w, int64_t stop, bool wrap, double increment, double modulation,
                int count, double& position, int32_t& anchor, bool& keepAlive, int64_t* firstTaps,
                const float** weights) {
  double at = position;
  int32_t frameAnchor = anchor;
  double lowest = 1000.0;
  int s = 0;
  for (; s < count; ++s) {
    double stepped = at + increment;
    double r = stepped + modulation;
    const double unwrapped = r;
    int64_t i = static_cast<int64_t>(r);
    if (i >= stop) break;
    int32_t nextAnchor = frameAnchor;
    if (wrap && i >= w.loopEnd) {
      r -= w.loopLength;
      i -= w.loopLength;
      stepped -= w.loopLength;
      nextAnchor = anchorFrame(int64_t{frameAnchor} - w.loopLength);
    }
    if (static_cast<uint64_t>(i - w.K) >= w.tapSpan) break;
    const float x = static_cast<float>(r - static_cast<double>(i)) * w.kernelScale;
    if (!kWholeRows && !(x >= 0.0f && x < w.rowCount)) break;
    const int b = static_cast<int>(x);
    const float f = x - static_cast<float>(b);
    if (!(f >= w.rowMargin && f <= w.rowLimit)) break;
    lowest = lowest < unwrapped ? lowest : unwrapped;
    firstTaps[s] = i - w.K;
    weights[s] = w.phaseRows + b * w.rowStride;
    at = stepped;
    frameAnchor = nextAnchor;
  }
  position = at;
  anchor = frameAnchor;
  if (lowest < 1000.0) keepAlive = true;
  return s;
}

// The largest magnitude of `increment` and steps[0 .. count - 1], or NaN
// where any of them is NaN. The maximum is exact in any order, so four
// lanes may take it side by side.
float largestStep(float increment, const float* steps, int count) {
  float largest = std::fabs(increment);
  bool nan = std::isnan(increment);
  int s = 0;
#if defined(__SSE2__)
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128 top = _mm_set1_ps(largest);
  __m128 unordered = _mm_setzero_ps();
  for (; s + 4 <= count; s += 4) {
    const __m128 x = _mm_and_ps(_mm_loadu_ps(steps + s), magnitude);
    unordered = _mm_or_ps(unordered, _mm_cmpunord_ps(x, x));
    top = _mm_max_ps(top, x);
  }
  top = _mm_max_ps(top, _mm_movehl_ps(top, top));
  top = _mm_max_ss(top, _mm_shuffle_ps(top, top, 1));
  largest = _mm_cvtss_f32(top);
  nan = nan || _mm_movemask_ps(unordered) != 0;
#endif
  for (; s < count; ++s) {
    const float x = std::fabs(steps[s]);
    nan = nan || std::isnan(x);
    largest = x > largest ? x : largest;
  }
  return nan ? std::numeric_limits<float>::quiet_NaN() : largest;
}

// Whether two channels walked apart meet no event in the stretch: neither
// restarts (no gain falls below the silence threshold, no restart at the
// trigger) and the release does not fall in it (the walks share these
// settings, a's stand for both).
bool withoutEvents(const StretchWalk& a, const StretchGains& g) {
  const int64_t lastNow = a.firstNow + a.count - 1;
  return !(g.anySilent() || (a.restartFlag && a.triggerTime >= a.firstNow && a.triggerTime <= lastNow) ||
           (a.releaseTime >= a.firstNow && a.releaseTime <= lastNow));
}

// The reading state of two walks before a walk of both that may turn out
// not to apply, and its restore: the positions, anchors and keep-alive
// flags as they were, and nothing placed (the walks placed nothing before).
struct WalksBefore {
  double position[2];
  int32_t anchor[2];
  bool keepAlive[2];

  WalksBefore(const StretchWalk& a, const StretchWalk& b)
      : position{a.position, b.position}, anchor{a.anchor, b.anchor}, keepAlive{a.keepAlive, b.keepAlive} {}
  void restore(StretchWalk& a, StretchWalk& b) const {
    StretchWalk* const walks[2] = {&a, &b};
    for (int ch = 0; ch < 2; ++ch) {
      StretchWalk& w = *walks[ch];
      w.position = position[ch];
      w.anchor = anchor[ch];
      w.keepAlive = keepAlive[ch];
      w.rowedCount = 0;
      w.slowCount = 0;
      w.rowedBeforeSlow = kOscgStretchLongest + 1;
    }
  }
};

}  // namespace

int StretchWalk::freeWalk(int64_t stop, int samples) {
  const SteadyRowWalk rows = rowWalk();
  const bool wrap = parked && layout >= kLayoutLooped && looping;
  int64_t* const taps = firstTaps + rowedCount;
  const float** const rowsAt = weights + rowedCount;
  const int s = wholeRows() ? freeRowWalk<true>(rows, stop, wrap, increment, modulation, samples, position,
                                                anchor, keepAlive, taps, rowsAt)
                            : freeRowWalk<false>(rows, stop, wrap, increment, modulation, samples, position,
                                                 anchor, keepAlive, taps, rowsAt);
  rowedCount += s;
  return s;
}

template <bool kBounded>
int StretchWalk::walkRows(const SteadyRowWalk& rows, double& read, int64_t& idx) {
  const bool whole = wholeRows();
  if (increments)
    return whole ? steadyRowWalk<kBounded, true, true>(rows, increment, modulation, count, position, anchor,
                                                       keepAlive, firstTaps, weights, read, idx, increments)
                 : steadyRowWalk<kBounded, false, true>(rows, increment, modulation, count, position, anchor,
                                                        keepAlive, firstTaps, weights, read, idx, increments);
  return whole ? steadyRowWalk<kBounded, true>(rows, increment, modulation, count, position, anchor,
                                               keepAlive, firstTaps, weights, read, idx)
               : steadyRowWalk<kBounded, false>(rows, increment, modulation, count, position, anchor,
                                                keepAlive, firstTaps, weights, read, idx);
}

template <bool kBounded>
void StretchWalk::steadyWalk() {
  auto step = [&](int s, double& read, int64_t& idx) {
    if (increments)
      position += increments[s];
    else
      position += increment;
    read = position + modulation;
    if (read < 1000.0) keepAlive = true;
    idx = kBounded ? static_cast<int64_t>(read) : frameIndex(read);
    if (idx >= loopEnd) {
      read -= loopLength;
      idx -= loopLength;
      position -= loopLength;
      anchor = anchorFrame(int64_t{anchor} - loopLength);
    } else if (idx < loopStart) {
      // Backward through the loop.
      read += loopLength;
      idx += loopLength;
      position += loopLength;
      anchor = anchorFrame(int64_t{anchor} + loopLength);
    }
  };
  const SteadyRowWalk rows = rowWalk();
  double read = 0.0;
  int64_t idx = 0;
  int s = walkRows<kBounded>(rows, read, idx);
  rowedCount = s;
  if (s == count) return;
  place(s, read, idx);
  for (++s; s < count; ++s) {
    step(s, read, idx);
    place(s, read, idx);
  }
}

bool StretchWalk::approachCovers() const {
  // A moving pitch's largest step stands for every step; with a NaN step
  // no reach is below the bound.
  const float largest = increments ? largestStep(increment, increments, count) : std::fabs(increment);
  if (std::isnan(largest)) return false;
  const double step = static_cast<double>(largest);
  const double reach = step * count + std::fabs(modulation);
  if (!(std::fabs(position) + reach < 1e11)) return false;
  // Every reading lies at or below this (the sums' rounding is far below
  // the frame this leaves).
  const double highest = position + reach + 1.0;
  const bool released = firstNow >= releaseTime;
  if (layout >= kLayoutLooped && looping) {
    if (runFlag || !(highest < static_cast<double>(loopStart)) || !(highest < static_cast<double>(loopEnd)))
      return false;
    if (loopCount > 0 && loopCounter >= loopCount) return false;
  }
  if (layout == kLayoutOneShotRelease && !released && !parked &&
      !(highest < static_cast<double>(slot.releaseIndex)))
    return false;
  if (layout == kLayoutLooped && released && loopCount > 0) return false;
  return true;
}

void StretchWalk::approachWalk() {
  // The steady walk's rows without the loop: no reading can wrap.
  SteadyRowWalk rows = rowWalk();
  rows.loopStart = INT64_MIN;
  rows.loopEnd = INT64_MAX;
  rows.loopLength = 0;
  double read = 0.0;
  int64_t idx = 0;
  int s = walkRows<true>(rows, read, idx);
  rowedCount = s;
  if (s == count) return;
  place(s, read, idx);
  for (++s; s < count; ++s) {
    if (increments)
      position += increments[s];
    else
      position += increment;
    read = position + modulation;
    if (read < 1000.0) keepAlive = true;
    idx = static_cast<int64_t>(read);
    place(s, read, idx);
  }
}

template <bool kEvents>
void StretchWalk::walk(int from) {
  const bool releasedThroughout = firstNow >= releaseTime;
  for (int s = from; s < count; ++s) {
    const int64_t now = firstNow + s;
    bool released = releasedThroughout;
    // A moving pitch's steps are walked with the events.
    const float step = kEvents && increments ? increments[s] : increment;
    if constexpr (kEvents) {
      if ((now == triggerTime && restartFlag) || std::fabs(gains[s]) < silence) position = -step;
      released = now >= releaseTime;
      if (now == releaseTime) anchor = anchorFrame(frameIndex(position + step + modulationValue * sr));
    }
    position += step;
    double read = position + modulation;
    if (read < 1000.0) keepAlive = true;
    int64_t idx = frameIndex(read);
    const int layoutNow = layout;
    if (layoutNow >= kLayoutLooped && looping) {
      if (!runFlag && !parked && idx >= loopStart) runFlag = 1;
      if (idx >= loopEnd) {
        read -= loopLength;
        idx -= loopLength;
        position -= loopLength;
        anchor = anchorFrame(int64_t{anchor} - loopLength);
        if (loopCount > 0 && loopCounter < INT32_MAX) ++loopCounter;
      } else if (runFlag && idx < loopStart) {
        // Backward through the loop.
        read += loopLength;
        idx += loopLength;
        position += loopLength;
        anchor = anchorFrame(int64_t{anchor} + loopLength);
        if (loopCount > 0 && loopCounter > INT32_MIN) --loopCounter;
      }
      if (loopCount > 0 && loopCounter >= loopCount) layout = layoutNow == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (layout == kLayoutOneShotRelease && !released && !parked && idx > slot.releaseIndex)
      layout = kLayoutOneShot;
    if (layout == kLayoutLooped && released && loopCount > 0) layout = kLayoutOneShot;
    place(s, read, idx);
  }
}

void StretchWalk::run(bool anySilent) {
  const int64_t lastNow = firstNow + count - 1;
  const bool events = anySilent || (restartFlag && triggerTime >= firstNow && triggerTime <= lastNow) ||
                      (releaseTime >= firstNow && releaseTime <= lastNow);
  // Inside a loop that runs without a count, and on the approach to the
  // loop, a moving pitch's steps walk as the steady ones do (walk<true>
  // without events takes the same steps); elsewhere walk<true> takes them.
  const bool steady = layout >= kLayoutLooped && looping && loopCount <= 0 && runFlag;
  if (events) {
    walk<true>();
  } else if (steady) {
    if (bounded())
      steadyWalk<true>();
    else
      steadyWalk<false>();
  } else if (approachCovers()) {
    approachWalk();
  } else if (increments) {
    walk<true>();
  } else {
    const int64_t stop = freeWalkStop();
    walk<false>(stop >= 0 && tapSpan > 0 && bounded() ? freeWalk(stop, count) : 0);
  }
  aheadRead = (position + (increments ? increments[count - 1] : increment)) + modulation;
  aheadFrame = frameIndex(aheadRead);
  place(count, aheadRead, aheadFrame);
}

bool walkApart(StretchWalk& a, StretchWalk& b, const SampleSlot& slot, int& runFlag, int& layout) {
  StretchWalk* const walks[2] = {&a, &b};
  const bool looping = slot.loopLength > 0;
  for (int s = 0; s < a.count; ++s) {
    const int64_t now = a.firstNow + s;
    bool restart[2];
    for (int ch = 0; ch < 2; ++ch)
      restart[ch] = (now == a.triggerTime && a.restartFlag) || std::fabs(walks[ch]->gains[s]) < a.silence;
    if (restart[0] == restart[1] && sameBits(a.position, b.position) && a.anchor == b.anchor &&
        a.loopCounter == b.loopCounter)
      return false;
    for (int ch = 0; ch < 2; ++ch)
      if (restart[ch]) walks[ch]->position = -a.increment;
    const bool released = now >= a.releaseTime;
    if (now == a.releaseTime)
      for (StretchWalk* w : walks)
        w->anchor = anchorFrame(frameIndex(w->position + a.increment + a.modulationValue * a.sr));
    double read[2];
    int64_t idx[2];
    for (int ch = 0; ch < 2; ++ch) {
      StretchWalk& w = *walks[ch];
      w.position += a.increment;
      read[ch] = w.position + a.modulation;
      if (read[ch] < 1000.0) w.keepAlive = true;
      idx[ch] = frameIndex(read[ch]);
    }
    const int layoutNow = layout;
    if (layoutNow >= kLayoutLooped && looping) {
      if (!runFlag && idx[0] >= slot.loopStart && idx[1] >= slot.loopStart) runFlag = 1;
      bool countsDone = true;
      for (int ch = 0; ch < 2; ++ch) {
        StretchWalk& w = *walks[ch];
        if (idx[ch] >= slot.loopEnd) {
          read[ch] -= slot.loopLength;
          idx[ch] -= slot.loopLength;
          w.position -= slot.loopLength;
          w.anchor = anchorFrame(int64_t{w.anchor} - slot.loopLength);
          if (slot.loopCount > 0 && w.loopCounter < INT32_MAX) ++w.loopCounter;
        } else if (runFlag && idx[ch] < slot.loopStart) {
          // Backward through the loop.
          read[ch] += slot.loopLength;
          idx[ch] += slot.loopLength;
          w.position += slot.loopLength;
          w.anchor = anchorFrame(int64_t{w.anchor} + slot.loopLength);
          if (slot.loopCount > 0 && w.loopCounter > INT32_MIN) --w.loopCounter;
        }
        if (w.loopCounter < slot.loopCount) countsDone = false;
      }
      if (slot.loopCount > 0 && countsDone) layout = layoutNow == kLayoutLoopedRelease ? 1 : 0;
    }
    // Release events.
    if (layout == kLayoutOneShotRelease && !released && idx[0] > slot.releaseIndex &&
        idx[1] > slot.releaseIndex)
      layout = kLayoutOneShot;
    if (layout == kLayoutLooped && released && slot.loopCount > 0) layout = kLayoutOneShot;
    for (int ch = 0; ch < 2; ++ch) walks[ch]->place(s, read[ch], idx[ch]);
  }
  return true;
}

// walkApart's common case, two free walks (freeRowWalk): neither channel
// restarts, the release does not fall in the stretch, and every reading
// has a phase row below the frames where the layout's events could start.
// Both positions take the same steps, so the first one stays at or below
// the second one (rounding is monotonic); once at one position they stay
// so: if the two would read at one position before some sample (with
// their anchors and loop counters the same, which the free walk does not
// change), they do before the last one, where this is checked. Returns
// false, having left the walks as they were, where walkApart is needed.
bool freeWalkApart(StretchWalk& a, StretchWalk& b, const StretchGains& g) {
  if (!withoutEvents(a, g)) return false;
  const int64_t stop = a.freeWalkStop();
  if (stop < 0 || a.tapSpan == 0 || !a.bounded() || !b.bounded()) return false;
  const WalksBefore before(a, b);
  const int samples = a.count - 1;
  bool done = a.freeWalk(stop, samples) == samples && b.freeWalk(stop, samples) == samples &&
              !(a.anchor == b.anchor && a.loopCounter == b.loopCounter && sameBits(a.position, b.position)) &&
              a.freeWalk(stop, 1) == 1 && b.freeWalk(stop, 1) == 1;
  if (!done) before.restore(a, b);
  return done;
}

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
bool steadyWalkApart(StretchWalk& a, StretchWalk& b, const StretchGains& g) {
  if (!withoutEvents(a, g)) return false;
  if (!(a.layout >= kLayoutLooped && a.looping && a.loopCount <= 0 && a.runFlag)) return false;
  const WalksBefore before(a, b);
  StretchWalk* const walks[2] = {&a, &b};
  for (StretchWalk* w : walks) {
    if (w->bounded())
      w->steadyWalk<true>();
    else
      w->steadyWalk<false>();
  }
  if (!(a.anchor == b.anchor && a.loopCounter == b.loopCounter && sameBits(a.position, b.position)))
    return true;
  before.restore(a, b);
  return false;
}

}  // namespace velostrin::sample_osc

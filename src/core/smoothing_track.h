// Controller smoothing as a function of the timeline. A smoothing state is
// the one-pole s(n) = decay * s(n - 1) + alpha * x(n) over the samples n of
// the host's timeline, x(n) the controller's raw value at n; at a voice's
// first sample on a channel (and at the POST section's) every state of that
// channel starts again at the raw value. Whoever reads a state at sample n
// gets s(n), however many voices read it, in whatever order, and however
// the host cuts the timeline into blocks: the voices render one after
// another over a whole block, so a state reached at the end of a block by
// one voice is taken back to the block's start for the next one, which is
// why each state keeps its value before the block (its anchor).
#pragma once

#include <cstdint>

#include "core/mcc_space.h"

namespace velostrin {

// One step of a state towards the raw value x: every path steps through
// this expression, so that they agree to the bit.
inline float smoothingStep(float state, float x, float decay, float alpha) {
  return decay * state + alpha * x;
}

// The raw values over time of the controller entry (mcc, channel) whose
// smoothing state a read steps: mcc and channel as the entry read (MCC 132
// already made the key's poly aftertouch, the channel valid); x, the value
// read, stands for the numbers without a change time (VARs, unused numbers).
RawSteps smoothingRawSteps(const MccSpace& s, int mcc, int channel, float x);

// Every state of both tables stands long before any sample, with no restart
// kept and the epoch at 0 (the loader's reset: the values themselves are the
// caller's).
void resetSmoothingTimeline(SmoothingTimeline& timeline);

// Moves every time kept by d samples (a jump of the host's position).
void shiftSmoothingTimeline(SmoothingTimeline& timeline, int64_t d);

// The start of a block at blockStart: moves the epoch there when the block
// has gone far from it (the times of both tables counted again from there).
void startSmoothingBlock(SmoothingTimeline& timeline, int64_t blockStart);

// Records that the states of `channel` start again at sample `time` (a
// voice's first sample): called before any voice of the block renders.
void addSmoothingRestart(SmoothingTimeline& timeline, int channel, int64_t time);

// s(now) of the state (channel, index) of `track` (one of the timeline's
// two), whose value lives in `value`; blockStart is the first sample of the
// block being rendered (or about to be). Stores s(now) as the state's value.
float smoothedValueAtSlow(SmoothingTimeline& timeline, SmoothingTrack& track, float& value, int channel,
                          int index, int64_t now, int64_t blockStart, const RawSteps& raw, float decay,
                          float alpha);

inline float smoothedValueAt(SmoothingTimeline& timeline, SmoothingTrack& track, float& value, int channel,
                             int index, int64_t now, int64_t blockStart, const RawSteps& raw, float decay,
                             float alpha) {
  int32_t& time = track.time[channel][index];
  const int64_t at = timeline.epoch + time;
  // The common read: the next sample of the block, with no restart since
  // the state's sample (an unplaced state lies far before any block).
  if (now == at + 1 && at >= blockStart && timeline.latestRestart[channel] <= at) {
    value = smoothingStep(value, raw.at(now), decay, alpha);
    time += 1;
    return value;
  }
  return smoothedValueAtSlow(timeline, track, value, channel, index, now, blockStart, raw, decay, alpha);
}

// For the stretch paths, which repeat a sample whose reads come out the same
// at every later sample: whether the state (channel, index) of `track`, read
// at `now`, gives its value at every sample of (now, until] too. It does
// when no restart of the channel lies there, the raw value holds, and a step
// towards it leaves the state's bits as they are (the one-pole at rest). A
// state not read at `now` (standing at another sample) gives its reader at
// `now` nothing that moves: true.
bool smoothingRestsAfter(const SmoothingTimeline& timeline, const SmoothingTrack& track, float value,
                         int channel, int index, int64_t now, int64_t until, const RawSteps& raw, float decay,
                         float alpha);

}  // namespace velostrin

// Controller smoothing as a function of the timeline. A smoothing state is
// the one-pole s(n) = x(n) + decay * (s(n - 1) - x(n)) over the samples n of
// the host's timeline, x(n) the controller's raw value at n: its distance
// from the raw value shrinks by `decay` each sample, and a controller at
// rest reads its value exactly once rounding stops the steps
// (smoothingStep). Where a voice (or the POST section) starts on a channel where nothing
// reads the states, every state of that channel starts again at the raw
// value, so that the new voice starts from the controller's value; a voice
// started while others sound on the channel joins its smooth path, which
// the sounding voices keep. Whoever reads a state at sample n gets s(n),
// however many voices read it, in whatever order, and however the host cuts
// the timeline into blocks: the voices render one after another over a
// whole block, so a state reached at the end of a block by one voice is
// taken back to the block's start for the next one, which is why each state
// keeps its value before the block (its anchor).
#pragma once

#include <cstdint>

#include "core/mcc_space.h"

namespace velostrin {

// One step of a state towards the raw value x: every path steps through
// this expression, so that they agree to the bit. Near x the steps become
// smaller than the state's last bit, and rounding would hold the state a
// little way off x for ever: a step that leaves the state as it is arrives
// at x, so that a state at rest holds the value itself.
inline float smoothingStep(float state, float x, float decay) {
  const float next = x + decay * (state - x);
  return next == state ? x : next;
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

// Records that the states of `channel` start again at sample `time` (the
// first sample of a voice that starts where nothing else reads them):
// called before any voice of the block renders.
void addSmoothingRestart(SmoothingTimeline& timeline, int channel, int64_t time);

// s(now) of the state (channel, index) of `track` (one of the timeline's
// two), whose value lives in `value`; blockStart is the first sample of the
// block being rendered (or about to be). Stores s(now) as the state's value.
float smoothedValueAtSlow(SmoothingTimeline& timeline, SmoothingTrack& track, float& value, int channel,
                          int index, int64_t now, int64_t blockStart, const RawSteps& raw, float decay);

inline float smoothedValueAt(SmoothingTimeline& timeline, SmoothingTrack& track, float& value, int channel,
                             int index, int64_t now, int64_t blockStart, const RawSteps& raw, float decay) {
  int32_t& time = track.time[channel][index];
  const int64_t at = timeline.epoch + time;
  // The common read: the next sample of the block, with no restart since
  // the state's sample (an unplaced state lies far before any block).
  if (now == at + 1 && at >= blockStart && timeline.latestRestart[channel] <= at) {
    value = smoothingStep(value, raw.at(now), decay);
    time += 1;
    return value;
  }
  return smoothedValueAtSlow(timeline, track, value, channel, index, now, blockStart, raw, decay);
}

// For the stretch paths, which repeat a sample whose reads come out the same
// at every later sample: whether the state (channel, index) of `track`, read
// at `now`, gives its value at every sample of (now, until] too. It does
// when no restart of the channel lies there, the raw value holds, and a step
// towards it leaves the state's bits as they are (the one-pole at rest). A
// state not read at `now` (standing at another sample) gives its reader at
// `now` nothing that moves: true.
bool smoothingRestsAfter(const SmoothingTimeline& timeline, const SmoothingTrack& track, float value,
                         int channel, int index, int64_t now, int64_t until, const RawSteps& raw, float decay);

}  // namespace velostrin

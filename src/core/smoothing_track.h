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

// The raw values over time of the controller entry (mcc, channel) whose
// smoothing state a read steps: mcc and channel as the entry read (MCC 132
// already made the key's poly aftertouch, the channel valid); x, the value
// read, stands for the numbers without a change time (VARs, unused numbers).
RawSteps smoothingRawSteps(const MccSpace& s, int mcc, int channel, float x);

// Every state of both tables stands long before any sample with no restart
// kept (the loader's reset: the values themselves are the caller's).
void resetSmoothingTracks(SmoothingTrack& operand, SmoothingTrack& render, SmoothingRestarts& restarts);

// Moves every time kept by d samples (a jump of the host's position).
void shiftSmoothingTracks(SmoothingTrack& operand, SmoothingTrack& render, SmoothingRestarts& restarts,
                          int64_t d);

// Records that the states of `channel` start again at sample `time` (a
// voice's first sample): called before any voice of the block renders.
void addSmoothingRestart(SmoothingRestarts& restarts, int channel, int64_t time);

// s(now) of the state (channel, index) of `track`, whose value lives in
// `value`; blockStart is the first sample of the block being rendered (or
// about to be). Stores s(now) as the state's value.
float smoothedValueAtSlow(SmoothingTrack& track, const SmoothingRestarts& restarts, float& value, int channel,
                          int index, int64_t now, int64_t blockStart, const RawSteps& raw, float decay,
                          float alpha);

inline float smoothedValueAt(SmoothingTrack& track, const SmoothingRestarts& restarts, float& value,
                             int channel, int index, int64_t now, int64_t blockStart, const RawSteps& raw,
                             float decay, float alpha) {
  int64_t& time = track.time[channel][index];
  // The common read: the next sample of the block, with no restart since
  // the state's sample.
  if (now == time + 1 && time >= blockStart && restarts.latest[channel] <= time) {
    value = decay * value + alpha * raw.at(now);
    time = now;
    return value;
  }
  return smoothedValueAtSlow(track, restarts, value, channel, index, now, blockStart, raw, decay, alpha);
}

}  // namespace velostrin

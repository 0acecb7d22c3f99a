#include "core/smoothing_track.h"

#include "core/sample_time.h"

namespace velostrin {

namespace {

// Long before any sample a host's position reaches, with room to move.
constexpr int64_t kLongBefore = INT64_MIN / 4;

// A state left unread for this many samples whose one-pole has not come to
// rest by then takes the raw value: no read steps more than this.
constexpr int64_t kLongestCatchUp = int64_t{1} << 22;

// The newest restart of `channel` in [from, to], or kLongBefore.
int64_t restartWithin(const SmoothingRestarts& r, int channel, int64_t from, int64_t to) {
  if (r.latest[channel] < from) return kLongBefore;
  for (int i = r.count[channel] - 1; i >= 0; --i) {
    const int64_t t = r.times[channel][i];
    if (t <= to) return t >= from ? t : kLongBefore;
  }
  return kLongBefore;
}

// Steps the state (v at sample t) to sample `to`; a state at rest (a step
// that leaves it as it is) keeps its value until the raw value changes.
void stepTo(float& v, int64_t& t, int64_t to, const RawSteps& raw, float decay, float alpha) {
  if (to - t > kLongestCatchUp) {
    t = to - kLongestCatchUp;
    v = raw.at(t);
  }
  while (t < to) {
    const bool beforeChange = t + 1 < raw.change;
    const int64_t end = beforeChange && raw.change - 1 < to ? raw.change - 1 : to;
    const float x = beforeChange ? raw.before : raw.after;
    while (t < end) {
      const float next = decay * v + alpha * x;
      ++t;
      if (next == v) {
        t = end;
        break;
      }
      v = next;
    }
  }
}

// Steps the state to `to`, starting it again at the newest restart on the way.
void advance(const SmoothingRestarts& restarts, int channel, float& v, int64_t& t, int64_t to,
             const RawSteps& raw, float decay, float alpha) {
  if (to < t) return;
  // A restart at the state's own sample is taken again: it may have been
  // recorded after the state was read there (a note's trigger checks read
  // before its voice starts), and it gives the same value either way.
  const int64_t restart = restartWithin(restarts, channel, t, to);
  if (restart != kLongBefore) {
    t = restart;
    v = raw.at(restart);
  }
  stepTo(v, t, to, raw, decay, alpha);
}

}  // namespace

void resetSmoothingTracks(SmoothingTrack& operand, SmoothingTrack& render, SmoothingRestarts& restarts) {
  for (SmoothingTrack* track : {&operand, &render}) {
    for (int ch = 0; ch < kMidiChannels; ++ch)
      for (int m = 0; m < kSmoothedMccs; ++m) {
        track->time[ch][m] = kLongBefore;
        track->anchorTime[ch][m] = kLongBefore;
        track->anchorValue[ch][m] = 0.0f;
      }
  }
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    restarts.count[ch] = 0;
    restarts.latest[ch] = kLongBefore;
    for (int64_t& t : restarts.times[ch]) t = kLongBefore;
  }
}

void shiftSmoothingTracks(SmoothingTrack& operand, SmoothingTrack& render, SmoothingRestarts& restarts,
                          int64_t d) {
  auto shift = [d](int64_t& t) {
    if (t > kLongBefore) t = clampSampleTime(saturatingAdd(t, d));
  };
  for (SmoothingTrack* track : {&operand, &render})
    for (int ch = 0; ch < kMidiChannels; ++ch)
      for (int m = 0; m < kSmoothedMccs; ++m) {
        shift(track->time[ch][m]);
        shift(track->anchorTime[ch][m]);
      }
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    for (int i = 0; i < restarts.count[ch]; ++i) shift(restarts.times[ch][i]);
    shift(restarts.latest[ch]);
  }
}

void addSmoothingRestart(SmoothingRestarts& r, int channel, int64_t time) {
  if (static_cast<unsigned>(channel) >= kMidiChannels) channel = 0;
  int& n = r.count[channel];
  int64_t* const times = r.times[channel];
  if (n > 0 && times[n - 1] == time) return;
  if (n == kSmoothingRestartsKept) {
    for (int i = 1; i < n; ++i) times[i - 1] = times[i];
    --n;
  }
  // Kept ascending: a start at an earlier sample than the newest one (a
  // voice whose trigger lies ahead started before a nearer one) goes in
  // its place.
  int i = n;
  while (i > 0 && times[i - 1] > time) {
    times[i] = times[i - 1];
    --i;
  }
  if (i > 0 && times[i - 1] == time) {
    for (int j = i; j < n; ++j) times[j] = times[j + 1];
  } else {
    times[i] = time;
    ++n;
  }
  r.latest[channel] = times[n - 1];
}

float smoothedValueAtSlow(SmoothingTrack& track, const SmoothingRestarts& restarts, float& value, int channel,
                          int index, int64_t now, int64_t blockStart, const RawSteps& raw, float decay,
                          float alpha) {
  int64_t t = track.time[channel][index];
  float v = value;
  int64_t& anchorTime = track.anchorTime[channel][index];
  float& anchorValue = track.anchorValue[channel][index];
  if (now < t) {
    // Read back: from the state before the block, when the read lies in
    // the block; a read before it (none of the render's) holds the value.
    if (anchorTime == blockStart - 1 && now > anchorTime) {
      t = anchorTime;
      v = anchorValue;
    } else {
      t = now;
    }
  }
  if (now >= blockStart && anchorTime != blockStart - 1 && t <= blockStart - 1) {
    advance(restarts, channel, v, t, blockStart - 1, raw, decay, alpha);
    anchorTime = blockStart - 1;
    anchorValue = v;
  }
  advance(restarts, channel, v, t, now, raw, decay, alpha);
  track.time[channel][index] = t;
  value = v;
  return v;
}

}  // namespace velostrin

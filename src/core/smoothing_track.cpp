#include "core/smoothing_track.h"

#include <bit>

#include "core/sample_time.h"

namespace velostrin {

namespace {

// Long before any sample a host's position reaches, with room to move.
constexpr int64_t kLongBefore = INT64_MIN / 4;

// A state left unread for this many samples whose one-pole has not come to
// rest by then takes the raw value: no read steps more than this (a step is a
// dependent multiply-add of a few nanoseconds, and the read runs on the audio
// thread: 65,536 steps stay near a tenth of a millisecond).
constexpr int64_t kLongestCatchUp = int64_t{1} << 16;

// The epoch moves when a block starts this far from it, well before a time
// of the tables leaves their reach.
constexpr int64_t kEpochDrift = kSmoothingReach / 2;

int64_t fullTime(const SmoothingTimeline& tl, int32_t t) {
  return t == kSmoothingUnplaced ? kLongBefore : tl.epoch + t;
}

// A time as the tables keep it: times out of reach of the epoch (none the
// render reads again) stand long before any sample.
int32_t keptTime(int64_t epoch, int64_t t) {
  if (t <= kLongBefore) return kSmoothingUnplaced;
  const int64_t d = t - epoch;
  return d > -kSmoothingReach && d < kSmoothingReach ? static_cast<int32_t>(d) : kSmoothingUnplaced;
}

void moveEpoch(SmoothingTimeline& tl, int64_t epoch) {
  for (SmoothingTrack* track : {&tl.operand, &tl.render})
    for (int ch = 0; ch < kMidiChannels; ++ch)
      for (int m = 0; m < kSmoothedMccs; ++m) {
        track->time[ch][m] = keptTime(epoch, fullTime(tl, track->time[ch][m]));
        track->anchorTime[ch][m] = keptTime(epoch, fullTime(tl, track->anchorTime[ch][m]));
      }
  tl.epoch = epoch;
}

bool farFromEpoch(const SmoothingTimeline& tl, int64_t t) {
  const int64_t d = t - tl.epoch;
  return d <= -kEpochDrift || d >= kEpochDrift;
}

// The newest restart of `channel` in [from, to], or kLongBefore.
int64_t restartWithin(const SmoothingTimeline& tl, int channel, int64_t from, int64_t to) {
  if (tl.latestRestart[channel] < from) return kLongBefore;
  for (int i = tl.restartCount[channel] - 1; i >= 0; --i) {
    const int64_t t = tl.restarts[channel][i];
    if (t <= to) return t >= from ? t : kLongBefore;
  }
  return kLongBefore;
}

// Steps the state (v at sample t) to sample `to`; a state at rest (a step
// that leaves it as it is) keeps its value until the raw value changes.
void stepTo(float& v, int64_t& t, int64_t to, const RawSteps& raw, float decay) {
  if (to - t > kLongestCatchUp) {
    t = to - kLongestCatchUp;
    v = raw.at(t);
  }
  while (t < to) {
    // One run of samples over which the raw value holds.
    const int64_t change = raw.changeAfter(t + 1);
    const int64_t end = change - 1 < to ? change - 1 : to;
    const float x = raw.at(t + 1);
    while (t < end) {
      const float next = smoothingStep(v, x, decay);
      ++t;
      if (std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(v)) {
        t = end;
        break;
      }
      v = next;
    }
  }
}

// Steps the state to `to`, starting it again at the newest restart on the way.
void advance(const SmoothingTimeline& tl, int channel, float& v, int64_t& t, int64_t to, const RawSteps& raw,
             float decay) {
  if (to < t) return;
  // A restart at the state's own sample is taken again: it may have been
  // recorded after the state was read there (a note's trigger checks read
  // before its voice starts), and it gives the same value either way.
  const int64_t restart = restartWithin(tl, channel, t, to);
  if (restart != kLongBefore) {
    t = restart;
    v = raw.at(restart);
  }
  stepTo(v, t, to, raw, decay);
}

}  // namespace

void resetSmoothingTimeline(SmoothingTimeline& tl) {
  tl.epoch = 0;
  for (SmoothingTrack* track : {&tl.operand, &tl.render}) {
    for (int ch = 0; ch < kMidiChannels; ++ch)
      for (int m = 0; m < kSmoothedMccs; ++m) {
        track->time[ch][m] = kSmoothingUnplaced;
        track->anchorTime[ch][m] = kSmoothingUnplaced;
        track->anchorValue[ch][m] = 0.0f;
      }
  }
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    tl.restartCount[ch] = 0;
    tl.latestRestart[ch] = kLongBefore;
    for (int64_t& t : tl.restarts[ch]) t = kLongBefore;
  }
}

void shiftSmoothingTimeline(SmoothingTimeline& tl, int64_t d) {
  auto shift = [d](int64_t& t) {
    if (t > kLongBefore) t = clampSampleTime(saturatingAdd(t, d));
  };
  // The tables' times count from the epoch: they move with it.
  const int64_t epoch = clampSampleTime(saturatingAdd(tl.epoch, d));
  if (epoch - tl.epoch == d) {
    tl.epoch = epoch;
  } else {  // held at the timeline's end: the times themselves move
    for (SmoothingTrack* track : {&tl.operand, &tl.render})
      for (int ch = 0; ch < kMidiChannels; ++ch)
        for (int m = 0; m < kSmoothedMccs; ++m) {
          int64_t t = fullTime(tl, track->time[ch][m]);
          int64_t a = fullTime(tl, track->anchorTime[ch][m]);
          shift(t);
          shift(a);
          track->time[ch][m] = keptTime(tl.epoch, t);
          track->anchorTime[ch][m] = keptTime(tl.epoch, a);
        }
  }
  for (int ch = 0; ch < kMidiChannels; ++ch) {
    for (int i = 0; i < tl.restartCount[ch]; ++i) shift(tl.restarts[ch][i]);
    shift(tl.latestRestart[ch]);
  }
}

void startSmoothingBlock(SmoothingTimeline& tl, int64_t blockStart) {
  if (farFromEpoch(tl, blockStart)) moveEpoch(tl, blockStart);
}

void addSmoothingRestart(SmoothingTimeline& tl, int channel, int64_t time) {
  if (static_cast<unsigned>(channel) >= kMidiChannels) channel = 0;
  int32_t& n = tl.restartCount[channel];
  int64_t* const times = tl.restarts[channel];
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
  tl.latestRestart[channel] = times[n - 1];
}

float smoothedValueAtSlow(SmoothingTimeline& tl, SmoothingTrack& track, float& value, int channel, int index,
                          int64_t now, int64_t blockStart, const RawSteps& raw, float decay) {
  if (farFromEpoch(tl, blockStart)) moveEpoch(tl, blockStart);
  // A read far from the block (none of the render's) holds nothing.
  if (farFromEpoch(tl, now)) return raw.at(now);
  int64_t t = fullTime(tl, track.time[channel][index]);
  float v = value;
  int64_t anchorTime = fullTime(tl, track.anchorTime[channel][index]);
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
    advance(tl, channel, v, t, blockStart - 1, raw, decay);
    track.anchorTime[channel][index] = keptTime(tl.epoch, blockStart - 1);
    anchorValue = v;
  }
  advance(tl, channel, v, t, now, raw, decay);
  track.time[channel][index] = keptTime(tl.epoch, t);
  value = v;
  return v;
}

bool smoothingRestsAfter(const SmoothingTimeline& tl, const SmoothingTrack& track, float value, int channel,
                         int index, int64_t now, int64_t until, const RawSteps& raw, float decay) {
  if (fullTime(tl, track.time[channel][index]) != now) return true;
  if (until <= now) return true;
  if (raw.changeAfter(now + 1) <= until) return false;
  if (restartWithin(tl, channel, now + 1, until) != kLongBefore) return false;
  const float next = smoothingStep(value, raw.at(until), decay);
  return std::bit_cast<uint32_t>(next) == std::bit_cast<uint32_t>(value);
}

}  // namespace velostrin

// The earlier changes of the timed controller values (MCC 0..199 and poly
// aftertouch, per channel). The store keeps each value's newest change in
// its tables (the value before it, its time, the value from it on); the
// changes before that one are kept here, so that a read at any sample of a
// block that moves a controller several times (a host's automation or a
// MIDI file sending a controller every few samples) finds the value the
// controller had there, and the smoothing steps through every change.
//
// The changes live in one ring of slots shared by all values, in the order
// they were written: a value's kept changes form a chain, oldest to newest,
// and when the ring is full the oldest slot is taken back (its value then
// reads, before its next kept change, the value before that one). Nothing is
// allocated: the ring is part of the store. Audio thread only (and the
// loader while the render is held off).
#pragma once

#include <cstdint>
#include <limits>

namespace velostrin {

constexpr int kTimedChannels = 16;
constexpr int kTimedMccs = 328;  // per channel: MCC 0..199, then poly aftertouch 200 + key
constexpr int kTimedEntries = kTimedChannels * kTimedMccs;
// A block of 4096 frames with sixteen controllers each moving every 20
// frames or so fills half of it.
constexpr int kControllerChangesKept = 8192;
// The time of a change that never comes.
constexpr int64_t kNoChangeAfter = std::numeric_limits<int64_t>::max();

inline int timedEntry(int channel, int mcc) { return channel * kTimedMccs + mcc; }

struct ControllerChange {
  int64_t time;    // the first sample of the value after it
  float before;    // the value before it
  uint16_t older;  // the value's kept change before this one (slot + 1), 0 none
  uint16_t newer;  // the one after it, 0: the value's newest change (in the store's tables) follows
};

struct ControllerChanges {
  ControllerChange slots[kControllerChangesKept];
  uint16_t slotEntry[kControllerChangesKept];  // the timedEntry each slot belongs to
  int32_t next;                                // the slot the next kept change takes
  int32_t count;                               // the slots in use, oldest at next - count
  // Per value (timedEntry): its oldest and newest kept change (slot + 1, 0 none).
  uint16_t oldest[kTimedEntries];
  uint16_t newest[kTimedEntries];
  // The kept change a read of the value last stopped at: the reads of one
  // voice go forward in time, so that each finds its change in a step or two.
  mutable uint16_t cursor[kTimedEntries];
};

// None kept, the ring empty (the load's reset; the slots are touched here,
// off the audio thread).
void resetControllerChanges(ControllerChanges& c);

// A write of `value` at `time` to the value `entry`, whose newest change is
// (previous, changeTime, current) in the store's tables: keeps that change
// when the new one comes after it, and sets previous and changeTime; the
// caller then stores the new current value. A write at the newest change's
// own sample replaces the value from it on (the last write of a sample
// wins); a write before it (another voice's result for an earlier sample)
// becomes the newest change, the changes kept before it dropped.
void noteControllerWrite(ControllerChanges& c, int entry, float& previous, int64_t& changeTime, float current,
                         int64_t time);

// Whether entry keeps changes after sample n (before its newest one): the
// value at n is then keptValueAfter's, else the store's previous value.
inline bool keptChangeAfter(const ControllerChanges& c, int entry, int64_t n) {
  const uint16_t newest = c.newest[entry];
  return newest != 0 && n < c.slots[newest - 1].time;
}
// The value entry had at n, where keptChangeAfter(c, entry, n).
float keptValueAt(const ControllerChanges& c, int entry, int64_t n);

// The first change of entry after sample n, its newest one at `change`
// (kNoChangeAfter when none comes after n).
int64_t changeAfterSlow(const ControllerChanges& c, int entry, int64_t n);
inline int64_t changeAfter(const ControllerChanges& c, int entry, int64_t n, int64_t change) {
  if (n >= change) return kNoChangeAfter;
  return keptChangeAfter(c, entry, n) ? changeAfterSlow(c, entry, n) : change;
}

// The latest change of entry in (from, to], its newest one at `change`; or
// kNoChangeAfter when none lies there.
int64_t latestChangeWithin(const ControllerChanges& c, int entry, int64_t from, int64_t to, int64_t change);

// Moves every kept time by d samples (a jump of the host's position).
void shiftControllerChanges(ControllerChanges& c, int64_t d);

// A kept value that is NaN or infinite becomes 0.
void keepOnlyFiniteKeptValues(ControllerChanges& c);

// The raw values over time of a controller value that a smoothing state
// steps through: `before` at samples below `change`, `after` from it on,
// and, where the value changed more than once lately, its earlier changes
// kept in `kept` (divided by 127 where before and after are).
struct RawSteps {
  float before;
  float after;
  int64_t change;
  const ControllerChanges* kept = nullptr;
  int entry = 0;
  bool divided = false;

  float at(int64_t n) const {
    if (n >= change) return after;
    if (!kept || !keptChangeAfter(*kept, entry, n)) return before;
    const float v = keptValueAt(*kept, entry, n);
    return divided ? v / 127.0f : v;
  }
  // The first sample after n at which the value changes (kNoChangeAfter none).
  int64_t changeAfter(int64_t n) const {
    if (n >= change) return kNoChangeAfter;
    return kept ? velostrin::changeAfter(*kept, entry, n, change) : change;
  }
};

}  // namespace velostrin
